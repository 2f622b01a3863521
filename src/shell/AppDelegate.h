#pragma once

#include "browser/ModeHost.h"

#include "platform/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmora {

class Account;
class AccountService;
class AccountServicePort;
class AccountServiceSource;
class AccountsPort;
class AppContext;
class BrowserContext;
class AppUI;
class GlobalHotKey;
class HelpWindowController;
class HotKeyService;
class LaunchOnLogin;
class Logger;
class MainMenu;
class Network;
class Plus;
class WindowAlerts;
class WindowGetInfoWindows;
class WindowReplacePrompt;
struct SelectionDetail;

// The steps of the start-up whose pieces come with later features; each is skipped while unset.
struct StartupHooks {
  std::function<void()> makeDragListener;   // watches drags anywhere for the drop pane
  std::function<void()> addUpdateCommand;   // "Check for Updates…" in the application menu
  std::function<void()> syncLaunchAtLogin;  // the login item follows "launchOnLogin"
  std::function<void()> registerServices;   // the file manager's actions reach the browser
  // Writes the file managers' actions and lets them reach the browser (the user agreed to them).
  std::function<void()> installFileManagerActions;
  std::function<void(const SelectionDetail&)> updateMenuEnablement;
  std::function<void(int tab, bool keepTab)> showPreferences;
  // The notice that Google Drive support is being retired; a modal alert.
  std::function<void()> googleDriveSunsetNotice;
};

// Owns the window mode in force and switches between the two; answers what the modes ask of the
// application.
class AppDelegate final : public QObject, public ModeHost {
  Q_OBJECT

 public:
  using BrowserFactory = std::function<std::unique_ptr<BrowserContent>()>;
  using ViewFactory = std::function<std::unique_ptr<QWidget>()>;

