#include "AppDelegate.h"

#include "browser/AppMenuWindow.h"
#include "browser/AppUI.h"
#include "browser/AppWindow.h"
#include "browser/BrowserContent.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "elements/Defaults.h"
#include "elements/TransferTracking.h"
#include "platform/AppContext.h"
#include "platform/Notifications.h"
#include "shell/AccountsPort.h"
#include "shell/HotKey.h"
#include "shell/WindowAlerts.h"
#include "shell/desktop/X11EventSource.h"
#include "shell/desktop/X11HotKeyService.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QIcon>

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

void configureFolderDialog(QFileDialog& dialog) {
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, u"Add Folder"_s);
  dialog.setDirectory(QDir::homePath());
}

}  // namespace

AppDelegate::AppDelegate(AppContext& context, QObject* parent)
    : QObject(parent), context_(context), alerts_(std::make_unique<WindowAlerts>()) {
  context_.setAlerts(alerts_.get());
}

AppDelegate::~AppDelegate() {
  if (appUI_) context_.transferTracking().setStatusIconSink(nullptr);
  hotKey_.reset();
  appUI_.reset();
  if (context_.alerts() == alerts_.get()) context_.setAlerts(nullptr);
}

bool AppDelegate::applicationShouldHandleReopen() {
  if (appUI_) appUI_->show();
  return true;
}

void AppDelegate::openFiles(const QStringList& paths) {
  // No account can take them until the browser is there.
  Q_UNUSED(paths);
}

void AppDelegate::setGlobalEventSource(std::unique_ptr<GlobalEventSource> source) { globalEvents_ = std::move(source); }

void AppDelegate::setHotKeyService(std::unique_ptr<HotKeyService> service) {
  hotKey_.reset();
  hotKeyService_ = std::move(service);
}

void AppDelegate::applicationDidFinishLaunching() {
  Notifications& notifications = context_.notifications();
  connect(&notifications, &Notifications::accountsLoaded, this, [this] {
    if (appUI_) appUI_->accountsLoaded();
  });
  connect(&notifications, &Notifications::accountAdded, this, [this](const std::shared_ptr<Account>& account) {
    if (appUI_ && account) appUI_->accountAdded(account);
  });
  connect(&notifications, &Notifications::accountRemoved, this, [this] {
    if (appUI_) appUI_->accountRemoved();
  });

  if (context_.defaults().appType.value() == 1) {
    context_.currentAppType = 1;
    installAppUI(std::make_unique<AppMenuWindow>(*this));
  } else {
    context_.currentAppType = 2;
    installAppUI(std::make_unique<AppWindow>(*this));
    appUI_->show();
  }

  if (context_.defaults().hotkeyEnabled.enabled()) {
    if (!hotKeyService_) hotKeyService_ = std::make_unique<X11HotKeyService>(context_);
    hotKey_ = std::make_unique<GlobalHotKey>(*hotKeyService_);
    hotKey_->set(HotKey::toggleWindowCombination(), [this](quint32 eventTime) { toggleAppUI(eventTime); });
  }
}

void AppDelegate::installAppUI(std::unique_ptr<AppUI> appUI) {
  // The mode left goes after the new one holds the window.
  std::unique_ptr<AppUI> previous = std::move(appUI_);
  appUI_ = std::move(appUI);
  TransferTracking& tracking = context_.transferTracking();
  tracking.setStatusIconSink(appUI_.get());
  if (tracking.lastIconState() != 0) appUI_->setStatusIcon(tracking.lastIconState());
  alerts_->setModeWindow(browserWindow());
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
    QFileDialog dialog;
    configureFolderDialog(dialog);
    folderDialog_ = &dialog;
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (!chosen) return;
    if (accounts_) accounts_->addLocalFolder(dialog.selectedFiles().constFirst());
    QPointer<AppDelegate> self(this);
    context_.scheduler().post([self] {
      if (self && self->appUI_) self->appUI_->show();
    });
    return;
  }
  QWidget* window = browserWindow();
  if (window == nullptr) return;
  auto* dialog = new QFileDialog(window);
  configureFolderDialog(*dialog);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  folderDialog_ = dialog;
  connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
    startEventMonitors();
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty() && accounts_)
      accounts_->addLocalFolder(dialog->selectedFiles().constFirst());
  });
  dialog->open();
  stopEventMonitors();
}

GlobalEventSource& AppDelegate::globalEvents() {
  if (!globalEvents_) globalEvents_ = std::make_unique<X11EventSource>(context_);
  return *globalEvents_;
}

int AppDelegate::accountCount() const { return accounts_ ? accounts_->accountCount() : 0; }

bool AppDelegate::accountsInitializing() const { return accounts_ && accounts_->accountsInitializing(); }

bool AppDelegate::accountsDefaultsRead() const { return !accounts_ || accounts_->defaultsRead(); }

bool AppDelegate::hasSingleCloudAccount() const { return accounts_ && accounts_->hasSingleCloudAccount(); }

void AppDelegate::loadAccounts(std::function<void()> done) {
  if (accounts_)
    accounts_->loadAccounts(std::move(done));
  else if (done)
    done();
}

std::unique_ptr<BrowserContent> AppDelegate::makeBrowser() {
  return browserFactory_ ? browserFactory_() : std::make_unique<EmptyBrowser>();
}

std::unique_ptr<QWidget> AppDelegate::makeAddAccountView() {
  if (addAccountViewFactory_) return addAccountViewFactory_();
  auto view = std::make_unique<QWidget>();
  view->setObjectName(u"AddAccountViewController"_s);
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
  return {local};
}

void AppDelegate::quit() { QCoreApplication::quit(); }

}  // namespace pelmora

#include "moc_AppDelegate.cpp"
