/*
 * Passes the calls of the shell and of the browser on to one account service. Most go straight
 * through; the rest loop over the accounts, count their answers before quitting, or choose how an
 * account is removed. Where a loop calls into accounts that may react by changing the list, it
 * runs over a copy.
 */
#include "AccountServiceAdapters.h"

#include "elements/Account.h"
#include "elements/AccountService.h"
#include "elements/DriveSignIn.h"
#include "elements/UninitializedAccount.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace pelmora {

int AccountServicePort::accountCount() const { return static_cast<int>(service_.accounts().size()); }

bool AccountServicePort::accountsInitializing() const { return service_.accountsInitializing; }

bool AccountServicePort::defaultsRead() const { return service_.defaultsRead; }

bool AccountServicePort::hasSingleCloudAccount() const { return service_.hasSingleCloudAccount(); }

bool AccountServicePort::hasGoogleDriveAccount() const {
  // A reference will do here, as the search only reads each account's brand.
  const AccountService::AccountList& accounts = service_.accounts();
  return std::any_of(accounts.cbegin(), accounts.cend(),
                     [](const std::shared_ptr<Account>& account) { return account->brand == Brand::googleDrive; });
}

void AccountServicePort::loadAccounts(std::function<void()> done) { service_.loadAccounts(std::move(done)); }

void AccountServicePort::addLocalFolder(const std::filesystem::path& folder) { service_.addLocalFolder(folder); }

void AccountServicePort::addGoogleDriveAccount() { service_.addGoogleDriveAccount(); }

void AccountServicePort::addDropboxAccount() { service_.addDropboxAccount(); }

void AccountServicePort::appVisibilityChanged(AppVisibility now, AppVisibility before) {
  // A copy: an account may leave the list while it hears the change.
  const AccountService::AccountList accounts = service_.accounts();
  for (const std::shared_ptr<Account>& account : accounts) account->appVisibilityChanged(now, before);
}

void AccountServicePort::finishBeforeQuit(std::function<void()> done) {
  const AccountService::AccountList accounts = service_.accounts();
  // One more than the accounts: the last goes once every account has been asked.
  auto left = std::make_shared<qsizetype>(accounts.size() + 1);
  // Each account gets its own copy of this function, so the count is shared through a pointer.
  // With two accounts it starts at 3: their answers bring it to 1 and the call after the loop to
  // 0, even if both answer at once. Each account has to answer exactly once, and on the same
  // thread, since the count is a plain integer.
  const auto finished = [left, done = std::move(done)] {
    if (--*left == 0) done();
  };
  for (const std::shared_ptr<Account>& account : accounts) account->finishBeforeQuit(finished);
  // Gives up the extra one. Without accounts the count was 1, so `done` runs right here, before
  // this returns.
  finished();
}

void AccountServicePort::cancelAll() {
  // The copy also keeps every account alive until the loop is over.
  const AccountService::AccountList accounts = service_.accounts();
  for (const std::shared_ptr<Account>& account : accounts) account->cancelAll();
}

AccountSource::Accounts AccountServiceSource::accounts() const { return service_.accounts(); }

bool AccountServiceSource::hasSingleCloudAccount() const { return service_.hasSingleCloudAccount(); }

void AccountServiceSource::moveAccount(qsizetype from, qsizetype to) {
  // Moving changes only the list in memory; saving right after it keeps the new order.
  service_.accounts().move(from, to);
  service_.saveAccounts();
}

void AccountServiceSource::storeAccounts() { service_.saveAccounts(); }

void AccountServiceSource::retryAccount(const std::shared_ptr<UninitializedAccount>& account) {
  service_.retryAccount(account);
}

void AccountServiceSource::removeAccount(const std::shared_ptr<Account>& account) {
  if (!account) return;
  // Checked before the brand, so that a placeholder is removed as one whatever brand it carries.
  if (const auto placeholder = std::dynamic_pointer_cast<UninitializedAccount>(account)) {
    service_.removeAccount(placeholder);
    return;
  }
  // The service has its own removal for this brand, so the general unregistering below is skipped.
  if (account->brand == Brand::dropbox) {
    service_.removeDropboxAccount(account);
    return;
  }
  if (account->brand == Brand::googleDrive) {
    // No return here: the account is still unregistered below, also when there is no sign-in to
    // take the authorization from.
    if (DriveSignIn* signIn = service_.driveSignIn()) signIn->removeAuthorization(account->uuid);
  }
  service_.unregisterAccount(account->uuid);
}

void AccountServiceSource::unregisterAccount(const QUuid& uuid) { service_.unregisterAccount(uuid); }

}  // namespace pelmora
