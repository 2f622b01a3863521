#pragma once

#include <functional>
#include <memory>

namespace pelmora {

namespace detail {
struct CallState;
}  // namespace detail

// The handle of a call in flight. cancel() returns at once: the call's completion never runs, and what
// the call holds (connection, files, timers) is freed. The caller does its own clean-up after cancel().
class CloudRequest {
 public:
  CloudRequest() = default;
  explicit CloudRequest(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

  void cancel();
  // True until the completion ran or the call was cancelled.
  bool isActive() const;
  bool isValid() const { return state_ != nullptr; }

  // For calls made of several requests in a row: the step now in flight, cancelled with the whole.
  void setCurrentStep(CloudRequest step) const;
  // What cancel() does besides cancelling the current step.
  void setCancelAction(std::function<void()> action) const;
  // Marks the whole call as done; returns false when it was cancelled (the completion must not run).
  bool finish() const;

  static CloudRequest make();

 private:
  std::shared_ptr<detail::CallState> state_;
};

namespace detail {
struct CallState {
  bool active = true;
  CloudRequest step;
  std::function<void()> onCancel;
};
}  // namespace detail

}  // namespace pelmora
