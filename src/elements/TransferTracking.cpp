/*
 * Turns state changes of transfers into a set of active ids, a count of transfers per destination
 * path, and the value shown by the status icon. An update that carries a status records its
 * destination first, then passes through the id-only update, which adds or removes the id and
 * works out the icon. Leaving the active states gives up the id and its destination together.
 */
#include "TransferTracking.h"

#include "elements/CoreContext.h"
#include "elements/StatusIconSink.h"
#include "elements/TransferStatus.h"
#include "platform/MainThread.h"

namespace pelmora {

TransferTracking& TransferTracking::shared() { return CoreContext::current().transferTracking(); }

void TransferTracking::update(const TransferStatus& status) {
  if (pelmora::isActive(status.transferState)) hold(status.id(), status.destURL);
  update(status.id(), status.transferState);
}

void TransferTracking::update(qint64 statusId, TransferState state) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (pelmora::isActive(state))
    activeTransfers_.insert(statusId);
  else {
    activeTransfers_.remove(statusId);
    release(statusId);
  }
  const quint8 icon = activeTransfers_.isEmpty() ? iconIdle : iconTransferring;
  // The remembered state starts at 0, which is neither icon value, so until an icon has been sent
  // this test passes even with nothing active.
  if (icon != lastIconState_) updateStatusIcon(icon);
}

void TransferTracking::hold(qint64 statusId, const std::optional<std::filesystem::path>& destination) {
  const auto held = destinations_.find(statusId);
  if (held != destinations_.end() && destination && held->second == *destination) return;
  // The old path is given up before a new one is counted, so an id holds at most one path.
  release(statusId);
  if (!destination) return;
  destinations_.emplace(statusId, *destination);
  ++heldDestinations_[*destination];
}

void TransferTracking::release(qint64 statusId) {
  const auto held = destinations_.find(statusId);
  if (held == destinations_.end()) return;
  const auto count = heldDestinations_.find(held->second);
  // With two transfers on one path the count is 2: the first release leaves 1 and the path stays
  // held, the second erases it.
  if (count != heldDestinations_.end() && --count->second == 0) heldDestinations_.erase(count);
  destinations_.erase(held);
}

void TransferTracking::updateStatusIcon(quint8 state) {
  lastIconState_ = state;
  if (sink_) sink_->setStatusIcon(state);
}

}  // namespace pelmora
