// The transfers of Dropbox rows: downloads of files and folders into local folders, uploads of local
// files, and the account's two queues that bound how many of each run at once.

#include "DropboxChunkedUploadRequest.h"
#include "DropboxFileElement.h"
#include "DropboxService.h"
#include "DropboxUploadElement.h"
#include "elements/CoreContext.h"
#include "elements/TransferDelegate.h"
#include "elements/TransferTracking.h"
#include "platform/DropboxClient.h"
#include "platform/FileNames.h"
#include "platform/MainThread.h"
#include "platform/Timestamp.h"

#include <QFile>

#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// A running client call as the status keeps it, so that a cancel can stop it.
class RunningCall final : public TransferRequest {
 public:
  explicit RunningCall(CloudRequest request) : request_(std::move(request)) {}
  void cancel() override { request_.cancel(); }

 private:
  CloudRequest request_;
};

std::filesystem::path localPath(const QUrl& url) { return FileNames::localPath(url).value_or(std::filesystem::path()); }

// Takes `row` out of `queue`: its own entry, or else the first waiting row with its id.
void leaveQueue(Queue<std::shared_ptr<DropboxFileElement>>& queue, const DropboxFileElement& row) {
  if (queue.removeFirst([&row](const auto& waiting) { return waiting.get() == &row; })) return;
  queue.removeFirst([&row](const auto& waiting) { return waiting->id() == row.id(); });
}

// Starts the oldest waiting download that still has something to fetch; a place was just freed.
void startNextDownload(DropboxService& service) {
  while (std::optional<std::shared_ptr<DropboxFileElement>> next = service.downloadQueue.dequeue())
    if ((*next)->startDownload()) return;
}

void startNextUpload(DropboxService& service) {
  while (std::optional<std::shared_ptr<DropboxFileElement>> next = service.uploadQueue.dequeue()) {
    auto row = std::dynamic_pointer_cast<DropboxUploadElement>(*next);
    if (row && isActive(row->transferStatus->transferState)) {
      row->startUpload();
      return;
    }
  }
}

// A progress report of a running transfer: the parent shows that its transfer began, the row its fraction.
void showProgress(CloudFileElement& row, const TransferProgress& progress) {
  TransferStatus& status = *row.transferStatus;
  if (!isActive(status.transferState)) return;
  row.markParentStarted();
  status.transferState = TransferState::inProgress;
  status.fractionCompleted = progress.fraction();
  status.totalBytesTransferred = progress.done;
  row.refreshRowView();
}

void markStarted(CloudFileElement& row) {
  TransferStatus& status = *row.transferStatus;
  status.transferState = TransferState::began;
  status.startDate = Timestamp::now();
  status.fractionCompleted = 0.0;
  row.markParentStarted();
  row.refreshRowView();
}

void transferChanged(DropboxService& service) {
  if (TransferDelegate* delegate = service.transferDelegate()) delegate->transferChanged();
}

// Deletes the file that an upload cancelled after its last byte made; a failure goes to the log. The id
// names exactly that file, also when its name was taken meanwhile.
void deleteCancelledUpload(DropboxFileElement& row, const DropboxMetadata& made) {
  const QString shown = made.pathDisplay.present() ? made.pathDisplay.value : row.path;
  const QString target = made.id.present()          ? made.id.value
                         : made.pathLower.present() ? made.pathLower.value
                                                    : QString();
  if (target.isEmpty()) {
    CoreContext::current().log(u"Dropbox delete error:\n\""_s + shown +
                               u"\" arrived after its upload was cancelled and stays: the answer did not name it"_s);
    return;
  }
  row.dropboxService->track(row.dropboxClient().deletePath(target, [shown](CloudResult<DropboxMetadata> deleted) {
    if (!deleted)
      CoreContext::current().log(u"Dropbox delete error:\n\""_s + shown +
                                 u"\" arrived after its upload was cancelled and stays: "_s +
                                 deleted.error().description);
  }));
}

}  // namespace

// ---- Downloads ---------------------------------------------------------------------------------------

void DropboxFileElement::enqueueDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  DropboxService& service = *dropboxService;
  if (service.inProgressDownloads.size() < service.numConcurrentTransfers)
    startDownload();
  else
    service.downloadQueue.enqueue(dropboxSelf());
}

bool DropboxFileElement::startDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  TransferStatus& status = *transferStatus;
  if (!status.destURL || !isActive(status.transferState)) return false;
  markStarted(*this);
  const std::weak_ptr<DropboxFileElement> weak = dropboxSelf();
  CloudRequest request = dropboxClient().download(
      path, *status.destURL, contentHash,
      [weak](const TransferProgress& progress) {
        if (const auto row = weak.lock()) showProgress(*row, progress);
      },
      [row = dropboxSelf()](CloudResult<DropboxMetadata> answer) {
        DropboxService& service = *row->dropboxService;
        service.inProgressDownloads.remove(row->id());
        row->transferStatus->fetcher.reset();
        startNextDownload(service);
        if (answer)
          row->downloadEnded(std::nullopt);
        else
          row->downloadEnded(row->transferFailure(answer.error(), TransferType::download));
      });
  dropboxService->inProgressDownloads.insert(id());
  status.fetcher = std::make_shared<RunningCall>(request);
  status.downloadRequest = status.fetcher;
  dropboxService->track(std::move(request));
  return true;
}

