#include "AppDelegate.h"

#include "browser/AppMenuWindow.h"
#include "browser/AppUI.h"
#include "browser/AppWindow.h"
#include "browser/BrowserContent.h"
#include "browser/BrowserPane.h"
#include "browser/MainWindow.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "desktop/HotKey.h"
#include "desktop/WindowAlerts.h"
#include "desktop/WindowPlacement.h"
#include "desktop/X11DragPasteboard.h"
#include "desktop/X11EventSource.h"
#include "desktop/X11HotKeyService.h"
#include "elements/Account.h"
#include "elements/AccountService.h"
#include "elements/Alerts.h"
#include "elements/Defaults.h"
#include "elements/FileElement.h"
#include "elements/GoogleDriveSunsetNotice.h"
#include "elements/TransferTracking.h"
#include "platform/FileNames.h"
#include "platform/Network.h"
#include "platform/Notifications.h"
#include "shell/AccountServiceAdapters.h"
#include "shell/AccountsPort.h"
#include "shell/AddAccountViewController.h"
#include "shell/AppContext.h"
#include "shell/HelpWindowController.h"
#include "shell/LaunchOnLogin.h"
#include "shell/Logger.h"
#include "shell/MainMenu.h"
#include "shell/Plus.h"
#include "shell/SettingsMenu.h"
#include "shell/WindowGetInfoWindows.h"
#include "shell/WindowReplacePrompt.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Stands in for the browser until it is given: no rows, the height of an empty outline.
class EmptyBrowser final : public BrowserContent {
 public:
  EmptyBrowser() { widget_.setObjectName(u"ViewController"_s); }
  QWidget* widget() override { return &widget_; }
  int menuWindowHeight() const override { return 44; }
  void deselectAll() override {}

 private:
  QWidget widget_;
};

constexpr QSize kAddAccountViewSize(420, 300);
// The notice about Google Drive waits this long after the accounts are loaded.
constexpr std::chrono::milliseconds kSunsetNoticeDelay(3000);

// A window that is shown but never exposed (minimised at start, say) does not hold the work back longer.
constexpr std::chrono::milliseconds kFirstPaintWait(2000);

// Hands its work to the event loop once the window has painted for the first time (or is gone, or the wait
// is over), so that the work runs after that paint reached the screen.
class AfterFirstPaint final : public QObject {
 public:
  AfterFirstPaint(QWidget& window, std::function<void()> work, QObject& owner, Scheduler& scheduler)
      : QObject(&owner), work_(std::move(work)) {
    window.installEventFilter(this);
    connect(&window, &QObject::destroyed, this, &AfterFirstPaint::release);
    wait_ = scheduler.after(kFirstPaintWait, [this] { release(); });
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) release();
    return false;
  }

 private:
  void release() {
    if (!work_) return;
    QTimer::singleShot(0, parent(), std::exchange(work_, {}));
    deleteLater();
  }

  std::function<void()> work_;
  ScheduledTask wait_;
};

// The dialog of the Local Folder item. It reads names as text, so a folder whose name is not UTF-8 is one it
// cannot find: the folder is taken by the bytes of the name shown, as the upload panel takes a file.
class FolderPanel final : public QFileDialog {
 public:
  explicit FolderPanel(QWidget* parent = nullptr) : QFileDialog(parent) {
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setLabelText(QFileDialog::Accept, u"Add Folder"_s);
    setDirectory(QDir::homePath());
  }

  // The folder chosen, by its bytes.
  std::optional<std::filesystem::path> chosenPath() const {
    const QStringList chosen = selectedFiles();
    return chosen.size() == 1 ? FileNames::pathOfShown(chosen.first()) : std::nullopt;
  }

  void accept() override {
    const std::optional<std::filesystem::path> chosen = chosenPath();
    if (chosen && FileNames::isDirectory(*chosen) && !QFileInfo::exists(selectedFiles().constFirst())) {
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }
};

}  // namespace

BrowserContext& AppDelegate::context() { return context_; }

