#include "UninitializedAccount.h"

#include "UninitializedRootElement.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

std::shared_ptr<UninitializedAccount> UninitializedAccount::make(const AccountConfig& config, AccountLoadingPhase phase,
                                                                 const QString& name) {
  auto account =
      std::make_shared<UninitializedAccount>(MakeKey{}, config, phase, name.isEmpty() ? text(phase) : name, Failure{});
  // This has to follow make_shared: attachRoot takes the owning pointer, which does not exist yet
  // while the constructor runs.
  attachRoot(account);
  return account;
}

std::shared_ptr<UninitializedAccount> UninitializedAccount::failed(const AccountConfig& config, Failure failure) {
  const AccountLoadingPhase phase = AccountLoadingPhase::error;
  auto account = std::make_shared<UninitializedAccount>(MakeKey{}, config, phase, text(phase), std::move(failure));
  attachRoot(account);
  return account;
}

UninitializedAccount::Failure UninitializedAccount::keyringUnavailable(const QString& detail) {
  // The space and brackets belong to the inserted part, so a detail of "locked" gives "not
  // available (locked)." and an empty one gives "not available." with no gap.
  const QString why = detail.isEmpty() ? QString() : u" (%1)"_s.arg(detail);
  return {Cause::keyringUnavailable,
          u"The sign-in of this account is kept in the keyring, and the keyring is not available%1. The account comes "
          u"back once it is."_s.arg(why)};
}

// The base is built before the fields, so its arguments, config included, are the parameters and
// not the fields of the same name.
UninitializedAccount::UninitializedAccount(MakeKey, const AccountConfig& config, AccountLoadingPhase phase,
                                           const QString& name, Failure failure)
    : Account(name, config, UninitializedRootElement::make(config.uuid, name, placeholderIconKey(config.brand))),
      phase(phase),
      config(config),
      failure(std::move(failure)) {}

QString UninitializedAccount::text(AccountLoadingPhase phase) {
  return phase == AccountLoadingPhase::error ? u"Unable to access"_s : u"Loading..."_s;
}

}  // namespace pelmora
