// The global event monitor on a real X server: input made by xdotool outside and inside our window.
#include "desktop/X11EventSource.h"

#include "X11Session.h"
#include "support/ContextTest.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class EventSourceOnX11 : public test::ContextTest {
 protected:
  void SetUp() override {
    if (!test::onX11()) GTEST_SKIP() << "needs an X server";
  }
  static QStringList moveTo(QPoint p) { return {u"mousemove"_s, QString::number(p.x()), QString::number(p.y())}; }
};

TEST_F(EventSourceOnX11, ReportsClicksWithThePointerPositionAndOurWindowUnderIt) {
  QWidget window;
  window.setGeometry(100, 100, 300, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, static_cast<int>(test::kRealWaitLimit.count())));
  const QPoint inside = window.mapToGlobal(window.rect().center());
  const QPoint outside(900, 700);

  X11EventSource source(context());
  std::vector<MonitoredEvent> seen;
  EventMonitor monitor(source, eventMask(EventType::LeftMouseDown, EventType::LeftMouseUp),
                       [&](const MonitoredEvent& event) { seen.push_back(event); });
  monitor.start();
  ASSERT_TRUE(monitor.isRunning());

  // The position comes from a pointer query when the event is handled, so each step is handled before
  // the next, as at a person's pace.
  ASSERT_TRUE(test::xdotool(moveTo(inside) << u"click"_s << u"1"_s));
  EXPECT_TRUE(test::spinUntil([&] { return seen.size() >= 2; }));
  ASSERT_TRUE(test::xdotool(moveTo(outside) << u"click"_s << u"1"_s));
  EXPECT_TRUE(test::spinUntil([&] { return seen.size() >= 4; }));
  test::syncWithServer();
  ASSERT_EQ(seen.size(), 4u);
  const EventType types[] = {EventType::LeftMouseDown, EventType::LeftMouseUp};
  for (size_t i = 0; i < seen.size(); ++i) {
    const MonitoredEvent& event = seen[i];
    const bool ours = i < 2;
    SCOPED_TRACE(i);
    EXPECT_EQ(event.type, types[i % 2]);
    EXPECT_EQ(event.globalPosition, ours ? inside : outside);
    EXPECT_NE(event.time, 0u);
    EXPECT_EQ(event.window, ours ? window.windowHandle() : nullptr);
  }

  monitor.stop();
  ASSERT_TRUE(test::xdotool({u"click"_s, u"1"_s}));
  test::syncWithServer();
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(EventSourceOnX11, ReportsDragsAndModifierChanges) {
  X11EventSource source(context());
  std::vector<MonitoredEvent> seen;
  EventMonitor monitor(source, eventMask(EventType::LeftMouseDragged, EventType::FlagsChanged),
                       [&](const MonitoredEvent& event) { seen.push_back(event); });
  monitor.start();

  // A relative move: an absolute one warps the pointer and makes no raw motion.
  // Step by step, as at a person's pace: the button and modifier state comes from a pointer query.
  const QList<QStringList> steps = {{u"mousemove"_s, u"600"_s, u"600"_s},
                                    {u"mousedown"_s, u"1"_s},
                                    {u"mousemove_relative"_s, u"--"_s, u"30"_s, u"0"_s},
                                    {u"mouseup"_s, u"1"_s},
                                    {u"mousemove_relative"_s, u"--"_s, u"30"_s, u"0"_s},
                                    {u"keydown"_s, u"shift"_s},
                                    {u"keyup"_s, u"shift"_s}};
  for (const QStringList& step : steps) {
    ASSERT_TRUE(test::xdotool(step));
    test::syncWithServer();
  }

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].type, EventType::LeftMouseDragged);
  EXPECT_EQ(seen[0].globalPosition, QPoint(630, 600));
  EXPECT_EQ(seen[1].type, EventType::FlagsChanged);
  EXPECT_EQ(seen[1].modifiers, Qt::ShiftModifier);
  EXPECT_EQ(seen[2].type, EventType::FlagsChanged);
  EXPECT_EQ(seen[2].modifiers, Qt::NoModifier);
}

}  // namespace
