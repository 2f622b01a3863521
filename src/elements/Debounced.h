#pragma once

#include "platform/PlatformContext.h"
#include "platform/Scheduler.h"

#include <functional>

namespace pelmora {

// Runs a function with the latest value once `interval` has passed without another call. The pending run
// is cancelled by cancel() and when the Debounced goes away. The function is stored here, so it should
// hold its owner only through a weak_ptr.
template <typename T>
class Debounced {
 public:
  Debounced(Scheduler::Millis interval, std::function<void(const T&)> function)
      : debouncedFunction_(std::move(function)),
        interval_(interval),
        scheduler_(&PlatformContext::current().scheduler()) {}
  Debounced(const Debounced&) = delete;
  Debounced& operator=(const Debounced&) = delete;

  void call(T value) {
    // The handle cancels the timer when this object goes away, so capturing this is safe.
    debounceTimer_ = scheduler_->after(interval_, [this, value = std::move(value)] {
      // A copy, so that the function may destroy this object while it runs.
      const std::function<void(const T&)> function = debouncedFunction_;
      function(value);
    });
  }
  void cancel() { debounceTimer_.cancel(); }
  bool isPending() const { return debounceTimer_.isPending(); }

 private:
  std::function<void(const T&)> debouncedFunction_;
  Scheduler::Millis interval_;
  ScheduledTask debounceTimer_;
  Scheduler* scheduler_;
};

}  // namespace pelmora
