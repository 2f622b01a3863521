// Where the menu-bar window and the docked free window go.
#include "desktop/WindowPlacement.h"

#include <gtest/gtest.h>

using namespace pelmora;

namespace {

const QRect kScreen(0, 0, 1440, 900);
const QSize kWindow(383, 500);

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

TEST(UnderStatusItemTest, AboveABottomIconItGrowsUpward) {
  const QRect icon(1000, 877, 22, 22);
  const QRect small = WindowPlacement::underStatusItem(icon, QSize(383, 300), kScreen, {});
  const QRect tall = WindowPlacement::underStatusItem(icon, QSize(383, 600), kScreen, {});
  EXPECT_EQ(small.bottom(), tall.bottom());
  EXPECT_LT(tall.top(), small.top());
}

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

}  // namespace
