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