AppDelegate::AppDelegate(AppContext& context, QObject* parent)
    : QObject(parent),
      context_(context),
      alerts_(std::make_unique<WindowAlerts>()),
      replacePrompt_(std::make_unique<WindowReplacePrompt>([this] { return alerts_->modeWindow(); })),
      getInfoWindows_(std::make_unique<WindowGetInfoWindows>()),
      logger_(std::make_unique<Logger>(context)),
      plus_(std::make_unique<Plus>(context)),
      mainMenu_(std::make_unique<MainMenu>(*this)) {
  context_.setAlerts(alerts_.get());
  context_.setReplacePrompt(replacePrompt_.get());
  context_.setGetInfoWindows(getInfoWindows_.get());
}

AppDelegate::~AppDelegate() {
  if (appUI_) context_.transferTracking().setStatusIconSink(nullptr);
  if (appUI_ && WindowMode::of(context_) == appUI_.get()) WindowMode::install(context_, nullptr);
  hotKey_.reset();
  appUI_.reset();
  if (context_.alerts() == alerts_.get()) context_.setAlerts(nullptr);
  if (context_.replacePrompt() == replacePrompt_.get()) context_.setReplacePrompt(nullptr);
  if (context_.getInfoWindows() == getInfoWindows_.get()) context_.setGetInfoWindows(nullptr);
}

bool AppDelegate::applicationShouldHandleReopen() {
  if (appUI_) appUI_->show();
  return true;
}

void AppDelegate::openFiles(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return;
  if (!accountsLoadFinished_) {
    pendingOpenedFiles_.append(urls);
    return;
  }
  deliverOpenedFiles(urls);
}

void AppDelegate::deliverOpenedFiles(const QList<QUrl>& urls) {
  if (!appUI_ || !appUI_->windowController()) return;
  BrowserContent* browser = appUI_->windowController()->browser();
  if (browser == nullptr) return;
  // Several accounts: the user picks one in a sheet on the window, which comes up for it. A lone account
  // takes the files at once, with the window left as it is, unless it cannot: the window says so.
  const bool refused = ViewController::noDestinationReason(context_.accountService().accounts()).has_value();
  if ((accountCount() > 1 || refused) && !appUI_->isWindowVisible()) appUI_->show();
  browser->openFiles(urls);
}

void AppDelegate::showPreferencesTab(int tab, bool keepTab) {
  if (hooks_.showPreferences) hooks_.showPreferences(tab, keepTab);
}

void AppDelegate::setLaunchOnLogin(std::unique_ptr<LaunchOnLogin> launchOnLogin) {
  launchOnLogin_ = std::move(launchOnLogin);
}

void AppDelegate::setLaunchAtLogin(bool on) {
  if (launchOnLogin_) launchOnLogin_->setEnabled(on);
}

void AppDelegate::syncLaunchAtLogin() {
  if (launchOnLogin_ && context_.defaults().launchOnLogin.enabled() && !launchOnLogin_->isEnabled())
    launchOnLogin_->setEnabled(true);
}

