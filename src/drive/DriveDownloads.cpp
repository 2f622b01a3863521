// The download side of Drive rows: the media and export requests, the account's download queue, folder
// downloads and cancels.

#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "drive/ExportFormats.h"
#include "elements/CoreContext.h"
#include "elements/FileServiceDelegate.h"
#include "elements/IndexedArray.h"
#include "elements/UploadElement.h"
#include "platform/DriveClient.h"
#include "platform/FileOps.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"

#include <filesystem>
#include <system_error>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The running request of a download, as its status keeps it.
class DriveTransferRequest final : public TransferRequest {
 public:
  explicit DriveTransferRequest(CloudRequest request) : request_(std::move(request)) {}
  void cancel() override { request_.cancel(); }

 private:
  CloudRequest request_;
};

}  // namespace

QString DriveFileElement::noDownloadFormatText() { return u"No download format is available for this file"_s; }

// Picks between the two ways to fetch a row: the file's own bytes when it is readily downloadable,
// an export otherwise. The export type set on the transfer wins over the default for the MIME
// type; with neither there is no query, and startDownload ends the transfer with an error.
std::optional<DriveFileElement::DownloadQuery> DriveFileElement::makeDownloadQuery() const {
  if (readilyDownloadable) {
    // Items of shared drives are found only with supportsAllDrives.
    return DownloadQuery{id(), std::nullopt, {{u"supportsAllDrives"_s, u"true"_s}}};
  }
  const std::optional<ExportType> type =
      transferStatus->exportType ? transferStatus->exportType : defaultExportType(mimeType);
  if (!type) return std::nullopt;
  return DownloadQuery{id(), exportMimeType(*type), {}};
}

QString DriveFileElement::downloadFileName() const {
  QString local = name();
  // A slash cannot stand in a local file name, so a folder "a/b" is saved as "a:b".
  local.replace(u'/', u':');
  if (isFolder) return local;
  if (readilyDownloadable) return fileNameWithExtension(name(), mimeType);
  const std::optional<ExportType> type =
      transferStatus->exportType ? transferStatus->exportType : defaultExportType(mimeType);
  if (!type) return name();
  const QString extension = fileExtension(*type);
  const qsizetype dot = local.lastIndexOf(u'.');
  // Only an exact match counts as already having the extension: with "pdf", "Plan.pdf" stays,
  // while "Plan.v2" becomes "Plan.v2.pdf" and "Plan.PDF" becomes "Plan.PDF.pdf".
  if (dot >= 0 && QStringView(local).mid(dot + 1) == extension) return local;
  return local + u'.' + extension;
}

// Starts the row while fewer than numConcurrentTransfers downloads run. Otherwise the queue holds
// a strong reference to it until startWaitingDownloads or cancelQueuedDownload takes it out.
void DriveFileElement::enqueueDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service) return;
  if (service->inProgressDownloads.size() < service->numConcurrentTransfers) {
    startDownload();
    return;
  }
  service->downloadQueue.enqueue(driveSelf());
}

// Ends a transfer that has no request running, so nothing is taken out of inProgressDownloads. No
// error means success, as for an empty folder.
void DriveFileElement::endDownloadAtOnce(std::optional<TransferError> error) {
  const auto keep = driveSelf();
  transferStatus->finish(std::move(error));
  updateParentTransfer(false);
  refreshRowView();
}

void DriveFileElement::startDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = driveSelf();
  const std::shared_ptr<DriveService> service = driveService.lock();
  const std::shared_ptr<DriveClient> client = googleDriveService.lock();
  TransferStatus& status = *transferStatus;
  if (!service || !client || !isActive(status.transferState)) return;
  const std::optional<DownloadQuery> query = makeDownloadQuery();
  if (!query || !status.destURL) {
    // Left queued it would never end, and hold up the folder it belongs to.
    endDownloadAtOnce(SimpleError{noDownloadFormatText()});
    return;
  }
  // From here the row no longer counts as queued, so startWaitingDownloads and downloadChildren
  // pass it over.
  status.transferState = TransferState::began;
  status.startDate = Timestamp::now();
  status.fractionCompleted = 0.0;
  markParentStarted();

  // The handlers hold weak references, so they keep neither the row nor the service alive. The id
  // is copied because the place must be freed even when the row is gone.
  const std::weak_ptr<DriveFileElement> weakSelf = keep;
  const std::weak_ptr<DriveService> weakService = service;
  const QString downloadId = id();
  ProgressFn progress = [weakSelf](const TransferProgress& moved) {
    const auto self = weakSelf.lock();
    // Progress that arrives after the transfer has ended must not bring the row back to
    // inProgress.
    if (!self || !isActive(self->transferStatus->transferState)) return;
    self->markParentStarted();
    self->transferStatus->transferState = TransferState::inProgress;
    self->transferStatus->fractionCompleted = moved.fraction();
    self->refreshRowView();
  };
  auto answered = [weakSelf, weakService, downloadId](CloudResult<Done> result) {
    // The place is freed first, whether the download succeeded, failed or lost its row; this can
    // start the next waiting row before this one is marked as ended.
    if (const auto owner = weakService.lock()) owner->downloadFinished(downloadId);
    const auto self = weakSelf.lock();
    if (!self) return;
    self->transferStatus->fetcher.reset();
    self->downloadEnded(
        result ? std::nullopt
               : std::optional<TransferError>(self->transferFailure(result.error(), TransferType::download)));
  };
  // A plain download also passes the expected size and checksum: an unknown size goes as -1, and a
  // row without a record gives an empty checksum.
  CloudRequest request =
      query->exportMimeType
          ? client->exportFile(query->fileId, *query->exportMimeType, *status.destURL, std::move(progress),
                               std::move(answered))
          : client->download(query->fileId, query->params, *status.destURL, size.value_or(-1),
                             file ? file->md5Checksum.value : QString(), std::move(progress), std::move(answered));
  service->track(request);
  status.fetcher = std::make_shared<DriveTransferRequest>(std::move(request));
  service->inProgressDownloads.insert(id());
}

