#pragma once

#include "platform/Scheduler.h"

#include <memory>

namespace pelmora {

class PlatformContext;
class ReachabilityMonitor;

// Follows whether the Internet can be reached, keeps PlatformContext::isReachable and posts "reachability"
// after every change the monitor reports, also when the answer stays the same: the observers compare
// with their own state. Made and held by the application delegate; main thread only.
class Network final {
 public:
  // Reads the first state at once; "reachability" for it follows on the main queue. When the monitor
  // cannot start, logs "Unable to start reachability notifier" and keeps the first answer.
  Network(PlatformContext& context, std::unique_ptr<ReachabilityMonitor> monitor);
  // With the system's monitor.
  explicit Network(PlatformContext& context);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  bool isMonitoring() const { return monitoring_; }

 private:
  void reachabilityChanged();

  PlatformContext& context_;
  std::unique_ptr<ReachabilityMonitor> monitor_;
  ScheduledTask firstReading_;
  bool monitoring_ = false;
};

}  // namespace pelmora
