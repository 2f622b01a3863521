/*
 * Hands each GET to one web client, made at the first GET that finds the network module and kept
 * afterwards. Without the module the caller gets a FailedGet, so both cases report through the
 * same `finished` handler.
 */
#include "NetworkAccess.h"

#include "platform/MainThread.h"
#include "platform/NetworkModuleLibrary.h"
#include "platform/ProxyEnvironment.h"
#include "platform/Scheduler.h"

namespace pelmora {

namespace {

// A GET that cannot run: it ends with the reason on a later turn, as a failed request would.
class FailedGet final : public WebGet {
 public:
  FailedGet(Scheduler& scheduler, const QString& reason, WebGetHandlers handlers) {
    answer_ = scheduler.after(Scheduler::Millis(0), [reason, finished = std::move(handlers.finished)] {
      WebGetAnswer answer;
      answer.errorText = reason;
      if (finished) finished(answer);
    });
  }
  // Nothing to end: the failure is already scheduled and still arrives through `finished`.
  void abort() override {}
  void allowRedirect() override {}

 private:
  ScheduledTask answer_;
};

}  // namespace

NetworkAccess::NetworkAccess(Scheduler& scheduler, NetworkModuleLibrary& library)
    : scheduler_(scheduler), library_(library) {}

NetworkAccess::~NetworkAccess() = default;

std::unique_ptr<WebGet> NetworkAccess::get(const WebGetRequest& request, WebGetHandlers handlers) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!client_) {
    // After a failure client_ stays null and each GET asks again, but the library tries to load
    // only once and keeps its reason.
    if (NetworkModule* module = library_.module()) {
      client_ = module->makeWebClient(
          [proxies = ProxyEnvironment()](const QUrl& target) { return proxies.proxyFor(target); });
    }
  }
  if (!client_) return std::make_unique<FailedGet>(scheduler_, library_.failure(), std::move(handlers));
  return client_->get(request, std::move(handlers));
}

}  // namespace pelmora
