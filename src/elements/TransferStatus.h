#pragma once

#include "elements/ExportType.h"
#include "elements/TransferError.h"
#include "elements/TransferState.h"
#include "platform/Timestamp.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace pelmora {

class FileElement;

// What a transfer's completion receives.
struct TransferInfo {
  TransferState state = TransferState::none;  // the state just entered: complete, error or cancelled
  std::optional<std::filesystem::path> destUrl;
  std::optional<TransferError> error;  // none for a cancel
  std::optional<Timestamp> startDate;
  std::optional<Timestamp> completionDate;
  std::shared_ptr<FileElement> cloudFileElement;  // held for the time of the call; null when it is gone
};

// A running request of a cloud client that a status keeps so that it can be stopped.
class TransferRequest {
 public:
  virtual ~TransferRequest() = default;
  virtual void cancel() = 0;
};

// The state of one cloud row's current or last upload or download. A row keeps the same status for its
// whole life; a finished transfer is cleared by reset(), which gives the status a new id. Main thread only.
class TransferStatus final : public std::enable_shared_from_this<TransferStatus> {
 public:
  using Completion = std::function<void(const TransferInfo&)>;

  // Flags of begin().
  static constexpr int partOfDirTransfer = 0x1;
  static constexpr int rootOfTransfer = 0x100;

  static std::shared_ptr<TransferStatus> make();
  ~TransferStatus();
  TransferStatus(const TransferStatus&) = delete;
  TransferStatus& operator=(const TransferStatus&) = delete;

  // Identity of the status; statuses are equal exactly when their ids are.
  qint64 id() const { return id_; }

  // A download has been asked for: the status is queued and tracked.
  void begin(std::optional<std::filesystem::path> destUrl, int flags, const std::shared_ptr<FileElement>& element,
             Completion completion);
  // The transfer ended, with an error or without. The completion sees the old failCount and exportType.
  void finish(std::optional<TransferError> error);
  // The user cancelled the transfer; completionDate stays as it was.
  void cancel();
  // Clears the status for a new transfer and gives it a new id. Keeps exportType and the request handles.
  void reset();

  quint64 size = 0;
  TransferState transferState = TransferState::none;
  TransferType transferType = TransferType::download;
  std::optional<qint64> totalBytesTransferred;
  std::optional<Timestamp> startDate;
  std::optional<Timestamp> completionDate;
  std::optional<TransferError> error;
  std::optional<std::filesystem::path> destURL;
  std::optional<double> fractionCompleted;
  Completion completion;
  bool isPartOfDirTransfer = false;
  bool isRootOfTransfer = false;
  int failCount = 0;
  std::weak_ptr<FileElement> cloudFileElement;
  std::optional<ExportType> exportType;
  std::shared_ptr<TransferRequest> fetcher;
  std::shared_ptr<TransferRequest> uploadTicket;
  std::weak_ptr<TransferRequest> downloadRequest;
  std::weak_ptr<TransferRequest> uploadRequest;
  std::weak_ptr<TransferRequest> chunkedUploadRequest;

 private:
  TransferStatus();
  void callCompletion(const TransferInfo& info);

  qint64 id_;
};

}  // namespace pelmora
