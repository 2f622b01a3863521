#include "drive/DriveUploadElement.h"

#include "drive/DriveService.h"
#include "elements/IconKeys.h"
#include "elements/TransferDelegate.h"
#include "platform/FileNames.h"
#include "platform/MainThread.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace pelmora {

namespace {

// The running request of an upload row, as its status keeps it.
class RunningUpload final : public TransferRequest {
 public:
  explicit RunningUpload(CloudRequest request) : request_(std::move(request)) {}
  void cancel() override { request_.cancel(); }

 private:
  CloudRequest request_;
};

QString lastComponent(const QUrl& url) {
  const QString whole = url.toString(QUrl::FullyEncoded);
  const QString encoded = whole.mid(whole.lastIndexOf(u'/') + 1);
  const QString decoded = QUrl::fromPercentEncoding(encoded.toUtf8());
  return decoded.isEmpty() ? encoded : decoded;
}

}  // namespace

std::shared_ptr<DriveUploadElement> DriveUploadElement::make(const std::filesystem::path& local, bool isFolder,
                                                             const DrivePtr& parent) {
  const QUrl url = FileNames::fileUrl(local);
  auto row = std::make_shared<DriveUploadElement>(MakeKey{}, local, url, lastComponent(url), isFolder, parent);
  row->parent = parent;
  row->account = parent->account;
  return row;
}

DriveUploadElement::DriveUploadElement(MakeKey key, std::filesystem::path local, const QUrl& fileUrl,
                                       const QString& name, bool isFolder, const DrivePtr& parent)
    : DriveFileElement(key, parent->accountId, parent->driveService.lock(), fileUrl.toString(QUrl::FullyEncoded), name,
                       iconKey(isFolder ? GeneralIcon::uploadFolder : GeneralIcon::uploadFile), isFolder,
                       isFolder ? QString(folderMimeType) : FileNames::mimeType(name)),
      fileUrl(fileUrl),
      local(std::move(local)) {
  // Nothing to fetch: the item exists only on this disk so far.
  readilyDownloadable = false;
  isDownloadable = false;
}

void DriveUploadElement::keepRequest(CloudRequest request) {
  request_ = std::move(request);
  transferStatus->uploadTicket = std::make_shared<RunningUpload>(request_);
  transferStatus->uploadRequest = transferStatus->uploadTicket;
}

void DriveUploadElement::forgetRequest() {
  request_ = CloudRequest();
  transferStatus->uploadTicket.reset();
}

bool DriveUploadElement::bodySent() const {
  const TransferStatus& status = *transferStatus;
  // An empty file has no body: its request may create it as soon as it is sent.
  if (std::error_code ec; std::filesystem::file_size(local, ec) == 0 && !ec) return true;
  return status.fractionCompleted.value_or(0.0) >= 1.0;
}

void DriveUploadElement::loadChildren(bool) { children.clear(); }

void DriveUploadElement::removeFromUploadQueue() {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service) return;
  const DriveUploadElement* self = this;
  if (service->uploadQueue.removeFirst([self](const auto& waiting) { return waiting.get() == self; })) return;
  service->uploadQueue.removeFirst([self](const auto& waiting) { return waiting->id() == self->id(); });
}

void DriveUploadElement::stopUpload() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = shared_from_this();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (request_.isValid() && !isFolder && bodySent()) {
    // The service may take the file at any moment now, and a stopped request would never say so: the
    // answer is awaited with the request's place, and what it made is deleted then.
  } else if (request_.isValid()) {
    // A cancelled request never answers: its place goes to the next upload here.
    request_.cancel();
    forgetRequest();
    if (service && !isFolder) service->uploadFinished(id());
  } else if (!isFolder) {
    removeFromUploadQueue();
  }
  if (const auto folder = parent.lock()) folder->removeChild(*this);
  if (service && service->transferDelegate) service->transferDelegate->transferChanged();
}

}  // namespace pelmora
