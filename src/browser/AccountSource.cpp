/*
 * Looks an account up by scanning accounts() in order; with duplicate uuids the first match wins.
 */
#include "AccountSource.h"

#include "elements/Account.h"

namespace pelmora {

std::shared_ptr<Account> AccountSource::accountById(const QUuid& uuid) const {
  const Accounts all = accounts();
  for (const std::shared_ptr<Account>& account : all)
    if (account->uuid == uuid) return account;
  return nullptr;
}

}  // namespace pelmora
