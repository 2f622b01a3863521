// The status item where no tray exists (the offscreen platform has none): the stand-in button.
#include "desktop/StatusItem.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

using namespace pelmora;

namespace {

// With no tray, show() falls back to a button of the item's own, and geometry(), contains() and
// hide() then all answer for that button. The first assertion guards the premise: on a platform
// with a tray the rest would test something else.
TEST(StatusItemTest, WithoutATrayAStandInButtonStaysOnTopInTheTopRightCorner) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  StatusItem item;
  // Empty until shown, so a caller can tell that there is no icon to place a window under.
  EXPECT_TRUE(item.geometry().isEmpty());
  item.show();
  ASSERT_TRUE(item.usesStandIn());
  QToolButton* button = item.standIn();
  EXPECT_TRUE(button->isVisible());
  EXPECT_TRUE(button->isWindow());
  const Qt::WindowFlags flags = button->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));

  // The corner is checked only as the right and upper half of the available area, so the button's
  // size and margin may change freely.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect icon = item.geometry();
  EXPECT_FALSE(icon.isEmpty());
  EXPECT_TRUE(screen.contains(icon));
  EXPECT_GT(icon.center().x(), screen.center().x());
  EXPECT_LT(icon.center().y(), screen.center().y());
  EXPECT_TRUE(item.contains(icon.center()));
  // QRect::bottomLeft() is the last row still inside, so one point further down is the first one
  // outside.
  EXPECT_FALSE(item.contains(icon.bottomLeft() + QPoint(0, 1)));

  item.hide();
  EXPECT_FALSE(item.isVisible());
  EXPECT_TRUE(item.geometry().isEmpty());
}

TEST(StatusItemTest, AClickTogglesWithoutAMenuAndOpensTheMenuWithOne) {
  StatusItem item;
  item.show();
  // The click reaches the item synchronously, so the spy can be read without running the event
  // loop.
  QSignalSpy clicked(&item, &StatusItem::clicked);
  QTest::mouseClick(item.standIn(), Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);

  QMenu menu;
  menu.addAction(QStringLiteral("Quit Pelmora"));
  item.setMenu(&menu);
  // The menu takes the click over: the count stays at 1. It must open without blocking, or the
  // test would never reach the next line.
  QTest::mouseClick(item.standIn(), Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_TRUE(menu.isVisible());
  menu.hide();

  item.setMenu(nullptr);
  QTest::mouseClick(item.standIn(), Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 2);
}

// A tray icon cannot look pressed: highlighted, it shows the selected form drawn for the image, also for an
// image set meanwhile, and the plain image again after.
TEST(StatusItemTest, HighlightedItShowsTheSelectedFormOfTheImage) {
  StatusItem item;
  item.show();
  // Both modes are drawn at the same fixed size, as QImage compares size and pixels.
  const auto image = [](const QIcon& icon, QIcon::Mode mode = QIcon::Normal) {
    return icon.pixmap(QSize(22, 22), mode).toImage();
  };
  const QImage plain = image(item.icon());
  const QImage selected = image(item.icon(), QIcon::Selected);
  // Were the two forms equal, the comparisons below would pass whatever the item showed.
  EXPECT_NE(plain, selected);
  EXPECT_EQ(image(item.shownIcon()), plain);

  item.setHighlighted(true);
  EXPECT_EQ(image(item.shownIcon()), selected);
  EXPECT_TRUE(item.standIn()->isDown());
  QPixmap red(22, 22);
  red.fill(Qt::red);
  item.setIcon(QIcon(red));
  // icon() still answers the image as set, while shownIcon() answers what is drawn, here the
  // selected form of the new red image.
  EXPECT_EQ(image(item.shownIcon()), image(item.icon(), QIcon::Selected));
  EXPECT_NE(image(item.shownIcon()), image(item.icon()));

  item.setHighlighted(false);
  EXPECT_EQ(image(item.shownIcon()), image(item.icon()));
  EXPECT_FALSE(item.standIn()->isDown());
}

}  // namespace