  explicit AppDelegate(AppContext& context, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The pieces the modes work with. Left unset, the desktop's own are used (X11 where it runs) and the
  // windows show empty stand-ins for the browser and the Add Account view.
  void setAccounts(AccountsPort* accounts) { accounts_ = accounts; }
  void setGlobalEventSource(std::unique_ptr<GlobalEventSource> source);
  void setDragPasteboard(std::unique_ptr<DragPasteboard> pasteboard);
  void setHotKeyService(std::unique_ptr<HotKeyService> service);
  void setBrowserFactory(BrowserFactory factory) { browserFactory_ = std::move(factory); }
  void setAddAccountViewFactory(ViewFactory factory) { addAccountViewFactory_ = std::move(factory); }

  // The program's own account service: the modes see it through the shell's port, the browser (with its
  // tool bar) through its account source.
  void useAccountService(AccountService& service);
  void setStartupHooks(StartupHooks hooks) { hooks_ = std::move(hooks); }
  // Makes the reachability monitor of the start-up; the system's own when unset.
  void setNetworkFactory(std::function<std::unique_ptr<Network>()> factory) { networkFactory_ = std::move(factory); }
  // Called after each of the fifteen start-up steps with its number, for tests.
  void setStepObserver(std::function<void(int step)> observer) { stepObserver_ = std::move(observer); }

  // The start-up, in fifteen steps whose order the rest of the program relies on: the stored
  // "lastVersion" decides the first launch and then holds this build, the log window opens when asked,
  // the account observers come before the mode in "appType" and the loading of the accounts, then launch
  // at login, reachability, the hot key and the file manager's actions, and last the selection observer.
  void applicationDidFinishLaunching();
  // "lastVersion" read as a decimal integer with an optional sign; none for anything else.
  static std::optional<qint64> parseLastVersion(const QString& text);

  // The program became active, is active, resigned: the accounts hear front, and background while the
  // window is visible; a hidden free window comes back.
  void applicationWillBecomeActive();
  void applicationDidBecomeActive();
  void applicationDidResignActive();
  void applicationStateChanged(Qt::ApplicationState state);
  // Releases the hot key, and lets the accounts send what they must not leave undone (the revokes of links
  // made public only to be viewed), waiting for the answers at most quitWait.
  void applicationWillTerminate();
  void setQuitWait(std::chrono::milliseconds wait) { quitWait_ = wait; }
  static constexpr std::chrono::milliseconds defaultQuitWait{5000};

  // The program was started again without files: shows the window. Always answers true.
  bool applicationShouldHandleReopen();
  // Files opened with the program (given on its command line, or by a later start), as file URLs made from
  // their bytes: into the account the user picks, at once when there is only one. Files that come before the
  // accounts are loaded wait.
  void openFiles(const QList<QUrl>& urls);
  void showPreferencesTab(int tab, bool keepTab);

  // Launch at login, through the login item given; without one both calls do nothing.
  void setLaunchOnLogin(std::unique_ptr<LaunchOnLogin> launchOnLogin);
  LaunchOnLogin* launchOnLogin() const { return launchOnLogin_.get(); }
  // Applies the value now (the preferences' checkbox passes the stored setting): on registers the login
  // item anew, off removes it.
  void setLaunchAtLogin(bool on);
  // The start-up's reconcile: with "launchOnLogin" on, registers the login item when it is not registered
  // for this executable. With it off, a registration that is there stays.
  void syncLaunchAtLogin();

  // None until the window has first painted.
  Network* network() const { return network_.get(); }
  Logger* logger() const { return logger_.get(); }
  const GlobalHotKey* hotKey() const { return hotKey_.get(); }
  // Registers Ctrl+Alt+Super+C to toggle the window (replacing the hot key there), or releases it.
  void setToggleHotKey(bool on);
  // Whether the Find command is offered: there is an account.
  bool findEnabled() const;
  // The application's menus, there from the start; the free window shows them.
  MainMenu& mainMenu() const { return *mainMenu_; }

  AppUI* appUI() const { return appUI_.get(); }
  AppVisibility appVisibility() const { return appVisibility_; }

  // The hot key's action: toggles the window, passing the key event's time.
  void toggleAppUI(quint32 eventTime = 0);
  // While a sheet of ours is open over the menu-bar window its monitors rest.
  void stopEventMonitors();
  void startEventMonitors();
  // Asks for a folder and adds it as a local account: a dialog of its own in the menu-bar mode without
  // accounts (the window then shows the new account), else a sheet on the browser window.
  void addLocal();
  // The Google Drive and Dropbox items: each starts its sign-in in the browser.
  void addDriveAccount();
  void addDropboxAccount();
  // Switch View: the free window from the menu-bar window, and back.
  void switchToOtherView();
  // Docks the free window to the left or right edge; the menu-bar window becomes the free window first.
  void moveToEdge(Qt::Edge edge);
  // The file managers' actions, installed once the user agreed to them.
  void enableFileManagerActions();

  // About, Help and the update command, for the main menu.
  void showAboutWindow();
  // Shows the Help window, made on first use and kept, above normal windows.
  void openHelp();
  void checkForUpdates();
  // The About window and the update commands; the start-up's step 7 runs the automatic check.
  Plus& plus() { return *plus_; }
  HelpWindowController* helpWindowController() const { return helpWindowController_.get(); }

  // ModeHost
  BrowserContext& context() override;
  GlobalEventSource& globalEvents() override;
  // Made on first use; none where other programs' drags cannot be read, which the log then says once.
  DragPasteboard* dragPasteboard() override;
  int accountCount() const override;
  bool accountsInitializing() const override;
  bool accountsDefaultsRead() const override;
  bool hasSingleCloudAccount() const override;
  void loadAccounts(std::function<void()> done) override;
  std::unique_ptr<BrowserContent> makeBrowser() override;
  std::unique_ptr<QWidget> makeAddAccountView() override;
  void setAppType(int mode) override;
  void changeVisibility(AppVisibility visibility) override;
  QList<QAction*> addAccountMenuItems(QObject* parent) override;
  void quit() override;
  // Closes any menu that is open, as the window it belongs to changes under it.
  void dismissMenuTracking() override;

 private:
  void installAppUI(std::unique_ptr<AppUI> appUI);
  QWidget* browserWindow() const;
  // Made on first use, on the desktop's own service unless another was given.
  GlobalHotKey& globalHotKey();
  void step(int number);
  // Runs `work` on the event loop after the mode's window first painted, or on its next turn when hidden.
  void afterFirstPaint(std::function<void()> work);
  void accountsLoaded();
  void showGoogleDriveSunsetNotice();
  void deliverOpenedFiles(const QList<QUrl>& urls);

  AppContext& context_;
  // The alerts of the core, shown by the window side; set into the context for the process's life.
  std::unique_ptr<WindowAlerts> alerts_;
  // The name-conflict prompts and the Get Info windows, likewise.
  std::unique_ptr<WindowReplacePrompt> replacePrompt_;
  std::unique_ptr<WindowGetInfoWindows> getInfoWindows_;
  AccountsPort* accounts_ = nullptr;
  std::chrono::milliseconds quitWait_ = defaultQuitWait;
  std::unique_ptr<GlobalEventSource> globalEvents_;
  std::unique_ptr<DragPasteboard> dragPasteboard_;
  bool dragPasteboardTried_ = false;
  std::unique_ptr<HotKeyService> hotKeyService_;
  std::unique_ptr<GlobalHotKey> hotKey_;
  BrowserFactory browserFactory_;
  ViewFactory addAccountViewFactory_;
  std::unique_ptr<AppUI> appUI_;
  AppVisibility appVisibility_ = AppVisibility::closed;
  // The folder dialog while it is open.
  QPointer<QWidget> folderDialog_;
  StartupHooks hooks_;
  std::unique_ptr<AccountServicePort> accountServicePort_;
  std::unique_ptr<AccountServiceSource> accountServiceSource_;
  std::function<std::unique_ptr<Network>()> networkFactory_;
  std::function<void(int)> stepObserver_;
  std::unique_ptr<Logger> logger_;
  std::unique_ptr<Network> network_;
  std::unique_ptr<LaunchOnLogin> launchOnLogin_;
  // The accounts are loaded once: by the free window that finds none, or by the start-up, whichever
  // comes first; the waiters of a load in progress run when it ends.
  bool accountsLoadStarted_ = false;
  bool accountsLoadFinished_ = false;
  std::vector<std::function<void()>> accountsLoadWaiters_;
  // Files opened before the accounts were there.
  QList<QUrl> pendingOpenedFiles_;
  std::vector<ScheduledTask> sunsetNotices_;
  std::unique_ptr<Plus> plus_;
  std::unique_ptr<HelpWindowController> helpWindowController_;
  std::unique_ptr<MainMenu> mainMenu_;
};

}  // namespace pelmora
