#include "AppMenuWindow.h"

#include "browser/AppWindow.h"
#include "browser/BrowserContent.h"
#include "browser/BrowserContext.h"
#include "browser/MainWindow.h"
#include "browser/ModeHost.h"
#include "browser/WindowController.h"
#include "desktop/DragPasteboard.h"
#include "desktop/EventMonitor.h"
#include "desktop/StatusItem.h"
#include "desktop/WindowActivation.h"
#include "desktop/WindowPlacement.h"
#include "elements/Defaults.h"
#include "elements/TransferState.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

AppMenuWindow::AppMenuWindow(ModeHost& host, std::unique_ptr<WindowController> windowController)
    : host_(host), statusItem_(std::make_unique<StatusItem>()) {
  if (windowController && windowController->browser() != nullptr) {
    windowController_ = std::move(windowController);
  } else {
    windowController_ = std::make_unique<WindowController>(host_.context().userDefaults());
    windowController_->setContent(host_.makeBrowser());
  }
  windowController_->setMode(1, dragUnsnaps());
  connectWindow();

  statusItem_->setToolTip(u"Pelmora"_s);
  setStatusIcon(static_cast<quint8>(TransferState::complete));
  connect(statusItem_.get(), &StatusItem::clicked, this, &AppMenuWindow::statusItemClicked);
  statusItem_->show();

  QPointer<AppMenuWindow> self(this);
  eventMonitor_ = std::make_unique<EventMonitor>(host_.globalEvents(),
                                                 eventMask(EventType::LeftMouseDown, EventType::RightMouseDown),
                                                 [self](const MonitoredEvent& event) {
                                                   // A click on one of our own windows is not outside.
                                                   if (self && event.window == nullptr) self->outsideClick();
                                                 });
  localEventMonitor_ = std::make_unique<LocalEventMonitor>(eventMask(EventType::LeftMouseDown, EventType::LeftMouseUp),
                                                           [self](const MonitoredEvent& event) {
                                                             if (self) self->windowEvent(event);
                                                             return LocalEventMonitor::Disposition::Pass;
                                                           });
  if (host_.dragPasteboard() != nullptr) {
    // A Qt program answers only while its drag has just begun, before it reaches the icon: every drag is
    // asked at once while the tray icon watches.
    host_.dragPasteboard()->setReadsAtStart(this, [] { return true; });
    trayDragMonitor_ = std::make_unique<EventMonitor>(host_.globalEvents(),
                                                      eventMask(EventType::LeftMouseDragged, EventType::LeftMouseUp),
                                                      [self](const MonitoredEvent& event) {
                                                        if (self) self->trayDragEvent(event);
                                                      });
    trayDragMonitor_->start();
  }
  popoverMode_ = true;

  if (host_.accountCount() == 0 && host_.accountsDefaultsRead())
    windowController_->setContent(host_.makeAddAccountView());
}

AppMenuWindow::~AppMenuWindow() {
  // The monitors hold handlers that reach this object; they go first.
  eventMonitor_.reset();
  localEventMonitor_.reset();
  trayDragMonitor_.reset();
  if (host_.dragPasteboard() != nullptr) host_.dragPasteboard()->setReadsAtStart(this, {});
  if (windowController_ && windowController_->browser() != nullptr) {
    windowController_->browser()->setHeightChangedHandler({});
    windowController_->browser()->setPanelHandler({});
  }
}

bool AppMenuWindow::dragUnsnaps() const { return host_.context().defaults().dragMenuUnsnap.enabled().value_or(true); }

void AppMenuWindow::connectWindow() {
  MainWindow* window = windowController_->window();
  connect(window, &MainWindow::willClose, this, [this] { host_.changeVisibility(AppVisibility::closed); });
  connect(window, &MainWindow::closeRequested, this, &AppMenuWindow::close);
  connect(window, &MainWindow::deactivated, this, &AppMenuWindow::windowDeactivated);
  connect(window, &MainWindow::userDragEnded, this, &AppMenuWindow::windowDragEnded);
  connect(window, &MainWindow::urlsDropped, this, [this](const QList<QUrl>& urls, quint8 mode) {
    if (windowController_ && windowController_->browser()) windowController_->browser()->receiveDroppedUrls(urls, mode);
  });
  connectBrowser();
}

void AppMenuWindow::connectBrowser() {
  BrowserContent* browser = windowController_->browser();
  if (browser == nullptr) return;
  QPointer<AppMenuWindow> self(this);
  browser->setHeightChangedHandler([self] {
    if (self) self->updateWindowHeight();
  });
  // While a panel of the browser is open, clicks in it must not close the window under it.
  browser->setPanelHandler([self](bool open) {
    if (!self) return;
    if (open)
      self->stopEventMonitors();
    else
      self->startEventMonitors();
  });
}

std::unique_ptr<WindowController> AppMenuWindow::takeWindowController() {
  stopEventMonitors();
  if (windowController_) {
    windowController_->window()->disconnect(this);
    if (BrowserContent* browser = windowController_->browser()) {
      browser->setHeightChangedHandler({});
      browser->setPanelHandler({});
    }
  }
  return std::move(windowController_);
}

