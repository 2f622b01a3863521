#include "TransferStatus.h"

#include "elements/CoreContext.h"
#include "elements/TransferTracking.h"
#include "platform/MainThread.h"

namespace pelmora {

std::shared_ptr<TransferStatus> TransferStatus::make() { return std::shared_ptr<TransferStatus>(new TransferStatus()); }

TransferStatus::TransferStatus() : id_(CoreContext::current().nextTransferId()) {}

TransferStatus::~TransferStatus() {
  // A status that dies while active can never finish: without this the status icon would show a
  // transfer for ever.
  if (isActive(transferState) && CoreContext::exists())
    CoreContext::current().transferTracking().update(id_, TransferState::none);
}

void TransferStatus::begin(std::optional<std::filesystem::path> destUrl, int flags,
                           const std::shared_ptr<FileElement>& element, Completion newCompletion) {
  PELMORA_ASSERT_MAIN_THREAD();
  destURL = std::move(destUrl);
  isPartOfDirTransfer = (flags & partOfDirTransfer) != 0;
  isRootOfTransfer = (flags & rootOfTransfer) != 0;
  cloudFileElement = element;
  completion = std::move(newCompletion);
  transferState = TransferState::queued;
  TransferTracking::shared().update(*this);
}

void TransferStatus::finish(std::optional<TransferError> finishError) {
  PELMORA_ASSERT_MAIN_THREAD();
  // The completion may drop the last owner of this status.
  const auto keep = shared_from_this();
  const bool failed = finishError.has_value();
  error = finishError;
  transferState = failed ? TransferState::error : TransferState::complete;
  TransferTracking::shared().update(*this);
  completionDate = Timestamp::now();
  callCompletion(
      TransferInfo{transferState, destURL, std::move(finishError), startDate, completionDate, cloudFileElement.lock()});
  exportType.reset();
  if (failed) ++failCount;
}

void TransferStatus::cancel() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = shared_from_this();
  transferState = TransferState::cancelled;
  TransferTracking::shared().update(*this);
  callCompletion(TransferInfo{TransferState::cancelled, destURL, std::nullopt, startDate, Timestamp::now(),
                              cloudFileElement.lock()});
}

void TransferStatus::reset() {
  PELMORA_ASSERT_MAIN_THREAD();
  transferState = TransferState::none;
  size = 0;
  totalBytesTransferred.reset();
  startDate.reset();
  completionDate.reset();
  error.reset();
  destURL.reset();
  fractionCompleted.reset();
  completion = nullptr;
  isPartOfDirTransfer = false;
  isRootOfTransfer = false;
  cloudFileElement.reset();
  failCount = 0;
  // Untracked by the old id, so the next transfer can never be mistaken for this one.
  TransferTracking::shared().update(*this);
  id_ = CoreContext::current().nextTransferId();
  transferType = TransferType::download;
}

void TransferStatus::callCompletion(const TransferInfo& info) {
  if (!completion) return;
  // A copy: the completion may begin a new transfer, which replaces the stored closure while it runs.
  const Completion call = completion;
  call(info);
}

}  // namespace pelmora
