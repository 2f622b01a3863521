// The menu-bar window on a 1440×900 offscreen screen, where the status item is the stand-in button at the
// top right: placement, outside clicks, unsnapping by a drag, the fallback menu and the status icon.
#include "browser/AppMenuWindow.h"

#include "browser/AppWindow.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "desktop/StatusItem.h"
#include "elements/Defaults.h"
#include "elements/TransferTracking.h"
#include "platform/UserDefaults.h"
#include "support/FakeModeHost.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class AppMenuWindowTest : public test::UiContextTest {
 protected:
  test::FakeModeHost host{context()};

  static MainWindow* windowOf(const AppUI& mode) { return mode.windowController()->window(); }

  // Presses on the window's background, moves the pointer by `by` and releases it, as the user does.
  static void dragWindow(MainWindow* window, QPoint by) {
    // Through the native window, as the window system delivers them.
    QWindow* native = window->windowHandle();
    const QPoint start(100, 100);
    const QPoint before = window->pos();
    QTest::mousePress(native, Qt::LeftButton, {}, start);
    QTest::mouseMove(native, start + by);
    // Where the pointer is now in the window, which may have followed it.
    QTest::mouseRelease(native, Qt::LeftButton, {}, start + by - (window->pos() - before));
  }
};

// The stand-in sits at 1404,4 (32×32): a 383-wide window would cross the right edge, so it keeps 10
// inside it, 2 below the icon.
TEST_F(AppMenuWindowTest, DropsBelowTheStatusItemClampedToTheRightEdge) {
  AppMenuWindow mode(host);
  ASSERT_EQ(mode.statusItem().geometry(), QRect(1404, 4, 32, 32));
  mode.show();
  EXPECT_EQ(windowOf(mode)->geometry(), QRect(1440 - 383 - 10, 38, 383, 300));
  // Taller rows than the screen holds: the screen's height less 20.
  host.lastBrowser->changeHeight(5000);
  EXPECT_EQ(windowOf(mode)->geometry(), QRect(1047, 38, 383, 880));
}

struct OutsideClick {
  const char* name;
  bool pinned;
  EventType type;
  bool staysOpen;
  // Made on the window itself: the desktop reports it too, and it is no click outside.
  bool onTheWindow = false;
};

class AppMenuWindowOutsideClickTest : public AppMenuWindowTest, public ::testing::WithParamInterface<OutsideClick> {};

