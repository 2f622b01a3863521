// Where the menu-bar window, the docked free window and the dialogs go.
#include "desktop/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QTest>
#include <QWidget>
#include <QWindow>

using namespace pelmora;

namespace {

// The right edge is x = 1440, one past QRect::right(), which is 1439. The sums in the cases below
// use the edge.
const QRect kScreen(0, 0, 1440, 900);
const QSize kWindow(383, 500);

// One call of underStatusItem() and the rectangle it must give. An empty icon makes the pointer
// the anchor, and an empty screen switches the clamping off; where the pointer is left as {}, the
// icon decides.
struct Under {
  const char* name;
  QRect icon;
  QSize size;
  QRect screen;
  QPoint pointer;
  QRect expected;
};

class UnderStatusItemTest : public ::testing::TestWithParam<Under> {};

TEST_P(UnderStatusItemTest, Places) {
  const Under& c = GetParam();
  EXPECT_EQ(WindowPlacement::underStatusItem(c.icon, c.size, c.screen, c.pointer), c.expected);
}

// Below: y = 1 + 22 + 2 = 25. At x = 1057 the window ends at 1057 + 383 = 1440 and fits; at 1058
// it would end at 1441, so x becomes 1440 - 10 - 383 = 1047. On the second screen the edge is
// 2880, which gives 2487. Above: y = 877 - 2 - 500 = 375. A height of 1000 would start at -125 and
// is held at the screen's top, 0. The pointer counts as an icon without height: 10 + 2 = 12 below
// it, 890 - 2 - 500 = 388 above it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnderStatusItemTest,
    ::testing::Values(
        // Top tray: 2 below the icon's lower edge, at the icon's x.
        Under{"BelowTheIcon", QRect(700, 1, 22, 22), kWindow, kScreen, {}, QRect(700, 25, 383, 500)},
        // Ending exactly at the right edge still fits; one more point is kept 10 inside the edge.
        Under{"FitsExactly", QRect(1057, 1, 22, 22), kWindow, kScreen, {}, QRect(1057, 25, 383, 500)},
        Under{"ClampedToTheRightEdge", QRect(1058, 1, 22, 22), kWindow, kScreen, {}, QRect(1047, 25, 383, 500)},
        Under{"ClampedOnASecondScreen",
              QRect(2800, 0, 22, 22),
              kWindow,
              QRect(1440, 0, 1440, 900),
              {},
              QRect(2487, 24, 383, 500)},
        // Bottom tray: above the icon, its lower edge 2 above the icon.
        Under{"AboveABottomIcon", QRect(1257, 877, 22, 22), kWindow, kScreen, {}, QRect(1047, 375, 383, 500)},
        Under{
            "TallerThanTheRoomAbove", QRect(700, 877, 22, 22), QSize(383, 1000), kScreen, {}, QRect(700, 0, 383, 1000)},
        // No icon geometry: at the pointer, by the same rules.
        Under{"AtThePointer", QRect(), kWindow, kScreen, QPoint(600, 10), QRect(600, 12, 383, 500)},
        Under{"AboveALowPointer", QRect(), kWindow, kScreen, QPoint(1400, 890), QRect(1047, 388, 383, 500)},
        // No screen known: nothing is clamped.
        Under{"NoScreen", QRect(1300, 1, 22, 22), kWindow, QRect(), {}, QRect(1300, 25, 383, 500)}),
    [](const auto& info) { return std::string(info.param.name); });

// The lower edge is the fixed one, at 877 - 2 = 875: a height of 300 starts at 575, one of 600 at
// 275. A window that changes its height must therefore be placed again, not just resized, or it
// would cover the icon.
TEST(UnderStatusItemTest, AboveABottomIconItGrowsUpward) {
  const QRect icon(1000, 877, 22, 22);
  const QRect small = WindowPlacement::underStatusItem(icon, QSize(383, 300), kScreen, {});
  const QRect tall = WindowPlacement::underStatusItem(icon, QSize(383, 600), kScreen, {});
  EXPECT_EQ(small.bottom(), tall.bottom());
  EXPECT_LT(tall.top(), small.top());
}

// One call of dockedToEdge(). The expected value is nullopt where there is nothing to dock to,
// which a caller must handle apart from a rectangle.
struct Dock {
  const char* name;
  Qt::Edge edge;
  QRect workArea;
  std::optional<QRect> expected;
};

class DockedToEdgeTest : public ::testing::TestWithParam<Dock> {};

TEST_P(DockedToEdgeTest, Docks) {
  EXPECT_EQ(WindowPlacement::dockedToEdge(GetParam().edge, GetParam().workArea), GetParam().expected);
}

