/*
 * Pins down the timing of Throttled by moving the context's clock by hand, in seconds, and
 * counting runs after each step. The fixture's function just adds to a counter, so a test reads
 * how calls were merged, delayed or cancelled from that one number.
 */
#include "elements/Throttled.h"

#include "support/ContextTest.h"

#include <gtest/gtest.h>

#include <memory>

using namespace pelmora;
using namespace std::chrono_literals;

namespace {

class ThrottledTest : public test::ContextTest {
 protected:
  int runs = 0;
  std::unique_ptr<Throttled> throttled = std::make_unique<Throttled>(100ms, [this] { ++runs; });
};

TEST_F(ThrottledTest, TheFirstCallRunsOnTheNextTurn) {
  throttled->call();
  EXPECT_EQ(runs, 0);
  advance(0);
  EXPECT_EQ(runs, 1);
}

TEST_F(ThrottledTest, ACallSoonAfterARunWaitsAFullDelayAndLaterCallsRideOnIt) {
  throttled->call();
  advance(0);
  advance(0.02);
  throttled->call();
  advance(0.03);
  for (int i = 0; i < 5; ++i) throttled->call();
  EXPECT_TRUE(throttled->isPending());
  // The second run is timed from the call at 0.02 s, not from the run at 0: 0.02 + 0.03 + 0.069 =
  // 0.119 s is still too early, and 0.120 s is due.
  advance(0.069);
  EXPECT_EQ(runs, 1);
  advance(0.001);
  EXPECT_EQ(runs, 2);
  advance(1);
  EXPECT_EQ(runs, 2);

  // Once the delay has passed since the last run, a call runs on the next turn again.
  throttled->call();
  advance(0);
  EXPECT_EQ(runs, 3);
}

TEST_F(ThrottledTest, DestroyingAPendingThrottledCancelsItsRun) {
  throttled->call();
  throttled.reset();
  advance(1);
  EXPECT_EQ(runs, 0);
}

TEST_F(ThrottledTest, TheFunctionMayDestroyItsThrottled) {
  throttled = std::make_unique<Throttled>(100ms, [this] {
    ++runs;
    throttled.reset();
  });
  throttled->call();
  advance(0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(throttled, nullptr);
}

}  // namespace
