/*
 * Builds the model's shared services on first use, hands out row tags and transfer ids, and tears
 * everything down in a fixed order. Each new context remembers the one before it and becomes the
 * current one; its destructor puts the former back, so nested contexts must end in reverse order
 * of their making.
 */
#include "CoreContext.h"

#include "elements/AccountService.h"
#include "elements/Defaults.h"
#include "elements/IconService.h"
#include "elements/TransferTracking.h"
#include "platform/UserDefaults.h"

#include <climits>

namespace pelmora {

namespace {
// The innermost live core context. Contexts nest only in tests that make a second one on purpose.
CoreContext* currentCore = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

CoreContext::CoreContext(std::unique_ptr<UserDefaults> defaults, Scheduler::Clock clock)
    : PlatformContext(std::move(defaults), clock), previous_(currentCore) {
  currentCore = this;
}

CoreContext::~CoreContext() {
  // Accounts go first because they use the services below. Those are then popped from the back, so
  // a service added later, which may rely on an earlier one, goes before it.
  accountService_.reset();
  while (!services_.empty()) services_.pop_back();
  // Icon fetches run on the network access manager.
  iconService_.reset();
  resetNetwork();
  // Restored last, so that code run by the destructors above still gets this context from
  // current().
  currentCore = previous_;
}

CoreContext& CoreContext::current() {
  Q_ASSERT(currentCore != nullptr);
  return *currentCore;
}

bool CoreContext::exists() { return currentCore != nullptr; }

Defaults& CoreContext::defaults() {
  // Callers that arrive together on first use wait for one construction and share its result.
  std::call_once(settingsOnce_, [this] { settings_ = std::make_unique<Defaults>(userDefaults()); });
  return *settings_;
}

int CoreContext::transferLimit() {
  if (auto notice = defaults().transferLimitNotice()) log(*notice);
  return defaults().transferLimit();
}

AccountService& CoreContext::accountService() {
  // After resetAccountService() the next call makes a new service, so late callers during shutdown
  // would bring one back.
  if (!accountService_) accountService_ = std::make_unique<AccountService>(*this);
  return *accountService_;
}

void CoreContext::resetAccountService() { accountService_.reset(); }

IconService& CoreContext::iconService() {
  if (!iconService_) iconService_ = std::make_unique<IconService>(*this);
  return *iconService_;
}

TransferTracking& CoreContext::transferTracking() {
  if (!transferTracking_) transferTracking_ = std::make_unique<TransferTracking>();
  return *transferTracking_;
}

ContextService* CoreContext::service(const void* key) const {
  for (const auto& [serviceKey, service] : services_)
    if (serviceKey == key) return service.get();
  return nullptr;
}

ContextService& CoreContext::addService(const void* key, std::unique_ptr<ContextService> service) {
  // The lookup returns the first match, so a second service under the same key would never be
  // found.
  Q_ASSERT(this->service(key) == nullptr);
  services_.emplace_back(key, std::move(service));
  // The reference stays valid when the vector grows, because only the owning pointers move.
  return *services_.back().second;
}

int CoreContext::nextTag() {
  const int tag = nextTag_;
  // Compared before adding, so the signed counter cannot overflow: INT_MAX - 1 is handed out and 0
  // follows.
  nextTag_ = nextTag_ >= INT_MAX - 1 ? 0 : nextTag_ + 1;
  return tag;
}

qint64 CoreContext::nextTransferId() {
  const qint64 id = nextTransferId_;
  nextTransferId_ = nextTransferId_ >= LLONG_MAX - 1 ? 0 : nextTransferId_ + 1;
  return id;
}

}  // namespace pelmora