// The docked window is 250 wide and takes the full height of the work area, not of the screen:
// under a panel 24 high it starts at y = 24 and is 876 high. On the right, x = 1440 - 250 = 1190;
// on the left it is the work area's own x, 1440 on the second screen.
INSTANTIATE_TEST_SUITE_P(Cases, DockedToEdgeTest,
                         ::testing::Values(Dock{"Right", Qt::RightEdge, kScreen, QRect(1190, 0, 250, 900)},
                                           Dock{"Left", Qt::LeftEdge, kScreen, QRect(0, 0, 250, 900)},
                                           Dock{"RightOfAWorkAreaBelowAPanel", Qt::RightEdge, QRect(0, 24, 1440, 876),
                                                QRect(1190, 24, 250, 876)},
                                           Dock{"LeftOfASecondScreen", Qt::LeftEdge, QRect(1440, 0, 1280, 1024),
                                                QRect(1440, 0, 250, 1024)},
                                           Dock{"TopIsNoDock", Qt::TopEdge, kScreen, std::nullopt},
                                           Dock{"NoScreen", Qt::RightEdge, QRect(), std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// One call of centredOn(). Only the top left corner is expected back, since the size is never
// changed, not even when it does not fit.
struct Centred {
  const char* name;
  QRect over;
  QSize size;
  QRect workArea;
  QPoint expected;
};

class CentredOnTest : public ::testing::TestWithParam<Centred> {};

TEST_P(CentredOnTest, Centres) {
  EXPECT_EQ(WindowPlacement::centredOn(GetParam().over, GetParam().size, GetParam().workArea), GetParam().expected);
}

// Centring gives 400 + (600 - 300) / 2 = 550. Over the narrow window at the left it gives (250 -
// 400) / 2 = -75, which is raised to 0. At the lower right, 1170 and 750 would end past the edges,
// so they become 1440 - 400 = 1040 and 900 - 200 = 700. A dialog too tall for the work area keeps
// its top inside and runs out below. Without a work area the negative -200 stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, CentredOnTest,
    ::testing::Values(
        Centred{"OnTheWindow", QRect(400, 200, 600, 500), QSize(300, 100), kScreen, QPoint(550, 400)},
        Centred{"OnTheScreen", kScreen, QSize(300, 100), kScreen, QPoint(570, 400)},
        Centred{"KeptOffTheLeftEdge", QRect(0, 100, 250, 800), QSize(400, 200), kScreen, QPoint(0, 400)},
        Centred{"KeptOffTheRightAndBottomEdges", QRect(1300, 800, 140, 100), QSize(400, 200), kScreen,
                QPoint(1040, 700)},
        Centred{"KeptBelowAPanel", QRect(100, 24, 400, 50), QSize(300, 200), QRect(0, 24, 1440, 876), QPoint(150, 24)},
        Centred{"TallerThanTheScreen", QRect(100, 100, 400, 400), QSize(300, 1000), kScreen, QPoint(150, 0)},
        Centred{"NoScreen", QRect(-100, 0, 200, 100), QSize(400, 100), QRect(), QPoint(-200, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// A dialog goes over the shown window it belongs to, transient for it; with that window hidden, or none,
// in the middle of the screen with the pointer.
TEST(PlaceDialogTest, OnTheOwnerWhenShownElseInTheMiddleOfTheScreen) {
  QWidget owner;
  owner.setGeometry(200, 150, 600, 400);
  // The positions are those of the frames. Over the owner, whose frame starts at (198, 148): 198 +
  // (604 - 304) / 2 = 348 and 148 + (404 - 104) / 2 = 298. In the middle of a 1440 × 900 screen:
  // (1440 - 304) / 2 = 568 and (900 - 104) / 2 = 398.
  const struct {
    const char* name;
    bool ownerShown;
    bool withOwner;
    QPoint expected;
  } cases[] = {
      // Frames 2 wide on each side here: the owner's is 604 × 404, the dialog's 304 × 104.
      {"shown owner", true, true, QPoint(348, 298)},
      {"hidden owner", false, true, QPoint(568, 398)},
      {"no owner", false, false, QPoint(568, 398)},
  };
  QCursor::setPos(QPoint(700, 450));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same owner serves all rows. Once shown it keeps its window handle, so the hidden owner
    // is passed over for being hidden, not for lacking a window.
    owner.setVisible(c.ownerShown);
    if (c.ownerShown) {
      // The owner must be on the screen before its frame is measured.
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }
    QWidget dialog(nullptr, Qt::Dialog);
    dialog.resize(300, 100);
    WindowPlacement::placeDialog(&dialog, c.withOwner ? &owner : nullptr);
    EXPECT_EQ(dialog.pos(), c.expected);
    // A widget has no window handle before its native window exists, and the transient parent is
    // kept on that handle. So placeDialog() has to create the window ahead of show().
    ASSERT_NE(dialog.windowHandle(), nullptr);
    EXPECT_EQ(dialog.windowHandle()->transientParent(), c.ownerShown ? owner.windowHandle() : nullptr);
    dialog.show();
    // Showing the dialog must not move it again.
    EXPECT_EQ(dialog.pos(), c.expected) << "where it shows";
  }
}

}  // namespace
