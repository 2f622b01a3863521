#pragma once

#include "Account.h"
#include "AccountLoadingPhase.h"

namespace pelmora {

// Stands in the row of an account that is still loading ("Loading...") or could not be restored
// ("Unable to access", or the folder's name for a local folder). A retry replaces it with the real account
// of the same uuid.
class UninitializedAccount final : public Account {
  struct MakeKey {
    explicit MakeKey() = default;
  };

 public:
  // Why an account could not be restored, where that decides how it comes back.
  enum class Cause {
    unknown,
    // The keyring did not answer or is not there: retried until it is.
    keyringUnavailable,
    // The service refused the stored sign-in: only a new sign-in in the browser brings the account back.
    signInRefused,
  };
  struct Failure {
    Cause cause = Cause::unknown;
    // Said to the user with the row; empty when there is nothing more to say.
    QString reason;
  };

  // A `name` replaces the phase's text.
  static std::shared_ptr<UninitializedAccount> make(const AccountConfig& config, AccountLoadingPhase phase,
                                                    const QString& name = QString());
  // The failure of an account whose sign-in the keyring could not give, `detail` saying what happened.
  static Failure keyringUnavailable(const QString& detail);
  // A placeholder in its error phase that says why.
  static std::shared_ptr<UninitializedAccount> failed(const AccountConfig& config, Failure failure);
  UninitializedAccount(MakeKey, const AccountConfig& config, AccountLoadingPhase phase, const QString& name,
                       Failure failure);

  // The row text for a phase.
  static QString text(AccountLoadingPhase phase);

  const AccountLoadingPhase phase;
  // Kept whole so that a retry can build the real account.
  const AccountConfig config;
  const Failure failure;
};

}  // namespace pelmora
