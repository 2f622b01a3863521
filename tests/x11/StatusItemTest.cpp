// The status item on a real X server, with the tray host trayer at the top right and without any.
#include "desktop/StatusItem.h"

#include "X11Session.h"
#include "desktop/WindowPlacement.h"
#include "desktop/X11EventSource.h"
#include "support/ContextTest.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(StatusItemOnX11, UnderATrayHostTheIconHasRealGeometryAndTheWindowDropsBelowIt) {
  if (!test::onX11()) GTEST_SKIP() << "needs an X server";
  ASSERT_TRUE(test::spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  StatusItem item;
  item.show();
  EXPECT_FALSE(item.usesStandIn());
  EXPECT_TRUE(test::waitForSettledTrayIcon([&] { return item.geometry(); }));

  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect icon = item.geometry();
  EXPECT_LT(icon.bottom(), 30);
  EXPECT_GT(icon.left(), screen.center().x());
  EXPECT_TRUE(item.contains(icon.center()));

  const QRect frame = WindowPlacement::underStatusItem(icon, QSize(383, 500), screen, {});
  EXPECT_EQ(frame.top(), icon.bottom() + 1 + WindowPlacement::kDrop);
  EXPECT_LE(frame.right(), screen.right());
}

// The icon is a window of ours inside the tray host's: a click on it reaches the status item, and the
// global monitor leaves it out, so it never counts as a click outside the menu-bar window.
class TrayClickOnX11 : public test::ContextTest {};

TEST_F(TrayClickOnX11, AClickOnTheTrayIconIsNotOneOutside) {
  if (!test::onX11()) GTEST_SKIP() << "needs an X server";
  ASSERT_TRUE(test::spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  StatusItem item;
  item.show();
  ASSERT_TRUE(test::waitForSettledTrayIcon([&] { return item.geometry(); }));

  X11EventSource source(context());
  std::vector<QPoint> presses;
  // As the window's outside-click monitor does, a press on one of our own windows is not counted.
  EventMonitor monitor(source, eventMask(EventType::LeftMouseDown), [&](const MonitoredEvent& event) {
    if (event.window == nullptr) presses.push_back(event.globalPosition);
  });
  monitor.start();
  QSignalSpy clicked(&item, &StatusItem::clicked);
  const QPoint center = item.geometry().center();
  ASSERT_TRUE(
      test::xdotool({u"mousemove"_s, QString::number(center.x()), QString::number(center.y()), u"click"_s, u"1"_s}));
  EXPECT_TRUE(test::spinUntil([&] { return clicked.count() > 0; }));
  test::syncWithServer();
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_TRUE(presses.empty());
  EXPECT_TRUE(item.contains(center));

  // A click beside the icon, on the tray host, is one outside.
  const QPoint beside(item.geometry().left() - 40, center.y());
  ASSERT_TRUE(
      test::xdotool({u"mousemove"_s, QString::number(beside.x()), QString::number(beside.y()), u"click"_s, u"1"_s}));
  EXPECT_TRUE(test::spinUntil([&] { return !presses.empty(); }));
  EXPECT_EQ(presses, std::vector<QPoint>{beside});
  EXPECT_EQ(clicked.count(), 1);
}

TEST(StatusItemWithoutTrayHost, TheStandInButtonAppearsAndTakesClicks) {
  if (!test::onX11()) GTEST_SKIP() << "needs an X server";
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  StatusItem item;
  item.show();
  ASSERT_TRUE(item.usesStandIn());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(item.standIn(), static_cast<int>(test::kRealWaitLimit.count())));

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect icon = item.geometry();
  EXPECT_TRUE(screen.contains(icon));
  EXPECT_GT(icon.left(), screen.center().x());
  EXPECT_LT(icon.bottom(), screen.center().y());

  QSignalSpy clicked(&item, &StatusItem::clicked);
  const QPoint center = icon.center();
  ASSERT_TRUE(
      test::xdotool({u"mousemove"_s, QString::number(center.x()), QString::number(center.y()), u"click"_s, u"1"_s}));
  EXPECT_TRUE(test::spinUntil([&] { return clicked.count() > 0; }));
  test::syncWithServer();
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.front().front().toPoint(), center);
}

}  // namespace
