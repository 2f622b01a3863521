// The drag listener on fed events and a fed drag: when the drop pane shows, with and without a modifier,
// and the window on drag in both window modes.
#include "shell/DragListener.h"

#include "browser/AppMenuWindow.h"
#include "browser/AppWindow.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "desktop/DragPasteboard.h"
#include "desktop/EventMonitor.h"
#include "elements/Defaults.h"
#include "platform/Notifications.h"
#include "shell/DropPaneWindowController.h"
#include "support/FakeModeHost.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

// The modifier setting that these tests answer with Qt::MetaModifier; a setting of 0 asks for no
// modifier.
constexpr qint64 kFn = 0x800000;

// Other programs' input, sent by the test with the modifiers it says.
class FedEvents final : public GlobalEventSource {
 public:
  // Tokens count up from 1 and are not used again, so removing an old token cannot take away a
  // newer monitor.
  int addMonitor(quint32 mask, Handler handler) override {
    monitors_.emplace(next_, std::make_pair(mask, std::move(handler)));
    return next_++;
  }
  void removeMonitor(int token) override { monitors_.erase(token); }

  // The matching handlers are copied out before the first is called, because a handler may add or
  // remove monitors and that would upset the walk over the map. A monitor removed by an earlier
  // handler therefore still gets the event being sent.
  void send(EventType type, Qt::KeyboardModifiers modifiers = {}, QPoint at = {700, 400}) {
    const MonitoredEvent event{type, at, modifiers, 1, {}};
    std::vector<Handler> handlers;
    for (const auto& [token, monitor] : monitors_)
      if (monitor.first & eventMask(type)) handlers.push_back(monitor.second);
    for (const Handler& handler : handlers) handler(event);
  }
  void drag(Qt::KeyboardModifiers modifiers = {}, QPoint at = {700, 400}) {
    send(EventType::LeftMouseDragged, modifiers, at);
  }
  void up(Qt::KeyboardModifiers modifiers = {}, QPoint at = {700, 400}) { send(EventType::LeftMouseUp, modifiers, at); }
  void flags(Qt::KeyboardModifiers modifiers) { send(EventType::FlagsChanged, modifiers); }
  // Counts what is really registered for a type, so a test can tell a listener that stopped
  // watching from one that only says so.
  int monitors(EventType type) const {
    int count = 0;
    for (const auto& [token, monitor] : monitors_)
      if (monitor.first & eventMask(type)) ++count;
    return count;
  }

 private:
  int next_ = 1;
  std::map<int, std::pair<quint32, Handler>> monitors_;
};

class DragListenerTest : public UiContextTest {
 protected:
  // The settings are written before the listener is built, so it starts with them in place. A test
  // that changes one later posts the matching notification itself.
  void start(DropPaneLocation location, qint64 modifier = 0) {
    context().defaults().dropPaneLocation.setValue(location);
    context().defaults().dropPaneModifier.setValue(modifier);
    listener = std::make_unique<DragListener>(context(), wiring());
  }
  DragListener::Wiring wiring() {
    DragListener::Wiring wiring;
    wiring.events = &events;
    wiring.pasteboard = &pasteboard;
    // Asked at each call, so the listener sees whatever window the fixture holds then, or null in
    // the tests that make none.
    wiring.appUI = [this] { return appUI.get(); };
    return wiring;
  }
  // The listener may hold no pane at all, as after a fade with the modifier up, and that counts as
  // not shown.
  bool paneShown() const { return listener->dropPane() != nullptr && listener->dropPane()->isVisible(); }
  // A press and release with a move between, on no drag: the count stays where it was.
  void learnCount(Qt::KeyboardModifiers modifiers = {}) {
    events.drag(modifiers);
    events.up(modifiers);
  }

  // The listener goes first: its wiring points at the events, the pasteboard and the window.
  // Posted deletions are carried out before the base fixture is taken down.
  void TearDown() override {
    listener.reset();
    appUI.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UiContextTest::TearDown();
  }

  FedEvents events;
  FedPasteboard pasteboard;
  std::unique_ptr<AppUI> appUI;
  // Declared last, so that it is also destroyed before the members it points at.
  std::unique_ptr<DragListener> listener;
};

