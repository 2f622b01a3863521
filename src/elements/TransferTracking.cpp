#include "TransferTracking.h"

#include "elements/CoreContext.h"
#include "elements/StatusIconSink.h"
#include "elements/TransferStatus.h"
#include "platform/MainThread.h"

namespace pelmora {

TransferTracking& TransferTracking::shared() { return CoreContext::current().transferTracking(); }

void TransferTracking::update(const TransferStatus& status) { update(status.id(), status.transferState); }

void TransferTracking::update(qint64 statusId, TransferState state) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (pelmora::isActive(state))
    activeTransfers_.insert(statusId);
  else
    activeTransfers_.remove(statusId);
  const quint8 icon = activeTransfers_.isEmpty() ? iconIdle : iconTransferring;
  if (icon != lastIconState_) updateStatusIcon(icon);
}

void TransferTracking::updateStatusIcon(quint8 state) {
  lastIconState_ = state;
  if (sink_) sink_->setStatusIcon(state);
}

}  // namespace pelmora
