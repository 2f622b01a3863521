/*
 * Gives one account service two faces: the shell counts, loads, adds and winds down accounts, the
 * browser lists, reorders, retries and removes them. Both adapters hold only a reference, so the
 * service must outlive them. They keep no state of their own, and a change made through one
 * reaches the service the other reads.
 */
#pragma once

#include "browser/AccountSource.h"
#include "shell/AccountsPort.h"

namespace pelmora {

// A declaration is enough, since only references to the service are held here.
class AccountService;

// The account service as the shell sees it.
class AccountServicePort final : public AccountsPort {
 public:
  explicit AccountServicePort(AccountService& service) : service_(service) {}

  int accountCount() const override;
  bool accountsInitializing() const override;
  bool defaultsRead() const override;
  bool hasSingleCloudAccount() const override;
  bool hasGoogleDriveAccount() const override;
  void loadAccounts(std::function<void()> done) override;
  void addLocalFolder(const std::filesystem::path& folder) override;
  void addGoogleDriveAccount() override;
  void addDropboxAccount() override;
  void appVisibilityChanged(AppVisibility now, AppVisibility before) override;
  void finishBeforeQuit(std::function<void()> done) override;
  void cancelAll() override;

 private:
  AccountService& service_;
};

// The account service as the browser sees it.
class AccountServiceSource final : public AccountSource {
 public:
  explicit AccountServiceSource(AccountService& service) : service_(service) {}

  Accounts accounts() const override;
  bool hasSingleCloudAccount() const override;
  // Saves the new order as well, so no storeAccounts() is needed after it.
  void moveAccount(qsizetype from, qsizetype to) override;
  void storeAccounts() override;
  void retryAccount(const std::shared_ptr<UninitializedAccount>& account) override;
  // Does nothing for null.
  void removeAccount(const std::shared_ptr<Account>& account) override;
  // Goes straight to the service, without the steps by brand that removeAccount() takes.
  void unregisterAccount(const QUuid& uuid) override;

 private:
  AccountService& service_;
};

}  // namespace pelmora
