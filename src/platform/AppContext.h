#pragma once

#include "LiveCounter.h"
#include "Scheduler.h"

#include <QString>

#include <memory>
#include <mutex>

class QNetworkAccessManager;

namespace pelmora {

class AccountService;
class Alerts;
class Defaults;
class FileOps;
class FileSystemMonitor;
class GetInfoWindows;
class IconService;
class LocalFolder;
class Log;
class Notifications;
class OwnChanges;
class ReplacePrompt;
class SecretStore;
class TransferTracking;
class UserDefaults;
class Workspace;

// Everything the program shares: made once by main and once by each test fixture. There are no other
// globals; shared services reach their context through current().
class AppContext {
 public:
  AppContext(std::unique_ptr<UserDefaults> defaults, Scheduler::Clock clock);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The context made last and still alive.
  static AppContext& current();
  static bool exists();

  Scheduler& scheduler() { return *scheduler_; }
  UserDefaults& userDefaults() { return *defaults_; }
  Notifications& notifications() { return *notifications_; }
  // The typed settings, read from userDefaults() on first use.
  Defaults& defaults();
  // The one network access manager, made on first use.
  QNetworkAccessManager& network();
  // The one store of row icons, made on first use.
  IconService& iconService();
  // The set of active transfers behind the status icon.
  TransferTracking& transferTracking();
  // The user's keyring, made on first use; tests set an in-memory one.
  SecretStore& secretStore();
  void setSecretStore(std::unique_ptr<SecretStore> store);
  // The owner of all accounts, made on first use. Dropping it drops its accounts: the shell does it before
  // the window goes, tests before they check that nothing is left alive.
  AccountService& accountService();
  void resetAccountService();

  // The paths the program has just changed itself, and the file operations that record them there; the
  // directory watcher leaves those changes out.
  OwnChanges& ownChanges() { return *ownChanges_; }
  const FileOps& fileOps() const { return *fileOps_; }
  // The one watcher of the local-folder accounts, made on first use; fileSystemMonitorIfMade() does not
  // make it.
  FileSystemMonitor& fileSystemMonitor();
  FileSystemMonitor* fileSystemMonitorIfMade() { return fileSystemMonitor_.get(); }

  // Writes a line of the user-visible log: to the log window while it is shown, and to pelmora.log.
  void log(const QString& text);
  void setLogSink(Log* sink) { logSink_ = sink; }
  Log* logSink() const { return logSink_; }

  // The window side's alerts, name-conflict prompt and Get Info windows; none until the shell (or a test)
  // sets them, and the caller then does without.
  void setAlerts(Alerts* alerts) { alerts_ = alerts; }
  Alerts* alerts() const { return alerts_; }
  void setReplacePrompt(ReplacePrompt* prompt) { replacePrompt_ = prompt; }
  ReplacePrompt* replacePrompt() const { return replacePrompt_; }
  void setGetInfoWindows(GetInfoWindows* windows) { getInfoWindows_ = windows; }
  GetInfoWindows* getInfoWindows() const { return getInfoWindows_; }
  // What opens files and gives their type icons: the desktop's own, made on first use, unless a test has
  // set a double.
  Workspace& workspace();
  void setWorkspace(Workspace* workspace) { workspace_ = workspace; }

  // The next row tag: 1 first, and after Int.max − 1 comes 0.
  int nextTag();
  // Tests start the counter elsewhere to see it wrap.
  void setNextTag(int next) { nextTag_ = next; }

  // The next transfer status id: 1 first, and after Int64.max − 1 comes 0.
  qint64 nextTransferId();
  void setNextTransferId(qint64 next) { nextTransferId_ = next; }

  LiveCounter& liveElements() { return liveElements_; }
  LiveCounter& liveAccounts() { return liveAccounts_; }

  // Module-wide values of the browser.
  QString searchQuery;
  QString filterText;
  int currentAppType = 0;
  // No "lastVersion" was stored when this run started; the first Add Account view shows the welcome and
  // clears it.
  bool isFirstLaunch = false;
  // Whether the Internet can be reached; written by Network, true until it has read the first state.
  bool isReachable = true;
  // The local-folder account of the user's Downloads folder, while one exists.
  std::weak_ptr<LocalFolder> downloadsFolder;

 private:
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<Notifications> notifications_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::unique_ptr<OwnChanges> ownChanges_;
  std::unique_ptr<FileOps> fileOps_;
  std::unique_ptr<IconService> iconService_;
  std::unique_ptr<TransferTracking> transferTracking_;
  std::unique_ptr<FileSystemMonitor> fileSystemMonitor_;
  Log* logSink_ = nullptr;
  Alerts* alerts_ = nullptr;
  ReplacePrompt* replacePrompt_ = nullptr;
  GetInfoWindows* getInfoWindows_ = nullptr;
  Workspace* workspace_ = nullptr;
  std::unique_ptr<Workspace> desktopWorkspace_;
  int nextTag_ = 1;
  qint64 nextTransferId_ = 1;
  LiveCounter liveElements_;
  LiveCounter liveAccounts_;
  AppContext* previous_ = nullptr;
  std::once_flag settingsOnce_;
  std::unique_ptr<Defaults> settings_;
  std::unique_ptr<SecretStore> secretStore_;
  // Last, so that the accounts go before the services they use.
  std::unique_ptr<AccountService> accountService_;
};

}  // namespace pelmora