std::optional<qint64> AppDelegate::parseLastVersion(const QString& text) {
  qsizetype digits = 0;
  if (text.startsWith(u'+') || text.startsWith(u'-')) digits = 1;
  if (digits == text.size()) return std::nullopt;
  for (qsizetype i = digits; i < text.size(); ++i)
    if (text.at(i) < u'0' || text.at(i) > u'9') return std::nullopt;
  bool ok = false;
  // toLongLong takes a leading sign and refuses what does not fit 64 bits.
  const qint64 value = text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

void AppDelegate::step(int number) {
  if (stepObserver_) stepObserver_(number);
}

void AppDelegate::useAccountService(AccountService& service) {
  accountServicePort_ = std::make_unique<AccountServicePort>(service);
  accountServiceSource_ = std::make_unique<AccountServiceSource>(service);
  accounts_ = accountServicePort_.get();
  QPointer<AppDelegate> self(this);
  // An authorised sign-in brings the window up, so that its new row is seen at the top.
  service.showApp = [self] {
    if (self && self->appUI_) self->appUI_->show();
  };
  BrowserPane::Actions actions;
  actions.closeMenuBarWindow = [self] {
    if (self && dynamic_cast<AppMenuWindow*>(self->appUI_.get()) != nullptr) self->appUI_->close();
  };
  actions.switchView = [self] {
    if (self) self->setAppType(self->context_.currentAppType == 1 ? 2 : 1);
  };
  actions.showPreferencesTab = [self](int tab, bool keepTab) {
    if (self) self->showPreferencesTab(tab, keepTab);
  };
  actions.addAccountMenuItems = [self](QObject* owner) {
    return self ? self->addAccountMenuItems(owner) : QList<QAction*>();
  };
  actions.showSettingsMenu = [self](QToolButton* button) {
    if (self) SettingsMenu::popUp(*button, *self);
  };
  browserFactory_ = [this, actions] {
    return std::make_unique<BrowserPane>(context_, *accountServiceSource_, actions);
  };
}

void AppDelegate::setGlobalEventSource(std::unique_ptr<GlobalEventSource> source) { globalEvents_ = std::move(source); }

void AppDelegate::setDragPasteboard(std::unique_ptr<DragPasteboard> pasteboard) {
  dragPasteboard_ = std::move(pasteboard);
  dragPasteboardTried_ = true;
}

void AppDelegate::setHotKeyService(std::unique_ptr<HotKeyService> service) {
  hotKey_.reset();
  hotKeyService_ = std::move(service);
}

GlobalHotKey& AppDelegate::globalHotKey() {
  if (!hotKeyService_) hotKeyService_ = std::make_unique<X11HotKeyService>(context_);
  if (!hotKey_) hotKey_ = std::make_unique<GlobalHotKey>(*hotKeyService_);
  return *hotKey_;
}

void AppDelegate::setToggleHotKey(bool on) {
  if (on)
    globalHotKey().set(HotKey::toggleWindowCombination(), [this](quint32 eventTime) { toggleAppUI(eventTime); });
  else if (hotKey_)
    hotKey_->clear();
}

void AppDelegate::applicationDidFinishLaunching() {
  Defaults& defaults = context_.defaults();
  // 1. The touch bar's customisation item: no touch bar here.
  step(1);

  // 2. The old login launcher's clean-up for builds up to 34: that launcher never existed here, but the
  // stored value is read the same way.
  const std::optional<QString> lastVersion = defaults.lastVersion.value();
  if (lastVersion && !lastVersion->isEmpty()) (void)parseLastVersion(*lastVersion);
  step(2);

  // 3. No version stored: the first launch.
  if (!lastVersion) context_.isFirstLaunch = true;
  step(3);

  // 4. From now on the store names this build.
  defaults.lastVersion.setValue(QString::number(PELMORA_BUILD_NUMBER));
  step(4);

  // 5. The log window, open before the rest so that it logs it.
  if (defaults.showLoggerAtLaunch.enabled()) logger_->showLogWindow();
  step(5);

  // 6. The drag listener.
  if (hooks_.makeDragListener) hooks_.makeDragListener();
  step(6);

  // 7. "Check for Updates…".
  if (hooks_.addUpdateCommand) hooks_.addUpdateCommand();
  plus_->checkAtStartup();
  step(7);

  // 8. The account observers come before the load, so they hear all of it.
  Notifications& notifications = context_.notifications();
  connect(&notifications, &Notifications::accountsLoaded, this, &AppDelegate::accountsLoaded);
  connect(&notifications, &Notifications::accountRemoved, this, [this] {
    if (appUI_) appUI_->accountRemoved();
  });
  connect(&notifications, &Notifications::accountAdded, this, [this](const std::shared_ptr<Account>& account) {
    if (appUI_ && account) appUI_->accountAdded(account);
  });
  step(8);

  // 9. The window mode stored in "appType": 1 the menu-bar window, anything else the free window.
  if (defaults.appType.value() == 1) {
    context_.currentAppType = 1;
    installAppUI(std::make_unique<AppMenuWindow>(*this));
  } else {
    context_.currentAppType = 2;
    installAppUI(std::make_unique<AppWindow>(*this));
    appUI_->show();
  }
  step(9);

  // 10. The stored accounts, unless the free window has already started loading them.
  loadAccounts(nullptr);
  step(10);

  // 11. Launch at login.
  if (hooks_.syncLaunchAtLogin) hooks_.syncLaunchAtLogin();
  step(11);

  // 12. Reachability, once the window is on the screen: the system's monitor is slow to start and the
  // accounts take the Internet as reachable until it answers.
  afterFirstPaint([this] {
    if (!network_) network_ = networkFactory_ ? networkFactory_() : std::make_unique<Network>(context_);
  });
  step(12);

  // 13. The global hot key.
  if (defaults.hotkeyEnabled.enabled()) setToggleHotKey(true);
  step(13);

  // 14. The file manager's actions, only when the mode's window shows the browser.
  if (hooks_.registerServices && appUI_ && appUI_->windowController() && appUI_->windowController()->browser())
    hooks_.registerServices();
  step(14);

  // 15. Last, the selection observer.
  connect(&notifications, &Notifications::selectionUpdated, this, [this](const SelectionDetail& detail) {
    if (hooks_.updateMenuEnablement) hooks_.updateMenuEnablement(detail);
  });
  step(15);
}

void AppDelegate::afterFirstPaint(std::function<void()> work) {
  QWidget* window = appUI_ && appUI_->windowController() ? appUI_->windowController()->window() : nullptr;
  if (window != nullptr && window->isVisible()) {
    new AfterFirstPaint(*window, std::move(work), *this, context_.scheduler());
    return;
  }
  // No window on the screen (the menu-bar mode starts hidden): the next turn of the event loop.
  QTimer::singleShot(0, this, std::move(work));
}

void AppDelegate::accountsLoaded() {
  if (appUI_) appUI_->accountsLoaded();
  mainMenu_->setFindEnabled(accountCount() > 0);
  if (accounts_ && accounts_->hasGoogleDriveAccount()) {
    QPointer<AppDelegate> self(this);
    sunsetNotices_.push_back(context_.scheduler().after(kSunsetNoticeDelay, [self] {
      if (self) self->showGoogleDriveSunsetNotice();
    }));
  }
  if (!pendingOpenedFiles_.isEmpty()) {
    const QList<QUrl> urls = std::exchange(pendingOpenedFiles_, {});
    deliverOpenedFiles(urls);
  }
}

void AppDelegate::showGoogleDriveSunsetNotice() {
  BoolDefault& shown = context_.defaults().sunsetGoogleDriveShown;
  if (shown.enabled()) return;
  // Stored before the notice: a second block that runs inside the notice's modal loop must find it set.
  shown.setEnabled(true);
  if (hooks_.googleDriveSunsetNotice) {
    hooks_.googleDriveSunsetNotice();
    return;
  }
  pelmora::showGoogleDriveSunsetNotice(context_, u"Dismiss"_s);
}

void AppDelegate::applicationWillBecomeActive() { changeVisibility(AppVisibility::front); }

void AppDelegate::applicationDidBecomeActive() {
  auto* window = dynamic_cast<AppWindow*>(appUI_.get());
  if (window == nullptr || !window->windowController()) return;
  if (!window->windowController()->window()->isVisible()) window->show();
}

void AppDelegate::applicationDidResignActive() {
  if (appUI_ && appUI_->isWindowVisible()) changeVisibility(AppVisibility::background);
}

void AppDelegate::applicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    applicationWillBecomeActive();
    applicationDidBecomeActive();
  } else if (state == Qt::ApplicationInactive) {
    applicationDidResignActive();
  }
}

