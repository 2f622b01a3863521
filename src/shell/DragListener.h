#pragma once

#include "DropStackView.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace pelmora {

class AppContext;
class AppUI;
class DragPasteboard;
class DropPaneWindowController;
class EventMonitor;
class GlobalEventSource;
class LocalEventMonitor;
struct MonitoredEvent;

// Watches drags in other programs for two features. The drop pane opens while files are dragged
// anywhere, as "dropPaneLocation" asks, with the key of "dropPaneModifier" held when one is set. The
// window on drag brings up the window of the mode in force while files are dragged with the key of
// "dragShowsAppModifier" held, so that it can take the drop. The preferences re-arm both through
// "dropPaneChanged" and "dragShowsAppChanged".
//
// The pasteboard's items are read once per drag, when its change count has moved since the last drag
// looked at (or since the listener started); every dragged event reads only the count. The pasteboard
// hears whether a drag that begins is going to be read: only while the pane is armed or the window on
// drag watches. A modifier setting holds the stored modifier flags (0 none; 0x800000, the fn key,
// stands for Super here); it counts as held when exactly those of Shift, Ctrl, Alt and Super are down,
// whatever the state of Caps Lock, Num Lock or the keypad.
class DragListener final {
 public:
  struct Wiring {
    GlobalEventSource* events = nullptr;
    DragPasteboard* pasteboard = nullptr;
    // The mode in force; none while there is none.
    std::function<AppUI*()> appUI;
    // The rows of the outline's own drag under way.
    DropStackView::DraggedItems draggedItems;
  };

  DragListener(AppContext& context, Wiring wiring);
  ~DragListener();
  DragListener(const DragListener&) = delete;
  DragListener& operator=(const DragListener&) = delete;

  // The Qt modifiers a modifier setting asks for; none when it asks for none (0, negative, or no key
  // this desktop has).
  static std::optional<Qt::KeyboardModifiers> requiredModifiers(qint64 setting);
  static bool isHeld(qint64 setting, Qt::KeyboardModifiers modifiers);
  // The rows of the own drag under way in the browser of `appUI`; none without one.
  static QList<FileElement::Ptr> draggedItemsOf(const AppUI* appUI);

  DropPaneWindowController* dropPane() const { return dropPane_.get(); }
  bool dropPaneDisplayed() const { return dropPaneDisplayed_; }
  bool dropPaneArmed() const { return eventMonitor_ != nullptr; }
  bool paneModifierMonitorsRunning() const { return paneModKeyMonitor_ || localPaneModKeyMonitor_; }
  bool appEventMonitorRunning() const { return appEventMonitor_ != nullptr; }
  bool appModifierMonitorsRunning() const { return appModKeyMonitor_ || localAppModKeyMonitor_; }
  bool appOpenedByDrag() const { return appOpenedByDrag_; }

 private:
  bool paneModifierHeld(const MonitoredEvent& event) const;
  bool appModifierHeld(const MonitoredEvent& event) const;
  // Whether the drag under way is a new one that brings other programs' files; reads the items only when
  // the count has moved since `lastCount`, which then records the count.
  bool newFileDrag(qint64& lastCount) const;
  // Whether a drag that begins now is going to be read by one of the two features.
  bool readsDrags() const { return eventMonitor_ != nullptr || appEventMonitor_ != nullptr; }

  void armDropPane();
  void disarmDropPane();
  void stopDropPaneMonitors();
  void startPaneModifierMonitors();
  void paneModifierChanged(const MonitoredEvent& event);
  void handleDragEvent(const MonitoredEvent& event);
  void dropPaneSettingsChanged();

  void startAppModifierMonitors();
  void stopAppMonitors();
  void appModifierChanged(const MonitoredEvent& event);
  void handleAppDragEvent(const MonitoredEvent& event);
  void dragShowsAppSettingsChanged();

  AppContext& context_;
  Wiring wiring_;
  QObject observers_;

  std::unique_ptr<EventMonitor> eventMonitor_;
  std::unique_ptr<EventMonitor> paneModKeyMonitor_;
  std::unique_ptr<LocalEventMonitor> localPaneModKeyMonitor_;
  qint64 lastChangeCount_ = 0;
  bool dropPaneDisplayed_ = false;
  std::unique_ptr<DropPaneWindowController> dropPane_;

  std::unique_ptr<EventMonitor> appEventMonitor_;
  std::unique_ptr<EventMonitor> appModKeyMonitor_;
  std::unique_ptr<LocalEventMonitor> localAppModKeyMonitor_;
  bool appOpenedByDrag_ = false;
  qint64 appDragChangeCount_ = 0;
};

}  // namespace pelmora
