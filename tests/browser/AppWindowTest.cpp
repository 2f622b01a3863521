// The free window on a 1440×900 offscreen screen: docking, pinning, its stored frame, its content as
// accounts come and go, and file drops.
#include "browser/AppWindow.h"

#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "elements/Defaults.h"
#include "platform/UserDefaults.h"
#include "support/FakeModeHost.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QWindow>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Each test builds an AppWindow on a FakeModeHost, which stands in for the application: it holds
// the account count the window asks about and records the browsers, loads, visibility changes and
// drops the window causes. Results are read from there, from the MainWindow behind the mode's
// controller, and from the stored defaults. Account notifications change the content only once
// advance(0) has run the queue, so a test sets host.accounts, notifies, then advances. Tests that
// need the native window wait for it to be exposed first.
class AppWindowTest : public test::UiContextTest {
 protected:
  // A fixture member, so it outlives the AppWindow each test makes on its stack and hands this
  // host to.
  test::FakeModeHost host{context()};

  static MainWindow* windowOf(const AppWindow& mode) { return mode.windowController()->window(); }
};

// The docking cases are worked out from this size; on another screen this test names the cause of
// their failure.
TEST_F(AppWindowTest, TheScreenIs1440By900) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1440, 900));
}

// One docking case. The name becomes the suffix of the test's name, so it has to be unique and
// made of letters, digits or underscores.
struct Dock {
  const char* name;
  Qt::Edge edge;
  QRect expected;
};

class AppWindowDockTest : public AppWindowTest, public ::testing::WithParamInterface<Dock> {};

TEST_P(AppWindowDockTest, DocksToTheEdgeOfTheWorkArea) {
  AppWindow mode(host);
  mode.show();
  MainWindow* window = windowOf(mode);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Starts away from both sides and at another size, so docking has to change the position, the
  // width and the height.
  window->setGeometry(300, 200, 600, 500);
  mode.moveToEdge(GetParam().edge);
  EXPECT_EQ(window->frameGeometry(), GetParam().expected);
}

// A docked window is 250 wide and as high as the work area: on the right its x is 1440 − 250 =
// 1190, on the left 0.
INSTANTIATE_TEST_SUITE_P(Edges, AppWindowDockTest,
                         ::testing::Values(Dock{"Right", Qt::RightEdge, QRect(1190, 0, 250, 900)},
                                           Dock{"Left", Qt::LeftEdge, QRect(0, 0, 250, 900)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppWindowTest, AnyOtherEdgeLeavesTheFrame) {
  AppWindow mode(host);
  mode.show();
  windowOf(mode)->setGeometry(300, 200, 600, 500);
  // Compared with the frame read just before, not with the numbers set, so the margins of a window
  // frame do not matter.
  const QRect before = windowOf(mode)->frameGeometry();
  mode.moveToEdge(Qt::TopEdge);
  EXPECT_EQ(windowOf(mode)->frameGeometry(), before);
}

TEST_F(AppWindowTest, PinningKeepsTheWindowOnTopInPlaceAndIsStored) {
  AppWindow mode(host);
  mode.show();
  MainWindow* window = windowOf(mode);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->setGeometry(300, 200, 600, 500);
  const QRect frame = window->frameGeometry();

  mode.pin();
  // Read from the QWindow, because the widget's own flags do not follow a change made on its
  // handle. The handle exists only once the window has been shown.
  EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(userDefaults().boolean(u"pinnedWindow"_s));
  // Still shown where it was: changing the widget's own flags would have hidden and moved it.
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->frameGeometry(), frame);

  mode.unpin();
  EXPECT_FALSE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(userDefaults().boolean(u"pinnedWindow"_s));
  EXPECT_TRUE(window->isVisible());
}

TEST_F(AppWindowTest, APinnedWindowStartsOnTop) {
  // Set before the mode is made, and pin() is never called: the flag can come only from the stored
  // setting.
  context().defaults().pinnedWindow.setEnabled(true);
  AppWindow mode(host);
  mode.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(windowOf(mode)));
  EXPECT_TRUE(windowOf(mode)->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(AppWindowTest, TheFrameSurvivesARestart) {
  // Declared outside the block because the first mode is destroyed at its end; what the second one
  // knows of the frame comes from the defaults.
  QRect frame;
  {
    AppWindow mode(host);
    mode.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windowOf(mode)));
    windowOf(mode)->setGeometry(130, 140, 520, 610);
    frame = windowOf(mode)->geometry();
    mode.close();
  }
  // Tells a frame that was never stored from one that was stored but not restored.
  EXPECT_TRUE(userDefaults().contains(QString::fromLatin1(AppWindow::kFrameAutosaveName)));
  AppWindow restarted(host);
  restarted.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(windowOf(restarted)));
  EXPECT_EQ(windowOf(restarted)->geometry(), frame);
}

TEST_F(AppWindowTest, ShowingAndClosingTellTheVisibility) {
  AppWindow mode(host);
  mode.show();
  EXPECT_TRUE(mode.isWindowVisible());
  mode.close();
  EXPECT_FALSE(mode.isWindowVisible());
  // The whole list is compared, so a repeated or extra report fails as well as a missing one.
  EXPECT_EQ(host.visibilities, (QList<AppVisibility>{AppVisibility::front, AppVisibility::closed}));
}