void AppDelegate::applicationWillTerminate() {
  hotKey_.reset();
  if (!accounts_) return;
  // The answers may come after the wait has given up: what they reach is held apart from this frame.
  struct Wait {
    bool finished = false;
    QEventLoop* loop = nullptr;
  };
  const auto wait = std::make_shared<Wait>();
  accounts_->finishBeforeQuit([wait] {
    wait->finished = true;
    if (wait->loop) wait->loop->quit();
  });
  if (!wait->finished) {
    QEventLoop loop;
    wait->loop = &loop;
    QTimer::singleShot(quitWait_, &loop, &QEventLoop::quit);
    loop.exec();
    wait->loop = nullptr;
  }
  // Transfers running or waiting to go again stop while the clients, rows and queue they use are there.
  accounts_->cancelAll();
}

void AppDelegate::installAppUI(std::unique_ptr<AppUI> appUI) {
  // The mode left goes after the new one holds the window.
  std::unique_ptr<AppUI> previous = std::move(appUI_);
  appUI_ = std::move(appUI);
  TransferTracking& tracking = context_.transferTracking();
  tracking.setStatusIconSink(appUI_.get());
  WindowMode::install(context_, appUI_.get());
  if (tracking.lastIconState() != 0) appUI_->setStatusIcon(tracking.lastIconState());
  alerts_->setModeWindow(browserWindow());
  if (QWidget* window = browserWindow()) mainMenu_->attach(*window, appUI_->appType());
  previous.reset();
}

