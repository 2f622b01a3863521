#pragma once

#include "platform/ReachabilityMonitor.h"

#include <QObject>

namespace pelmora {

// ReachabilityMonitor on QNetworkInformation, with whichever backend offers reachability.
class SystemReachabilityMonitor final : public ReachabilityMonitor {
 public:
  SystemReachabilityMonitor() = default;
  bool start() override;
  State state() const override;

 private:
  QObject context_;
  bool started_ = false;
};

}  // namespace pelmora
