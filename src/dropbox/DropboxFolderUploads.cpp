// Uploads of local folder trees into Dropbox folders: the free name, the folder's row with a row for each
// of its items, empty folders, and the upload panel.

#include "DropboxFileElement.h"
#include "DropboxService.h"
#include "DropboxUploadElement.h"
#include "elements/CoreContext.h"
#include "elements/FileServiceDelegate.h"
#include "elements/TransferDelegate.h"
#include "platform/DropboxClient.h"
#include "platform/FileNames.h"
#include "platform/MainThread.h"
#include "platform/Timestamp.h"

#include <QFile>
#include <QSet>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The folder's create call as the row's status keeps it, so that a cancel can stop it.
class CreateCall final : public TransferRequest {
 public:
  // Holds a copy of the request while the service tracks the other, so both stopping the row and
  // cancelAll() can reach the call.
  explicit CreateCall(CloudRequest request) : request_(std::move(request)) {}
  void cancel() override { request_.cancel(); }

 private:
  CloudRequest request_;
};

QUrl fileUrl(const std::filesystem::path& path) { return FileNames::fileUrl(path); }

// The name a local folder goes up under, before any number is added.
QString uploadName(const std::filesystem::path& folder) {
  // A path with a trailing slash has no file name of its own: for "/home/Photos/" the parent path
  // is "/home/Photos", whose last part gives "Photos".
  const std::filesystem::path name = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
  return QFile::decodeName(name.c_str());
}

// The ending of a folder upload that has no row to show it.
void endWithoutRow(const DropboxFileElement::Completion& completion, const TransferError& error) {
  CoreContext::current().log(u"Dropbox upload folder error:\n"_s + error.description());
  if (!completion) return;
  TransferInfo info;
  info.state = TransferState::error;
  info.error = error;
  info.completionDate = Timestamp::now();
  completion(info);
}

void transferChanged(DropboxService& service) {
  if (TransferDelegate* delegate = service.transferDelegate()) delegate->transferChanged();
}

// Both tests are needed: a folder may have an active transfer that is no upload, or an upload that
// has already ended.
bool inUpload(const CloudFileElement& folder) {
  const TransferStatus& status = *folder.transferStatus;
  return isActive(status.transferState) && status.transferType == TransferType::upload;
}

}  // namespace

void DropboxFileElement::showUploadPanelWithCompletion(Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  TransferDelegate* delegate = dropboxService->transferDelegate();
  if (!delegate) return;
  // The panel may stay open for long, so it holds the row weakly; a choice made after the row has
  // gone is dropped.
  const std::weak_ptr<DropboxFileElement> weak = dropboxSelf();
  delegate->showUploadPanel([weak, completion = std::move(completion)](const QUrl& chosen) mutable {
    const auto self = weak.lock();
    if (!self) return;
    const std::optional<std::filesystem::path> local = FileNames::localPath(chosen);
    if (!local) {
      CoreContext::current().log(u"Upload error:\n"_s + chosen.toDisplayString() + u" is not a local file"_s);
      return;
    }
    self->upload(*local, std::move(completion));
  });
}

// Tries the plain name, then numbers from 1 up: with "Photos" and "Photos (1)" taken, the result
// is "Photos (2)". Names are compared by pathKey(), as the merge compares paths. The row of a
// folder still uploading is a Dropbox row too, so its name counts as taken.
QString DropboxFileElement::freeUploadName(const QString& base, const IndexedArray& children) {
  QSet<QString> taken;
  for (const IndexedArray::Element& child : children)
    if (dynamic_cast<const DropboxFileElement*>(child.get())) taken.insert(pathKey(child->name()));
  QString candidate = base;
  for (int n = 1; taken.contains(pathKey(candidate)); ++n) candidate = base + u" ("_s + QString::number(n) + u')';
  return candidate;
}

// Makes no folder on Dropbox: it lists this one to its end and hands a free name, or the listing's
// error, to the callback.
void DropboxFileElement::createRemoteFolderForUpload(const std::filesystem::path& folderUrl,
                                                     OnceCallback<void(CloudResult<QString>)> then) {
  PELMORA_ASSERT_MAIN_THREAD();
  const QString base = uploadName(folderUrl);
  // The listing's end is a std::function, which needs a callable that can be copied; the shared
  // pointer allows that whatever the callback itself permits.
  auto pending = std::make_shared<OnceCallback<void(CloudResult<QString>)>>(std::move(then));
  // Only the whole listing tells which names are free: a name picked from part of it could merge the
  // upload into a folder that is already there.
  dropboxService->listFolder(dropboxSelf(), dropboxService->refreshAfterListingCompletion(),
                             [self = dropboxSelf(), base, pending](const std::optional<CloudError>& error) {
                               if (!*pending) return;
                               if (error)
                                 (*pending)(*error);
                               else
                                 (*pending)(freeUploadName(base, self->listedChildren()));
                             });
}

