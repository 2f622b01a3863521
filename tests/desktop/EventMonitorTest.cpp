// Global monitors over a double of the desktop's event stream, and the local monitor on real Qt events.
#include "desktop/EventMonitor.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <map>
#include <vector>

using namespace pelmora;

namespace {

// Keeps each handler with its mask under a token and runs the matching ones directly inside send,
// so a test can check the outcome on the next line without an event loop.
class FakeEventSource final : public GlobalEventSource {
 public:
  int addMonitor(quint32 mask, Handler handler) override {
    // The token is stored before the return line increments it, so key and returned value agree.
    // Tokens start at 1 and are not reused after a removal.
    monitors_.emplace(nextToken_, std::make_pair(mask, std::move(handler)));
    return nextToken_++;
  }
  // Erasing an unknown token adds 100 instead of 1, so a monitor that removed itself twice would
  // leave 101 and not pass for one that did it once.
  void removeMonitor(int token) override { removals += monitors_.erase(token) == 0 ? 100 : 1; }

  void send(EventType type) {
    // Handlers run while the map is being walked, so a handler used with this double must not
    // remove its own monitor from inside the call.
    for (const auto& [token, monitor] : monitors_)
      if (monitor.first & eventMask(type)) monitor.second(MonitoredEvent{type, {}, {}, 0, {}});
  }
  int registrations() const { return static_cast<int>(monitors_.size()); }
  int removals = 0;

 private:
  int nextToken_ = 1;
  std::map<int, std::pair<quint32, Handler>> monitors_;
};

TEST(EventMaskTest, KeepsTheBitValuesCallersUse) {
  // Each kind is one bit and a mask is their sum: 10 is 2 for the left press plus 8 for the right
  // press, 6 is 2 plus 4 for the left release, and 68 is 4 plus 64 for the drag.
  EXPECT_EQ(eventMask(EventType::LeftMouseDown, EventType::RightMouseDown), 10u);
  EXPECT_EQ(eventMask(EventType::LeftMouseDown, EventType::LeftMouseUp), 6u);
  EXPECT_EQ(eventMask(EventType::LeftMouseUp, EventType::LeftMouseDragged), 68u);
  EXPECT_EQ(eventMask(EventType::FlagsChanged), 4096u);
}

// A sequence of start (s) and stop (x) calls and what it leaves.
struct StartStop {
  // Read one character at a time; the empty string is a monitor that was never started.
  const char* calls;
  int registrations;
  int removals;
};

class EventMonitorTest : public ::testing::TestWithParam<StartStop> {};

TEST_P(EventMonitorTest, HoldsAtMostOneRegistration) {
  FakeEventSource source;
  int calls = 0;
  {
    // The monitor lives in an inner block so that it is destroyed while the source is still there
    // to be asked what is left.
    EventMonitor monitor(source, eventMask(EventType::LeftMouseDown), [&](const MonitoredEvent&) { ++calls; });
    // Any character other than 's' counts as a stop.
    for (const char* c = GetParam().calls; *c != 0; ++c) *c == 's' ? monitor.start() : monitor.stop();
    EXPECT_EQ(source.registrations(), GetParam().registrations);
    EXPECT_EQ(source.removals, GetParam().removals);
    EXPECT_EQ(monitor.isRunning(), GetParam().registrations == 1);
    // One left press reaches each registration, so the number of calls equals the registrations
    // left: a second start that registered again would give 2. The right press is outside the mask
    // and must add nothing.
    source.send(EventType::LeftMouseDown);
    source.send(EventType::RightMouseDown);
    EXPECT_EQ(calls, GetParam().registrations);
  }
  // For the cases that end running, such as "s", this shows that destroying the monitor takes its
  // registration back.
  EXPECT_EQ(source.registrations(), 0);
}

// "sxx" expects one removal because the second stop has nothing to give back, while "sxsx" expects
// two because a start after a stop registers anew.
INSTANTIATE_TEST_SUITE_P(Calls, EventMonitorTest,
                         ::testing::Values(StartStop{"", 0, 0}, StartStop{"s", 1, 0}, StartStop{"ss", 1, 0},
                                           StartStop{"sx", 0, 1}, StartStop{"sxx", 0, 1}, StartStop{"xx", 0, 0},
                                           StartStop{"sxs", 1, 1}, StartStop{"sxsx", 0, 2}));

class LocalEventMonitorTest : public ::testing::Test {
 protected:
  // The native window that windowHandle returns exists only once the widget has been shown, and
  // the wait makes sure it is on screen before a test sends input to it.
  LocalEventMonitorTest() {
    widget.resize(200, 100);
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
  }
  QWindow* window() { return widget.windowHandle(); }

  // A widget that counts the presses it receives.
  class Target final : public QWidget {
   public:
    int presses = 0;

   protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
  } widget;
};

// One input action and the kinds of event a monitor watching everything sees.
struct Action {
  const char* name;
  std::function<void(QWindow*)> act;
  // In the order they arrive; an empty list means the action must go unreported.
  std::vector<EventType> seen;
};

class LocalEventKindTest : public LocalEventMonitorTest, public ::testing::WithParamInterface<Action> {};

TEST_P(LocalEventKindTest, SeesEachEventOnceAsItsKind) {
  std::vector<EventType> seen;
  const quint32 all = eventMask(EventType::LeftMouseDown, EventType::LeftMouseUp, EventType::RightMouseDown,
                                EventType::LeftMouseDragged, EventType::FlagsChanged);
  // Passing each event on leaves Qt's own delivery as it is. Qt hands a mouse event to the window
  // and then to the widget under it, so comparing the whole list also shows that one click is not
  // reported twice.
  LocalEventMonitor monitor(all, [&](const MonitoredEvent& event) {
    seen.push_back(event.type);
    EXPECT_EQ(event.window, window());
    return LocalEventMonitor::Disposition::Pass;
  });
  monitor.start();
  GetParam().act(window());
  EXPECT_EQ(seen, GetParam().seen);
}

// Shift gives two entries because the press and the release each change the modifiers. The right
// click gives only its press, as the mask holds no kind for its release. The middle button, a
// plain move and a letter stay unseen even with every bit of this mask set.
INSTANTIATE_TEST_SUITE_P(
    Actions, LocalEventKindTest,
    ::testing::Values(
        Action{"LeftClick",
               [](QWindow* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10)); },
               {EventType::LeftMouseDown, EventType::LeftMouseUp}},
        Action{"RightClick",
               [](QWindow* w) { QTest::mouseClick(w, Qt::RightButton, {}, QPoint(10, 10)); },
               {EventType::RightMouseDown}},
        Action{"MiddleClick", [](QWindow* w) { QTest::mouseClick(w, Qt::MiddleButton, {}, QPoint(10, 10)); }, {}},
        Action{"MoveWithoutButton", [](QWindow* w) { QTest::mouseMove(w, QPoint(20, 20)); }, {}},
        Action{"ShiftKey",
               [](QWindow* w) { QTest::keyClick(w, Qt::Key_Shift); },
               {EventType::FlagsChanged, EventType::FlagsChanged}},
        Action{"LetterKey", [](QWindow* w) { QTest::keyClick(w, Qt::Key_A); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalEventMonitorTest, ADragIsDownDraggedUpAndTheMaskPicks) {
  std::vector<EventType> seen;
  // The press is left out of the mask on purpose, so the list below must begin with the drag.
  LocalEventMonitor monitor(eventMask(EventType::LeftMouseDragged, EventType::LeftMouseUp),
                            [&](const MonitoredEvent& event) {
                              seen.push_back(event.type);
                              return LocalEventMonitor::Disposition::Pass;
                            });
  monitor.start();
  QTest::mousePress(window(), Qt::LeftButton, {}, QPoint(10, 10));
  // A move counts as a drag only while the left button is down, so the press has to come first.
  QTest::mouseMove(window(), QPoint(30, 12));
  QTest::mouseRelease(window(), Qt::LeftButton, {}, QPoint(30, 12));
  EXPECT_EQ(seen, (std::vector<EventType>{EventType::LeftMouseDragged, EventType::LeftMouseUp}));
}

TEST_F(LocalEventMonitorTest, SwallowsOrPassesOnAndStopsCleanly) {
  // The handler captures this by reference, so changing it later switches the same running monitor
  // from swallowing to passing.
  auto disposition = LocalEventMonitor::Disposition::Swallow;
  int calls = 0;
  LocalEventMonitor monitor(eventMask(EventType::LeftMouseDown), [&](const MonitoredEvent&) {
    ++calls;
    return disposition;
  });
  monitor.start();
  // The second start must not install the monitor again, or the single click below would be
  // counted twice.
  monitor.start();
  QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(calls, 1);
  // The handler saw the press but the widget did not, which is what swallowing means here.
  EXPECT_EQ(widget.presses, 0);

  disposition = LocalEventMonitor::Disposition::Pass;
  QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(widget.presses, 1);

  monitor.stop();
  monitor.stop();
  // With the monitor stopped the count stays at 2, while the widget's own count still rises from 1
  // to 2.
  QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(widget.presses, 2);
}

TEST_F(LocalEventMonitorTest, AHandlerMayDestroyItsOwnMonitor) {
  // Declared before it is filled because the handler captures the pointer itself by reference and
  // resets it.
  std::unique_ptr<LocalEventMonitor> monitor;
  monitor = std::make_unique<LocalEventMonitor>(eventMask(EventType::LeftMouseDown), [&](const MonitoredEvent&) {
    // This may destroy the closure that is running, so nothing captured is used after it; the
    // return value needs no capture.
    monitor.reset();
    return LocalEventMonitor::Disposition::Pass;
  });
  monitor->start();
  QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(monitor, nullptr);
  // The Pass returned after the monitor is gone still counts, and the press reaches the widget.
  EXPECT_EQ(widget.presses, 1);
}

}  // namespace
