#include "RetryPolicy.h"

#include "platform/CloudHttpRequest.h"
#include "platform/CloudTransport.h"

#include <algorithm>

namespace pelmora {

RetryPolicy::RetryPolicy(const CloudHttpRequest& call, const CloudTransport& limits) : call_(call), limits_(limits) {}

bool RetryPolicy::mayRewind(bool bodyStarted) {
  if (bodyStarted && (oneShot() || sends_ >= kMostSends)) return false;
  if (bodyStarted) ++sends_;
  return true;
}

RetryPolicy::Next RetryPolicy::next(const CloudError& error, Break broke, std::optional<qint64> downloaded) {
  // A download that broke off, stalled or came short is asked for again from where its file stands, after
  // a wait that grows, a few times for each stretch of the file at most: a dropped connection costs no
  // more than the bytes in flight, a large file that breaks now and then arrives, and a service that keeps
  // sending nothing is not asked without end.
  if (broke == Break::CameShort || broke == Break::Stalled || broke == Break::AnswerCut) {
    if (!downloaded) return {};
    if (*downloaded < resumedFrom_) resumedFrom_ = *downloaded;  // the file started over
    if (*downloaded - resumedFrom_ >= kResumeStretch) {
      resumes_ = 0;
      resumedFrom_ = *downloaded;
    }
    if (resumes_ >= limits_.maxRetries()) return {};
    ++resumes_;
    return {Next::Step::ResumeAfter, backoff(resumes_, std::nullopt)};
  }
  if (broke != Break::None) {
    if ((broke == Break::BodySent && oneShot()) || sends_ >= kMostSends) return {};
    return {Next::Step::SendNow};
  }
  if (!mayGoAgain(error) || attempt_ >= limits_.maxRetries()) return {};
  const Scheduler::Millis wait = backoff(attempt_ + 1, error.retryAfterSecs);
  if (wait > limits_.longestWait()) return {};
  ++attempt_;
  return {Next::Step::StartAfter, wait};
}

bool RetryPolicy::oneShot() const {
  return call_.kind == CloudHttpRequest::Kind::WriteOnce ||
         call_.kind == CloudHttpRequest::Kind::WriteAgainWhenTurnedAway;
}

bool RetryPolicy::mayGoAgain(const CloudError& error) const {
  switch (call_.kind) {
    case CloudHttpRequest::Kind::Read: return isRetryable(error);
    case CloudHttpRequest::Kind::WriteAgainWhenTurnedAway: return wasTurnedAway(error);
    case CloudHttpRequest::Kind::WriteOnce:
    case CloudHttpRequest::Kind::AgainAfterBreak: return false;
  }
  return false;
}

bool RetryPolicy::wasTurnedAway(const CloudError& error) {
  return error.rateLimited || error.status == 429 || error.status == 503;
}

bool RetryPolicy::isRetryable(const CloudError& error) {
  return wasTurnedAway(error) || (error.status >= 500 && error.status <= 599);
}

Scheduler::Millis RetryPolicy::backoff(int attempt, std::optional<int> retryAfterSecs) {
  const qint64 exponential = 1000LL << std::clamp(attempt - 1, 0, 16);
  const qint64 asked = retryAfterSecs ? qint64(*retryAfterSecs) * 1000 : 0;
  return Scheduler::Millis(std::max(exponential, asked));
}

}  // namespace pelmora
