#pragma once

#include "platform/Scheduler.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QUrl;

namespace pelmora {

class Account;
class CoreContext;
class DriveSignIn;
class DropboxSignIn;
class UninitializedAccount;
struct AccountConfig;
struct AccountDefault;

// The one owner of all accounts: restores the stored list at start, stands placeholders in for what
// cannot be restored and retries them, adds, replaces and removes accounts in display order, writes the
// list back when the user changed it, sends a search to every open account root and hands sign-in
// redirects to the right service. One per CoreContext; main thread only.
class AccountService final {
 public:
  using AccountList = QList<std::shared_ptr<Account>>;
  using AccountCallback = std::function<void(std::shared_ptr<Account>)>;

  explicit AccountService(CoreContext& context);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // The current context's service.
  static AccountService& shared();

  // The user-defaults key of an account's bookmark: "bookmark-" and the uppercase uuid.
  static QString bookmarkKey(const QUuid& uuid);
  // The folder the bookmark stored for the account names now; none when nothing usable is stored or
  // the folder cannot be found. A folder found renamed or anew at its path is stored as the bookmark.
  static std::optional<std::filesystem::path> bookmarkUrl(const QUuid& uuid);
  // The keyring items of Google Drive accounts are named with this and the uppercase uuid.
  static QString keychainItemPrefix();
  static QString driveKeychainItem(const QUuid& uuid);

  // Restores the stored list, then schedules the first retry of what failed.
  void loadAccounts(std::function<void()> completion = nullptr);
  // Restores the stored list; `completion` runs before "accountsLoaded" is posted.
  void initializeAccounts(std::function<void()> completion = nullptr);
  // Retries every placeholder in its error phase, and each once more a delay later if it fails again; one
  // that waits for the keyring is tried on, each time after a longer wait, until the keyring answers. One
  // whose sign-in the service refused is left for the user's Retry Login.
  void retryFailedAccounts();
  // Tries once more to build the real account of a listed placeholder; `completion` gets the result.
  // Nothing happens when no placeholder with that uuid is listed any more. A placeholder whose sign-in the
  // service refused signs in again in the browser instead.
  void retryAccount(const std::shared_ptr<UninitializedAccount>& placeholder, AccountCallback completion = nullptr);
  // The service refused the sign-in of the listed account `uuid`: on a later turn of the main queue (the
  // account's own request may be telling) it becomes a placeholder that says `reason` and offers Retry Login.
  void signInRefused(const QUuid& uuid, const QString& reason);

  // Adds the chosen folder as an account at the top, later on the main queue, and stores the list.
  void addLocalFolder(const std::filesystem::path& folder);
  void addAccount(const std::shared_ptr<Account>& account);
  // Replaces the account with the same uuid in place, or appends it.
  void addOrReplaceAccount(const std::shared_ptr<Account>& account);
  // Deletes this account's own Dropbox token (by its uid) unless another listed account signs in as the
  // same user, then unregisters it.
  void removeDropboxAccount(const std::shared_ptr<Account>& account);
  // Removes what a placeholder left behind (its Drive keyring item, or its own Dropbox token unless another
  // listed account uses it), then unregisters it.
  void removeAccount(const std::shared_ptr<UninitializedAccount>& placeholder);
  // Tells the user that the Google Drive integration is being retired; "Continue" starts the Google sign-in,
  // the other button opens the product site instead.
  void addGoogleDriveAccount();
  // Sets the Dropbox client up the first time, then starts the Dropbox sign-in in the browser; the account
  // is added when the sign-in's redirect comes back.
  void addDropboxAccount();
  // Takes the account out of the list, stops watching its folder, stores the list, posts "accountRemoved".
  void unregisterAccount(const QUuid& uuid);
  // Writes the whole list (also after the outline reordered it).
  void saveAccounts() const;

  // Runs the search in every expanded, enabled account root, in list order.
  void search(const QString& text);
  // A sign-in redirect: to the Google sign-in when it starts with its redirect address, else to Dropbox.
  void handleRedirect(const QUrl& url);

  // Called by the sign-ins: the placeholder of an authorised sign-in goes to the top, then the finished
  // account replaces it in place and the list is stored.
  void authValidated(const std::shared_ptr<Account>& placeholder);
  void authCompletion(const std::shared_ptr<Account>& account);

  std::optional<qsizetype> indexOfAccount(const Account& account) const;
  std::shared_ptr<Account> accountWithId(const QUuid& uuid) const;
  bool hasSingleCloudAccount() const;
  // The accounts in display order; the outline's move commands reorder it and then call saveAccounts().
  AccountList& accounts() { return accounts_; }
  const AccountList& accounts() const { return accounts_; }

  // Seconds before a failed account is retried: "loadFavoriteDelay", or 5 when below 1; read once.
  int retryDelay();
  // The longest wait between two tries of an account that waits for the keyring.
  static constexpr int kKeyringRetryCapSecs = 300;

  // The two cloud sign-ins; none until their services exist, and then their stored accounts stay
  // placeholders in the error phase.
  void setDriveSignIn(std::unique_ptr<DriveSignIn> signIn);
  void setDropboxSignIn(std::unique_ptr<DropboxSignIn> signIn);
  DriveSignIn* driveSignIn() const { return driveSignIn_.get(); }
  DropboxSignIn* dropboxSignIn() const { return dropboxSignIn_.get(); }
  // Shows the application window after a sign-in was authorised; set by the shell.
  std::function<void()> showApp;

  // Set when a load starts: the free window decides between the Add Account screen and a load.
  bool defaultsRead = false;
  // True while a load waits for records.
  bool accountsInitializing = false;

 private:
  struct Load;

  // Restores one record, then calls `done` once.
  void loadRecord(const AccountDefault& record, const std::shared_ptr<Load>& load);
  void restoreCloud(const AccountConfig& config, AccountCallback completion);
  void finishRecord(const std::shared_ptr<Load>& load);
  // The listed placeholder of `uuid` while it is in its error phase.
  std::shared_ptr<UninitializedAccount> failedPlaceholder(const QUuid& uuid) const;
  void retryLater(const QUuid& uuid, int attempt = 0);
  void retryPass();

  CoreContext& context_;
  AccountList accounts_;
  QHash<QUuid, std::shared_ptr<Account>> accountsById_;
  std::unique_ptr<DriveSignIn> driveSignIn_;
  std::unique_ptr<DropboxSignIn> dropboxSignIn_;
  std::optional<int> retryDelay_;
  bool firstRetryScheduled_ = false;
  ScheduledTask firstRetry_;
  // The accounts whose sign-in is being asked to restore them.
  QSet<QUuid> restoring_;
  // At most one timed retry waits per account.
  std::map<QUuid, ScheduledTask> retries_;
  // Tells answers that arrive after the service has gone to stay away.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
  QObject observer_;
};

}  // namespace pelmora
