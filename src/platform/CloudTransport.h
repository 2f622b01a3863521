#pragma once

#include "platform/CloudError.h"
#include "platform/OnceCallback.h"
#include "platform/Scheduler.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace pelmora {

class ContentDigest;
class CurlLibrary;
class FileOps;

// Gives requests their Authorization header value. May answer at once or later (a token refresh), but
// always on the main thread.
class Authorizer {
 public:
  virtual ~Authorizer() = default;
  virtual void authorize(OnceCallback<void(CloudResult<QByteArray>)> done) = 0;
  // The service refused `authorization`, a value authorize() gave, with `refusal` (a 401). Answers with a
  // renewed value for one more try, or with the error the request ends with. This one cannot renew, so
  // the refusal stands.
  virtual void refused(const QByteArray& authorization, const CloudError& refusal,
                       OnceCallback<void(CloudResult<QByteArray>)> done) {
    Q_UNUSED(authorization);
    done(refusal);
  }
};

// A bearer token that never changes.
class FixedTokenAuthorizer final : public Authorizer {
 public:
  explicit FixedTokenAuthorizer(QByteArray token) : token_(std::move(token)) {}
  void authorize(OnceCallback<void(CloudResult<QByteArray>)> done) override { done(QByteArray("Bearer " + token_)); }

 private:
  QByteArray token_;
};

// Bytes moved so far; the total is -1 while unknown.
struct TransferProgress {
  qint64 done = 0;
  qint64 total = -1;
  // Within 0…1 whatever the counts say; 0 while the total is unknown.
  double fraction() const;
};
using ProgressFn = std::function<void(const TransferProgress&)>;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpAnswer {
  int status = 0;
  HttpHeaders headers;
  QByteArray body;  // empty when the body went into a file
  QUrl url;         // where the answer came from

  QByteArray header(QByteArrayView name) const;
};

struct CloudHttpRequest {
  QByteArray method = "GET";
  QUrl url;
  HttpHeaders headers;  // carries the Content-Type of every request with a body
  QByteArray body;
  // Streams the body from bytes [uploadOffset, uploadOffset + uploadLength) of this file instead.
  std::filesystem::path uploadFile;
  qint64 uploadOffset = 0;
  qint64 uploadLength = 0;
  // Streams a successful answer's body into a temporary file next to this path, put in place (never over
  // an existing file) only once complete.
  std::filesystem::path downloadTo;
  // The size the body must have when known from elsewhere (-1: unknown); also the progress total when
  // the answer has no Content-Length.
  qint64 expectedSize = -1;
  // With an expected size larger than this, a GET download is fetched in ranges of this many bytes, one
  // after another: Qt 6.4's HTTP ignores QNetworkReply::setReadBufferSize and reads a fast answer into
  // memory as quickly as the socket gives it, so only ranges keep memory from following the file size.
  // A service that ignores Range answers 200 with the whole body, which is taken as it is.
  qint64 rangeSize = 0;
  // A read: retried on 429, rate-limit 403 and 5xx. Writes are never repeated.
  bool retryable = false;
  // A write that may go again when the service turned it away without acting on it (429, 503, a rate
  // limit), after the same waits as a read.
  bool retryWhenTurnedAway = false;
  // Statuses besides 2xx that count as an answer rather than an error (Drive's 308).
  QList<int> acceptedStatuses;
  // The size of the file that a download's answer gives in its own headers (-1: none); past the least of
  // this, the expected size and a Content-Length, the download stops with an error.
  std::function<qint64(const HttpAnswer& head)> listedSize;
  // Takes every byte of the upload's file as it is read to be sent, or of the download as it is written,
  // with its place in the file; a download that starts over in a new temporary file restarts it.
  std::shared_ptr<ContentDigest> digest;
  // Checks a successful answer before a download is put in place; an error fails the call.
  std::function<std::optional<CloudError>(const HttpAnswer& answer, qint64 bodyBytes)> validate;
};

// Turns an HTTP error answer into the service's error value.
using ErrorParser = std::function<CloudError(const HttpAnswer& answer)>;

namespace detail {
struct CallState;
class CurlEngine;
struct WaitingSteps;
}  // namespace detail

// The handle of a call in flight. cancel() returns at once: the call's completion never runs, and what
// the call holds (connection, files, timers) is freed. The caller does its own clean-up after cancel().
class CloudRequest {
 public:
  CloudRequest() = default;
  explicit CloudRequest(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

  void cancel();
  // True until the completion ran or the call was cancelled.
  bool isActive() const;
  bool isValid() const { return state_ != nullptr; }

  // For calls made of several requests in a row: the step now in flight, cancelled with the whole.
  void setCurrentStep(CloudRequest step) const;
  // What cancel() does besides cancelling the current step.
  void setCancelAction(std::function<void()> action) const;
  // Marks the whole call as done; returns false when it was cancelled (the completion must not run).
  bool finish() const;

  static CloudRequest make();

 private:
  std::shared_ptr<detail::CallState> state_;
};

namespace detail {
struct CallState {
  bool active = true;
  CloudRequest step;
  std::function<void()> onCancel;
};
}  // namespace detail

class HttpExchange;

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
  // The wait before retry `attempt` (1 for the first retry): 1 s, 2 s, 4 s, … or Retry-After when longer.
  static Scheduler::Millis backoff(int attempt, std::optional<int> retryAfterSecs);
  static bool isRetryable(const CloudError& error);
  // The service refused the request before acting on it and asks for it later.
  static bool wasTurnedAway(const CloudError& error);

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
  detail::CurlEngine* engine();
  CloudRequest schedule(Scheduler::Millis wait, bool counted, std::function<void()> fn);

  Scheduler& scheduler_;
  CurlLibrary* library_;
  std::unique_ptr<detail::CurlEngine> curl_;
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
