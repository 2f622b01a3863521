#include "UninitializedAccount.h"

#include "UninitializedRootElement.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

std::shared_ptr<UninitializedAccount> UninitializedAccount::make(const AccountConfig& config, AccountLoadingPhase phase,
                                                                 const QString& name) {
  auto account = std::make_shared<UninitializedAccount>(MakeKey{}, config, phase, name.isEmpty() ? text(phase) : name);
  attachRoot(account);
  return account;
}

UninitializedAccount::UninitializedAccount(MakeKey, const AccountConfig& config, AccountLoadingPhase phase,
                                           const QString& name)
    : Account(name, config, UninitializedRootElement::make(config.uuid, name, placeholderIconKey(config.brand))),
      phase(phase),
      config(config) {}

QString UninitializedAccount::text(AccountLoadingPhase phase) {
  return phase == AccountLoadingPhase::error ? u"Unable to access"_s : u"Loading..."_s;
}

}  // namespace pelmora
