#pragma once

#include "platform/Authorizer.h"
#include "platform/CloudError.h"
#include "platform/CloudHttpRequest.h"
#include "platform/CloudRequest.h"
#include "platform/OnceCallback.h"
#include "platform/Scheduler.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace pelmora {

// Turns an HTTP error answer into the service's error value.
using ErrorParser = std::function<CloudError(const HttpAnswer& answer)>;

class CurlEngine;
class CurlLibrary;
class FetchThread;
class HttpExchange;

namespace detail {
struct WaitingSteps;
}  // namespace detail

// Sends requests for one client: authorizes them, retries reads, streams bodies from and to files, and
// delivers every answer on the main thread, never before send() has returned. A request whose
// authorization is refused (401) is sent once more, whole, with the renewed one the authorizer gives.
class CloudTransport {
 public:
  CloudTransport(Scheduler& scheduler, std::shared_ptr<Authorizer> authorizer, ErrorParser parseError);
  ~CloudTransport();  // cancels every call in flight
  CloudTransport(const CloudTransport&) = delete;
  CloudTransport& operator=(const CloudTransport&) = delete;

  CloudRequest send(CloudHttpRequest call, OnceCallback<void(CloudResult<HttpAnswer>)> done, ProgressFn progress = {});

  // Runs fn on a later turn unless the returned handle is cancelled, or the transport goes, first: for
  // calls that find their answer without asking the service.
  CloudRequest later(std::function<void()> fn);
  // The same after `wait` on the scheduler's clock: the wait before a step of a longer call (an upload
  // session's) goes again. It counts among retriesWaiting().
  CloudRequest after(Scheduler::Millis wait, std::function<void()> fn);
  // The wait before retry `attempt` of a call answered `error`, as after() takes it; none when the
  // service asks for longer than the longest wait, and the call should fail with the error instead.
  std::optional<Scheduler::Millis> retryWait(int attempt, const CloudError& error) const;

  // How long a request may move no byte before it ends with an error: an API call, and a call that streams
  // a file (a transfer keeps going as long as its bytes move).
  static constexpr Scheduler::Millis kCallIdleLimit{30000};
  static constexpr Scheduler::Millis kTransferIdleLimit{60000};

  // Retries of a read after its first attempt.
  void setMaxRetries(int retries) { maxRetries_ = retries; }
  int maxRetries() const { return maxRetries_; }
  // A Retry-After longer than this is not waited for: the call fails with it.
  void setLongestWait(Scheduler::Millis wait) { longestWait_ = wait; }
  Scheduler::Millis longestWait() const { return longestWait_; }
  // Whether a read answered `error` is sent again after a wait: the service was busy or failed.
  static bool isRetryable(const CloudError& error);

  void setAuthorizer(std::shared_ptr<Authorizer> authorizer) { authorizer_ = std::move(authorizer); }
  // The libcurl the requests go through, loaded at the first request (the program's own unless a test names
  // another). Set before the first request; it outlives the transport. While it cannot be loaded, every
  // request fails with the reason.
  void setLibrary(CurlLibrary& library) { library_ = &library; }
  int callsInFlight() const { return static_cast<int>(live_.size()); }
  // The calls among them that wait to be sent again, and the steps waiting in after().
  int retriesWaiting() const;

 private:
  friend class HttpExchange;
  void forget(HttpExchange* exchange);
  // Made at the first request, so that making a transport loads nothing; null while libcurl cannot be loaded.
  CurlEngine* engine();
  // Made with the first small download, once the engine is.
  FetchThread* fetchThread();
  CloudRequest schedule(Scheduler::Millis wait, bool counted, std::function<void()> fn);

  Scheduler& scheduler_;
  CurlLibrary* library_;
  std::unique_ptr<CurlEngine> curl_;
  std::unique_ptr<FetchThread> fetchThread_;
  std::shared_ptr<Authorizer> authorizer_;
  ErrorParser parseError_;
  std::set<HttpExchange*> live_;
  int maxRetries_ = 3;
  Scheduler::Millis longestWait_{60000};
  // The steps of later() and after() not run yet: they go with the transport, whose clients they call.
  std::shared_ptr<detail::WaitingSteps> steps_;
};

// The part of a service's error answer both services share: status, body and Retry-After. The caller
// reads the service's own fields.
CloudError serviceError(const HttpAnswer& answer);

// The size of a file to upload; none when it cannot be read.
std::optional<qint64> fileSize(const std::filesystem::path& file);

}  // namespace pelmora
