#pragma once

#include "platform/Scheduler.h"

#include <functional>

namespace pelmora {

// Ends a request on which no byte moves for its idle limit: a service that takes the connection and never
// answers holds no call, and no place in a queue, for ever. The limit runs on the scheduler's clock.
class StallWatch {
 public:
  explicit StallWatch(Scheduler& scheduler) : scheduler_(scheduler) {}
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // Watches a request that starts now; `stalled` runs once it moved nothing for `limit`.
  void start(Scheduler::Millis limit, std::function<void()> stalled);
  void stop() { check_.cancel(); }

  // curl's counts of the request's bytes, and the bytes of the headers that arrived.
  void counted(qint64 downloaded, qint64 uploaded) {
    downloaded_ = downloaded;
    uploaded_ = uploaded;
  }
  void headerArrived(qint64 bytes) { headerBytes_ += bytes; }
  // After curl moved bytes: when they changed, the request moved now.
  void noteMoved();

 private:
  void check();

  Scheduler& scheduler_;
  Scheduler::Millis limit_{0};
  std::function<void()> stalled_;
  ScheduledTask check_;
  Scheduler::Millis lastMoved_{0};  // when a byte of the request last moved
  qint64 movedSeen_ = -1;
  qint64 downloaded_ = 0;
  qint64 uploaded_ = 0;
  qint64 headerBytes_ = 0;
};

}  // namespace pelmora