// Without accounts the window shows the Add Account view at its top-left and cannot be resized; the first
// account brings the browser back.
TEST_F(AppWindowTest, TheContentFollowsTheAccounts) {
  host.accounts = 1;
  AppWindow mode(host);
  mode.show();
  MainWindow* window = windowOf(mode);
  window->setGeometry(200, 150, 600, 500);
  const QPoint topLeft = window->pos();
  ASSERT_NE(mode.windowController()->browser(), nullptr);

  // The notifications come from inside the code that changed the accounts: the view changes on the next
  // turn of the queue.
  host.accounts = 0;
  mode.accountRemoved();
  // Still the browser: the notification itself has only asked for the change.
  EXPECT_NE(mode.windowController()->browser(), nullptr);
  advance(0);
  EXPECT_EQ(mode.windowController()->browser(), nullptr);
  EXPECT_EQ(window->content()->objectName(), u"AddAccountViewController"_s);
  EXPECT_EQ(window->pos(), topLeft);
  // Equal minimum and maximum sizes are what keep the user from resizing a widget.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());

  host.accounts = 1;
  // No account is passed; the browser returns because the host now counts one.
  mode.accountAdded(nullptr);
  advance(0);
  ASSERT_NE(mode.windowController()->browser(), nullptr);
  EXPECT_EQ(window->content(), host.lastBrowser->widget());
  EXPECT_NE(window->minimumSize(), window->maximumSize());

  // A first account while the browser is shown keeps that browser.
  test::FakeBrowser* browser = host.lastBrowser;
  mode.accountAdded(nullptr);
  advance(0);
  EXPECT_EQ(mode.windowController()->browser(), browser);

  // The view follows the accounts as they are when its turn comes: gone and back again, the browser stays.
  host.accounts = 0;
  mode.accountRemoved();
  host.accounts = 1;
  mode.accountAdded(nullptr);
  // One turn serves both notifications. The count is 1 again by then, so the browser is never
  // swapped out; acting on the first notification at once would have replaced it.
  advance(0);
  EXPECT_EQ(mode.windowController()->browser(), browser);
}

TEST_F(AppWindowTest, WithoutAccountsReadYetItLoadsThemAndThenShowsAddAccount) {
  host.accounts = 0;
  host.defaultsRead = false;
  AppWindow mode(host);
  // The load is asked for while the mode is made, before any show(). This has to be an ASSERT,
  // since front() on an empty list is undefined.
  ASSERT_EQ(host.loads.size(), 1u);
  EXPECT_NE(mode.windowController()->browser(), nullptr);
  // Running the kept callback ends the load. The count is still 0, so the browser gives way to the
  // Add Account view.
  host.loads.front()();
  advance(0);
  EXPECT_EQ(mode.windowController()->window()->content()->objectName(), u"AddAccountViewController"_s);
}

// One drag and what should come of it. For a refused drag, shown and mode are not looked at.
struct Drop {
  const char* name;
  QList<QUrl> urls;
  bool internal;
  bool accepted;
  Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  // The action the drag's source is told. With Copy and Move both offered it is Copy, although the
  // browser receives mode 2.
  Qt::DropAction shown = Qt::CopyAction;
  quint8 mode = 2;  // a send, unless the source offers Copy without Move
};

class AppWindowDropTest : public AppWindowTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(AppWindowDropTest, TakesFilesFromOtherPrograms) {
  const Drop& c = GetParam();
  AppWindow mode(host);
  mode.show();
  MainWindow* window = windowOf(mode);
  QMimeData data;
  data.setUrls(c.urls);
  // The presence of this format marks the drag as the outline's own, so empty data is enough.
  if (c.internal) data.setData(QString::fromLatin1(MainWindow::kOutlineItemType), {});

  QDragEnterEvent enter(QPoint(20, 20), c.offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  EXPECT_EQ(enter.isAccepted(), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(enter.dropAction(), c.shown);
  }
  // Sent even after a refused enter, which Qt would not do for a real drag, so the drop has to
  // refuse by itself.
  QDropEvent drop(QPointF(20, 20), c.offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  EXPECT_EQ(drop.isAccepted(), c.accepted);
  // Each case gets a new fixture and host, so the count starts at 0.
  EXPECT_EQ(host.lastBrowser->dropped.size(), c.accepted ? 1u : 0u);
  if (c.accepted) {
    EXPECT_EQ(host.lastBrowser->dropped.front(), c.urls);
    EXPECT_EQ(host.lastBrowser->droppedModes.front(), c.mode);
  }
}

// Local files are taken when Copy or Move is offered: Copy alone gives mode 0, Move alone gives
// mode 2 and shows Move. Link alone, the outline's own rows even with a local file, web addresses
// and an empty list are refused.
INSTANTIATE_TEST_SUITE_P(
    Drops, AppWindowDropTest,
    ::testing::Values(
        Drop{"Files", {QUrl::fromLocalFile(u"/tmp/a.txt"_s), QUrl::fromLocalFile(u"/tmp/b"_s)}, false, true},
        Drop{"FilesOfferedForCopyAlone",
             {QUrl::fromLocalFile(u"/tmp/a.txt"_s)},
             false,
             true,
             Qt::CopyAction,
             Qt::CopyAction,
             0},
        Drop{"FilesOfferedForMoveAlone",
             {QUrl::fromLocalFile(u"/tmp/a.txt"_s)},
             false,
             true,
             Qt::MoveAction,
             Qt::MoveAction,
             2},
        Drop{"FilesOfferedForLinkAlone", {QUrl::fromLocalFile(u"/tmp/a.txt"_s)}, false, false, Qt::LinkAction},
        Drop{"OwnOutlineRows", {QUrl::fromLocalFile(u"/tmp/a.txt"_s)}, true, false},
        Drop{"WebLinksOnly", {QUrl(u"https://example.com/"_s)}, false, false}, Drop{"NoUrls", {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