TEST_F(DragListenerTest, ADragUnderWayAtStartShowsNothingTheNextShowsThePaneReadingItsItemsOnce) {
  start(DropPaneLocation::TopLeft);
  ASSERT_TRUE(listener->dropPaneArmed());
  // There is no newDrag() before this event, so the pasteboard's count is still the one from the
  // start and nothing marks the drag as new.
  events.drag();
  EXPECT_FALSE(paneShown());
  EXPECT_EQ(pasteboard.reads, 0);
  events.up();

  pasteboard.newDrag();
  // Five dragged events belong to one drag: the first reads the items and the other four must live
  // with that answer, hence one read.
  for (int i = 0; i < 5; ++i) events.drag();
  EXPECT_TRUE(paneShown());
  EXPECT_TRUE(listener->dropPaneDisplayed());
  EXPECT_EQ(pasteboard.reads, 1);
  EXPECT_EQ(listener->dropPane()->pos(), QPoint(0, 0));
  events.up();
  // The drag is over at the mouse-up, while the pane itself may stay visible until its fade ends.
  EXPECT_FALSE(listener->dropPaneDisplayed());

  // A click, and at once a new drag: the fade of the click does not take the new drag's pane.
  advance(0.1);
  pasteboard.newDrag();
  events.drag();
  // This makes 0.4 s since the first mouse-up, past the 0.3 s of a fade, so a fade that had not
  // been called off would have closed the pane by now.
  advance(0.3);
  EXPECT_TRUE(paneShown());
  events.up();
  advance(0.3);
  EXPECT_FALSE(paneShown());
}

// An appModifier of 0 leaves the window on drag off; otherwise the test holds Super for the whole
// drag.
struct FirstDrag {
  const char* name;
  DropPaneLocation location;
  qint64 appModifier;
};

class DragListenerFirstDragTest : public DragListenerTest, public ::testing::WithParamInterface<FirstDrag> {
 protected:
  // The window is made from this host, and TearDown drops that window before the host is
  // destroyed.
  FakeModeHost host{context()};
};

// Nothing has been dragged since the start: the first drag is a drag like any later one.
TEST_P(DragListenerFirstDragTest, TheFirstDragAfterTheStartIsAnswered) {
  const FirstDrag& c = GetParam();
  appUI = std::make_unique<AppWindow>(host);
  context().defaults().dragShowsAppModifier.setValue(c.appModifier);
  start(c.location);
  // Super has to go down before the drag: the listener learns of it from the change of flags, and
  // a drag is not watched while the modifier is missing.
  if (c.appModifier != 0) events.flags(Qt::MetaModifier);
  pasteboard.newDrag();
  events.drag(c.appModifier != 0 ? Qt::MetaModifier : Qt::KeyboardModifiers());
  EXPECT_EQ(paneShown(), c.location != DropPaneLocation::None);
  // Each case also checks that the other feature stays quiet: the pane's drag opens no window and
  // the window's drag shows no pane. Both need the items, once.
  EXPECT_EQ(appUI->isWindowVisible(), c.appModifier != 0);
  EXPECT_EQ(pasteboard.reads, 1);
}

