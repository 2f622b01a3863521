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
  // A `name` replaces the phase's text.
  static std::shared_ptr<UninitializedAccount> make(const AccountConfig& config, AccountLoadingPhase phase,
                                                    const QString& name = QString());
  UninitializedAccount(MakeKey, const AccountConfig& config, AccountLoadingPhase phase, const QString& name);

  // The row text for a phase.
  static QString text(AccountLoadingPhase phase);

  const AccountLoadingPhase phase;
  // Kept whole so that a retry can build the real account.
  const AccountConfig config;
};

}  // namespace pelmora