void DropboxFileElement::cancelQueuedDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  leaveQueue(dropboxService->downloadQueue, *this);
}

void DropboxFileElement::cancelRunningDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  // A cancelled call never answers, so its ending is done here: the place goes to the next download.
  TransferStatus& status = *transferStatus;
  if (const auto running = status.downloadRequest.lock()) running->cancel();
  status.fetcher.reset();
  DropboxService& service = *dropboxService;
  service.inProgressDownloads.remove(id());
  startNextDownload(service);
}

void DropboxFileElement::downloadFolder(Completion childCompletion) {
  PELMORA_ASSERT_MAIN_THREAD();
  TransferStatus& status = *transferStatus;
  if (!status.destURL) return;
  const std::filesystem::path folder = *status.destURL;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    const QString reason = ec ? QString::fromStdString(ec.message()) : u"it is not a folder"_s;
    status.finish(TransferError(
        Error{Error::Kind::Io, ec.value(),
              u"Unable to create the folder \""_s + QFile::decodeName(folder.c_str()) + u"\": "_s + reason}));
    updateParentTransfer(false);
    refreshRowView();
    return;
  }
  // The listing merges page after page; the children are begun once, when its last page has arrived. A
  // transfer cancelled or begun anew meanwhile is no longer this one.
  const qint64 transfer = status.id();
  dropboxService->listFolder(
      dropboxSelf(), dropboxService->refreshAfterListingCompletion(),
      [self = dropboxSelf(), transfer, childCompletion](const std::optional<CloudError>& error) {
        TransferStatus& current = *self->transferStatus;
        if (current.id() != transfer || !isActive(current.transferState) || !current.destURL) return;
        if (error) {
          current.finish(self->transferFailure(*error, TransferType::download));
          self->updateParentTransfer(false);
          self->refreshRowView();
          return;
        }
        std::vector<std::shared_ptr<DropboxFileElement>> rows;
        for (const IndexedArray::Element& child : self->children) {
          auto row = std::dynamic_pointer_cast<DropboxFileElement>(child);
          // Upload rows are on their way up: there is nothing of them to fetch yet.
          if (!row || dynamic_cast<UploadElement*>(row.get()) || dynamic_cast<DropboxFolderUploadElement*>(row.get()))
            continue;
          rows.push_back(std::move(row));
        }
        if (rows.empty()) {
          current.finish(std::nullopt);
          self->updateParentTransfer(false);
          self->refreshRowView();
          return;
        }
        // Every row is begun before any starts, so that one ending at once cannot end the folder early.
        const std::filesystem::path into = *current.destURL;
        std::vector<std::shared_ptr<DropboxFileElement>> begun;
        for (const auto& row : rows)
          if (row->beginDownload(TransferStatus::partOfDirTransfer, into, std::nullopt, childCompletion))
            begun.push_back(row);
        if (begun.empty()) {
          // Every child failed before it began: the folder ends from their states.
          rows.front()->updateParentTransfer(false);
          return;
        }
        for (const auto& row : begun) {
          // A child's ending may have ended or cancelled the folder meanwhile.
          if (!isActive(current.transferState)) break;
          if (row->transferStatus->transferState != TransferState::queued) continue;
          if (row->isFolder)
            row->downloadFolder(childCompletion);
          else
            row->enqueueDownload();
        }
      });
}

// ---- Uploads -----------------------------------------------------------------------------------------

void DropboxFileElement::uploadFile(const std::filesystem::path& url, Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto folder = dropboxSelf();
  auto row = DropboxUploadElement::make(FileNames::fileUrl(url), false, folder);
  insertChild(row, 0);
  // Inside a folder that is itself being uploaded, the file counts in that folder's transfer.
  const bool insideUpload =
      isActive(transferStatus->transferState) && transferStatus->transferType == TransferType::upload;
  row->beginUpload(insideUpload ? TransferStatus::partOfDirTransfer : 0, std::move(completion));
  transferChanged(*dropboxService);
  enqueueUpload(row);
}

void DropboxFileElement::enqueueUpload(const std::shared_ptr<DropboxUploadElement>& row) {
  PELMORA_ASSERT_MAIN_THREAD();
  DropboxService& service = *dropboxService;
  if (service.inProgressUploads.size() < service.numConcurrentTransfers)
    row->startUpload();
  else
    service.uploadQueue.enqueue(row);
}

