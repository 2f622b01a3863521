#pragma once

#include "browser/AppUI.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

class QMenu;

namespace pelmora {

class EventMonitor;
class LocalEventMonitor;
class ModeHost;
class StatusItem;
struct MonitoredEvent;

// The menu-bar window (mode 1): the status icon in the tray and the browser window that drops below it.
// A click elsewhere closes the window unless it is pinned; dragging the window away turns it into the free
// window. While no account exists the status icon opens a small menu to add one instead. Files of another
// program dragged over the icon open the window so that they can be dropped on it; that drag released
// anywhere but on the browser closes it again. The icon shows its selected form while the window shows.
class AppMenuWindow final : public QObject, public AppUI {
  Q_OBJECT

 public:
  // The screen's height less this is the most the window grows to.
  static constexpr int kScreenHeightMargin = 20;
  // A drag that ends this far from where it began detaches the window even without the local monitor.
  static constexpr int kDetachDistanceX = 30;
  static constexpr int kDetachDistanceY = 3;

  // Takes over `windowController` when it shows the browser; otherwise makes a new window around a new
  // browser.
  explicit AppMenuWindow(ModeHost& host, std::unique_ptr<WindowController> windowController = nullptr);
  ~AppMenuWindow() override;

  int appType() const override { return 1; }
  WindowController* windowController() const override { return windowController_.get(); }
  void accountsLoaded() override;
  void accountAdded(const std::shared_ptr<Account>& account) override;
  void accountRemoved() override;
  void show(quint32 eventTime = 0) override;
  void close() override;
  void toggle(quint32 eventTime = 0) override;
  void pin() override;
  void unpin() override;
  bool isOcclusionVisible() const override;
  bool isWindowVisible() const override;
  void setStatusIcon(quint8 state) override;
  std::unique_ptr<WindowController> takeWindowController() override;

  // While a sheet of ours is open the monitors rest; starting again leaves the outside-click monitor off
  // while the window is pinned.
  void stopEventMonitors();
  void startEventMonitors();

  // The frame of the window of `height` under the status icon; none without a window.
  std::optional<QRect> frameUnderStatusItem(int height) const;
  // Fits the window to the browser's rows, clamped to the screen, and puts it back under the status icon.
  void updateWindowHeight();

  StatusItem& statusItem() const { return *statusItem_; }
  bool popoverMode() const { return popoverMode_; }
  bool menuOpen() const { return menuOpen_; }
  QMenu* fallbackMenu() const { return fallbackMenu_.get(); }
  QString statusIconName() const { return statusIconName_; }
  const EventMonitor& eventMonitor() const { return *eventMonitor_; }
  const LocalEventMonitor& localEventMonitor() const { return *localEventMonitor_; }
  // Watches drags over the icon; none where the desktop cannot tell other programs' drags.
  const EventMonitor* trayDragMonitor() const { return trayDragMonitor_.get(); }
  bool openedByTrayDrag() const { return openedByTrayDrag_; }

 private:
  void connectWindow();
  // The browser's wishes (its height, its panels) reach this window.
  void connectBrowser();
  void statusItemClicked(const QPoint& pointer);
  void outsideClick();
  void windowEvent(const MonitoredEvent& event);
  void trayDragEvent(const MonitoredEvent& event);
  void windowDragEnded(const QPoint& moved);
  void windowDeactivated();
  void useFallbackMenu();
  void fillFallbackMenu();
  void unsnap();
  void setHighlighted(bool highlighted);
  bool dragUnsnaps() const;

  ModeHost& host_;
  std::unique_ptr<WindowController> windowController_;
  std::unique_ptr<StatusItem> statusItem_;
  bool menuOpen_ = false;
  bool popoverMode_ = false;
  std::unique_ptr<EventMonitor> eventMonitor_;
  std::unique_ptr<LocalEventMonitor> localEventMonitor_;
  std::unique_ptr<EventMonitor> trayDragMonitor_;
  // The drag count last looked at over the icon: each drag is read once.
  std::optional<qint64> trayDragCount_;
  bool openedByTrayDrag_ = false;
  std::unique_ptr<QMenu> fallbackMenu_;
  // Where the last click on the status icon was: the window goes there when the tray tells no geometry.
  std::optional<QPoint> lastClick_;
  QString statusIconName_;
  bool unsnapPending_ = false;
};

}  // namespace pelmora
