#pragma once

#include "platform/NetworkModule.h"

#include <QObject>

namespace pelmora {

// ReachabilitySource on QNetworkInformation, with whichever backend offers reachability.
class QtReachabilitySource final : public ReachabilitySource {
 public:
  bool start(std::function<void()> changed) override;
  ReachabilityMonitor::State state() const override;

 private:
  QObject context_;
  bool started_ = false;
};

}  // namespace pelmora
