/*
 * Turns mouse and key events into two reactions to a file drag: showing the drop pane and showing
 * the window of the mode in force. Both work in layers: modifier monitors start and stop a mouse
 * monitor, whose dragged events pass through newFileDrag and whose mouse-up ends the reaction.
 * Only the pane can do without a key; its mouse monitor then runs whatever keys are down. Each
 * feature keeps its own change count, so one drag can set off both.
 */
#include "DragListener.h"

#include "AppContext.h"
#include "DropPaneViewController.h"
#include "DropPaneWindowController.h"

#include "browser/AppUI.h"
#include "browser/BrowserPane.h"
#include "browser/MainWindow.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "desktop/DragPasteboard.h"
#include "desktop/EventMonitor.h"
#include "elements/Defaults.h"
#include "platform/Notifications.h"

namespace pelmora {

namespace {

constexpr quint32 kDragMask = eventMask(EventType::LeftMouseUp, EventType::LeftMouseDragged);
constexpr quint32 kFlagsMask = eventMask(EventType::FlagsChanged);

// The stored modifier flags of the settings.
constexpr qint64 kShiftFlag = 0x20000;
constexpr qint64 kControlFlag = 0x40000;
constexpr qint64 kOptionFlag = 0x80000;
constexpr qint64 kCommandFlag = 0x100000;
constexpr qint64 kFunctionFlag = 0x800000;

// The keys that count; lock states and the keypad do not.
constexpr Qt::KeyboardModifiers kCompared =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

// Setting 0x120000, for example, holds the Shift and Command flags and gives Qt's Shift and
// Control.
std::optional<Qt::KeyboardModifiers> DragListener::requiredModifiers(qint64 setting) {
  if (setting <= 0) return std::nullopt;
  Qt::KeyboardModifiers required;
  // Command is Ctrl here, Option Alt, and Control as well as the fn key, which this desktop lacks, Super.
  if (setting & kShiftFlag) required |= Qt::ShiftModifier;
  if (setting & kControlFlag) required |= Qt::MetaModifier;
  if (setting & kOptionFlag) required |= Qt::AltModifier;
  if (setting & kCommandFlag) required |= Qt::ControlModifier;
  if (setting & kFunctionFlag) required |= Qt::MetaModifier;
  // A positive setting with none of the five flags, such as 1, counts as no key; an empty set
  // returned here would make isHeld true while no key is down.
  if (required == Qt::NoModifier) return std::nullopt;
  return required;
}

// The match is exact: with 0x80000 set, Alt alone or Alt with the keypad bit counts, Alt with
// Shift does not. Without a required key the answer is false, so handleDragEvent tests
// requiredModifiers first.
bool DragListener::isHeld(qint64 setting, Qt::KeyboardModifiers modifiers) {
  const std::optional<Qt::KeyboardModifiers> required = requiredModifiers(setting);
  return required && (modifiers & kCompared) == *required;
}

// Content that is not a BrowserPane fails the cast and gives an empty list, as a missing mode or
// window does.
QList<FileElement::Ptr> DragListener::draggedItemsOf(const AppUI* appUI) {
  if (appUI == nullptr || appUI->windowController() == nullptr) return {};
  const auto* pane = dynamic_cast<const BrowserPane*>(appUI->windowController()->browser());
  return pane != nullptr ? pane->viewController().draggedItems() : QList<FileElement::Ptr>();
}

DragListener::DragListener(AppContext& context, Wiring wiring) : context_(context), wiring_(std::move(wiring)) {
  if (wiring_.pasteboard != nullptr) {
    // A drag under way as we start began before the count we take; the next one moves it.
    lastChangeCount_ = appDragChangeCount_ = wiring_.pasteboard->changeCount();
    wiring_.pasteboard->setReadsAtStart(this, [this] { return readsDrags(); });
  }
  Defaults& defaults = context_.defaults();
  if (defaults.dropPaneLocation.value() != DropPaneLocation::None) {
    if (requiredModifiers(defaults.dropPaneModifier.value()))
      startPaneModifierMonitors();
    else
      armDropPane();
  }
  Notifications& notifications = context_.notifications();
  QObject::connect(&notifications, &Notifications::dropPaneChanged, &observers_, [this] { dropPaneSettingsChanged(); });
  if (requiredModifiers(defaults.dragShowsAppModifier.value())) startAppModifierMonitors();
  QObject::connect(&notifications, &Notifications::dragShowsAppChanged, &observers_,
                   [this] { dragShowsAppSettingsChanged(); });
}

DragListener::~DragListener() {
  // The callback given in the constructor captures this and must not run once the listener is
  // gone; the pasteboard therefore has to outlive the listener.
  if (wiring_.pasteboard != nullptr) wiring_.pasteboard->setReadsAtStart(this, {});
}

bool DragListener::paneModifierHeld(const MonitoredEvent& event) const {
  return isHeld(context_.defaults().dropPaneModifier.value(), event.modifiers);
}

bool DragListener::appModifierHeld(const MonitoredEvent& event) const {
  return isHeld(context_.defaults().dragShowsAppModifier.value(), event.modifiers);
}

// lastCount is the caller's own member, moved once the items could be read, whatever they were.
// With 7 stored and a count of 8, unreadable items leave 7 and the next event asks again; readable
// ones store 8, and later events of that drag return false without reading.
bool DragListener::newFileDrag(qint64& lastCount) const {
  if (wiring_.pasteboard == nullptr) return false;
  const qint64 count = wiring_.pasteboard->changeCount();
  if (count == lastCount) return false;
  const std::optional<DragItems> items = wiring_.pasteboard->items();
  // Not readable yet: the count stays as it was, so the next event tries again.
  if (!items) return false;
  lastCount = count;
  return items->bringsFiles && !items->ownDrag;
}

// ---- Drop pane ---------------------------------------------------------------------------------------

void DragListener::armDropPane() {
  // eventMonitor_ doubles as the armed flag, so arming twice keeps the pane there is.
  if (eventMonitor_ || wiring_.events == nullptr) return;
  dropPane_ = std::make_unique<DropPaneWindowController>(context_, wiring_.draggedItems);
  // The pane's constructor adds no targets and waits for notifications, so they are built here,
  // before the first drag.
  dropPane_->viewController().reloadAccountViews();
  eventMonitor_ = std::make_unique<EventMonitor>(*wiring_.events, kDragMask,
                                                 [this](const MonitoredEvent& event) { handleDragEvent(event); });
  eventMonitor_->start();
}

void DragListener::disarmDropPane() {
  // Marks the pane as disarmed, so a new one can be armed while the old one still fades. Ownership
  // is released below because the window deletes itself.
  eventMonitor_.reset();
  // The pane fades out on its own and goes.
  if (dropPane_) dropPane_.release()->fadeOutAndDelete();
}

void DragListener::stopDropPaneMonitors() {
  disarmDropPane();
  paneModKeyMonitor_.reset();
  localPaneModKeyMonitor_.reset();
}

void DragListener::startPaneModifierMonitors() {
  if (!paneModKeyMonitor_ && wiring_.events != nullptr) {
    paneModKeyMonitor_ = std::make_unique<EventMonitor>(
        *wiring_.events, kFlagsMask, [this](const MonitoredEvent& event) { paneModifierChanged(event); });
    paneModKeyMonitor_->start();
  }
  // This monitor needs no event source, so it starts even when there is none, though armDropPane
  // then does nothing.
  if (!localPaneModKeyMonitor_) {
    localPaneModKeyMonitor_ = std::make_unique<LocalEventMonitor>(kFlagsMask, [this](const MonitoredEvent& event) {
      paneModifierChanged(event);
      return LocalEventMonitor::Disposition::Pass;
    });
    localPaneModKeyMonitor_->start();
  }
}

// Adding a key counts as letting go: with Alt required, Alt plus Shift no longer matches and
// disarms a pane that is not on screen.
void DragListener::paneModifierChanged(const MonitoredEvent& event) {
  if (paneModifierHeld(event))
    armDropPane();
  else if (!dropPaneDisplayed_)
    disarmDropPane();  // a pane on screen stays until the mouse goes up
}

void DragListener::handleDragEvent(const MonitoredEvent& event) {
  const bool modifierSet = requiredModifiers(context_.defaults().dropPaneModifier.value()).has_value();
  if (event.type == EventType::LeftMouseUp) {
    // Without a required key the pane only fades and stays armed for the next drag. A key let go
    // during the drag left the displayed pane alone, so it is disarmed here; the fade just begun
    // goes on and ends with the pane's deletion.
    if (dropPane_) dropPane_->fadeOut();
    dropPaneDisplayed_ = false;
    if (modifierSet && !paneModifierHeld(event)) disarmDropPane();
    return;
  }
  // Returning before newFileDrag leaves the count unmoved, so a drag begun without the key still
  // counts as new once the key goes down.
  if (modifierSet && !paneModifierHeld(event)) return;
  if (!newFileDrag(lastChangeCount_)) return;
  if (dropPane_) {
    // Placed before it is shown, and once per drag: later events stop at the count, so the pane
    // does not follow the pointer.
    dropPane_->place(&event);
    dropPane_->showWindow();
  }
  dropPaneDisplayed_ = true;
}

void DragListener::dropPaneSettingsChanged() {
  const Defaults& defaults = context_.defaults();
  if (defaults.dropPaneLocation.value() == DropPaneLocation::None) {
    stopDropPaneMonitors();
  } else if (requiredModifiers(defaults.dropPaneModifier.value())) {
    // Armed again when the key goes down.
    disarmDropPane();
    // Monitors already running can stay, as their handlers read the setting at each event.
    startPaneModifierMonitors();
  } else {
    paneModKeyMonitor_.reset();
    localPaneModKeyMonitor_.reset();
    // A pane already armed is kept; a new location needs no rebuild, since place() reads it for
    // each drag.
    armDropPane();
  }
}

// ---- Window on drag ----------------------------------------------------------------------------------

void DragListener::startAppModifierMonitors() {
  if (!appModKeyMonitor_ && wiring_.events != nullptr) {
    appModKeyMonitor_ = std::make_unique<EventMonitor>(
        *wiring_.events, kFlagsMask, [this](const MonitoredEvent& event) { appModifierChanged(event); });
    appModKeyMonitor_->start();
  }
  if (!localAppModKeyMonitor_) {
    localAppModKeyMonitor_ = std::make_unique<LocalEventMonitor>(kFlagsMask, [this](const MonitoredEvent& event) {
      appModifierChanged(event);
      return LocalEventMonitor::Disposition::Pass;
    });
    localAppModKeyMonitor_->start();
  }
}

void DragListener::stopAppMonitors() {
  // The mouse monitor goes too; left running, it would keep readsDrags true.
  appEventMonitor_.reset();
  appModKeyMonitor_.reset();
  localAppModKeyMonitor_.reset();
}

// Mouse events are watched from the key's press on; a further change that still matches, such as
// Caps Lock, finds the monitor running and returns.
void DragListener::appModifierChanged(const MonitoredEvent& event) {
  if (appModifierHeld(event)) {
    if (appEventMonitor_ || wiring_.events == nullptr || !wiring_.appUI) return;
    appEventMonitor_ = std::make_unique<EventMonitor>(
        *wiring_.events, kDragMask, [this](const MonitoredEvent& dragEvent) { handleAppDragEvent(dragEvent); });
    appEventMonitor_->start();
  } else if (!appOpenedByDrag_) {
    // While the window that a drag opened waits for its mouse-up, the monitor stays to see it.
    appEventMonitor_.reset();
  }
}

void DragListener::handleAppDragEvent(const MonitoredEvent& event) {
  // Asked anew at each event, since the mode in force can change between them.
  AppUI* appUI = wiring_.appUI ? wiring_.appUI() : nullptr;
  if (event.type == EventType::LeftMouseUp) {
    if (appOpenedByDrag_) {
      const QWidget* window =
          appUI != nullptr && appUI->windowController() != nullptr ? appUI->windowController()->window() : nullptr;
      // Released in another program, away from the window: the drop went elsewhere, and the menu-bar
      // window goes; the free window stays.
      if (window != nullptr && event.window == nullptr && !window->frameGeometry().contains(event.globalPosition) &&
          appUI->appType() == 1)
        appUI->close();
      // This mouse-up ended the drag that opened the window, wherever it landed: a later one is not its.
      appOpenedByDrag_ = false;
    }
    // A key let go while appOpenedByDrag_ was set left the monitor running, so the key is checked
    // again now that the drag is over.
    if (!appModifierHeld(event)) appEventMonitor_.reset();
    return;
  }
  if (requiredModifiers(context_.defaults().dragShowsAppModifier.value()) && !appModifierHeld(event)) return;
  // With a count shared between the features, a drag the pane had already taken would not open the
  // window.
  if (!newFileDrag(appDragChangeCount_)) return;
  if (appUI != nullptr) appUI->show(event.time);
  appOpenedByDrag_ = true;
}

// A change from one key to another keeps the monitors, which read the setting at each event.
void DragListener::dragShowsAppSettingsChanged() {
  if (requiredModifiers(context_.defaults().dragShowsAppModifier.value()))
    startAppModifierMonitors();
  else
    stopAppMonitors();
}

}  // namespace pelmora
