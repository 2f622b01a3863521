#include "platform/LiveCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace pelmora;

namespace {

TEST(LiveCounterTest, CountsLiveTokensAndTheirCountOutlivesTheCounter) {
  auto counter = std::make_unique<LiveCounter>();
  EXPECT_EQ(counter->value(), 0);
  auto first = std::make_unique<LiveToken>(counter->token());
  auto copy = std::make_unique<LiveToken>(*first);
  EXPECT_EQ(counter->value(), 2);
  first.reset();
  EXPECT_EQ(counter->value(), 1);

  // Tokens made and dropped on other threads all count, and the last token frees the shared count after
  // the counter is gone (the address sanitizer would report a use after free or a double free).
  const LiveToken shared = counter->token();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 10000; ++i) {
        const LiveToken a(shared);
        const LiveToken b(a);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter->value(), 2);

  counter.reset();
  copy.reset();
}

}  // namespace
