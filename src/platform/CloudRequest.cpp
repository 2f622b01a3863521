/*
 * Copies of a handle share one CallState, whose active flag lets cancel() or finish() end the
 * call, whichever comes first.
 */
#include "CloudRequest.h"

namespace pelmora {

CloudRequest CloudRequest::make() { return CloudRequest(std::make_shared<detail::CallState>()); }

void CloudRequest::cancel() {
  if (!state_ || !state_->active) return;
  // Cleared before anything runs, so a cancel() or finish() reached again from the step or
  // onCancel does nothing.
  state_->active = false;
  CloudRequest step = std::move(state_->step);
  auto onCancel = std::move(state_->onCancel);
  state_->step = {};
  state_->onCancel = nullptr;
  step.cancel();
  if (onCancel) onCancel();
}

void CloudRequest::setCancelAction(std::function<void()> action) const {
  if (state_) state_->onCancel = std::move(action);
}

bool CloudRequest::isActive() const { return state_ && state_->active; }

void CloudRequest::setCurrentStep(CloudRequest step) const {
  if (state_) state_->step = std::move(step);
}

bool CloudRequest::finish() const {
  if (!state_ || !state_->active) return false;
  state_->active = false;
  // The step and the action are dropped here, neither cancelled nor run.
  state_->step = {};
  state_->onCancel = nullptr;
  return true;
}

}  // namespace pelmora
