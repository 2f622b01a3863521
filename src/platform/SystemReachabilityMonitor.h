#pragma once

#include "platform/ReachabilityMonitor.h"

#include <memory>

namespace pelmora {

class NetworkModuleLibrary;
class ReachabilitySource;

// ReachabilityMonitor on QNetworkInformation, with whichever backend offers reachability; it lives in the
// network module, loaded by start(). Without the module it cannot start, and the state stays unknown.
class SystemReachabilityMonitor final : public ReachabilityMonitor {
 public:
  explicit SystemReachabilityMonitor(NetworkModuleLibrary& library);
  ~SystemReachabilityMonitor() override;
  bool start() override;
  State state() const override;

 private:
  NetworkModuleLibrary& library_;
  std::unique_ptr<ReachabilitySource> source_;
  bool started_ = false;
};

}  // namespace pelmora