void AppDelegate::setAppType(int mode) {
  std::unique_ptr<WindowController> windowController;
  if (appUI_) {
    appUI_->close();
    windowController = appUI_->takeWindowController();
  }
  context_.currentAppType = mode;
  if (mode == 1)
    installAppUI(std::make_unique<AppMenuWindow>(*this, std::move(windowController)));
  else
    installAppUI(std::make_unique<AppWindow>(*this, std::move(windowController)));
  // The free window comes up once the switch is done, like after a start.
  QPointer<AppDelegate> self(this);
  context_.scheduler().post([self, mode] {
    if (self && mode != 1 && self->appUI_) self->appUI_->show();
  });
  context_.defaults().appType.setValue(mode);
}

void AppDelegate::toggleAppUI(quint32 eventTime) {
  if (appUI_) appUI_->toggle(eventTime);
}

void AppDelegate::stopEventMonitors() {
  if (auto* menuWindow = dynamic_cast<AppMenuWindow*>(appUI_.get())) menuWindow->stopEventMonitors();
}

void AppDelegate::startEventMonitors() {
  if (auto* menuWindow = dynamic_cast<AppMenuWindow*>(appUI_.get())) menuWindow->startEventMonitors();
}

QWidget* AppDelegate::browserWindow() const {
  return appUI_ && appUI_->windowController() ? appUI_->windowController()->window() : nullptr;
}

void AppDelegate::addLocal() {
  if (folderDialog_) return;
  if (dynamic_cast<AppMenuWindow*>(appUI_.get()) != nullptr && accountCount() == 0) {
    // No window to hang a sheet on: a dialog of its own, then the window with the new account.
    FolderPanel dialog;
    WindowPlacement::keepAboveOwner(&dialog, browserWindow());
    folderDialog_ = &dialog;
    const std::optional<std::filesystem::path> chosen =
        dialog.exec() == QDialog::Accepted ? dialog.chosenPath() : std::nullopt;
    if (!chosen) return;
    if (accounts_) accounts_->addLocalFolder(*chosen);
    QPointer<AppDelegate> self(this);
    context_.scheduler().post([self] {
      if (self && self->appUI_) self->appUI_->show();
    });
    return;
  }
  QWidget* window = browserWindow();
  if (window == nullptr) return;
  auto* dialog = new FolderPanel(window);
  WindowPlacement::keepAboveOwner(dialog, window);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  folderDialog_ = dialog;
  connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
    // A closed chooser is gone for the user even before it is deleted: the next Add Local Folder opens one.
    folderDialog_ = nullptr;
    startEventMonitors();
    if (result != QDialog::Accepted || !accounts_) return;
    if (const std::optional<std::filesystem::path> chosen = dialog->chosenPath()) accounts_->addLocalFolder(*chosen);
  });
  dialog->open();
  stopEventMonitors();
}

GlobalEventSource& AppDelegate::globalEvents() {
  if (!globalEvents_) globalEvents_ = std::make_unique<X11EventSource>(context_);
  return *globalEvents_;
}

DragPasteboard* AppDelegate::dragPasteboard() {
  if (!dragPasteboardTried_) {
    dragPasteboardTried_ = true;
    dragPasteboard_ = X11DragPasteboard::create(context_);
  }
  return dragPasteboard_.get();
}

int AppDelegate::accountCount() const { return accounts_ ? accounts_->accountCount() : 0; }

bool AppDelegate::accountsInitializing() const { return accounts_ && accounts_->accountsInitializing(); }

bool AppDelegate::accountsDefaultsRead() const { return !accounts_ || accounts_->defaultsRead(); }

bool AppDelegate::hasSingleCloudAccount() const { return accounts_ && accounts_->hasSingleCloudAccount(); }