void DriveFileElement::cancelQueuedDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service) return;
  // This row's own entry: another row of the same item (the same file under Starred) may be waiting too.
  const DriveFileElement* self = this;
  service->downloadQueue.removeFirst([self](const DrivePtr& waiting) { return waiting.get() == self; });
}

void DriveFileElement::cancelRunningDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = driveSelf();
  // A cancelled request never answers: its answer's work is done here.
  if (const std::shared_ptr<TransferRequest> running = std::exchange(transferStatus->fetcher, nullptr))
    running->cancel();
  if (const std::shared_ptr<DriveService> service = driveService.lock()) service->downloadFinished(id());
}

void DriveFileElement::cancelFolderListing() {
  PELMORA_ASSERT_MAIN_THREAD();
  downloadListing_.cancel();
  downloadListing_ = CloudRequest();
}

// Climbs through the parents as long as they are part of an active transfer, looking for this
// row's id. A shortcut row carries its target's id: in a download of folder A, a shortcut to A has
// the id A too, meets the row A on the way up and is refused. Without this check such a folder
// would be entered again and again. The first parent that is not being transferred ends the climb,
// since folders above it do not belong to this download.
bool DriveFileElement::leadsBackIntoItsDownload() const {
  for (FileElement::Ptr above = parent.lock(); above; above = above->parent.lock()) {
    const auto* cloud = dynamic_cast<const CloudFileElement*>(above.get());
    if (!cloud || !isActive(cloud->transferStatus->transferState)) return false;
    if (above->id() == id()) return true;
  }
  return false;
}

// Works in three steps, each needed by the next: the local folder is made, the Drive folder is
// listed, and downloadChildren begins the rows that the listing gave.
void DriveFileElement::downloadFolder(Completion childCompletion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = driveSelf();
  TransferStatus& status = *transferStatus;
  if (!status.destURL) return;
  const std::filesystem::path destination = *status.destURL;
  if (leadsBackIntoItsDownload()) {
    CoreContext::current().log(u"Google download error:\n"_s + u"\""_s + name() +
                               u"\" leads back to a folder that is being downloaded; it was not entered again"_s);
    endDownloadAtOnce(SimpleError{u"This folder leads back to a folder that is being downloaded"_s});
    return;
  }
  std::error_code ec;
  // An existing folder is no error, so a download can go into a folder that is already there; a
  // path taken by a file is caught by one of the two tests below.
  std::filesystem::create_directories(destination, ec);
  if (ec || !std::filesystem::is_directory(destination)) {
    const QString reason = ec ? QString::fromStdString(ec.message()) : u"it is not a folder"_s;
    endDownloadAtOnce(
        Error{Error::Kind::Io, ec.value(),
              u"Unable to create the folder \""_s + pelmora::displayPath(destination) + u"\": "_s + reason});
    return;
  }
  const std::shared_ptr<DriveService> service = driveService.lock();
  const std::shared_ptr<DriveClient> client = googleDriveService.lock();
  if (!service || !client) return;

  // Only the transfer that asked may begin the children: a cancel or a new transfer gives a new status id.
  const qint64 asking = status.id();
  const std::weak_ptr<DriveFileElement> weakSelf = keep;
  const std::weak_ptr<DriveService> weakService = service;
  downloadListing_.cancel();
  downloadListing_ = client->listFiles(
      service->listQuery(*this, std::nullopt, false), true,
      [weakSelf, weakService, asking, childCompletion](CloudResult<DriveFileList> result) mutable {
        const auto self = weakSelf.lock();
        const auto owner = weakService.lock();
        if (!self || !owner) return;
        self->downloadListing_ = CloudRequest();
        // Taken before listCompleted runs, so that the failure and the success path both judge by
        // the state the answer found.
        const bool stillAsking = self->transferStatus->id() == asking && isActive(self->transferStatus->transferState);
        if (!result || !result->filesPresent) {
          // The log line and the folder's rows as after any failed listing; then the folder ends with it.
          if (!result) owner->listCompleted(result, self, true, std::nullopt, std::nullopt, nullptr, nullptr);
          if (stillAsking)
            self->endDownloadAtOnce(result ? TransferError(Error::decode(u"The folder's listing could not be read"_s))
                                           : self->transferFailure(result.error(), TransferType::download));
          return;
        }
        // The children are begun from the callback, once listCompleted has dealt with the listing,
        // because downloadChildren reads the row's own children.
        owner->listCompleted(result, self, true, std::nullopt, std::nullopt, nullptr,
                             [weakSelf, stillAsking, childCompletion](const IndexedArray&) mutable {
                               const auto folder = weakSelf.lock();
                               if (folder && stillAsking) folder->downloadChildren(std::move(childCompletion));
                             });
      });
  service->track(downloadListing_);
}

