// The test harness itself: isolation, unexpected warnings and the live-object check.
#include "elements/CoreContext.h"
#include "platform/OnceCallback.h"
#include "platform/Result.h"
#include "support/ContextTest.h"
#include "support/QtMessages.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include <climits>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(HarnessTest, AnUnexpectedQtWarningFailsTheTest) {
  // The macro catches the failure the warning raises, so this test fails only if that failure is
  // absent or worded differently.
  EXPECT_NONFATAL_FAILURE(qWarning("something odd"), "Unexpected Qt warning: something odd");
}

TEST(HarnessTest, AnExpectedWarningPassesAndAMissingOneFails) {
  {
    // Matching is by substring: "known problem" is found inside "a known problem here".
    test::ExpectWarning allowed(u"known problem"_s);
    qWarning("a known problem here");
    EXPECT_EQ(allowed.count(), 1);
  }
  // The expectation is reported when the object goes out of scope, so its whole life has to fit
  // inside the macro's braces for the failure to be caught.
  EXPECT_NONFATAL_FAILURE({ test::ExpectWarning never(u"never comes"_s); }, "Expected a Qt warning");
}

TEST(HarnessTest, TheHomeFoldersArePrivateToTheTestRun) {
  const QString root = qEnvironmentVariable("PELMORA_TEST_ROOT");
  ASSERT_FALSE(root.isEmpty());
  // Rejects a root inside a hidden folder of the home, such as ~/.cache.
  EXPECT_FALSE(root.startsWith(QDir::homePath() + u"/."_s));
  for (auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation,
                        QStandardPaths::GenericCacheLocation, QStandardPaths::RuntimeLocation}) {
    EXPECT_TRUE(QStandardPaths::writableLocation(location).startsWith(root))
        << QStandardPaths::writableLocation(location).toStdString();
  }
  // The Trash lives in the data folder, which exists, so Qt never writes one into the working folder.
  EXPECT_TRUE(QDir(root + u"/data"_s).exists());
}

TEST(HarnessTest, TheBinaryRunsOnItsOwnPlatform) {
  EXPECT_EQ(QGuiApplication::platformName(), u"offscreen"_s);
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1440, 900));
}

class LeakyFixture : public test::ContextTest {
 protected:
  void TearDown() override {}  // the check runs by hand below
};

TEST_F(LeakyFixture, TheLiveObjectCheckCatchesAnElementLeftBehind) {
  // Held through a pointer so that the token can be dropped in mid-test; until then it counts as a
  // living element.
  auto leaked = std::make_unique<LiveToken>(context().liveElements().token());
  EXPECT_NONFATAL_FAILURE(expectNoLiveObjects(), "elements are still alive");
  leaked.reset();
  // Called outside the macro, so a count that had not gone back to zero would fail this test.
  expectNoLiveObjects();
}

class CoreContextTest : public test::ContextTest {};

TEST_F(CoreContextTest, TagsStartAtOneAndWrapAfterIntMaxMinusOne) {
  EXPECT_EQ(context().nextTag(), 1);
  EXPECT_EQ(context().nextTag(), 2);
  // INT_MAX - 1 is the last tag before the wrap. INT_MAX itself is not handed out, and 0 appears
  // here although a new context starts at 1.
  context().setNextTag(INT_MAX - 1);
  EXPECT_EQ(context().nextTag(), INT_MAX - 1);
  EXPECT_EQ(context().nextTag(), 0);
  EXPECT_EQ(context().nextTag(), 1);
  EXPECT_EQ(&CoreContext::current(), &context());
}

TEST(OnceCallbackTest, RunsOnceAndMovesItsCapture) {
  auto value = std::make_unique<int>(7);
  int seen = 0;
  // The unique_ptr makes the lambda move-only, which std::function would refuse. The call adds the
  // captured 7 to the passed 3, giving 10.
  OnceCallback<void(Result<int>)> done = [v = std::move(value), &seen](Result<int> r) { seen = *v + r.value_or(0); };
  OnceCallback<void(Result<int>)> moved = std::move(done);
  // Reading the moved-from callback is deliberate: moving must leave it empty.
  EXPECT_FALSE(done);
  moved(Result<int>(3));
  EXPECT_EQ(seen, 10);
  EXPECT_FALSE(moved);
  // The first call emptied the callback, so a second one must abort. The death test makes that
  // call in a child process, and the test itself goes on.
  EXPECT_DEATH(moved(Result<int>(1)), "OnceCallback");
}

TEST(ResultTest, CarriesAValueOrAnError) {
  Result<QString> fine(u"x"_s);
  Result<QString> failed(Error::io(2, u"No such file"_s));
  EXPECT_TRUE(fine);
  EXPECT_EQ(*fine, u"x"_s);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 2);
  EXPECT_EQ(failed.error().description, u"No such file"_s);
  Result<void> done;
  EXPECT_TRUE(done);
  EXPECT_FALSE(Result<void>(Error::cancelled()));
}

}  // namespace
