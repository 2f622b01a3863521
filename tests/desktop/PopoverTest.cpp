// The popovers beside a view: their texts, image size, button, and when they close.
#include "desktop/ImagePopover.h"
#include "desktop/MessagePopover.h"
#include "desktop/Popover.h"
#include "desktop/PromptPopover.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

// The left edge is the target's x plus its width plus a gap of 4: 100 + 200 + 4 = 304. The top
// centres the popover on the target: 100 + (40 - 120) / 2 = 60. In the second case 1200 + 200 + 4
// + 300 = 1704 passes the screen's 1440, so it goes to the left: 1200 - 4 - 300 = 896.
TEST(PopoverPlacementTest, BesideTheRightEdgeElseTheLeftAndInsideTheScreen) {
  const QRect screen(0, 0, 1440, 900);
  const struct {
    const char* what;
    QRect target;
    QSize size;
    // A screen need not start at 0: the second one spans x from 1440 to 2720, and its popover is
    // turned to the left because 2704 + 200 passes that. A null rectangle means no limits, so the
    // plain right-hand place is kept.
    QRect screen;
    // Near the top, centring gives 10 - 60 = -50, which is raised to 0. Near the bottom it gives
    // 830, which is lowered to 900 - 120 = 780 so that the whole height fits.
    QPoint expected;
  } cases[] = {
      {"right of the target, centred on it", {100, 100, 200, 40}, {300, 120}, screen, {304, 60}},
      {"left where the screen ends", {1200, 300, 200, 40}, {300, 120}, screen, {896, 260}},
      {"kept below the top", {100, 0, 200, 20}, {300, 120}, screen, {304, 0}},
      {"kept above the bottom", {100, 880, 200, 20}, {300, 120}, screen, {304, 780}},
      {"no room on either side stays on the screen", {0, 100, 1440, 40}, {300, 120}, screen, {0, 60}},
      {"a second screen to the right", {2600, 500, 100, 20}, {200, 100}, {1440, 0, 1280, 1024}, {2396, 460}},
      {"no screen known", {100, 100, 200, 40}, {300, 120}, QRect(), {304, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Popover::placement(c.target, c.size, c.screen), c.expected);
  }
}

// A window of the program with a view to point at and another button to press.
class PopoverTest : public ::testing::Test {
 public:
  PopoverTest() {
    auto* layout = new QHBoxLayout(&window);
    target = new QLabel(u"row"_s, &window);
    other = new QPushButton(u"Other"_s, &window);
    layout->addWidget(target);
    layout->addWidget(other);
    // Counts completed clicks on the button, which tells a press that was passed on from one that
    // was used up in closing the popover.
    QObject::connect(other, &QPushButton::clicked, other, [this] { ++otherClicks; });
    window.setGeometry(200, 200, 400, 100);
    window.show();
  }

  QWidget window;
  // Both views are children of the window, which deletes them.
  QLabel* target;
  QPushButton* other;
  int otherClicks = 0;
};

TEST_F(PopoverTest, PromptShowsItsTextsAtTheFirstShowingAndTheButtonRunsTheCallbackOnceThenCloses) {
  PromptPopover prompt;
  int dismissed = 0;
  prompt.show(u"The upload failed"_s, u"Dismiss"_s, target, [&] { ++dismissed; });

  PromptPopoverView* view = prompt.promptPopoverView();
  EXPECT_EQ(view->objectName(), u"PromptPopoverViewController"_s);
  EXPECT_EQ(view->messageField()->text(), u"The upload failed"_s);
  EXPECT_EQ(view->promptButton()->text(), u"Dismiss"_s);
  Popover* popover = prompt.popover();
  ASSERT_TRUE(popover->isVisible());
  EXPECT_EQ(popover->windowType(), Qt::ToolTip);
  EXPECT_TRUE(popover->windowFlags().testFlag(Qt::FramelessWindowHint));
  // Together with the tool tip type this lets the popover appear without taking the activation
  // from the window it points into.
  EXPECT_TRUE(popover->testAttribute(Qt::WA_ShowWithoutActivating));
  const QRect targetOnScreen(target->mapToGlobal(QPoint()), target->size());
  // QRect's right is the last column inside the rectangle, one less than x plus width, hence the 1
  // before the gap.
  EXPECT_EQ(popover->geometry().left(), targetOnScreen.right() + 1 + Popover::kGap);
  EXPECT_EQ(popover->geometry().center().y(), targetOnScreen.center().y());

  QTest::mouseClick(view->promptButton(), Qt::LeftButton);
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(popover->isVisible());
  // Called directly, as the hidden button can no longer be clicked. The callback must already have
  // been dropped by the first click.
  view->onButtonClick();
  EXPECT_EQ(dismissed, 1) << "a late second click runs nothing";

  // Shown again with other texts: they replace the old ones, and only the new callback runs.
  int retried = 0;
  // The pointers taken after the first showing are used again below, so a later showing has to
  // reuse the same view and popover.
  prompt.show(u"The download failed"_s, u"Retry"_s, target, [&] { ++retried; });
  EXPECT_EQ(view->messageField()->text(), u"The download failed"_s);
  EXPECT_EQ(view->promptButton()->text(), u"Retry"_s);
  EXPECT_TRUE(popover->isVisible());
  QTest::mouseClick(view->promptButton(), Qt::LeftButton);
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(PopoverTest, APromptWhoseCallbackDropsItsOwnerStillCloses) {
  // Held by pointer so that the callback can destroy the prompt in the middle of its own button's
  // click.
  auto prompt = std::make_unique<PromptPopover>();
  bool ran = false;
  prompt->show(u"The upload failed"_s, u"Dismiss"_s, target, [&] {
    ran = true;
    prompt.reset();
  });
  // Taken before the click, because the prompt is gone afterwards and can no longer be asked. A
  // QPointer turns null when its object is deleted.
  QPointer<Popover> popover(prompt->popover());
  QTest::mouseClick(prompt->promptPopoverView()->promptButton(), Qt::LeftButton);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(prompt);
  // The popover may still be in use by the click that dropped its owner, so its deletion can be
  // put off. No event loop runs here, and such deletions have to be carried out by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popover.isNull());
}

TEST_F(PopoverTest, ImagePopoverIsTheImageSizeWithAMarginOfFive) {
  const auto image = [](int width, int height, qreal ratio) {
    QImage made(width, height, QImage::Format_ARGB32);
    made.fill(Qt::red);
    // The ratio divides the pixels into the size on screen: 600 by 400 at 2 is shown as 300 by
    // 200.
    made.setDevicePixelRatio(ratio);
    return made;
  };
  const struct {
    const char* what;
    QImage image;
    // The shown size plus 5 on each side: 300 + 2 * 5 = 310 and 200 + 2 * 5 = 210.
    QSize popover;
    QSize pixmap;
  } cases[] = {
      {"300 by 200", image(300, 200, 1), {310, 210}, {300, 200}},
      {"a smaller one after it", image(50, 40, 1), {60, 50}, {50, 40}},
      {"a sharp one at twice the pixels", image(600, 400, 2), {310, 210}, {600, 400}},
  };
  // One popover goes through all cases in turn, so the second also shows that it shrinks again
  // from 310 by 210 to 60 by 50.
  ImagePopover preview;
  EXPECT_EQ(preview.imagePopoverView()->objectName(), u"ImagePopoverViewController"_s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    preview.show(c.image, target);
    EXPECT_TRUE(preview.popover()->isVisible());
    EXPECT_EQ(preview.popover()->size(), c.popover);
    // Counted in pixels, so the sharp image must arrive at its full 600 by 400 and not scaled down
    // to its shown size.
    EXPECT_EQ(preview.imagePopoverView()->imageView()->pixmap().size(), c.pixmap);
  }
}

TEST_F(PopoverTest, MessagePopoverShowsItsTextAsWrittenAndReplacesIt) {
  MessagePopover message;
  EXPECT_EQ(message.messagePopoverView()->objectName(), u"MessagePopoverViewController"_s);
  message.show(u"Unable to obtain shareable link\n\n<b>403</b> Forbidden"_s, target);
  // The same label is read again after the second showing, so the text has to be replaced in
  // place.
  QLabel* field = message.messagePopoverView()->messageField();
  EXPECT_EQ(field->text(), u"Unable to obtain shareable link\n\n<b>403</b> Forbidden"_s);
  EXPECT_EQ(field->textFormat(), Qt::PlainText) << "a service's text is never read as markup";
  EXPECT_TRUE(message.popover()->isVisible());
  message.show(u"Unable to obtain shareable link\n\nOffline"_s, target);
  EXPECT_EQ(field->text(), u"Unable to obtain shareable link\n\nOffline"_s);
}

// Presses inside keep it; a press elsewhere closes it and still reaches its target; so do the program
// going inactive and the window it points into going away.
TEST_F(PopoverTest, ClosesOnAPressElsewhereWhenTheProgramIsInactiveAndWhenItsWindowHides) {
  MessagePopover message;
  // One message popover serves all cases, so each one also checks that it opens again after the
  // way it was closed before.
  const struct {
    const char* what;
    std::function<void(PopoverTest&, MessagePopover&)> act;
    bool staysOpen;
    int otherClicks;
  } cases[] = {
      {"a press inside",
       [](PopoverTest&, MessagePopover& m) {
         QTest::mouseClick(m.messagePopoverView()->messageField(), Qt::LeftButton);
       },
       true, 0},
      {"a press on another button of the program",
       [](PopoverTest& t, MessagePopover&) { QTest::mouseClick(t.other, Qt::LeftButton); }, false, 1},
      {"a press on the view it points at",
       [](PopoverTest& t, MessagePopover&) { QTest::mouseClick(t.target, Qt::LeftButton); }, false, 0},
      {"the program goes inactive",
       [](PopoverTest&, MessagePopover&) {
         // Sent straight to the application object, so the test needs no second program to switch
         // to.
         QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
         QCoreApplication::sendEvent(qApp, &inactive);
       },
       false, 0},
      {"the window hides",
       [](PopoverTest& t, MessagePopover&) {
         // The window comes back at once so the target is visible again, and the popover must not
         // return with it.
         t.window.hide();
         t.window.show();
       },
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter belongs to the fixture and would otherwise carry the click of an earlier case
    // into the next.
    otherClicks = 0;
    message.show(u"Unable to obtain shareable link"_s, target);
    ASSERT_TRUE(message.popover()->isVisible());
    c.act(*this, message);
    EXPECT_EQ(message.popover()->isVisible(), c.staysOpen);
    EXPECT_EQ(otherClicks, c.otherClicks);
    // Closes it after the case that leaves it open, so the next showing starts from a hidden
    // popover.
    message.popover()->hide();
  }
  // Balances the inactive event sent above, so that listeners in later tests of the same process
  // do not go on taking the program for inactive.
  QApplicationStateChangeEvent active(Qt::ApplicationActive);
  QCoreApplication::sendEvent(qApp, &active);
}

}  // namespace
}  // namespace pelmora
