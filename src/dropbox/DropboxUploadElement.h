#pragma once

#include "DropboxFileElement.h"
#include "elements/UploadElement.h"
#include "platform/DropboxRecords.h"

#include <QUrl>

namespace pelmora {

// The row of a local file being uploaded into a Dropbox folder; the listings keep it at the top.
class DropboxUploadElement : public DropboxFileElement, public UploadElement {
 public:
  // Named after the URL's last component (percent-decoded when it decodes), with its id the URL itself.
  static std::shared_ptr<DropboxUploadElement> make(const QUrl& fileUrl, bool isFolder,
                                                    const std::shared_ptr<DropboxFileElement>& parent);
  DropboxUploadElement(MakeKey key, const QUrl& fileUrl, const QString& name, bool isFolder,
                       const std::shared_ptr<DropboxFileElement>& parent);

  // Sends the file now: in one files/upload below the session threshold or when its size cannot be read
  // (add, autorename), else through an upload session.
  void startUpload();
  // The upload's ending, once its place is free: a new row for what arrived takes this row's place at the
  // top of its folder, or the row keeps the error. A row cancelled meanwhile deletes what arrived.
  void uploadFinished(const std::optional<DropboxMetadata>& metadata, std::optional<TransferError> error);
  // Takes this row out of the account's upload queue.
  void removeFromUploadQueue();
  // The cancel's own clean-up: a running request stops (and never answers) and frees its place, a
  // waiting one leaves the queue; the row leaves its folder.
  // A request that may already have made the file (its last byte has gone out, or a session's finish is
  // on its way) runs on to its answer, and the file it made is deleted, so that a cancelled upload
  // leaves nothing in Dropbox.
  void stopUpload() override;
  // The service may make the file now, whatever the client does: only its answer is still to come.
  bool bodySent() const;

  const QUrl fileUrl;
};

// The row of a local folder being uploaded under a free name. When the folder's listing shows the
// created folder at its path, the row stays and takes that folder's id.
class DropboxFolderUploadElement : public DropboxFileElement {
 public:
  static std::shared_ptr<DropboxFolderUploadElement> make(const QUrl& fileUrl, const QString& name,
                                                          const std::shared_ptr<DropboxFileElement>& parent);
  DropboxFolderUploadElement(MakeKey key, const QUrl& fileUrl, const QString& name,
                             const std::shared_ptr<DropboxFileElement>& parent);

  // While its upload runs, the row's children are the rows of what is being uploaded, and the folder
  // may not exist yet: nothing is listed.
  void loadChildren(bool expanding) override;
  // The cancel's own clean-up: a folder being made stops; the row leaves its folder.
  void stopUpload() override;

  const QUrl fileUrl;
};

}  // namespace pelmora
