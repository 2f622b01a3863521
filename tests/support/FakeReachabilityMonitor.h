#pragma once

#include "platform/ReachabilityMonitor.h"

namespace pelmora::test {

// A network whose state the test sets; change() reports it as the system would.
class FakeReachabilityMonitor final : public ReachabilityMonitor {
 public:
  explicit FakeReachabilityMonitor(State state = State::online, bool starts = true) : state_(state), starts_(starts) {}

  bool start() override { return starts_; }
  State state() const override { return state_; }

  void change(State state) {
    state_ = state;
    notifyChanged();
  }

 private:
  State state_;
  bool starts_;
};

}  // namespace pelmora::test
