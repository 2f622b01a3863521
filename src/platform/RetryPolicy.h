#pragma once

#include "platform/CloudError.h"
#include "platform/Scheduler.h"

#include <optional>

namespace pelmora {

class CloudTransport;
struct CloudHttpRequest;

// When one request goes again, and after what wait, as its kind allows (see CloudHttpRequest::Kind). A
// request goes again at once when its connection broke before any answer and its body may go again, or
// none of it went (up to kMostSends sends in all, as curl's own resends count there too); after a wait
// when it was answered "slow down" or failed on the service's side and its kind allows; and a download that
// broke off, stalled or came short goes on from where its file stands.
class RetryPolicy {
 public:
  // How a request ended without an answer: not at all (an answer came), or with its connection broken
  // before any answer, after some of its body went or none; or its answer broke off, or a download's
  // answer brought less than its file, or nothing moved for the idle limit.
  enum class Break { None, BodySent, NothingSent, AnswerCut, CameShort, Stalled };

  // What follows a failure.
  struct Next {
    enum class Step {
      GiveUp,       // the request ends with its error
      SendNow,      // the same request once more, at once
      StartAfter,   // the whole request again after `wait`, a download in a new file
      ResumeAfter,  // a download asks for the rest of its file after `wait`
    };
    Step step = Step::GiveUp;
    Scheduler::Millis wait{0};
  };

  // Sends of one request in all, when its connection broke before any answer and its body may go again.
  static constexpr int kMostSends = 3;
  // A download's tries to go on count anew each time its file went on this far since they began.
  static constexpr qint64 kResumeStretch = 8 << 20;

  // The transport's limits (its retries of a read, its longest wait) hold as they stand at each failure.
  RetryPolicy(const CloudHttpRequest& call, const CloudTransport& limits);

  // A fresh authorization: its sends are counted anew.
  void authorized() { sends_ = 0; }
  // The request goes out.
  void sending() { ++sends_; }
  // curl rewinds a body to send it again on a new connection when a reused one broke before any answer.
  // A write's body never goes twice (the service may have acted on it); a read's goes up to kMostSends
  // times in all, and so does one that may go again after a break.
  bool mayRewind(bool bodyStarted);
  // `downloaded`: the bytes of a download's file so far; none for a request without a file.
  Next next(const CloudError& error, Break broke, std::optional<qint64> downloaded);

  // The wait before retry `attempt` (1 for the first retry): 1 s, 2 s, 4 s, … or Retry-After when longer.
  static Scheduler::Millis backoff(int attempt, std::optional<int> retryAfterSecs);
  static bool isRetryable(const CloudError& error);
  // The service refused the request before acting on it and asks for it later.
  static bool wasTurnedAway(const CloudError& error);

 private:
  // Whether the body may go again after some of it went.
  bool oneShot() const;
  // Whether a request answered with `error` may go again after a wait.
  bool mayGoAgain(const CloudError& error) const;

  const CloudHttpRequest& call_;
  const CloudTransport& limits_;
  int attempt_ = 0;
  int resumes_ = 0;         // further tries of the download since resumedFrom_
  qint64 resumedFrom_ = 0;  // where the file stood when they began
  int sends_ = 0;           // of this request, after breaks before its answer
};

}  // namespace pelmora
