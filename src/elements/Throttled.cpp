#include "Throttled.h"

#include "elements/CoreContext.h"
#include "platform/MainThread.h"

namespace pelmora {

Throttled::Throttled(Scheduler::Millis delay, std::function<void()> function)
    : function_(std::move(function)), delay_(delay), scheduler_(&CoreContext::current().scheduler()) {}

Throttled::~Throttled() = default;

void Throttled::call() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (workItem_.isPending()) return;
  const Scheduler::Millis now = scheduler_->now();
  const bool quietLongEnough = !lastFired_ || now - delay_ > *lastFired_;
  // The handle cancels the item when this object goes away, so capturing this is safe.
  workItem_ = scheduler_->after(quietLongEnough ? Scheduler::Millis(0) : delay_, [this] { run(); });
}

void Throttled::flush() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (workItem_.isPending()) run();
}

void Throttled::run() {
  // A call made by the function itself asks for another run rather than being lost in this one.
  workItem_ = ScheduledTask();
  // Copies, so that the function may destroy this object while it runs.
  const std::weak_ptr<bool> alive = alive_;
  const std::function<void()> function = function_;
  function();
  if (alive.expired()) return;
  lastFired_ = scheduler_->now();
}

}  // namespace pelmora
