#pragma once

#include "cloud/CloudFileElement.h"
#include "platform/CloudError.h"
#include "platform/OnceCallback.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelmora {

class DropboxClient;
class DropboxService;
class DropboxUploadElement;
struct DropboxMetadata;

// The row of one Dropbox file or folder. Its path is the service's lower-cased path where the listing
// gave one; Dropbox paths do not tell letter case apart, so every comparison of them here ignores it.
class DropboxFileElement : public CloudFileElement {
 public:
  using Ptr = std::shared_ptr<DropboxFileElement>;

  // The rows that are no listed item: the account root and the upload rows. No dates, no size, not
  // downloadable.
  static Ptr make(const QUuid& accountId, std::shared_ptr<DropboxService> service, const QString& id,
                  const QString& name, const QString& iconLink, bool isFolder, const QString& path);
  // The row of a listed entry below `parent`: its id, dates, size and icon come from the entry. A deleted
  // entry gives the id "NO ID".
  static Ptr fromMetadata(const DropboxMetadata& entry, const std::shared_ptr<DropboxFileElement>& parent);

  DropboxFileElement(MakeKey key, const QUuid& accountId, std::shared_ptr<DropboxService> service, const QString& id,
                     const QString& name, const QString& iconLink, bool isFolder, const QString& path,
                     std::optional<Timestamp> lastModifiedDate = std::nullopt,
                     std::optional<qint64> size = std::nullopt);
  ~DropboxFileElement() override;

  // `folder` ("" reads as "/") and `name` joined by exactly one "/".
  static QString joinPath(const QString& folder, const QString& name);
  // The path without its last component: "/x" for "/x/a", "/" for "/a".
  static QString parentPath(const QString& path);
  // The key under which paths are compared: paths with equal keys name the same item.
  static QString pathKey(const QString& path);

  // Lists the folder (only the changes once it has a cursor) and asks for a reload with each page.
  void loadChildren(bool expanding) override;
  void requestReload() override;
  void expandRow() override;
  void refreshRowView() override;
  void reloadTransfers() override;
  // get_thumbnail as JPEG, 960 × 640 when large, else 128 × 128; a failure never calls `completion`, bytes
  // that are no image give none.
  void loadThumbnail(bool large, ThumbnailCallback completion) override;

  // Renames the item with move_v2 (autorename): the row shows the new name at once and the service's
  // choice once it answers; a failure is logged, shown and undone. A name that cannot name an item is
  // refused with an alert before anything is sent.
  void rename(const QString& newName) override;
  // Deletes the item on Dropbox once the browser has confirmed it (at once when `confirmed`); there is
  // no local trash, so `permanent` changes nothing.
  void trash(bool confirmed, bool permanent) override;
  // Makes the folder `name` here (autorename) and hands its row to `completion`, which inserts it. The
  // name goes as typed; one that cannot name an item is refused with an alert before anything is sent.
  void createFolder(const QString& name, ElementCallback completion) override;
  // Rows dropped onto this folder: other cloud accounts' items move through a download, then local
  // files are uploaded, then this account's items move in one batch. `code` is not used.
  void moveElements(quint8 code, const QList<FileElement::Ptr>& elements) override;
  // The item's own listed link, else a new one; `kind` is not used.
  void shareLink(LinkType kind, LinkCallback completion) override;
  // Opens the first listed link; without one, a public link is made, opened and revoked 3 s later.
  void viewOnWeb() override;
  // The rows a listing of this folder merges into: its children, or the rows an account root set aside
  // while search results show.
  virtual IndexedArray& listedChildren() { return children; }
  // Transfers, in the account's queues: at most "concurrentTransfers" downloads and as many uploads run
  // at once; the others wait, oldest first. Each ending, cancels included, frees its place for the next.
  // Starts this file's download, or queues it while the places are taken.
  void enqueueDownload() override;
  // Runs the download into the status's destination now; false, and nothing runs, without one.
  bool startDownload();
  void cancelQueuedDownload() override;
  void cancelRunningDownload() override;
  // Makes the local folder, lists this folder to its last page, then begins every listed row into it.
  void downloadFolder(Completion childCompletion) override;
  // An upload row for the file at the top of this folder, its upload started or queued.
  void uploadFile(const std::filesystem::path& url, Completion completion) override;
  void enqueueUpload(const std::shared_ptr<DropboxUploadElement>& row);
  // The browser's open panel; what the user picks is uploaded here with `completion`.
  void showUploadPanelWithCompletion(Completion completion) override;
  // Uploads a local folder tree under a free name here: once this folder's listing has ended, the first
  // of "name", "name (1)", "name (2)", … that no listed file or folder takes (in any letter case). A
  // listing that fails uploads nothing, and `completion` hears its error.
  void uploadFolder(const std::filesystem::path& url, Completion completion) override;
  // Lists this folder to its end, then hands `then` the free name for the local folder, or the error.
  void createRemoteFolderForUpload(const std::filesystem::path& folderUrl,
                                   OnceCallback<void(CloudResult<QString> name)> then);
  // The folder's row at the top of this folder, expanded, with a row for each of its items below it; an
  // empty folder is made at once and gets no row. `name` none: the local folder's own. Without a row to
  // show it, a local folder that cannot be read, or an empty one that cannot be made, is logged and
  // `completion` hears the error; the empty folder made, it hears complete.
  void uploadFolderContents(const std::filesystem::path& folderUrl, const std::optional<QString>& name,
                            Completion completion);
  // The first candidate of `base` that none of `children` takes.
  static QString freeUploadName(const QString& base, const IndexedArray& children);

  // A path that starts with `oldPrefix` (in any letter case) gets `newPrefix` in place of that part, in
  // this row and every Dropbox row below it; each of them forgets its cursor.
  virtual void updatePathPrefix(const QString& oldPrefix, const QString& newPrefix);

  DropboxClient& dropboxClient() const;
  std::shared_ptr<DropboxFileElement> dropboxSelf();

  QString path;
  // The file's content_hash as its listing gave it, which a download is checked against where the answer
  // gives none; empty for folders and rows no listing made.
  QString contentHash;
  // Where the last listing of this folder ended; the next one asks only for what changed since.
  std::optional<QString> folderCursor;
  const std::shared_ptr<DropboxService> dropboxService;
};

}  // namespace pelmora