void AppDelegate::loadAccounts(std::function<void()> done) {
  if (accountsLoadFinished_) {
    if (done) done();
    return;
  }
  if (done) accountsLoadWaiters_.push_back(std::move(done));
  if (accountsLoadStarted_) return;
  accountsLoadStarted_ = true;
  QPointer<AppDelegate> self(this);
  const auto finished = [self] {
    if (!self) return;
    self->accountsLoadFinished_ = true;
    const std::vector<std::function<void()>> waiters = std::exchange(self->accountsLoadWaiters_, {});
    for (const std::function<void()>& waiter : waiters) waiter();
  };
  if (accounts_)
    accounts_->loadAccounts(finished);
  else
    finished();
}

std::unique_ptr<BrowserContent> AppDelegate::makeBrowser() {
  return browserFactory_ ? browserFactory_() : std::make_unique<EmptyBrowser>();
}

std::unique_ptr<QWidget> AppDelegate::makeAddAccountView() {
  if (addAccountViewFactory_) return addAccountViewFactory_();
  QPointer<AppDelegate> self(this);
  auto view = std::make_unique<AddAccountViewController>(context_, [self] {
    if (self) self->addLocal();
  });
  view->setSettingsClicked([self](QToolButton* button) {
    if (self) SettingsMenu::popUp(*button, *self);
  });
  view->setFixedSize(kAddAccountViewSize);
  return view;
}

void AppDelegate::changeVisibility(AppVisibility visibility) {
  if (visibility == appVisibility_) return;
  const AppVisibility before = appVisibility_;
  if (accounts_) accounts_->appVisibilityChanged(visibility, before);
  appVisibility_ = visibility;
}

QList<QAction*> AppDelegate::addAccountMenuItems(QObject* parent) {
  auto* local = new QAction(QIcon(u":/icons/starFolderSmall"_s), u"Local Folder"_s, parent);
  connect(local, &QAction::triggered, this, &AppDelegate::addLocal);
  QList<QAction*> items{local};
  if (context_.defaults().showGoogleDrive.enabled().value_or(false)) {
    auto* drive = new QAction(QIcon(u":/icons/driveIconSmall"_s), u"Google Drive"_s, parent);
    connect(drive, &QAction::triggered, this, &AppDelegate::addDriveAccount);
    items.append(drive);
  }
  auto* dropbox = new QAction(QIcon(u":/icons/dropboxIconSmall"_s), u"Dropbox"_s, parent);
  connect(dropbox, &QAction::triggered, this, &AppDelegate::addDropboxAccount);
  items.append(dropbox);
  return items;
}

void AppDelegate::addDriveAccount() {
  if (accounts_) accounts_->addGoogleDriveAccount();
}

void AppDelegate::addDropboxAccount() {
  if (accounts_) accounts_->addDropboxAccount();
}

void AppDelegate::enableFileManagerActions() {
  if (hooks_.installFileManagerActions) hooks_.installFileManagerActions();
}

void AppDelegate::showAboutWindow() { plus_->showAbout(); }

void AppDelegate::openHelp() {
  if (!helpWindowController_) helpWindowController_ = HelpWindowController::make(context_);
  helpWindowController_->show();
  helpWindowController_->raise();
  helpWindowController_->activateWindow();
}

void AppDelegate::checkForUpdates() { plus_->checkForUpdates(); }

void AppDelegate::quit() { QCoreApplication::quit(); }

bool AppDelegate::findEnabled() const { return mainMenu_->findAction().isEnabled(); }

void AppDelegate::switchToOtherView() {
  if (!appUI_) return;
  if (appUI_->appType() == 1)
    setAppType(2);
  else if (appUI_->appType() == 2)
    setAppType(1);
}

void AppDelegate::moveToEdge(Qt::Edge edge) {
  if (dynamic_cast<AppWindow*>(appUI_.get()) == nullptr) {
    switchToOtherView();
    // The frame's margins are known only once the window shows: shown first, it docks at the edge's size.
    if (appUI_) appUI_->show();
  }
  if (auto* window = dynamic_cast<AppWindow*>(appUI_.get())) window->moveToEdge(edge);
}

void AppDelegate::dismissMenuTracking() {
  // Closing a submenu can leave its parent menu the active popup; each round closes one.
  QWidget* last = nullptr;
  while (QWidget* popup = QApplication::activePopupWidget()) {
    if (popup == last) break;
    last = popup;
    popup->close();
  }
}

}  // namespace pelmora

#include "moc_AppDelegate.cpp"
