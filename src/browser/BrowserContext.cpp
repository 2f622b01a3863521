#include "BrowserContext.h"

#include "platform/UserDefaults.h"

namespace pelmora {

namespace {
// The innermost live browser context.
BrowserContext* currentBrowser = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

BrowserContext::BrowserContext(std::unique_ptr<UserDefaults> defaults, Scheduler::Clock clock)
    : CoreContext(std::move(defaults), clock), previous_(currentBrowser) {
  currentBrowser = this;
}

BrowserContext::~BrowserContext() { currentBrowser = previous_; }

BrowserContext& BrowserContext::current() {
  Q_ASSERT(currentBrowser != nullptr);
  return *currentBrowser;
}

}  // namespace pelmora
