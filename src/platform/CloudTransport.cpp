#include "CloudTransport.h"

#include "platform/CurlEngine.h"
#include "platform/CurlLibrary.h"
#include "platform/FetchThread.h"
#include "platform/HttpExchange.h"
#include "platform/MainThread.h"
#include "platform/PlatformContext.h"
#include "platform/RetryPolicy.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace pelmora {

namespace detail {
struct WaitingSteps {
  struct Step {
    ScheduledTask task;
    bool counted = false;
  };
  std::map<quint64, Step> steps;
  quint64 next = 0;

  // Takes the step out; what its item holds goes once the item is no longer queued.
  void forget(quint64 id) {
    const auto found = steps.find(id);
    if (found == steps.end()) return;
    Step step = std::move(found->second);
    steps.erase(found);
  }
};
}  // namespace detail

CloudTransport::CloudTransport(Scheduler& scheduler, std::shared_ptr<Authorizer> authorizer, ErrorParser parseError)
    : scheduler_(scheduler),
      library_(&PlatformContext::current().curlLibrary()),
      authorizer_(std::move(authorizer)),
      parseError_(std::move(parseError)),
      steps_(std::make_shared<detail::WaitingSteps>()) {}

CloudTransport::~CloudTransport() {
  const std::set<HttpExchange*> live = std::move(live_);
  live_.clear();
  for (HttpExchange* exchange : live) exchange->detach();
  // The steps never run: they would call a client that is going. Their items, and what those hold, go.
  std::map<quint64, detail::WaitingSteps::Step> steps = std::move(steps_->steps);
  steps_->steps.clear();
  steps.clear();
}

void CloudTransport::forget(HttpExchange* exchange) { live_.erase(exchange); }

CurlEngine* CloudTransport::engine() {
  if (!curl_) {
    if (const CurlFunctions* api = library_->functions()) curl_ = std::make_unique<CurlEngine>(*api);
  }
  return curl_.get();
}

FetchThread* CloudTransport::fetchThread() {
  if (!fetchThread_) fetchThread_ = std::make_unique<FetchThread>(*library_->functions());
  return fetchThread_.get();
}

int CloudTransport::retriesWaiting() const {
  const auto counted =
      std::count_if(steps_->steps.begin(), steps_->steps.end(), [](const auto& step) { return step.second.counted; });
  return static_cast<int>(counted) +
         static_cast<int>(std::count_if(live_.begin(), live_.end(),
                                        [](const HttpExchange* exchange) { return exchange->waitsToRetry(); }));
}

CloudRequest CloudTransport::send(CloudHttpRequest call, OnceCallback<void(CloudResult<HttpAnswer>)> done,
                                  ProgressFn progress) {
  PELMORA_ASSERT_MAIN_THREAD();
  CloudRequest handle = CloudRequest::make();
  // The handle's state is captured weakly by nobody: the exchange runs the completion only while the
  // handle still says active.
  auto* exchange = new HttpExchange(
      *this, std::move(call),
      [handle, done = std::move(done)](CloudResult<HttpAnswer> result) mutable {
        if (handle.finish()) done(std::move(result));
      },
      std::move(progress));
  live_.insert(exchange);
  QPointer<HttpExchange> weak(exchange);
  handle.setCancelAction([weak] {
    if (weak) weak->cancel();
  });
  exchange->start();
  return handle;
}

CloudRequest CloudTransport::later(std::function<void()> fn) {
  return schedule(Scheduler::Millis(0), false, std::move(fn));
}

CloudRequest CloudTransport::after(Scheduler::Millis wait, std::function<void()> fn) {
  return schedule(wait, true, std::move(fn));
}

CloudRequest CloudTransport::schedule(Scheduler::Millis wait, bool counted, std::function<void()> fn) {
  PELMORA_ASSERT_MAIN_THREAD();
  CloudRequest handle = CloudRequest::make();
  const quint64 id = steps_->next++;
  // The queued item holds the step's handle and work; only the transport holds the item's handle, so the
  // step goes with the transport, or with a cancel, and nothing refers back to the queue.
  const std::weak_ptr<detail::WaitingSteps> steps = steps_;
  ScheduledTask task = scheduler_.after(wait, [steps, id, handle, fn = std::move(fn)] {
    if (const auto waiting = steps.lock()) waiting->forget(id);
    if (handle.isActive()) fn();
  });
  steps_->steps.emplace(id, detail::WaitingSteps::Step{std::move(task), counted});
  handle.setCancelAction([steps, id] {
    if (const auto waiting = steps.lock()) waiting->forget(id);
  });
  return handle;
}

std::optional<Scheduler::Millis> CloudTransport::retryWait(int attempt, const CloudError& error) const {
  const Scheduler::Millis wait = RetryPolicy::backoff(attempt, error.retryAfterSecs);
  if (wait > longestWait_) return std::nullopt;
  return wait;
}

bool CloudTransport::isRetryable(const CloudError& error) { return RetryPolicy::isRetryable(error); }

CloudError serviceError(const HttpAnswer& answer) {
  CloudError error;
  error.kind = Error::Kind::Service;
  error.status = answer.status;
  error.body = answer.body;
  bool ok = false;
  // A wait past what an int holds is still a wait longer than any taken, not none.
  const qint64 retryAfter = answer.header("Retry-After").trimmed().toLongLong(&ok);
  if (ok && retryAfter >= 0) error.retryAfterSecs = int(std::min<qint64>(retryAfter, std::numeric_limits<int>::max()));
  return error;
}

std::optional<qint64> fileSize(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return static_cast<qint64>(size);
}

}  // namespace pelmora
