#pragma once

#include <functional>

namespace pelmora {

// Watches whether the Internet can be reached. The system's network information stands behind it;
// tests use a double.
class ReachabilityMonitor {
 public:
  enum class State { unknown, disconnected, local, site, online };

  virtual ~ReachabilityMonitor() = default;

  // Starts watching; false when the system offers no way to. Before start() the state is unknown.
  virtual bool start() = 0;
  virtual State state() const = 0;
  // Called on the main thread after every change the system reports.
  void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

  // Only `online` and `unknown` count: an unknown state must not take cloud accounts offline.
  static bool isReachable(State state) { return state == State::online || state == State::unknown; }

 protected:
  void notifyChanged() {
    if (changed_) changed_();
  }

 private:
  std::function<void()> changed_;
};

}  // namespace pelmora