INSTANTIATE_TEST_SUITE_P(Features, DragListenerFirstDragTest,
                         ::testing::Values(FirstDrag{"DropPane", DropPaneLocation::TopLeft, 0},
                                           FirstDrag{"WindowOnDrag", DropPaneLocation::None, kFn}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Reading {
  const char* name;
  DropPaneLocation location;
  qint64 paneModifier;
  qint64 appModifier;
  Qt::KeyboardModifiers held;
  bool reads;
};

class DragListenerReadingTest : public DragListenerTest, public ::testing::WithParamInterface<Reading> {};

// Asking the dragging program for its items costs a round trip: a drag that begins is read only when the
// pane or the window on drag is going to use it.
TEST_P(DragListenerReadingTest, TheDragIsReadAtItsStartOnlyWhenSomethingUsesIt) {
  const Reading& c = GetParam();
  context().defaults().dragShowsAppModifier.setValue(c.appModifier);
  start(c.location, c.paneModifier);
  events.flags(c.held);
  // No drag event is sent at all: the answer must already follow from the settings and the keys
  // held. Ending the listener must take the request back.
  EXPECT_EQ(pasteboard.readsAtStart(), c.reads);
  listener.reset();
  EXPECT_FALSE(pasteboard.readsAtStart()) << "a listener gone reads nothing";
}

// The rows pair each feature with its key up and down. "NeverWithSuperHeld" shows that a key
// nobody asked for causes no read, and "Pane" that a setting of 0 needs no key.
INSTANTIATE_TEST_SUITE_P(
    Settings, DragListenerReadingTest,
    ::testing::Values(Reading{"Never", DropPaneLocation::None, 0, 0, {}, false},
                      Reading{"NeverWithSuperHeld", DropPaneLocation::None, 0, 0, Qt::MetaModifier, false},
                      Reading{"NeverWindowKeyUp", DropPaneLocation::None, 0, kFn, {}, false},
                      Reading{"NeverWindowKeyHeld", DropPaneLocation::None, 0, kFn, Qt::MetaModifier, true},
                      Reading{"Pane", DropPaneLocation::TopLeft, 0, 0, {}, true},
                      Reading{"PaneKeyUp", DropPaneLocation::TopLeft, kFn, 0, {}, false},
                      Reading{"PaneKeyHeld", DropPaneLocation::TopLeft, kFn, 0, Qt::MetaModifier, true}),
    [](const auto& info) { return std::string(info.param.name); });

// No items means that the drag could not be read, which differs from a drag that was read and
// holds no file.
struct Carried {
  const char* name;
  std::optional<DragItems> items;
  bool shows;
};

class DragListenerCarriedTest : public DragListenerTest, public ::testing::WithParamInterface<Carried> {};

TEST_P(DragListenerCarriedTest, OnlyOtherProgramsFilesShowThePane) {
  start(DropPaneLocation::CenterRight);
  learnCount();
  pasteboard.newDrag(GetParam().items);
  events.drag();
  EXPECT_EQ(paneShown(), GetParam().shows);
  // Items that could not be read are read again at the next event; the others are not.
  const int reads = pasteboard.reads;
  // From here the pasteboard would answer with another program's files. "OwnRows" keeps its first
  // answer, so the pane stays hidden and the count of reads is unchanged; "Unreadable" had no
  // answer to keep, so one more read shows the pane.
  pasteboard.contents = DragItems{true, false};
  events.drag();
  EXPECT_EQ(paneShown(), GetParam().shows || !GetParam().items);
  EXPECT_EQ(pasteboard.reads, GetParam().items ? reads : reads + 1);
}

INSTANTIATE_TEST_SUITE_P(Drags, DragListenerCarriedTest,
                         ::testing::Values(Carried{"Files", DragItems{true, false}, true},
                                           Carried{"OwnRows", DragItems{true, true}, false},
                                           Carried{"NoFile", DragItems{false, false}, false},
                                           Carried{"Unreadable", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Held {
  const char* name;
  qint64 setting;
  Qt::KeyboardModifiers modifiers;
  bool held;
};

// isHeld is static and works on its two arguments alone, so these cases need neither a listener
// nor a context.
class DragListenerHeldTest : public ::testing::TestWithParam<Held> {};

TEST_P(DragListenerHeldTest, ExactlyTheKeysOfTheSettingWhateverTheLocks) {
  EXPECT_EQ(DragListener::isHeld(GetParam().setting, GetParam().modifiers), GetParam().held);
}

// The match is exact: Shift or Ctrl beside Super spoils it, while the keypad and group switch bits
// are ignored. A setting of 0 or below is never held. The flag 0x10000 asks for no key, so alone
// it is not held, and added to kFn it changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, DragListenerHeldTest,
    ::testing::Values(Held{"Super", kFn, Qt::MetaModifier, true}, Held{"Nothing", kFn, {}, false},
                      Held{"SuperShift", kFn, Qt::MetaModifier | Qt::ShiftModifier, false},
                      Held{"SuperCtrl", kFn, Qt::MetaModifier | Qt::ControlModifier, false},
                      Held{"SuperWithKeypad", kFn, Qt::MetaModifier | Qt::KeypadModifier, true},
                      Held{"SuperWithGroupSwitch", kFn, Qt::MetaModifier | Qt::GroupSwitchModifier, true},
                      Held{"NoSetting", 0, {}, false}, Held{"NegativeSetting", -kFn, Qt::MetaModifier, false},
                      Held{"CapsLockFlagAlone", 0x10000, {}, false},
                      Held{"SuperSettingWithCapsLockFlag", kFn | 0x10000, Qt::MetaModifier, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DragListenerTest, WithSuperSetThePaneShowsOnlyWhileSuperIsDownAndStaysUntilTheMouseGoesUp) {
  start(DropPaneLocation::TopRight, kFn);
  EXPECT_FALSE(listener->dropPaneArmed());
  // With the key up the pane is not armed, but the modifier has to be watched, or nothing would
  // notice the key going down.
  EXPECT_TRUE(listener->paneModifierMonitorsRunning());
  // A drag with Super teaches the count; one without Super is not even watched.
  events.flags(Qt::MetaModifier);
  learnCount(Qt::MetaModifier);
  events.flags({});
  EXPECT_FALSE(listener->dropPaneArmed());
  pasteboard.newDrag();
  events.drag();
  EXPECT_FALSE(paneShown());
  // The drag is a new one with items to read; no read shows that the listener did not look at it.
  EXPECT_EQ(pasteboard.reads, 0);

  // Super goes down mid-drag: the next dragged event shows the pane.
  events.flags(Qt::MetaModifier);
  // The key alone only arms the pane. It takes a dragged event to show it, as Super may go down
  // with no drag under way.
  EXPECT_FALSE(paneShown());
  events.drag(Qt::MetaModifier);
  ASSERT_TRUE(paneShown());
  // The pane's right edge meets that of the screen, which is 1440 wide.
  EXPECT_EQ(listener->dropPane()->pos().x() + listener->dropPane()->width(), 1440);

  // Released while shown: the pane stays, and dragged events without Super change nothing.
  events.flags({});
  events.drag();
  EXPECT_TRUE(paneShown());
  events.up();
  // Super was let go earlier, but disarming waited for the mouse-up so that the pane could stay
  // for the drop. Once the fade is over the pane is gone, not just hidden.
  EXPECT_FALSE(listener->dropPaneArmed());
  advance(0.3);
  EXPECT_EQ(listener->dropPane(), nullptr);
}

TEST_F(DragListenerTest, SuperWithShiftDoesNotArmThePane) {
  start(DropPaneLocation::TopRight, kFn);
  events.flags(Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_FALSE(listener->dropPaneArmed());
  // Shift is swapped for the keypad bit, which does not count as a key, so this arms the pane
  // where the line before did not.
  events.flags(Qt::MetaModifier | Qt::KeypadModifier);
  EXPECT_TRUE(listener->dropPaneArmed());
}

TEST_F(DragListenerTest, TheSettingsChangingReArmTheListener) {
  start(DropPaneLocation::Cursor, kFn);
  // The modifier back to none: the pane is armed and no modifier monitor is left.
  context().defaults().dropPaneModifier.setValue(0);
  // The listener is already running, so it is told of the new value through the notification and
  // has to drop its modifier monitors and arm the pane at once.
  context().notifications().postNotification(Notification::DropPaneChanged);
  EXPECT_TRUE(listener->dropPaneArmed());
  EXPECT_FALSE(listener->paneModifierMonitorsRunning());
  EXPECT_EQ(events.monitors(EventType::FlagsChanged), 0);
  learnCount();
  pasteboard.newDrag();
  events.drag();
  ASSERT_TRUE(paneShown());
  // The pointer is at (700, 400): the pane is centred on it across and starts 30 below it.
  EXPECT_EQ(listener->dropPane()->pos(), QPoint(700 - listener->dropPane()->width() / 2, 430));
  // With no modifier set, keys pressed during the drag have no say.
  events.flags(Qt::ShiftModifier);
  events.drag(Qt::ShiftModifier);
  EXPECT_TRUE(paneShown());

  // No location: nothing runs.
  context().defaults().dropPaneLocation.setValue(DropPaneLocation::None);
  context().notifications().postNotification(Notification::DropPaneChanged);
  EXPECT_FALSE(listener->dropPaneArmed());
  EXPECT_EQ(events.monitors(EventType::LeftMouseDragged), 0);
}

// ---- Window on drag ----------------------------------------------------------------------------------

class WindowOnDragTest : public DragListenerTest {
 protected:
  // Mode 1 makes the menu bar window, any other value the free one. On return the count is
  // learned, a new drag waits on the pasteboard and Super is still down, so the next dragged event
  // with Super opens the window. The pane has no location and stays out of the way.
  void startApp(int mode) {
    if (mode == 1)
      appUI = std::make_unique<AppMenuWindow>(host);
    else
      appUI = std::make_unique<AppWindow>(host);
    context().defaults().dragShowsAppModifier.setValue(kFn);
    start(DropPaneLocation::None);
    // A first drag with Super teaches the count.
    events.flags(Qt::MetaModifier);
    learnCount(Qt::MetaModifier);
    pasteboard.newDrag();
  }
  QRect frame() const { return appUI->windowController()->window()->frameGeometry(); }
  // A point 5 up and 5 left of the window's corner. It follows the current frame, so it is taken
  // when the event is sent.
  QPoint outside() const { return frame().topLeft() - QPoint(5, 5); }

  FakeModeHost host{context()};
};

TEST_F(WindowOnDragTest, WithoutSuperTheWindowStaysClosed) {
  startApp(1);
  // startApp leaves Super down; letting it go has to stop the watch for the drag that is already
  // waiting.
  events.flags({});
  events.drag();
  EXPECT_FALSE(appUI->isWindowVisible());
  EXPECT_FALSE(listener->appEventMonitorRunning());
}

class WindowOnDragModeTest : public WindowOnDragTest, public ::testing::WithParamInterface<int> {};

TEST_P(WindowOnDragModeTest, AMouseUpElsewhereClosesOnlyTheMenuBarWindow) {
  startApp(GetParam());
  events.drag(Qt::MetaModifier);
  ASSERT_TRUE(appUI->isWindowVisible());
  EXPECT_TRUE(listener->appOpenedByDrag());
  events.up({}, outside());
  // Mode 2, the free window, stays open. In both modes the listener forgets that a drag opened the
  // window and stops its monitor.
  EXPECT_EQ(appUI->isWindowVisible(), GetParam() == 2);
  EXPECT_FALSE(listener->appOpenedByDrag());
  EXPECT_FALSE(listener->appEventMonitorRunning());
}

// After a drop onto the window, with Super still down or let go, a later mouse-up elsewhere belongs to
// no drag of ours and closes nothing.
TEST_P(WindowOnDragModeTest, ADropOntoTheWindowLeavesItOpenAndALaterMouseUpClosesNothing) {
  startApp(GetParam());
  events.drag(Qt::MetaModifier);
  ASSERT_TRUE(appUI->isWindowVisible());
  events.up(Qt::MetaModifier, frame().center());
  EXPECT_TRUE(appUI->isWindowVisible());
  // Forgetting the drag here is what keeps the next mouse-up, outside the frame, from closing the
  // menu bar window.
  EXPECT_FALSE(listener->appOpenedByDrag());
  events.up(Qt::MetaModifier, outside());
  EXPECT_TRUE(appUI->isWindowVisible());
  events.flags({});
  // The monitor is checked after Super is let go, since with the key down the listener may keep
  // watching for another drag.
  EXPECT_FALSE(listener->appEventMonitorRunning());
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowOnDragModeTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "MenuBar" : "Free"; });

TEST_F(WindowOnDragTest, TurningTheSettingOffStopsEveryWindowMonitor) {
  startApp(1);
  // It runs because startApp left Super down, so the checks below see a real stop.
  EXPECT_TRUE(listener->appEventMonitorRunning());
  context().defaults().dragShowsAppModifier.setValue(0);
  context().notifications().postNotification(Notification::DragShowsAppChanged);
  EXPECT_FALSE(listener->appEventMonitorRunning());
  EXPECT_FALSE(listener->appModifierMonitorsRunning());
  // The pane is off in this test as well, so no feature has a reason to watch the modifiers and
  // the count must fall to zero.
  EXPECT_EQ(events.monitors(EventType::FlagsChanged), 0);
}

}  // namespace
}  // namespace pelmora::test
