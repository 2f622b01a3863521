#include "ContextTest.h"

#include "MemorySecretStore.h"
#include "local/LocalFolder.h"
#include "platform/UserDefaults.h"

namespace pelmora::test {

ContextTest::ContextTest() : ContextTest(std::make_unique<CoreContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

ContextTest::ContextTest(std::unique_ptr<CoreContext> context) : context_(std::move(context)) {
  // No test reaches the real keyring by accident.
  context_->setSecretStore(std::make_unique<MemorySecretStore>());
  // The account service makes local-folder accounts, as in the program.
  LocalFolder::installKind(*context_);
}

ContextTest::~ContextTest() = default;

void ContextTest::TearDown() {
  // The accounts the service holds are let go here, so that any other survivor shows as a leak.
  context_->resetAccountService();
  expectNoLiveObjects();
}

std::unique_ptr<UserDefaults> ContextTest::memoryDefaults() { return std::make_unique<MemoryUserDefaults>(); }

void ContextTest::expectNoLiveObjects() {
  EXPECT_EQ(context_->liveElements().value(), 0) << "elements are still alive at the end of the test";
  EXPECT_EQ(context_->liveAccounts().value(), 0) << "accounts are still alive at the end of the test";
}

}  // namespace pelmora::test