// Entry point for the top folder of a tree, and the only step that looks for a free name. Folders
// further down go straight to uploadFolderContents() under their local names.
void DropboxFileElement::uploadFolder(const std::filesystem::path& url, Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  createRemoteFolderForUpload(
      url, [self = dropboxSelf(), url, completion = std::move(completion)](CloudResult<QString> name) mutable {
        if (!name)
          endWithoutRow(completion, self->transferFailure(name.error(), TransferType::upload));
        else
          self->uploadFolderContents(url, *name, std::move(completion));
      });
}

// Calls itself for each subfolder, with the new row as the receiving folder. An empty folder needs
// a create call of its own, while one with items gets none here: Dropbox makes missing parent
// folders when a file is uploaded below them.
void DropboxFileElement::uploadFolderContents(const std::filesystem::path& folderUrl,
                                              const std::optional<QString>& name, Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const QString folderName = name.value_or(uploadName(folderUrl));
  // Read before any row is made, so an unreadable folder leaves no row behind. Inside a tree this
  // is only logged, and the loop of the folder above goes on with its next item.
  const Result<std::vector<DirEntry>> entries = folderUploadEntries(folderUrl);
  if (!entries) {
    endWithoutRow(completion, TransferError(entries.error()));
    return;
  }
  const auto self = dropboxSelf();
  // Being nested is read from the receiving folder's own transfer: an ordinary folder gives false,
  // the row of a folder being uploaded gives true.
  const bool nested = inUpload(*this);
  if (entries->empty() && !nested) {
    // Nothing to wait for: the folder is made at once, without a row of its own meanwhile.
    dropboxService->track(dropboxClient().createFolder(
        joinPath(path, folderName), true, [self, completion](CloudResult<DropboxMetadata> answer) {
          if (!answer) {
            endWithoutRow(completion, self->transferFailure(answer.error(), TransferType::upload));
            return;
          }
          const Ptr made = fromMetadata(*answer, self);
          // A listing may have brought the new folder before this answer came; its row is replaced
          // so that the same id does not appear twice.
          if (self->children.containsId(made->id())) self->removeChild(*made);
          self->insertChild(made, 0);
          if (FileServiceDelegate* delegate = self->dropboxService->fileServiceDelegate()) delegate->refreshFiles();
          self->expandRow();
          if (!completion) return;
          TransferInfo info;
          info.state = TransferState::complete;
          info.completionDate = Timestamp::now();
          info.cloudFileElement = made;
          completion(info);
        }));
    return;
  }

  const auto row = DropboxFolderUploadElement::make(fileUrl(folderUrl), folderName, self);
  row->children.clear();
  insertChild(row, 0);
  // Must come before the loop below, because the nested calls read this row's status to learn that
  // they are part of an upload. Only the top folder is the root of the transfer and carries the
  // completion.
  row->beginUpload(nested ? TransferStatus::partOfDirTransfer : TransferStatus::rootOfTransfer, std::move(completion));
  transferChanged(*dropboxService);
  row->expandRow();
  if (entries->empty()) {
    // An empty folder inside an upload is one of its items: the folder counts it until it is made.
    TransferStatus& status = *row->transferStatus;
    CloudRequest request = dropboxClient().createFolder(row->path, true, [row](CloudResult<DropboxMetadata> answer) {
      // The call is over, so its ticket goes and a later stopUpload() finds nothing to cancel.
      row->transferStatus->uploadTicket.reset();
      if (!answer) {
        row->uploadEnded(row->transferFailure(answer.error(), TransferType::upload));
        return;
      }
      // The row was made before the folder existed, so its id comes from the answer. The path is
      // taken over as well, since autorename may have changed it.
      row->setId(answer->id.value);
      if (answer->pathLower.present()) row->path = answer->pathLower.value;
      row->uploadEnded(std::nullopt);
      row->transferStatus->reset();
      row->refreshRowView();
    });
    // The ticket owns the call's handle; uploadRequest only watches it, and stopUpload() cancels
    // through that.
    status.uploadTicket = std::make_shared<CreateCall>(request);
    status.uploadRequest = status.uploadTicket;
    dropboxService->track(std::move(request));
    return;
  }
  for (const DirEntry& entry : *entries) {
    if (entry.info.isDirectory())
      row->uploadFolderContents(entry.path, std::nullopt, nullptr);
    else
      row->uploadFile(entry.path, nullptr);
  }
  expandRow();
}

// While the upload runs, the folder may not exist on Dropbox yet, so expanding only redraws the
// rows already here instead of listing it.
void DropboxFolderUploadElement::loadChildren(bool expanding) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (inUpload(*this))
    requestReload();
  else
    DropboxFileElement::loadChildren(expanding);
}

void DropboxFolderUploadElement::stopUpload() {
  PELMORA_ASSERT_MAIN_THREAD();
  // The parent may hold the last reference to this row, and dropboxService is still used after the
  // removal.
  const auto keep = shared_from_this();
  TransferStatus& status = *transferStatus;
  if (const auto running = status.uploadRequest.lock()) running->cancel();
  status.uploadTicket.reset();
  if (const auto folder = parent.lock()) folder->removeChild(*this);
  transferChanged(*dropboxService);
}

}  // namespace pelmora