std::optional<QRect> AppMenuWindow::frameUnderStatusItem(int height) const {
  if (!windowController_) return std::nullopt;
  const QRect icon = statusItem_->geometry();
  const QPoint pointer = lastClick_.value_or(QCursor::pos());
  const QScreen* screen = QGuiApplication::screenAt(icon.isEmpty() ? pointer : icon.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
  const QSize size(windowController_->window()->width(), height);
  return WindowPlacement::underStatusItem(icon, size, area, pointer);
}

void AppMenuWindow::updateWindowHeight() {
  if (!windowController_) return;
  MainWindow* window = windowController_->window();
  int height = window->height();
  if (const BrowserContent* browser = windowController_->browser()) {
    height = browser->menuWindowHeight();
    const QScreen* screen = QGuiApplication::screenAt(statusItem_->geometry().center());
    if (screen == nullptr) screen = window->screen();
    if (screen != nullptr) height = std::min(height, screen->availableGeometry().height() - kScreenHeightMargin);
    height = std::clamp(height, MainWindow::kMenuMinimumSize.height(), MainWindow::kMenuMaximumSize.height());
  }
  if (const std::optional<QRect> frame = frameUnderStatusItem(height)) window->setGeometry(*frame);
}

void AppMenuWindow::show(quint32 eventTime) {
  if (!popoverMode_) {
    if (!menuOpen_) statusItem_->popUpMenu();
    return;
  }
  if (!windowController_) return;
  MainWindow* window = windowController_->window();
  updateWindowHeight();
  WindowActivation::keepOffTaskbar(window);
  window->show();
  setHighlighted(true);
  WindowActivation::bringToFront(window, eventTime);
  host_.changeVisibility(AppVisibility::front);
  startEventMonitors();
}

void AppMenuWindow::close() {
  setHighlighted(false);
  if (windowController_) {
    if (BrowserContent* browser = windowController_->browser()) browser->deselectAll();
    windowController_->window()->close();
  }
  stopEventMonitors();
}

void AppMenuWindow::toggle(quint32 eventTime) {
  if (isWindowVisible())
    close();
  else
    show(eventTime);
}

void AppMenuWindow::stopEventMonitors() {
  eventMonitor_->stop();
  localEventMonitor_->stop();
}

void AppMenuWindow::startEventMonitors() {
  if (!host_.context().defaults().pinnedWindow.enabled()) eventMonitor_->start();
  localEventMonitor_->start();
}

void AppMenuWindow::pin() {
  host_.context().defaults().pinnedWindow.setEnabled(true);
  eventMonitor_->stop();
}

void AppMenuWindow::unpin() {
  host_.context().defaults().pinnedWindow.setEnabled(false);
  eventMonitor_->start();
}

bool AppMenuWindow::isOcclusionVisible() const {
  if (!windowController_) return false;
  const MainWindow* window = windowController_->window();
  return window->isVisible() && window->windowHandle() != nullptr && window->windowHandle()->isExposed();
}

bool AppMenuWindow::isWindowVisible() const { return windowController_ && windowController_->window()->isVisible(); }

void AppMenuWindow::setStatusIcon(quint8 state) {
  statusIconName_ =
      state == static_cast<quint8>(TransferState::inProgress) ? u"statusInProgressTemplate"_s : u"statusTemplate"_s;
  statusItem_->setIcon(QIcon(u":/icons/"_s + statusIconName_));
}

void AppMenuWindow::setHighlighted(bool highlighted) { statusItem_->setHighlighted(highlighted); }

void AppMenuWindow::statusItemClicked(const QPoint& pointer) {
  // A Control-click is a secondary click: it never toggles the window.
  if (QGuiApplication::keyboardModifiers().testFlag(Qt::MetaModifier)) return;
  if (!popoverMode_) return;
  lastClick_ = pointer;
  toggle();
}

void AppMenuWindow::outsideClick() {
  if (isWindowVisible()) close();
}

// The local monitor sees each press and release before the window does: a release that ends a drag of the
// window by the user detaches it. Only a real drag counts; a window that moved because its height changed
// under the status icon stays.
void AppMenuWindow::windowEvent(const MonitoredEvent& event) {
  if (!dragUnsnaps() || !isWindowVisible() || event.type != EventType::LeftMouseUp) return;
  const MainWindow* window = windowController_->window();
  if (event.window == window->windowHandle() && window->movedByUser()) unsnap();
}

// Another program's files dragged over the icon open the window under it; nothing is dropped on the icon
// itself. The drag's release decides: on the browser the window stays for what was dropped there,
// elsewhere it goes again.
void AppMenuWindow::trayDragEvent(const MonitoredEvent& event) {
  if (event.type == EventType::LeftMouseUp) {
    if (!openedByTrayDrag_) return;
    openedByTrayDrag_ = false;
    BrowserContent* browser = windowController_ ? windowController_->browser() : nullptr;
    const QWidget* view = browser != nullptr ? browser->widget() : nullptr;
    const bool onBrowser = view != nullptr && view->isVisible() &&
                           QRect(view->mapToGlobal(QPoint(0, 0)), view->size()).contains(event.globalPosition);
    if (!onBrowser && isWindowVisible()) close();
    return;
  }
  if (!popoverMode_ || !statusItem_->contains(event.globalPosition)) return;
  DragPasteboard* pasteboard = host_.dragPasteboard();
  const qint64 count = pasteboard->changeCount();
  if (trayDragCount_ == count) return;
  const std::optional<DragItems> items = pasteboard->items();
  if (!items) return;  // asked again at the next event
  trayDragCount_ = count;
  if (!items->bringsFiles || items->ownDrag) return;
  if (!isWindowVisible()) show(event.time);
  openedByTrayDrag_ = true;
}

void AppMenuWindow::windowDragEnded(const QPoint& moved) {
  if (unsnapPending_) return;
  if (std::abs(moved.x()) > kDetachDistanceX || std::abs(moved.y()) > kDetachDistanceY)
    unsnap();
  else
    updateWindowHeight();
}

void AppMenuWindow::windowDeactivated() {
  if (!isWindowVisible() || host_.context().defaults().pinnedWindow.enabled()) return;
  // Our own menus and dialogs taking the focus leave the window open; another program's window closes it.
  if (QGuiApplication::focusWindow() != nullptr || QApplication::activePopupWidget() != nullptr ||
      QApplication::activeModalWidget() != nullptr)
    return;
  close();
}

void AppMenuWindow::unsnap() {
  if (unsnapPending_) return;
  unsnapPending_ = true;
  // The window stays where the user dropped it: that frame becomes the free window's stored one, which the
  // free window restores as it takes the window over.
  if (windowController_) {
    host_.context().userDefaults().setData(QString::fromLatin1(AppWindow::kFrameAutosaveName),
                                           windowController_->window()->saveGeometry());
  }
  // After the event at hand: the switch restyles the window that is delivering it.
  QPointer<AppMenuWindow> self(this);
  ModeHost* host = &host_;
  host_.context().scheduler().post([self, host] {
    if (!self) return;
    host->setAppType(2);
    // A menu opened over the menu-bar window would stay open over the free window.
    host->dismissMenuTracking();
  });
}

void AppMenuWindow::useFallbackMenu() {
  if (!fallbackMenu_) {
    fallbackMenu_ = std::make_unique<QMenu>();
    fallbackMenu_->setObjectName(u"StatusMenu"_s);
    connect(fallbackMenu_.get(), &QMenu::aboutToShow, this, [this] {
      menuOpen_ = true;
      fillFallbackMenu();
    });
    connect(fallbackMenu_.get(), &QMenu::aboutToHide, this, [this] { menuOpen_ = false; });
  }
  fillFallbackMenu();
  statusItem_->setMenu(fallbackMenu_.get());
  popoverMode_ = false;
}

// Built anew at every opening, so "Logging in..." shows only while accounts are being restored.
void AppMenuWindow::fillFallbackMenu() {
  QMenu& menu = *fallbackMenu_;
  // Deletes the items the menu owns, the add-account items among them.
  menu.clear();
  if (host_.accountsInitializing()) menu.addAction(u"Logging in..."_s)->setEnabled(false);
  menu.addAction(u"Add"_s)->setEnabled(false);
  menu.addActions(host_.addAccountMenuItems(&menu));
  menu.addSeparator();
  QAction* quit = menu.addAction(u"Quit Pelmora"_s);
  ModeHost* host = &host_;
  connect(quit, &QAction::triggered, this, [host] { host->quit(); });
}

void AppMenuWindow::accountsLoaded() {
  if (windowController_ && windowController_->browser())
    windowController_->browser()->setUploadEnabledForSelection(host_.hasSingleCloudAccount());
  if (host_.accountCount() == 0) useFallbackMenu();
}

void AppMenuWindow::accountAdded(const std::shared_ptr<Account>& /*account*/) {
  // The Add Account view (shown since the free window had no account) gives way to a browser, which takes
  // on every account there is.
  if (windowController_ && windowController_->browser() == nullptr && host_.accountCount() > 0) {
    windowController_->setContent(host_.makeBrowser());
    connectBrowser();
    if (isWindowVisible()) updateWindowHeight();
  }
  if (host_.accountCount() != 1) return;
  const bool menuWasOpen = menuOpen_;
  if (menuWasOpen && fallbackMenu_) fallbackMenu_->hide();
  statusItem_->setMenu(nullptr);
  popoverMode_ = true;
  if (menuWasOpen) show();
}

void AppMenuWindow::accountRemoved() {
  if (host_.accountCount() != 0) return;
  close();
  useFallbackMenu();
  statusItem_->popUpMenu();
}

}  // namespace pelmora

#include "moc_AppMenuWindow.cpp"
