#pragma once

#include "platform/Scheduler.h"

#include <functional>
#include <memory>
#include <optional>

namespace pelmora {

// Runs a function at most once per delay on the main queue; calls that arrive while a run is pending ride
// on it. A call that comes less than the delay after the last run waits a full delay from its own arrival.
// The pending run is cancelled when the Throttled goes away. The function is stored here, so it should
// hold its owner only through a weak_ptr.
class Throttled {
 public:
  Throttled(Scheduler::Millis delay, std::function<void()> function);
  Throttled(const Throttled&) = delete;
  Throttled& operator=(const Throttled&) = delete;
  ~Throttled();

  void call();
  // Runs a pending call now rather than at its time; nothing when none is pending.
  void flush();
  bool isPending() const { return workItem_.isPending(); }

 private:
  void run();

  std::function<void()> function_;
  Scheduler::Millis delay_;
  // When the last run ended; none before the first, which therefore runs on the next turn.
  std::optional<Scheduler::Millis> lastFired_;
  ScheduledTask workItem_;
  Scheduler* scheduler_;
  // Lets a run notice that its function destroyed this object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelmora
