/*
 * Reports a stall once the byte total has stood still for limit_, using one timer that is rearmed
 * only when it fires.
 */
#include "StallWatch.h"

namespace pelmora {

void StallWatch::start(Scheduler::Millis limit, std::function<void()> stalled) {
  limit_ = limit;
  stalled_ = std::move(stalled);
  // No real total is -1, so the first noteMoved() counts as movement even at zero bytes.
  movedSeen_ = -1;
  downloaded_ = uploaded_ = headerBytes_ = 0;
  lastMoved_ = scheduler_.now();
  check_ = scheduler_.after(limit_, [this] { check(); });
}

void StallWatch::noteMoved() {
  const qint64 moved = downloaded_ + uploaded_ + headerBytes_;
  if (moved == movedSeen_) return;
  movedSeen_ = moved;
  lastMoved_ = scheduler_.now();
}

void StallWatch::check() {
  const Scheduler::Millis idle = scheduler_.now() - lastMoved_;
  if (idle < limit_) {
    // With a limit of 30 and 12 idle, it looks again after 18.
    check_ = scheduler_.after(limit_ - idle, [this] { check(); });
    return;
  }
  // It may watch the request's next send before it returns.
  const std::function<void()> stalled = stalled_;
  stalled();
}

}  // namespace pelmora
