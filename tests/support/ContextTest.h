#pragma once

#include "elements/CoreContext.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelmora {
class UserDefaults;
}

namespace pelmora::test {

// A fresh context per test: manual clock, in-memory user defaults, no log sink. At teardown it checks
// that no element or account is still alive, which catches shared_ptr cycles.
class ContextTest : public ::testing::Test {
 protected:
  ContextTest();
  // With a context of a layer above the core; the fixture installs its in-memory keyring.
  explicit ContextTest(std::unique_ptr<CoreContext> context);
  ~ContextTest() override;
  void TearDown() override;

  CoreContext& context() { return *context_; }
  Scheduler& scheduler() { return context_->scheduler(); }
  UserDefaults& userDefaults() { return context_->userDefaults(); }
  void advance(double seconds) { scheduler().advanceSecs(seconds); }

  // Adds a failure for every element or account still alive.
  void expectNoLiveObjects();

  // The settings store and clock every fixture starts with.
  static std::unique_ptr<UserDefaults> memoryDefaults();

 private:
  std::unique_ptr<CoreContext> context_;
};

}  // namespace pelmora::test
