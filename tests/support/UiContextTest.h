#pragma once

#include "ContextTest.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"

namespace pelmora::test {

// A fresh whole-program context per test, for the window tests: the core's fixture with the browser's
// and the shell's values.
class UiContextTest : public ContextTest {
 protected:
  UiContextTest() : ContextTest(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  AppContext& context() { return static_cast<AppContext&>(ContextTest::context()); }
};

}  // namespace pelmora::test
