/*
 * Runs the free window around a window controller that it owns and can hand to the next mode. The
 * content is either the browser or the Add Account view. Account notifications only schedule a
 * content update, which reads the account count when it runs. Window signals are passed on to the
 * host or to the browser. Once the controller has been handed over the pointer is null, so methods
 * test it before touching the window.
 */
#include "AppWindow.h"

#include "browser/BrowserContent.h"
#include "browser/BrowserContext.h"
#include "browser/MainWindow.h"
#include "browser/ModeHost.h"
#include "browser/WindowController.h"
#include "desktop/WindowActivation.h"
#include "desktop/WindowPlacement.h"
#include "elements/Defaults.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace pelmora {

AppWindow::AppWindow(ModeHost& host, std::unique_ptr<WindowController> windowController)
    : host_(host), windowController_(std::move(windowController)) {
  // A controller taken over keeps its content, so a browser already open moves into this mode
  // without being rebuilt.
  Defaults& defaults = host_.context().defaults();
  if (!windowController_) {
    windowController_ = std::make_unique<WindowController>(host_.context().userDefaults());
    windowController_->setContent(host_.makeBrowser());
  }
  windowController_->setMode(2, defaults.dragMenuUnsnap.enabled().value_or(true));
  connectWindow();
  windowController_->window()->setStaysOnTop(defaults.pinnedWindow.enabled());
  windowController_->window()->setFrameAutosaveName(QString::fromLatin1(kFrameAutosaveName));

  // A count of zero is conclusive only once the stored accounts have been read. Before that the
  // accounts are loaded first, so that the Add Account view does not appear for someone who has
  // accounts.
  if (host_.accountCount() == 0) {
    if (host_.accountsDefaultsRead()) {
      showAddAccountView();
    } else {
      // The load can end after this window object is gone, for instance after a change of mode, so
      // the callback holds a guarded pointer instead of `this`.
      QPointer<AppWindow> self(this);
      host_.loadAccounts([self] {
        if (self) self->accountsLoaded();
      });
    }
  }
}

AppWindow::~AppWindow() = default;

// Every connection names `this` as receiver, which lets takeWindowController() cut them all with
// one disconnect. The handlers test browser() because it is null while the Add Account view is the
// content.
void AppWindow::connectWindow() {
  MainWindow* window = windowController_->window();
  connect(window, &MainWindow::willClose, this, [this] { host_.changeVisibility(AppVisibility::closed); });
  connect(window, &MainWindow::resized, this, [this](int width) {
    if (windowController_ && windowController_->browser()) windowController_->browser()->layoutToolButtons(width);
  });
  connect(window, &MainWindow::urlsDropped, this, [this](const QList<QUrl>& urls, quint8 mode) {
    if (windowController_ && windowController_->browser()) windowController_->browser()->receiveDroppedUrls(urls, mode);
  });
}

// The window lives on in the next mode, so its signals must stop reaching this object and its
// frame must no longer be kept under this mode's name. After the move windowController_ is null.
std::unique_ptr<WindowController> AppWindow::takeWindowController() {
  if (windowController_) {
    windowController_->window()->disconnect(this);
    windowController_->window()->setFrameAutosaveName({});
  }
  return std::move(windowController_);
}

void AppWindow::showAddAccountView() {
  if (!windowController_) return;
  // The end of a load is heard twice (the window's own request and the application's observer): a second
  // view in place of the first would lose the first launch's welcome.
  const QWidget* shown = windowController_->contentWidget();
  if (windowController_->browser() == nullptr && shown != nullptr &&
      shown->objectName() == QStringLiteral("AddAccountViewController"))
    return;
  windowController_->setContent(host_.makeAddAccountView());
}

void AppWindow::accountsLoaded() {
  if (!windowController_) return;
  // A browser already shown gets its upload state at once; only the swap of content waits for the
  // queue.
  if (BrowserContent* browser = windowController_->browser())
    browser->setUploadEnabledForSelection(host_.hasSingleCloudAccount());
  scheduleContentUpdate();
}

void AppWindow::accountAdded(const std::shared_ptr<Account>& /*account*/) { scheduleContentUpdate(); }

void AppWindow::accountRemoved() { scheduleContentUpdate(); }

void AppWindow::scheduleContentUpdate() {
  // Several notifications in one turn share one update. If the last account is removed and another
  // added before it runs, updateContent() sees a count of 1 and leaves the browser in place.
  if (contentUpdate_.isPending()) return;
  contentUpdate_ = host_.context().scheduler().after(Scheduler::Millis(0), [this] { updateContent(); });
}

// No account: the Add Account view; accounts again: a new browser in place of that view. A browser that
// is shown already stays.
void AppWindow::updateContent() {
  // The controller may have been handed over between scheduling and running.
  if (!windowController_) return;
  if (host_.accountCount() == 0)
    showAddAccountView();
  else if (windowController_->browser() == nullptr)
    windowController_->setContent(host_.makeBrowser());
}

void AppWindow::show(quint32 eventTime) {
  if (!windowController_) return;
  MainWindow* window = windowController_->window();
  window->show();
  WindowActivation::bringToFront(window, eventTime);
  host_.changeVisibility(AppVisibility::front);
}

// The host is not told here: the willClose connection made in connectWindow() reports the closed
// state.
void AppWindow::close() {
  if (windowController_) windowController_->window()->close();
}

// A window that is visible while another application is active is brought to the front, not
// hidden.
void AppWindow::toggle(quint32 eventTime) {
  // In front and visible: hidden without closing, so the accounts are not told it closed.
  if (windowController_ && QGuiApplication::applicationState() == Qt::ApplicationActive && isWindowVisible())
    windowController_->window()->hide();
  else
    show(eventTime);
}

// The setting is stored even without a window, and the constructor applies it to the next one.
void AppWindow::pin() {
  host_.context().defaults().pinnedWindow.setEnabled(true);
  if (windowController_) windowController_->window()->setStaysOnTop(true);
}

void AppWindow::unpin() {
  host_.context().defaults().pinnedWindow.setEnabled(false);
  if (windowController_) windowController_->window()->setStaysOnTop(false);
}

// windowHandle() is null until the native window exists, so it is tested before isExposed() is
// asked.
bool AppWindow::isOcclusionVisible() const {
  if (!windowController_) return false;
  const MainWindow* window = windowController_->window();
  return window->isVisible() && window->windowHandle() != nullptr && window->windowHandle()->isExposed();
}

bool AppWindow::isWindowVisible() const { return windowController_ && windowController_->window()->isVisible(); }

// The available geometry leaves out panels and taskbars. When dockedToEdge() gives no frame for
// the edge, the window stays where it is.
void AppWindow::moveToEdge(Qt::Edge edge) {
  if (!windowController_) return;
  MainWindow* window = windowController_->window();
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  if (const std::optional<QRect> frame = WindowPlacement::dockedToEdge(edge, screen->availableGeometry()))
    window->setFrame(*frame);
}

}  // namespace pelmora

#include "moc_AppWindow.cpp"
