#include "platform/Scheduler.h"

#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QString>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

class ManualSchedulerTest : public ::testing::Test {
 protected:
  Scheduler scheduler{Scheduler::Clock::Manual};
  QStringList ran;
};

TEST_F(ManualSchedulerTest, ItemsDueTogetherRunInTheOrderTheyWereScheduled) {
  scheduler.defer(20ms, [&] { ran << u"late"_s; });
  scheduler.defer(10ms, [&] { ran << u"a"_s; });
  scheduler.defer(10ms, [&] { ran << u"b"_s; });
  scheduler.post([&] { ran << u"now"_s; });

  scheduler.advance(9ms);
  EXPECT_EQ(ran, QStringList({u"now"_s}));
  scheduler.advance(1ms);
  EXPECT_EQ(ran, QStringList({u"now"_s, u"a"_s, u"b"_s}));
  scheduler.advance(100ms);
  EXPECT_EQ(ran, QStringList({u"now"_s, u"a"_s, u"b"_s, u"late"_s}));
  EXPECT_EQ(scheduler.now(), 110ms);
}

TEST_F(ManualSchedulerTest, ItemsScheduledByARunningItemRunInTheSameAdvanceWhenDue) {
  scheduler.defer(10ms, [&] {
    ran << u"first"_s;
    scheduler.post([&] { ran << u"posted"_s; });
    scheduler.defer(5ms, [&] { ran << u"five later"_s; });
    scheduler.defer(50ms, [&] { ran << u"too late"_s; });
  });
  scheduler.advance(20ms);
  EXPECT_EQ(ran, QStringList({u"first"_s, u"posted"_s, u"five later"_s}));
  // The item ran at its own due time, so its follow-up is due at 10 + 5 ms.
  EXPECT_EQ(scheduler.pendingCount(), 1);
}

TEST_F(ManualSchedulerTest, DestroyingOrCancellingAHandleCancelsItsItem) {
  {
    ScheduledTask dropped = scheduler.after(10ms, [&] { ran << u"dropped"_s; });
    EXPECT_TRUE(dropped.isPending());
  }
  ScheduledTask cancelled = scheduler.after(10ms, [&] { ran << u"cancelled"_s; });
  ScheduledTask kept = scheduler.after(10ms, [&] { ran << u"kept"_s; });
  ScheduledTask moved = std::move(kept);
  cancelled.cancel();
  scheduler.advance(10ms);
  EXPECT_EQ(ran, QStringList({u"kept"_s}));
  EXPECT_FALSE(moved.isPending());
}

TEST_F(ManualSchedulerTest, WorkerHandOffsRunOnTheNextAdvance) {
  std::thread worker([&] { scheduler.postFromAnyThread([&] { ran << u"from worker"_s; }); });
  worker.join();
  EXPECT_TRUE(ran.isEmpty());
  scheduler.advance(0ms);
  EXPECT_EQ(ran, QStringList({u"from worker"_s}));
}

// What a waiting item holds goes with the scheduler, and may reach it as it goes: a handle of another item
// or of the item itself, an object that schedules more work when destroyed. None of it runs, and none of
// it touches the queue being destroyed; a handle kept past the scheduler cancels nothing.
TEST(SchedulerEndTest, ASchedulerGoingRunsNothingAndWhatItsItemsHoldNeverReachesIt) {
  QStringList ran;
  ScheduledTask outlives;
  {
    Scheduler scheduler(Scheduler::Clock::Manual);
    struct SchedulesWhenDestroyed {
      Scheduler& scheduler;
      QStringList& ran;
      ~SchedulesWhenDestroyed() {
        scheduler.defer(1ms, [this] { ran << u"scheduled while going"_s; });
        ScheduledTask dropped = scheduler.after(1ms, [this] { ran << u"after while going"_s; });
      }
    };
    auto other = std::make_shared<ScheduledTask>(scheduler.after(1h, [&] { ran << u"other"_s; }));
    auto own = std::make_shared<ScheduledTask>();
    *own = scheduler.after(2h, [&ran, own] { ran << u"own"_s; });
    scheduler.defer(3h, [other] { other->cancel(); });
    scheduler.defer(4h, [later = std::make_shared<SchedulesWhenDestroyed>(scheduler, ran)] {});
    outlives = scheduler.after(5h, [&] { ran << u"outlives"_s; });
    EXPECT_TRUE(outlives.isPending());
    other.reset();
    own.reset();
  }
  EXPECT_FALSE(outlives.isPending());
  outlives.cancel();
  EXPECT_TRUE(ran.isEmpty());
}

// A wait longer than a QTimer holds waits: it neither runs early nor holds up what is due before it.
TEST(RealSchedulerTest, AWaitLongerThanATimerTakesStaysPendingWhileSoonerItemsRun) {
  Scheduler scheduler(Scheduler::Clock::Real);
  QStringList ran;
  ScheduledTask far = scheduler.after(std::chrono::seconds(1LL << 31), [&] { ran << u"far"_s; });
  ScheduledTask farther = scheduler.after(std::chrono::seconds(3000000), [&] { ran << u"farther"_s; });
  scheduler.post([&] { ran << u"soon"_s; });
  ASSERT_TRUE(test::spinUntil([&] { return !ran.isEmpty(); }));
  test::spinUntil([] { return false; }, 50ms);
  EXPECT_EQ(ran, QStringList({u"soon"_s}));
  EXPECT_TRUE(far.isPending());
  EXPECT_TRUE(farther.isPending());
}

TEST(RealSchedulerTest, RunsItemsOnTheEventLoopInOrder) {
  Scheduler scheduler(Scheduler::Clock::Real);
  QStringList ran;
  // Far enough ahead that a loaded machine pausing between these two lines cannot make "later" due first.
  scheduler.defer(500ms, [&] { ran << u"later"_s; });
  scheduler.post([&] { ran << u"soon"_s; });
  ScheduledTask cancelled = scheduler.after(10ms, [&] { ran << u"cancelled"_s; });
  cancelled.cancel();
  std::thread worker([&] { scheduler.postFromAnyThread([&] { ran << u"worker"_s; }); });
  worker.join();
  ASSERT_TRUE(test::spinUntil([&] { return ran.size() == 3; }));
  // The worker's item may land on either side of "later" on a busy machine; our own items keep their order.
  EXPECT_EQ(ran.first(), u"soon"_s);
  EXPECT_LT(ran.indexOf(u"soon"_s), ran.indexOf(u"later"_s));
  EXPECT_TRUE(ran.contains(u"worker"_s));
  EXPECT_FALSE(ran.contains(u"cancelled"_s));
}

}  // namespace