TEST_P(AppMenuWindowOutsideClickTest, ClosesTheWindowUnlessPinned) {
  const OutsideClick& c = GetParam();
  context().defaults().pinnedWindow.setEnabled(c.pinned);
  AppMenuWindow mode(host);
  mode.show();
  MainWindow* window = windowOf(mode);
  if (c.onTheWindow)
    host.events.send(c.type, window->geometry().center(), window->windowHandle());
  else
    host.events.press(c.type);
  EXPECT_EQ(mode.isWindowVisible(), c.staysOpen);
  EXPECT_EQ(host.lastBrowser->deselects, c.staysOpen ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Clicks, AppMenuWindowOutsideClickTest,
                         ::testing::Values(OutsideClick{"Left", false, EventType::LeftMouseDown, false},
                                           OutsideClick{"Right", false, EventType::RightMouseDown, false},
                                           OutsideClick{"PinnedLeft", true, EventType::LeftMouseDown, true},
                                           OutsideClick{"PinnedRight", true, EventType::RightMouseDown, true},
                                           OutsideClick{"OnTheWindow", false, EventType::LeftMouseDown, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppMenuWindowTest, UnpinningWatchesOutsideClicksAgainAndClosingStopsWatching) {
  AppMenuWindow mode(host);
  mode.pin();
  EXPECT_TRUE(userDefaults().boolean(u"pinnedWindow"_s));
  mode.show();
  EXPECT_EQ(host.events.monitorCount(), 0);
  EXPECT_TRUE(mode.localEventMonitor().isRunning());
  mode.unpin();
  EXPECT_EQ(host.events.monitorCount(), 1);
  host.events.press(EventType::LeftMouseDown);
  EXPECT_FALSE(mode.isWindowVisible());
  EXPECT_EQ(host.events.monitorCount(), 0);
  EXPECT_FALSE(mode.localEventMonitor().isRunning());
}

TEST_F(AppMenuWindowTest, ARealDragOfTheWindowTurnsItIntoTheFreeWindow) {
  AppMenuWindow mode(host);
  mode.show();
  MainWindow* window = windowOf(mode);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const QPoint before = window->pos();
  dragWindow(window, QPoint(1, 0));
  EXPECT_EQ(window->pos(), before + QPoint(1, 0));
  // After the release has been handled: the switch restyles the window that delivers it.
  EXPECT_TRUE(host.appTypes.empty());
  advance(0);
  EXPECT_EQ(host.appTypes, std::vector<int>{2});
}

TEST_F(AppMenuWindowTest, WithDragMenuUnsnapFalseTheWindowNeitherMovesNorDetaches) {
  context().defaults().dragMenuUnsnap.setEnabled(false);
  AppMenuWindow mode(host);
  mode.show();
  MainWindow* window = windowOf(mode);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const QPoint before = window->pos();
  dragWindow(window, QPoint(60, 40));
  advance(0);
  EXPECT_EQ(window->pos(), before);
  EXPECT_TRUE(host.appTypes.empty());
}

// The window moving by itself between press and release (its height changed while the status icon sits
// at the bottom, so it grew upward) is no drag by the user.
TEST_F(AppMenuWindowTest, AMoveOfItsOwnBetweenPressAndReleaseDoesNotDetach) {
  AppMenuWindow mode(host);
  mode.show();
  MainWindow* window = windowOf(mode);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, QPoint(100, 100));
  // The pointer stays where it was on the screen, 50 lower in the moved window.
  window->setGeometry(window->geometry().adjusted(0, -50, 0, 0));
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, QPoint(100, 150));
  advance(0);
  EXPECT_TRUE(host.appTypes.empty());
  EXPECT_TRUE(mode.isWindowVisible());
}

TEST_F(AppMenuWindowTest, TheStatusIconShowsActiveTransfers) {
  AppMenuWindow mode(host);
  TransferTracking& tracking = context().transferTracking();
  tracking.setStatusIconSink(&mode);
  EXPECT_EQ(mode.statusIconName(), u"statusTemplate"_s);
  tracking.update(7, TransferState::queued);
  EXPECT_EQ(mode.statusIconName(), u"statusInProgressTemplate"_s);
  EXPECT_FALSE(mode.statusItem().icon().isNull());
  tracking.update(7, TransferState::complete);
  EXPECT_EQ(mode.statusIconName(), u"statusTemplate"_s);
  tracking.setStatusIconSink(nullptr);
}

// Another program's drag over the status icon: what it brings decides whether the window opens, and the
// pasteboard is read once per drag.
struct TrayDrag {
  const char* name;
  std::optional<DragItems> items;
  bool opens;
};

class AppMenuWindowTrayDragTest : public AppMenuWindowTest, public ::testing::WithParamInterface<TrayDrag> {};

TEST_P(AppMenuWindowTrayDragTest, OpensTheWindowOnlyForOtherProgramsFiles) {
  const TrayDrag& c = GetParam();
  test::FedPasteboard pasteboard;
  host.pasteboard = &pasteboard;
  AppMenuWindow mode(host);
  // A Qt program answers only while its drag has just begun: under the tray icon every drag is asked then.
  EXPECT_TRUE(pasteboard.readsAtStart());
  const QPoint icon = mode.statusItem().geometry().center();
  // Elsewhere on the screen nothing is read.
  pasteboard.newDrag(c.items);
  host.events.send(EventType::LeftMouseDragged, {700, 500});
  EXPECT_EQ(pasteboard.reads, 0);
  host.events.send(EventType::LeftMouseDragged, icon);
  host.events.send(EventType::LeftMouseDragged, icon + QPoint(1, 0));
  EXPECT_EQ(mode.isWindowVisible(), c.opens);
  EXPECT_EQ(mode.openedByTrayDrag(), c.opens);
  // A drag that could not be read yet is asked again at the next event; any other only once.
  EXPECT_EQ(pasteboard.reads, c.items ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Drags, AppMenuWindowTrayDragTest,
    ::testing::Values(TrayDrag{"Files", DragItems{true, false}, true}, TrayDrag{"OurOwnRows", DragItems{true, true}, false},
                      TrayDrag{"NoFiles", DragItems{false, false}, false}, TrayDrag{"Unreadable", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppMenuWindowTest, ATrayDragReleasedOnTheBrowserLeavesTheWindowOpenAndElsewhereClosesIt) {
  test::FedPasteboard pasteboard;
  host.pasteboard = &pasteboard;
  AppMenuWindow mode(host);
  ASSERT_NE(mode.trayDragMonitor(), nullptr);
  EXPECT_TRUE(mode.trayDragMonitor()->isRunning());
  const QPoint icon = mode.statusItem().geometry().center();

  pasteboard.newDrag();
  host.events.send(EventType::LeftMouseDragged, icon);
  ASSERT_TRUE(mode.isWindowVisible());
  EXPECT_TRUE(mode.statusItem().isHighlighted());
  MainWindow* window = windowOf(mode);
  QWidget* view = host.lastBrowser->widget();
  host.events.send(EventType::LeftMouseUp, view->mapToGlobal(view->rect().center()), window->windowHandle());
  EXPECT_TRUE(mode.isWindowVisible());
  EXPECT_FALSE(mode.openedByTrayDrag());
  // A later mouse-up was not that drag's.
  host.events.send(EventType::LeftMouseUp, {700, 700});
  EXPECT_TRUE(mode.isWindowVisible());

  mode.close();
  EXPECT_FALSE(mode.statusItem().isHighlighted());
  pasteboard.newDrag();
  host.events.send(EventType::LeftMouseDragged, icon);
  ASSERT_TRUE(mode.isWindowVisible());
  host.events.send(EventType::LeftMouseUp, {700, 700});
  EXPECT_FALSE(mode.isWindowVisible());
}

TEST_F(AppMenuWindowTest, WithoutADragPasteboardNoDragOverTheIconIsWatched) {
  AppMenuWindow mode(host);
  EXPECT_EQ(mode.trayDragMonitor(), nullptr);
  EXPECT_EQ(host.events.monitorCount(), 0);
}

QStringList itemsOf(const QMenu& menu) {
  QStringList items;
  for (const QAction* action : menu.actions())
    items << (action->isSeparator() ? u"---"_s : action->text() + (action->isEnabled() ? u""_s : u" (off)"_s));
  return items;
}

struct Fallback {
  const char* name;
  bool initializing;
  QStringList items;
};

class AppMenuWindowFallbackTest : public AppMenuWindowTest, public ::testing::WithParamInterface<Fallback> {};

TEST_P(AppMenuWindowFallbackTest, WithoutAccountsTheStatusItemOpensTheFallbackMenu) {
  host.accounts = 0;
  host.initializing = GetParam().initializing;
  AppMenuWindow mode(host);
  mode.accountsLoaded();
  EXPECT_FALSE(mode.popoverMode());
  ASSERT_NE(mode.fallbackMenu(), nullptr);
  EXPECT_EQ(mode.statusItem().menu(), mode.fallbackMenu());
  EXPECT_EQ(itemsOf(*mode.fallbackMenu()), GetParam().items);

  mode.fallbackMenu()->actions().constLast()->trigger();
  EXPECT_EQ(host.quits, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Menus, AppMenuWindowFallbackTest,
    ::testing::Values(Fallback{"Loaded", false, {u"Add (off)"_s, u"Local Folder"_s, u"---"_s, u"Quit Pelmora"_s}},
                      Fallback{
                          "LoggingIn",
                          true,
                          {u"Logging in... (off)"_s, u"Add (off)"_s, u"Local Folder"_s, u"---"_s, u"Quit Pelmora"_s}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppMenuWindowTest, TheFirstAccountReplacesTheOpenMenuByTheWindowAndTheLastOneGoingBringsItBack) {
  host.accounts = 0;
  AppMenuWindow mode(host);
  mode.accountsLoaded();
  mode.show();
  EXPECT_TRUE(mode.menuOpen());
  EXPECT_FALSE(mode.isWindowVisible());

  host.accounts = 1;
  mode.accountAdded(nullptr);
  EXPECT_FALSE(mode.menuOpen());
  EXPECT_TRUE(mode.popoverMode());
  EXPECT_EQ(mode.statusItem().menu(), nullptr);
  EXPECT_TRUE(mode.isWindowVisible());

  host.accounts = 0;
  mode.accountRemoved();
  EXPECT_FALSE(mode.isWindowVisible());
  EXPECT_FALSE(mode.popoverMode());
  EXPECT_TRUE(mode.menuOpen());
  mode.fallbackMenu()->hide();
}

TEST_F(AppMenuWindowTest, OurOwnDialogTakingTheFocusLeavesTheWindowOpen) {
  AppMenuWindow mode(host);
  mode.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(windowOf(mode)));
  QDialog dialog;
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  EXPECT_TRUE(mode.isWindowVisible());
}

TEST_F(AppMenuWindowTest, AClickOnTheStatusItemTogglesTheWindow) {
  AppMenuWindow mode(host);
  QTest::mouseClick(mode.statusItem().standIn(), Qt::LeftButton);
  EXPECT_TRUE(mode.isWindowVisible());
  QTest::mouseClick(mode.statusItem().standIn(), Qt::LeftButton);
  EXPECT_FALSE(mode.isWindowVisible());
}

// A web page opened from a row leaves the menu-bar window in the way, so it closes; the free window stays.
TEST_F(AppMenuWindowTest, OnlyTheMenuBarWindowStepsAsideForAWebPage) {
  {
    AppMenuWindow menu(host);
    menu.show();
    ASSERT_TRUE(menu.isWindowVisible());
    menu.closeMenuBarWindow();
    EXPECT_FALSE(menu.isWindowVisible());
  }
  AppWindow free(host);
  free.show();
  ASSERT_TRUE(free.isWindowVisible());
  free.closeMenuBarWindow();
  EXPECT_TRUE(free.isWindowVisible());
}

// The window and its browser survive switching modes; the free window's frame is kept apart from the
// menu-bar window's.
TEST_F(AppMenuWindowTest, TheWindowControllerMovesBetweenModes) {
  auto free = std::make_unique<AppWindow>(host);
  free->show();
  MainWindow* window = windowOf(*free);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->setGeometry(150, 160, 700, 640);
  const QRect freeFrame = window->geometry();
  test::FakeBrowser* browser = host.lastBrowser;
  free->close();

  AppMenuWindow menu(host, free->takeWindowController());
  free.reset();
  EXPECT_EQ(windowOf(menu), window);
  EXPECT_EQ(menu.windowController()->browser(), browser);
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
  menu.show();
  EXPECT_EQ(window->width(), MainWindow::kMenuWidth);
  menu.close();

  AppWindow back(host, menu.takeWindowController());
  EXPECT_EQ(windowOf(back), window);
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  back.show();
  EXPECT_EQ(window->geometry(), freeFrame);
  EXPECT_EQ(browser->modes, (std::vector<int>{2, 1, 2}));
}

}  // namespace
