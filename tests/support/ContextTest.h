#pragma once

#include "platform/AppContext.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelmora {
class UserDefaults;
}

namespace pelmora::test {

// A fresh AppContext per test: manual clock, in-memory user defaults, no log sink. At teardown it checks
// that no element or account is still alive, which catches shared_ptr cycles.
class ContextTest : public ::testing::Test {
 protected:
  ContextTest();
  ~ContextTest() override;
  void TearDown() override;

  AppContext& context() { return *context_; }
  Scheduler& scheduler() { return context_->scheduler(); }
  UserDefaults& userDefaults() { return context_->userDefaults(); }
  void advance(double seconds) { scheduler().advanceSecs(seconds); }

  // Adds a failure for every element or account still alive.
  void expectNoLiveObjects();

 private:
  std::unique_ptr<AppContext> context_;
};

}  // namespace pelmora::test
