// The menu-bar window on a real X server with a window manager and the tray host at the top right: it
// drops below the tray icon, a click in another program closes it unless it is pinned, and a click on the
// tray icon toggles it instead of counting as one outside.
#include "browser/AppMenuWindow.h"

#include "X11Session.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "desktop/StatusItem.h"
#include "desktop/WindowPlacement.h"
#include "desktop/X11EventSource.h"
#include "elements/Defaults.h"
#include "support/FakeModeHost.h"
#include "support/Spin.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class AppMenuWindowOnX11 : public test::UiContextTest {
 protected:
  void SetUp() override {
    if (!test::onX11()) GTEST_SKIP() << "needs an X server";
    ASSERT_TRUE(test::spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    host.realEvents = &source;
    mode = std::make_unique<AppMenuWindow>(host);
    ASSERT_TRUE(test::waitForSettledTrayIcon([this] { return mode->statusItem().geometry(); }));
  }
  void TearDown() override {
    mode.reset();
    UiContextTest::TearDown();
  }

  MainWindow* window() const { return mode->windowController()->window(); }

  void showWindow() {
    mode->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), static_cast<int>(test::kRealWaitLimit.count())));
  }

  static bool clickAt(QPoint point) {
    return test::xdotool({u"mousemove"_s, QString::number(point.x()), QString::number(point.y()), u"click"_s, u"1"_s});
  }

  X11EventSource source{context()};
  test::FakeModeHost host{context()};
  std::unique_ptr<AppMenuWindow> mode;
};

TEST_F(AppMenuWindowOnX11, DropsBelowTheTrayIcon) {
  showWindow();
  const QRect icon = mode->statusItem().geometry();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(
      test::spinUntil([&] { return window()->geometry().top() == icon.bottom() + 1 + WindowPlacement::kDrop; }));
  EXPECT_LE(window()->geometry().right(), screen.right() - WindowPlacement::kRightMargin + 1);
  EXPECT_TRUE(window()->geometry().intersects(
      QRect(icon.left() - MainWindow::kMenuWidth, 0, MainWindow::kMenuWidth * 2, screen.height())));
}

struct Outside {
  const char* name;
  bool pinned;
};

class AppMenuWindowOutsideOnX11 : public AppMenuWindowOnX11, public ::testing::WithParamInterface<Outside> {};

TEST_P(AppMenuWindowOutsideOnX11, AClickInAnotherProgramClosesItUnlessPinned) {
  context().defaults().pinnedWindow.setEnabled(GetParam().pinned);
  showWindow();
  // A witness of the click: once it has seen it, the window's own monitor has too.
  int presses = 0;
  EventMonitor witness(source, eventMask(EventType::LeftMouseDown), [&](const MonitoredEvent&) { ++presses; });
  witness.start();
  // Over the root window, far from the window and the tray.
  ASSERT_TRUE(clickAt(QPoint(40, 900)));
  ASSERT_TRUE(test::spinUntil([&] { return presses > 0; }));
  EXPECT_EQ(mode->isWindowVisible(), GetParam().pinned);
}

INSTANTIATE_TEST_SUITE_P(Pinning, AppMenuWindowOutsideOnX11,
                         ::testing::Values(Outside{"Unpinned", false}, Outside{"Pinned", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the window open a click on the tray icon closes it once; were it taken for a click outside, the
// toggle that follows would open it again.
TEST_F(AppMenuWindowOnX11, AClickOnTheTrayIconTogglesTheWindow) {
  showWindow();
  const QPoint icon = mode->statusItem().geometry().center();
  ASSERT_TRUE(clickAt(icon));
  EXPECT_TRUE(test::spinUntil([this] { return !mode->isWindowVisible(); }));
  test::syncWithServer();
  EXPECT_FALSE(mode->isWindowVisible());

  ASSERT_TRUE(clickAt(icon));
  EXPECT_TRUE(test::spinUntil([this] { return mode->isWindowVisible(); }));
}

}  // namespace
