/*
 * Checks where info windows open and how long they last. The first test gives plain rectangles to
 * the placement calculation; the others call showInfo on elements and read the outcome from a fake
 * window maker registered in the context. A new window is placed from the last one on the same
 * screen, either beside it or cascaded, depending on a setting. Tests steer the fake between
 * calls, by its screen, its available area or whether it can make a window, so the order of those
 * changes and the showInfo calls matters.
 */
#include "elements/GetInfoWindows.h"

#include "elements/Defaults.h"
#include "elements/FileElement.h"
#include "platform/UserDefaults.h"
#include "support/ContextTest.h"
#include "support/FakeGetInfoWindows.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

TEST(GetInfoPlacementTest, PlacesBesideOrCascadesFromThePreviousWindow) {
  const QRect screen(0, 0, 1920, 1080);
  // Its size decides the result; the position of 100, 100 shows up in none of the expected places.
  const QRect frame(100, 100, 300, 400);
  struct Case {
    const char* name;
    QRect previous;
    bool cascade;
    QRect available;
    QPoint topLeft;
  };
  // Beside means the previous right edge plus 140: 100 + 300 + 140 = 540. For the second case 1650
  // + 200 + 140 = 1990 is beyond 1920 - 300 = 1620, so x becomes 1620; that is not right of 1650,
  // so y goes from 50 to 78. A cascade adds 22 both ways. When the limits would lead back to the
  // previous window's own corner, as from 1620, 680, placement starts again at the top left.
  const Case cases[] = {
      {"beside, same top", QRect(100, 50, 300, 400), false, screen, {540, 50}},
      {"pushed back left of the previous window: lowered by 28", QRect(1650, 50, 200, 400), false, screen, {1620, 78}},
      {"pushed back but still right of its left edge: not lowered",
       QRect(1300, 50, 300, 400),
       false,
       screen,
       {1620, 50}},
      {"cascade", QRect(100, 50, 300, 400), true, screen, {122, 72}},
      {"lowered but kept inside the screen", QRect(1650, 670, 200, 400), false, screen, {1620, 680}},
      {"cascade kept inside the screen", QRect(1700, 700, 300, 400), true, screen, {1620, 680}},
      {"pushed back onto the previous window's left edge: lowered by 28",
       QRect(1620, 50, 300, 400),
       false,
       screen,
       {1620, 78}},
      {"no room beside or below: starts again at the top left", QRect(1620, 680, 300, 400), false, screen, {0, 0}},
      {"cascade without room: starts again at the top left", QRect(1620, 680, 300, 400), true, screen, {0, 0}},
      {"a screen that does not start at the origin",
       QRect(2950, 30, 250, 400),
       false,
       QRect(1920, 20, 1280, 1024),
       {2900, 58}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = GetInfoWindows::placement(c.previous, frame, c.available, c.cascade);
    EXPECT_EQ(placed.topLeft(), c.topLeft);
    EXPECT_EQ(placed.size(), frame.size());
  }
}

class GetInfoWindowsTest : public test::ContextTest {
 protected:
  GetInfoWindowsTest() { context().setGetInfoWindows(&windows); }
  // The context holds a plain pointer, so it is cleared here, before the fake is destroyed as a
  // member.
  ~GetInfoWindowsTest() override { context().setGetInfoWindows(nullptr); }

  static FileElement::Ptr file(const QString& name) { return FileElement::make(QUuid(), name, name, QString(), false); }

  test::FakeGetInfoWindows windows;
};

TEST_F(GetInfoWindowsTest, FirstWindowOnAScreenKeepsItsPlaceAndTheNextGoesBeside) {
  const auto first = file(u"one"_s);
  const auto second = file(u"two"_s);
  const auto elsewhere = file(u"three"_s);
  first->showInfo();
  second->showInfo();
  // The last place is remembered per screen, so a window on another screen has nothing to go
  // beside.
  windows.screen = u"screen-2"_s;
  elsewhere->showInfo();

  ASSERT_EQ(windows.made.size(), 3);
  EXPECT_EQ(windows.made[0]->frame(), windows.defaultFrame);
  EXPECT_EQ(windows.made[1]->frame().topLeft(), QPoint(100 + 300 + 140, 100));
  EXPECT_EQ(windows.made[2]->frame(), windows.defaultFrame);  // the first on its screen
  EXPECT_EQ(windows.made[1]->shownElement.lock(), second);
  EXPECT_EQ(windows.made[1]->timesShown, 1);
}

// Window after window on a 1280 by 1024 screen, each as large as its element makes it: every one opens
// inside the screen and none on the place of the one before it.
TEST_F(GetInfoWindowsTest, LaterWindowsGoBesideTheLastInsideTheScreenAndNeverPileUp) {
  windows.available = QRect(0, 0, 1280, 1024);
  windows.defaultFrame = QRect(440, 300, 100, 100);
  // Larger than the default frame, to show that placing uses the size after filling.
  windows.filledSize = QSize(420, 520);
  for (const bool cascade : {false, true}) {
    SCOPED_TRACE(cascade ? "cascade" : "beside");
    context().defaults().cascadeGetInfo.setEnabled(cascade);
    // A screen name of its own for each round, so the second round starts from the default frame
    // and not from the first round's last window.
    windows.screen = cascade ? u"cascade"_s : u"beside"_s;
    // Keeps the elements, and so their windows, through the checks of this round.
    std::vector<FileElement::Ptr> elements;
    // The fake's list goes on growing over both rounds; this marks where the current one begins.
    const qsizetype before = windows.made.size();
    for (int i = 0; i < 40; ++i) {
      elements.push_back(file(u"file %1"_s.arg(i)));
      elements.back()->showInfo();
    }
    for (qsizetype i = before; i < windows.made.size(); ++i) {
      const QRect frame = windows.made[i]->frame();
      EXPECT_EQ(frame.size(), QSize(420, 520));
      EXPECT_TRUE(windows.available.contains(frame)) << i << ": " << frame.x() << "," << frame.y();
      if (i > before) {
        EXPECT_NE(frame.topLeft(), windows.made[i - 1]->frame().topLeft()) << i;
      }
    }
    // Beside would be 440 + 420 + 140 = 1000, which is limited to 1280 - 420 = 860. That is still
    // right of 440, so the top stays at 300.
    EXPECT_EQ(windows.made[before + 1]->frame().topLeft(),
              cascade ? QPoint(440 + 22, 300 + 22) : QPoint(1280 - 420, 300))
        << "placed by the size it shows with";
  }
}

TEST_F(GetInfoWindowsTest, CascadeSettingOpensBelowAndRight) {
  context().defaults().cascadeGetInfo.setEnabled(true);
  const auto first = file(u"one"_s);
  const auto second = file(u"two"_s);
  first->showInfo();
  second->showInfo();
  ASSERT_EQ(windows.made.size(), 2);
  EXPECT_EQ(windows.made[1]->frame().topLeft(), QPoint(122, 122));
}

TEST_F(GetInfoWindowsTest, CascadeStoredAsFalseDoesNotCascade) {
  // The setting keeps three states in an integer: false is stored as 2.
  context().defaults().cascadeGetInfo.setEnabled(false);
  const auto first = file(u"one"_s);
  const auto second = file(u"two"_s);
  first->showInfo();
  second->showInfo();
  ASSERT_EQ(windows.made.size(), 2);
  // Taking any stored value but zero as true would cascade to 122, 122 here.
  EXPECT_EQ(windows.made[1]->frame().topLeft(), QPoint(100 + 300 + 140, 100));
}

TEST_F(GetInfoWindowsTest, SameElementTwiceKeepsOneWindowWhereItStands) {
  const auto element = file(u"one"_s);
  element->showInfo();
  windows.made[0]->setFrame(QRect(5, 5, 300, 400));  // the user moved it
  element->showInfo();
  // A second showInfo uses the window again and does not place it, so a moved window stays put.
  ASSERT_EQ(windows.made.size(), 1);
  EXPECT_EQ(windows.made[0]->timesShown, 2);
  EXPECT_EQ(windows.made[0]->frame().topLeft(), QPoint(5, 5));
}

TEST_F(GetInfoWindowsTest, WindowWithoutAScreenIsKeptAndShownUnplacedNextTime) {
  const auto placedFirst = file(u"placed"_s);
  // Gives the next window something to go beside, so the screen is the one thing it lacks.
  placedFirst->showInfo();
  windows.screen.reset();
  const auto element = file(u"one"_s);
  element->showInfo();
  ASSERT_EQ(windows.made.size(), 2);
  EXPECT_EQ(windows.made[1]->timesShown, 0);
  // The screen is still unset, yet this call shows the window: one that already exists is shown
  // without placement.
  element->showInfo();
  EXPECT_EQ(windows.made.size(), 2);
  EXPECT_EQ(windows.made[1]->timesShown, 1);
  EXPECT_EQ(windows.made[1]->timesPlaced, 0);
}

TEST_F(GetInfoWindowsTest, NoWindowMadeMeansTryAgainNextTime) {
  const auto element = file(u"one"_s);
  windows.canMake = false;
  element->showInfo();
  // A failed attempt leaves nothing behind on the element, so the next call asks for a window
  // again.
  EXPECT_EQ(element->getInfoWindow(), nullptr);
  windows.canMake = true;
  element->showInfo();
  ASSERT_EQ(windows.made.size(), 1);
  EXPECT_EQ(windows.made[0]->timesShown, 1);
}

TEST_F(GetInfoWindowsTest, WindowGoesWithItsElement) {
  // The window holds the element weakly, so the element and its window end together.
  file(u"one"_s)->showInfo();
  // The element was a temporary that ended with the statement above. Had its window owned it in
  // turn, the count would still be 1.
  EXPECT_EQ(context().liveElements().value(), 0);
}

}  // namespace
}  // namespace pelmora
