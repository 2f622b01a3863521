// The upload side of Drive rows: local files and folders uploaded into Drive folders under rows that the
// new items replace, and the account's upload queue.

#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "drive/DriveUploadElement.h"
#include "elements/CoreContext.h"
#include "elements/TransferDelegate.h"
#include "platform/DriveClient.h"
#include "platform/FileNames.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"
#include "platform/Timestamp.h"

#include <QFile>
#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

void transferChanged(const std::shared_ptr<DriveService>& service) {
  if (service && service->transferDelegate) service->transferDelegate->transferChanged();
}

// A row inside a folder that is itself being uploaded counts in that folder's transfer.
int uploadFlags(const CloudFileElement& folder, bool isFolder) {
  const TransferStatus& status = *folder.transferStatus;
  if (isActive(status.transferState) && status.transferType == TransferType::upload)
    return TransferStatus::partOfDirTransfer;
  return isFolder ? TransferStatus::rootOfTransfer : 0;
}

// "/a/b/" names the folder b, as "/a/b" does.
std::filesystem::path withoutTrailingSlash(std::filesystem::path url) {
  while (!url.has_filename() && url.has_relative_path()) url = url.parent_path();
  return url;
}

// Puts `made`, the row of a newly uploaded item, at the top of `folder` in place of `standIn`. A listing
// that showed the item already gives way.
void replaceRow(DriveFileElement& folder, const FileElement& standIn, const FileElement::Ptr& made) {
  folder.removeChild(standIn);
  if (folder.children.containsId(made->id())) folder.removeChild(*made);
  folder.insertChild(made, 0);
}

// Deletes the item that an upload cancelled after its last byte made; a failure goes to the log.
void deleteCancelledUpload(const DriveUploadElement& row, const QString& made) {
  const std::shared_ptr<DriveClient> client = row.googleDriveService.lock();
  if (!client) return;
  client->execute(DriveCall::deleteFile(made, {{u"supportsAllDrives"_s, u"true"_s}}),
                  [name = row.name()](CloudResult<QJsonObject> deleted) {
                    if (!deleted)
                      CoreContext::current().log(u"Google delete file error:\n\""_s + name +
                                                 u"\" arrived after its upload was cancelled and stays: "_s +
                                                 deleted.error().description);
                  });
}

}  // namespace

void DriveFileElement::showUploadPanelWithCompletion(Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service || !service->transferDelegate) return;
  const std::weak_ptr<DriveFileElement> weakSelf = driveSelf();
  service->transferDelegate->showUploadPanel([weakSelf, completion = std::move(completion)](QUrl url) {
    const auto self = weakSelf.lock();
    const std::optional<std::filesystem::path> local = FileNames::localPath(url);
    if (!self || !local) return;
    self->upload(*local, completion);
  });
}

void DriveFileElement::uploadFile(const std::filesystem::path& url, Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto folder = driveSelf();
  auto row = DriveUploadElement::make(url, false, folder);
  const int flags = uploadFlags(*this, false);
  insertChild(row, 0);
  row->beginUpload(flags, std::move(completion));
  transferChanged(driveService.lock());
  enqueueUpload(row);
}

void DriveFileElement::enqueueUpload(const std::shared_ptr<DriveUploadElement>& row) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service) return;
  if (service->inProgressUploads.size() < service->numConcurrentTransfers)
    startUpload(row);
  else
    service->uploadQueue.enqueue(row);
}

DriveFileElement::UploadQuery DriveFileElement::makeUploadQuery(const DriveUploadElement& row) {
  QJsonObject metadata{{u"name"_s, row.name()}};
  if (const Ptr folder = row.parent.lock()) metadata.insert(u"parents"_s, QJsonArray{folder->id()});
  return UploadQuery{metadata, row.mimeType,
                     DriveParams{{u"fields"_s, DriveService::newFileQueryFields}, {u"supportsAllDrives"_s, u"true"_s}}};
}

void DriveFileElement::startUpload(const std::shared_ptr<DriveUploadElement>& row) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = row->driveService.lock();
  const std::shared_ptr<DriveClient> client = row->googleDriveService.lock();
  TransferStatus& status = *row->transferStatus;
  if (!service || !client || !isActive(status.transferState)) return;
  status.startDate = Timestamp::now();
  status.fractionCompleted = 0.0;
  status.transferState = TransferState::began;
  row->markParentStarted();
  row->refreshRowView();

  const UploadQuery query = makeUploadQuery(*row);
  const std::weak_ptr<DriveUploadElement> weakRow = row;
  ProgressFn progress = [weakRow](const TransferProgress& sent) {
    const auto self = weakRow.lock();
    if (!self || !isActive(self->transferStatus->transferState)) return;
    self->markParentStarted();
    self->transferStatus->transferState = TransferState::inProgress;
    self->transferStatus->fractionCompleted = sent.fraction();
    self->transferStatus->totalBytesTransferred = sent.done;
    self->refreshRowView();
  };
  // The row is held until its answer: a move waits for its completion to remove the copy.
  auto answered = [row, weakService = std::weak_ptr<DriveService>(service)](CloudResult<DriveFile> result) {
    row->forgetRequest();
    const auto owner = weakService.lock();
    if (owner) owner->uploadFinished(row->id());
    if (row->transferStatus->transferState == TransferState::cancelled) {
      // Cancelled after its last byte went out: the row says cancelled, so what the service made goes.
      if (result && result->id.present()) deleteCancelledUpload(*row, result->id.value);
      row->uploadEnded(std::nullopt);
      return;
    }
    if (result) {
      if (const auto folder = std::dynamic_pointer_cast<DriveFileElement>(row->parent.lock());
          folder && folder->children.containsId(row->id())) {
        replaceRow(*folder, *row, makeWithFile(*result, folder));
        transferChanged(owner);
      }
      row->uploadEnded(std::nullopt);
      return;
    }
    row->uploadEnded(row->transferFailure(result.error(), TransferType::upload));
  };
  CloudRequest request = client->uploadResumable(row->local, query.metadata, query.mimeType, query.params, QString(),
                                                 std::move(progress), std::move(answered));
  service->inProgressUploads.insert(row->id());
  service->track(request);
  row->keepRequest(std::move(request));
}