// Needs destURL to be set, which downloadFolder has checked. The loops run over a copy of the
// children, so changes to the list during the calls do not upset them.
void DriveFileElement::downloadChildren(Completion childCompletion) {
  const auto keep = driveSelf();
  if (FileServiceDelegate* delegate = fileServiceDelegate()) delegate->refreshFiles();
  const std::filesystem::path destination = *transferStatus->destURL;
  // Every child is begun before any starts, so that one ending at once does not end the folder early.
  std::vector<DrivePtr> begun;
  bool anyChild = false;
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& row : current) {
    auto child = std::dynamic_pointer_cast<DriveFileElement>(row);
    if (!child || dynamic_cast<const UploadElement*>(child.get())) continue;
    // Set even if the child then fails to begin. This tells a folder whose children all failed
    // from one with nothing to download, which ends with success.
    anyChild = true;
    if (child->beginDownload(TransferStatus::partOfDirTransfer, destination, std::nullopt, childCompletion))
      begun.push_back(std::move(child));
  }
  if (!anyChild) {
    endDownloadAtOnce(std::nullopt);
    return;
  }
  if (begun.empty()) {
    // Every child failed before it began: the folder ends from their states.
    for (const Ptr& row : current)
      if (auto* child = dynamic_cast<CloudFileElement*>(row.get())) {
        // One child is enough, since they share the parent that is updated.
        child->updateParentTransfer(false);
        break;
      }
    return;
  }
  for (const DrivePtr& child : begun) {
    // A child's ending may have ended or cancelled the folder meanwhile.
    if (!isActive(transferStatus->transferState)) break;
    // A child that was cancelled or ended since it was begun is no longer queued and is left
    // alone.
    if (child->transferStatus->transferState != TransferState::queued) continue;
    if (child->isFolder)
      child->downloadFolder(childCompletion);
    else
      child->enqueueDownload();
  }
}

void DriveFileElement::exportAs(ExportType type) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = driveSelf();
  // makeDownloadQuery and downloadFileName look here before they fall back to the default for the
  // MIME type.
  transferStatus->exportType = type;
  if (!beginDownload(isFolder ? TransferStatus::rootOfTransfer : 0, std::nullopt, std::nullopt, nullptr)) return;
  if (isFolder)
    downloadFolder(nullptr);
  else
    enqueueDownload();
}

// Reached from a request's answer and from a cancel, so that both ways out of a running download
// let the next one in.
void DriveService::downloadFinished(const QString& id) {
  PELMORA_ASSERT_MAIN_THREAD();
  inProgressDownloads.remove(id);
  startWaitingDownloads();
}

void DriveService::startWaitingDownloads() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = shared_from_this();
  // A loop, not a chain of calls: a waiting row with nothing to fetch ends at once and frees no place.
  while (inProgressDownloads.size() < numConcurrentTransfers && !downloadQueue.isEmpty()) {
    const std::optional<std::shared_ptr<DriveFileElement>> next = downloadQueue.dequeue();
    // A row that is no longer queued is dropped and the loop goes on. With a limit of 3, two
    // running and a cancelled row ahead of a good one, the cancelled row is taken out and the good
    // one becomes the third.
    if (*next && (*next)->transferStatus->transferState == TransferState::queued) (*next)->startDownload();
  }
}

}  // namespace pelmora
