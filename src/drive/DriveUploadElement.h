#pragma once

#include "drive/DriveFileElement.h"
#include "elements/UploadElement.h"

#include <QUrl>

#include <filesystem>
#include <memory>

namespace pelmora {

// The row of a local item on its way into a Drive folder; the listings keep it at the top until the new
// item takes its place. A file's row waits in the account's upload queue and then sends the file; a
// folder's row stands for the remote folder while it is being created.
class DriveUploadElement final : public DriveFileElement, public UploadElement {
 public:
  // Known by the URL of the local item, named after its last component (percent-decoded when it decodes),
  // its MIME type the name's.
  static std::shared_ptr<DriveUploadElement> make(const std::filesystem::path& local, bool isFolder,
                                                  const DrivePtr& parent);
  DriveUploadElement(MakeKey key, std::filesystem::path local, const QUrl& fileUrl, const QString& name, bool isFolder,
                     const DrivePtr& parent);

  // The running request of this row: the file's upload, or the folder's creation.
  void keepRequest(CloudRequest request);
  // The request ended by itself: nothing is left to stop.
  void forgetRequest();
  // Takes this row out of the account's upload queue: its own entry, else the first with its id.
  void removeFromUploadQueue();
  // The cancel's own clean-up: a running request stops (it then never answers) and frees its place for
  // the oldest waiting upload, a waiting row leaves the queue; the row leaves its folder.
  // A running upload whose last byte has gone out runs on to its answer, and the item it made is deleted,
  // so that a cancelled upload leaves nothing in Drive.
  void stopUpload() override;
  // Every byte of the file was sent: only the service's answer is still to come.
  bool bodySent() const;

  // Nothing of the item is on the service yet: there is nothing to list, drop into or fetch.
  void loadChildren(bool expanding) override;
  bool acceptsDrops() const override { return false; }

  const QUrl fileUrl;
  // The local item by its bytes; the URL is for the row's id and name only.
  const std::filesystem::path local;

 private:
  CloudRequest request_;
};

}  // namespace pelmora