void DriveFileElement::uploadFolder(const std::filesystem::path& given, Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto destination = driveSelf();
  const std::shared_ptr<DriveClient> client = googleDriveService.lock();
  if (!client) return;
  const std::filesystem::path url = withoutTrailingSlash(given);
  // The row stands for the folder while it is being created, so that the folder this one belongs to
  // counts it from the start and cannot end before it.
  auto standIn = DriveUploadElement::make(url, true, destination);
  const int flags = uploadFlags(*this, true);
  insertChild(standIn, 0);
  standIn->beginUpload(flags, std::move(completion));
  transferChanged(driveService.lock());

  // The name is the local folder's own: "50%20off" stays as it is.
  const QJsonObject metadata{
      {u"name"_s, standIn->name()}, {u"mimeType"_s, QString(folderMimeType)}, {u"parents"_s, QJsonArray{id()}}};
  const DriveParams params{{u"fields"_s, DriveService::newFileQueryFields}, {u"supportsAllDrives"_s, u"true"_s}};
  const std::weak_ptr<DriveUploadElement> weakStandIn = standIn;
  CloudRequest request =
      client->file(DriveCall::createFile(metadata, params), [weakStandIn, url, flags](CloudResult<DriveFile> made) {
        const auto row = weakStandIn.lock();
        // Cancelled meanwhile: a request that answers anyway changes nothing.
        if (!row || !isActive(row->transferStatus->transferState)) return;
        row->forgetRequest();
        if (!made) {
          CoreContext::current().log(u"Google drive create file error:\n"_s + made.error().description);
          row->uploadEnded(row->transferFailure(made.error(), TransferType::upload));
          return;
        }
        const auto folder = std::dynamic_pointer_cast<DriveFileElement>(row->parent.lock());
        if (!folder || !folder->children.containsId(row->id())) {
          // Nothing of the folder's contents went up: the upload did not complete.
          row->uploadEnded(TransferError(SimpleError{u"The folder it was uploaded into is no longer shown"_s}));
          return;
        }
        const DrivePtr created = makeWithFile(*made, folder);
        created->children.clear();  // its Loading row: what it holds is on its way
        // The new row carries the transfer on, with the completion the upload was given.
        Completion completion = std::exchange(row->transferStatus->completion, nullptr);
        row->transferStatus->reset();
        replaceRow(*folder, *row, created);
        created->beginUpload(flags, std::move(completion));
        transferChanged(folder->driveService.lock());
        created->fillFolderUpload(url);
        folder->expandRow();
      });
  if (const std::shared_ptr<DriveService> service = driveService.lock()) service->track(request);
  standIn->keepRequest(std::move(request));
}

void DriveFileElement::fillFolderUpload(const std::filesystem::path& url) {
  const auto keep = driveSelf();
  const Result<std::vector<DirEntry>> entries = folderUploadEntries(url);
  if (!entries) {
    uploadEnded(TransferError(entries.error()));
    return;
  }
  if (entries->empty()) {
    // Nothing more to send: the folder has arrived whole.
    uploadEnded(std::nullopt);
    transferStatus->reset();
    refreshRowView();
    return;
  }
  for (const DirEntry& entry : *entries) {
    if (entry.info.isDirectory())
      uploadFolder(entry.path, nullptr);
    else
      uploadFile(entry.path, nullptr);
  }
}

void DriveService::uploadFinished(const QString& id) {
  PELMORA_ASSERT_MAIN_THREAD();
  inProgressUploads.remove(id);
  startWaitingUploads();
}

void DriveService::startWaitingUploads() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = shared_from_this();
  while (inProgressUploads.size() < numConcurrentTransfers && !uploadQueue.isEmpty()) {
    const std::optional<std::shared_ptr<DriveUploadElement>> next = uploadQueue.dequeue();
    if (*next && (*next)->transferStatus->transferState == TransferState::queued) DriveFileElement::startUpload(*next);
  }
}

}  // namespace pelmora
