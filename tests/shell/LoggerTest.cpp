// The user-visible log and its window.
#include "shell/Logger.h"

#include "shell/LogViewController.h"
#include "shell/LogWindowController.h"
#include "support/TimeZoneGuard.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <cstdlib>
#include <ctime>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

using test::TimeZoneGuard;

// A fixed time in UTC, so that the stamps below depend on the zone alone.
const QDateTime kInstant = QDateTime::fromString(u"2024-03-05T14:07:09Z"_s, Qt::ISODate);

// The clock is a callable passed to the logger, which is how the tests hold the stamps still.
class LoggerTest : public test::UiContextTest {
 protected:
  QString text() const { return logger.windowController()->viewController()->textView()->toPlainText(); }

  Logger logger{context(), [] { return kInstant; }};
};

struct StampCase {
  const char* zone;
  const char* line;
};

class LogStampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(LogStampTest, StampsTheLocalTimeWithItsOffset) {
  // Set before the line is logged, since the stamp is made in the zone of that moment.
  TimeZoneGuard zone(GetParam().zone);
  LogWindowController window([] { return kInstant; });
  window.log(u"text"_s);
  EXPECT_EQ(window.viewController()->textView()->toPlainText(), QString::fromUtf8(GetParam().line) + u'\n');
}

// 14:07:09 UTC is an hour later in Berlin and three and a half hours earlier in St. John's, giving
// 15:07:09 and 10:37:09. In early March neither zone is on summer time yet. The half hour shows
// that the minutes of an offset are kept, and UTC is written as Z.
INSTANTIATE_TEST_SUITE_P(Zones, LogStampTest,
                         ::testing::Values(StampCase{"UTC", "2024-03-05T14:07:09Z: text"},
                                           StampCase{"Europe/Berlin", "2024-03-05T15:07:09+01:00: text"},
                                           StampCase{"America/St_Johns", "2024-03-05T10:37:09-03:30: text"}));

TEST_F(LoggerTest, IsTheContextsLogSinkWhileItLives) {
  EXPECT_EQ(context().logSink(), &logger);
  {
    // Takes over as the sink on construction. When it goes the context has no sink at all: the
    // first logger is not put back.
    Logger second(context());
    EXPECT_EQ(context().logSink(), &second);
  }
  EXPECT_EQ(context().logSink(), nullptr);
}

TEST_F(LoggerTest, KeepsLinesOnlyWhileTheWindowIsOpen) {
  // The fixture leaves the zone alone, so a test that compares whole stamps sets it.
  TimeZoneGuard zone("UTC");
  // Dropped, not stored for later: the full text compared below starts with "first".
  context().log(u"before the window"_s);
  EXPECT_FALSE(logger.isLogging());

  logger.showLogWindow();
  ASSERT_TRUE(logger.isLogging());
  context().log(u"first"_s);
  // A message of two lines gets one stamp, and its second line follows as it is.
  context().log(u"Local move/copy error:\nNo such file"_s);
  EXPECT_EQ(text(), u"2024-03-05T14:07:09Z: first\n2024-03-05T14:07:09Z: Local move/copy error:\nNo such file\n"_s);

  // Hiding the window keeps logging; showing it again shows what came meanwhile.
  logger.windowController()->hide();
  context().log(u"while hidden"_s);
  logger.showLogWindow();
  EXPECT_TRUE(text().endsWith(u"Z: while hidden\n"_s));

  // Closing, unlike hiding, stops the logging and empties the text, so the next showing starts
  // blank.
  logger.windowController()->close();
  EXPECT_FALSE(logger.isLogging());
  EXPECT_EQ(text(), u""_s);
  context().log(u"after closing"_s);

  logger.showLogWindow();
  EXPECT_EQ(text(), u""_s);
  context().log(u"again"_s);
  EXPECT_EQ(text(), u"2024-03-05T14:07:09Z: again\n"_s);
}

TEST_F(LoggerTest, ControlHHidesAndKeepsLoggingWhileControlWCloses) {
  logger.showLogWindow();
  // Stays valid after the window is hidden, so the second half of the test uses it again.
  QPlainTextEdit* view = logger.windowController()->viewController()->textView();
  // Sent to the text view, where the keyboard focus would be, so the shortcut must not be
  // swallowed by the editor.
  QTest::keyClick(view, Qt::Key_H, Qt::ControlModifier);
  EXPECT_FALSE(logger.windowController()->isVisible());
  EXPECT_TRUE(logger.isLogging());

  logger.showLogWindow();
  QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(logger.windowController()->isVisible());
  EXPECT_FALSE(logger.isLogging());
}

TEST_F(LoggerTest, ShowsTheTextReadOnlyInAFixedTenPointFont) {
  logger.showLogWindow();
  LogViewController* view = logger.windowController()->viewController();
  EXPECT_TRUE(view->textView()->isReadOnly());
  EXPECT_EQ(view->font().pointSize(), 10);
  // QFontInfo describes the font really found on the system, while QFont itself would just repeat
  // what was asked for.
  EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());
  context().log(u"x"_s);
  const QTextBlock block = view->textView()->document()->firstBlock();
  // Looks at the format of the inserted text, which can carry a font different from the widget's.
  EXPECT_EQ(block.begin().fragment().charFormat().font().pointSize(), 10);
}

TEST_F(LoggerTest, FollowsNewLinesOnlyWhenScrolledToTheEnd) {
  logger.showLogWindow();
  // Small enough that a hundred lines overflow it and the bar gets a range.
  logger.windowController()->resize(400, 200);
  QScrollBar* bar = logger.windowController()->viewController()->textView()->verticalScrollBar();
  for (int i = 0; i < 100; ++i) context().log(u"line %1"_s.arg(i));
  // With a range of 0 the next check would hold whether or not the view follows.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // A position away from the end stands for a user reading older lines, who must not be pulled
  // down.
  bar->setValue(10);
  context().log(u"more"_s);
  EXPECT_EQ(bar->value(), 10);

  bar->setValue(bar->maximum());
  const int before = bar->maximum();
  context().log(u"and more"_s);
  // Proves that the end really moved, so that being at the end afterwards means the view followed.
  EXPECT_GT(bar->maximum(), before);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LoggerTest, TheClearButtonEmptiesTheTextAndLoggingGoesOn) {
  logger.showLogWindow();
  context().log(u"old"_s);
  // Found by object name, so renaming the button's object breaks this lookup.
  auto* clear = logger.windowController()->findChild<QWidget*>(u"clearButton"_s);
  ASSERT_NE(clear, nullptr);
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_EQ(text(), u""_s);
  context().log(u"new"_s);
  // Compares just the end, as the stamp before it depends on the machine's zone.
  EXPECT_TRUE(text().endsWith(u": new\n"_s));
}

}  // namespace
