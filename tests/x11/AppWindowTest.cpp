// The free window under a real window manager (openbox): where it comes back after the user moved it, and
// where docking puts it.
#include "browser/AppWindow.h"

#include "X11Session.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "desktop/WindowPlacement.h"
#include "support/FakeModeHost.h"
#include "support/Spin.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

using test::contentOnScreen;

class AppWindowOnX11 : public test::UiContextTest {
 protected:
  void SetUp() override {
    if (!test::onX11()) GTEST_SKIP() << "needs an X server";
    host.accounts = 1;
  }

  // Shows the window and waits until the window manager has put it on the screen.
  static void showAndWait(AppWindow& mode) {
    mode.show();
    MainWindow* window = mode.windowController()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, static_cast<int>(test::kRealWaitLimit.count())));
    test::syncWithServer();
  }

  test::FakeModeHost host{context()};
};

// The user drags the window by its title bar, closes it, and a second start (or the tray) shows it again:
// it comes back where it was, and so does the next start of the program.
TEST_F(AppWindowOnX11, AWindowShownAgainComesBackWhereTheUserLeftIt) {
  auto mode = std::make_unique<AppWindow>(host);
  MainWindow* window = mode->windowController()->window();
  window->resize(420, 300);
  ASSERT_NO_FATAL_FAILURE(showAndWait(*mode));
  const QPoint placed = contentOnScreen(window);
  const QRect frame = window->frameGeometry();
  const QPoint titleBar(frame.left() + 150, frame.top() + (window->geometry().top() - frame.top()) / 2);
  ASSERT_TRUE(test::xdotool(
      {u"mousemove"_s, QString::number(titleBar.x()), QString::number(titleBar.y()), u"mousedown"_s, u"1"_s}));
  ASSERT_TRUE(test::xdotool({u"mousemove_relative"_s, u"--"_s, u"40"_s, u"30"_s}));
  ASSERT_TRUE(test::xdotool({u"mousemove_relative"_s, u"--"_s, u"200"_s, u"150"_s}));
  ASSERT_TRUE(test::xdotool({u"mouseup"_s, u"1"_s}));
  ASSERT_TRUE(test::spinUntil([&] { return contentOnScreen(window) == placed + QPoint(240, 180); }))
      << "the window manager did not move the window";
  // The server has it at once; the window hears of it when Qt's reader passes the event on, and a close
  // before then would keep the old place, which no user's close can come before.
  ASSERT_TRUE(test::spinUntil([&] { return window->geometry().topLeft() == placed + QPoint(240, 180); }))
      << "the window never heard of its move";
  test::syncWithServer();
  const QPoint dropped = contentOnScreen(window);

  for (int again = 0; again < 2; ++again) {
    mode->close();
    test::syncWithServer();
    ASSERT_NO_FATAL_FAILURE(showAndWait(*mode));
    EXPECT_EQ(contentOnScreen(window), dropped) << "shown again, time " << again + 1;
  }

  mode->close();
  mode.reset();
  AppWindow restarted(host);
  ASSERT_NO_FATAL_FAILURE(showAndWait(restarted));
  EXPECT_EQ(contentOnScreen(restarted.windowController()->window()), dropped) << "after a restart";
}

// Docked to either edge, the whole frame, title bar and borders included, fills the work area's height and
// stays on the screen: also when the window is docked as it is shown, before the window manager has framed
// it (Move to Left Edge from the menu-bar mode shows the free window and docks it at once).
TEST_F(AppWindowOnX11, DockingKeepsTheWholeFrameOnTheScreen) {
  const struct {
    const char* name;
    Qt::Edge edge;
    bool asItShows;
  } cases[] = {{"left", Qt::LeftEdge, false},
               {"right", Qt::RightEdge, false},
               {"left as it shows", Qt::LeftEdge, true},
               {"right as it shows", Qt::RightEdge, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow mode(host);
    MainWindow* window = mode.windowController()->window();
    window->resize(420, 300);
    if (c.asItShows)
      mode.show();
    else
      ASSERT_NO_FATAL_FAILURE(showAndWait(mode));
    const QRect workArea = window->screen()->availableGeometry();
    const QRect expected = *WindowPlacement::dockedToEdge(c.edge, workArea);
    mode.moveToEdge(c.edge);
    const bool docked = test::spinUntil(
        [&] {
          test::syncWithServer();
          return test::frameOnScreen(window) == expected;
        },
        std::chrono::seconds(5));
    const QRect frame = test::frameOnScreen(window);
    EXPECT_TRUE(docked) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                        << " in the work area " << workArea.x() << "," << workArea.y() << " " << workArea.width() << "x"
                        << workArea.height();
    mode.close();
  }
}

}  // namespace