void DropboxUploadElement::startUpload() {
  PELMORA_ASSERT_MAIN_THREAD();
  markStarted(*this);
  const std::filesystem::path file = localPath(fileUrl);
  const std::optional<qint64> bytes = fileSize(file);
  const DropboxClient::UploadOptions options{DropboxClient::WriteMode::Add, true, false, false};
  const auto self = std::static_pointer_cast<DropboxUploadElement>(shared_from_this());
  const std::weak_ptr<DropboxUploadElement> weak = self;
  ProgressFn progress = [weak](const TransferProgress& sent) {
    if (const auto row = weak.lock()) showProgress(*row, sent);
  };
  OnceCallback<void(CloudResult<DropboxMetadata>)> done = [self](CloudResult<DropboxMetadata> answer) {
    DropboxService& service = *self->dropboxService;
    service.inProgressUploads.remove(self->id());
    self->transferStatus->uploadTicket.reset();
    startNextUpload(service);
    if (answer)
      self->uploadFinished(*answer, std::nullopt);
    else
      self->uploadFinished(std::nullopt, self->transferFailure(answer.error(), TransferType::upload));
  };
  DropboxClient& client = dropboxClient();
  TransferStatus& status = *transferStatus;
  dropboxService->inProgressUploads.insert(id());
  if (!bytes || *bytes < DropboxClient::kSessionUploadThreshold) {
    CloudRequest request = client.upload(file, path, options, std::move(progress), std::move(done));
    status.uploadTicket = std::make_shared<RunningCall>(request);
    status.uploadRequest = status.uploadTicket;
    dropboxService->track(std::move(request));
    return;
  }
  // The session's answers hold it; the status only refers to it, so that no cycle keeps the row alive.
  const auto session = DropboxChunkedUploadRequest::make(client, *this, *bytes);
  auto ended = std::make_shared<decltype(done)>(std::move(done));
  session->progressHandler = [progress, ended](std::optional<TransferProgress> sent, std::optional<CloudError> error) {
    if (sent) {
      progress(*sent);
    } else if (error && *ended) {
      (*ended)(*error);
    }
  };
  session->completionHandler = [ended](CloudResult<DropboxMetadata> answer) {
    if (*ended) (*ended)(std::move(answer));
  };
  status.uploadTicket.reset();
  status.uploadRequest = session;
  status.chunkedUploadRequest = session;
  dropboxService->track(session->handle());
}

void DropboxUploadElement::uploadFinished(const std::optional<DropboxMetadata>& metadata,
                                          std::optional<TransferError> error) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = shared_from_this();
  if (transferStatus->transferState == TransferState::cancelled) {
    // Cancelled after its last byte went out: the row says cancelled, so what the service made goes.
    if (metadata) deleteCancelledUpload(*this, *metadata);
    uploadEnded(std::nullopt);
    return;
  }
  if (!error && metadata) {
    if (const auto folder = std::dynamic_pointer_cast<DropboxFileElement>(parent.lock())) {
      DropboxFileElement::Ptr uploaded = DropboxFileElement::fromMetadata(*metadata, folder);
      folder->removeChild(*this);
      // A listing may have shown the new file already.
      if (folder->children.containsId(uploaded->id())) folder->removeChild(*uploaded);
      folder->insertChild(uploaded, 0);
      transferChanged(*dropboxService);
    }
  }
  uploadEnded(std::move(error));
}

bool DropboxUploadElement::bodySent() const {
  const TransferStatus& status = *transferStatus;
  // A session commits the file only with its finish; the chunks before it make nothing.
  if (const auto session = std::dynamic_pointer_cast<DropboxChunkedUploadRequest>(status.chunkedUploadRequest.lock()))
    return session->finishing();
  // An empty file has no body: its request may make it as soon as it is sent.
  if (const std::optional<qint64> bytes = fileSize(localPath(fileUrl)); bytes && *bytes == 0) return true;
  return status.fractionCompleted.value_or(0.0) >= 1.0;
}

void DropboxUploadElement::removeFromUploadQueue() {
  PELMORA_ASSERT_MAIN_THREAD();
  leaveQueue(dropboxService->uploadQueue, *this);
}

void DropboxUploadElement::stopUpload() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = shared_from_this();
  TransferStatus& status = *transferStatus;
  DropboxService& service = *dropboxService;
  if (const auto running = status.uploadRequest.lock(); running && bodySent()) {
    // The service may take the file at any moment now, and a stopped request would never say so: the
    // answer is awaited with the request's place, and what it made is deleted then.
  } else if (running) {
    // A cancelled call never answers: its place goes to the next upload here.
    running->cancel();
    status.uploadTicket.reset();
    service.inProgressUploads.remove(id());
    startNextUpload(service);
  } else {
    removeFromUploadQueue();
  }
  if (const auto folder = parent.lock()) folder->removeChild(*this);
  transferChanged(service);
}

}  // namespace pelmora
