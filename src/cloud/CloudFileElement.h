#pragma once

#include "elements/FileElement.h"
#include "elements/TransferStatus.h"
#include "platform/CloudError.h"
#include "platform/FileOps.h"
#include "platform/Result.h"

#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pelmora {

class UploadManifest;

// The row of a Google Drive or Dropbox item, and the base of every other cloud row. It keeps the row's
// one TransferStatus for its whole life and the download logic both services share: where a download
// goes, downloading and opening, file promises, cancelling and clearing, and the aggregate state of a
// folder whose children are being transferred.
//
// How a service plugs in (all on the main thread):
// - Queueing: beginDownload() queues the status and returns true; the caller then calls downloadFolder()
//   for a folder or enqueueDownload() for a file. enqueueDownload() starts the download or puts it in
//   the service's queue. When it starts: state began, startDate now, fractionCompleted 0, then
//   markParentStarted(); on progress: markParentStarted(), state inProgress, fractionCompleted, row
//   redrawn. The destination is transferStatus->destURL.
// - Listing: downloadFolder() creates the local folder at destURL, lists the remote folder, replaces the
//   children, and for each child calls beginDownload(partOfDirTransfer, destURL, none, childCompletion)
//   and then the child's downloadFolder() or enqueueDownload(). A listing that comes back empty or fails
//   ends the folder itself (finish with or without error, then updateParentTransfer()).
// - Endings: when a file's download ends, the service first frees its place in the queue (and starts the
//   next one), then calls downloadEnded() with the error, or none. That step finishes the status, or
//   queues the download once more when retryFailedDownloads allows it, and moves the parent folder on.
//   A service never calls TransferStatus::finish or cancel on a download itself.
// - Cancels: cancelQueuedDownload() takes the item out of the queue; cancelRunningDownload() stops the
//   running request (a cancelled request never answers), removes what it wrote and frees the request's
//   place; a folder's cancelFolderListing() stops its listing, so that none of its children begins.
//   None touches the status: cancelDownload() cancels it (the completion hears "cancelled") and then
//   resets it.
// The transfer's completion therefore runs exactly once, at its final ending: complete, error after the
// last try, or cancelled.
//
// Uploads plug in the same way:
// - Queueing: uploadFile() makes an upload row for the local file, puts it at the top of this folder,
//   calls its beginUpload() with the completion and starts its request or queues it. uploadFolder()
//   makes the folder's row the same way (rootOfTransfer), then for each item folderUploadEntries() gives
//   puts a row into it, begun as part of the folder's transfer (partOfDirTransfer): a folder's row filled
//   the same way, any other item's row queued. A folder with nothing to upload ends complete at once; one
//   that cannot be listed ends with that error.
// - Endings: when a row's request ends, the service frees its place, then calls uploadEnded() on the row.
// - Cancels: cancelUpload() cancels the rows below a folder's row, then the status (the completion hears
//   "cancelled"), and then calls stopUpload(), which takes a queued row out of the queue or stops its
//   request (which then never answers); an upload row then leaves its folder. The folder counts it as
//   not arrived.
class CloudFileElement : public FileElement {
 public:
  using Completion = TransferStatus::Completion;

  // The flags of beginDownload() that are kept.
  static constexpr int downloadFlagsMask = TransferStatus::partOfDirTransfer | TransferStatus::rootOfTransfer;

  static QString downloadDirectoryError();
  // The text of a folder whose children did not all arrive and none of them carries an error.
  static QString folderFailedText();
  // What a file promise hears when its download was cancelled.
  static QString downloadCancelledText();
  // The folder of the sandbox container that is cut from paths handed to the Downloads-folder account.
  static QString containerPrefix();

  CloudFileElement(MakeKey key, const QUuid& accountId, const QString& id, const QString& name, const QString& iconLink,
                   bool isFolder, std::optional<Timestamp> lastModifiedDate = std::nullopt,
                   std::optional<Timestamp> createdDate = std::nullopt, std::optional<qint64> size = std::nullopt);
  ~CloudFileElement() override;

  // The bytes can be fetched as they are (false: a Drive download is an export).
  bool readilyDownloadable = false;
  // The row may be downloaded at all.
  bool isDownloadable = false;
  // The row's current or last transfer; the same object for the element's whole life.
  const std::shared_ptr<TransferStatus> transferStatus;
  // Why the folder's last listing failed, as the row's error mark shows it; none once a listing succeeds or
  // the user dismissed it.
  std::optional<QString> listingError;
  // A listing of this folder ended: with `error` (the row shows that it could not be listed, and why, in the
  // user's words; the service's own go to the log where the service logs them), or without (the mark goes).
  // The row is redrawn when that changes.
  void listingEnded(const std::optional<CloudError>& error);
  // The user has read why: the mark goes until a listing fails again.
  void dismissListingError();

  virtual bool isWebViewable() const { return true; }
  // Downloads the whole row into the Downloads folder.
  virtual void download();
  // The same, then opens the file once it has arrived completely.
  virtual void downloadAndOpen();
  virtual void openOrDownload() { download(); }

  // Service hooks; see the class comment. The bases do nothing.
  virtual void enqueueDownload() {}
  virtual void downloadFolder(Completion childCompletion);
  virtual void cancelQueuedDownload() {}
  virtual void cancelRunningDownload() {}
  // A folder's cancel: stops the listing of its download, whose answer would begin its children.
  virtual void cancelFolderListing() {}

  // The step a service's download completion calls once it has freed the transfer's place: ends the
  // status with `error` (or none), or queues it once more when "retryFailedDownloads" is on and this was
  // the first failure; then updates the parent folder and redraws the row. An ending that arrives for a
  // status the user cancelled resets it; one that arrives when nothing is active is ignored.
  void downloadEnded(std::optional<TransferError> error);
  // The error a transfer of this row ends with, as the user is shown it; the service's own words, where
  // they differ, go to the log.
  TransferError transferFailure(const CloudError& error, TransferType type) const;

  // Called by the services after a child's status changed: recomputes the parent folder's transfer and
  // walks up. The folder counts the rows begun as part of its transfer, also those a listing took out of
  // its children meanwhile, and ends complete exactly when all of them arrived. O(1) per level while
  // others remain active; O(members) once more when the last one ends.
  void updateParentTransfer(bool isUpload);
  // Called on a child's first progress: a queued direct parent shows that its transfer began.
  void markParentStarted();

  // Cancels an active download: a folder's own status first, then its children; a file through the
  // service hook, then its status. Nothing when nothing is active.
  void cancelDownload();
  // Returns the finished transfers of the row and of its subtree to none; running ones are left alone.
  void clearTransfer();

  // A free destination for `name` in `folder`, or in the Downloads folder when none is given: the name
  // itself unless it exists there or an active transfer holds it, else "base (n).ext". Fails with the
  // text the row shows when there is no Downloads folder or the name cannot be a file name.
  Result<std::filesystem::path> downloadDestination(const QString& name,
                                                    const std::optional<std::filesystem::path>& folder) const;
  // Queues a download of this row (see the class comment) and returns true; a given destination is used
  // as it is. Without a destination the status ends in error at once, the completion hears it and false
  // is returned. An active transfer of the row is cancelled first.
  bool beginDownload(int flags, const std::optional<std::filesystem::path>& folder,
                     const std::optional<std::filesystem::path>& destination, Completion completion);
  // The local name of a download; Drive exports add the format's extension.
  virtual QString downloadFileName() const { return name(); }

  virtual void reloadTransfers() {}
  virtual void viewOnWeb() {}
  // Opens a page the service named for an item in the browser when it is a web address (https, or http
  // on this machine); any other address (file:, smb:, a custom handler) gets an alert instead. Returns
  // whether it was opened.
  static bool openWebPage(const QString& link);
  // Gets the item's sharing link, or none and why.
  using LinkCallback = OnceCallback<void(std::optional<QString> link, std::optional<SimpleError> error)>;
  virtual void shareLink(LinkType kind, LinkCallback completion);
  virtual void showUploadPanelWithCompletion(Completion completion);
  virtual void uploadFile(const std::filesystem::path& url, Completion completion);
  virtual void uploadFolder(const std::filesystem::path& url, Completion completion);

  // Takes a local file or folder into this folder. Mode 1 is a move: the source is removed once its upload
  // has completed (see removeAfterUpload()); any other mode uploads a copy.
  void receiveUrl(quint8 mode, const QUrl& url) override;
  // The same for each of `urls`; of a move, what stayed is told in one alert once the last upload has ended.
  void receiveUrls(quint8 mode, const QList<QUrl>& urls) override;
  // The service's open panel, without a completion.
  void showUploadPanel() override;
  // Uploads a local file or folder into this folder, or into the parent folder of a file row. Returns
  // false, and nothing is uploaded or reported, when the item is gone or cannot be read; a link to a
  // folder or an item that is neither file nor folder is refused with a line in the log.
  bool upload(const std::filesystem::path& url, Completion completion);
  // The items of a local folder that a folder upload takes (see UploadManifest); the visible items left
  // out are logged.
  static Result<std::vector<DirEntry>> folderUploadEntries(const std::filesystem::path& folder);
  // An upload row's transfer is asked for: its status is queued as an upload with `completion`, and a row
  // begun with partOfDirTransfer counts in its folder's transfer.
  void beginUpload(int flags, Completion completion);
  // The step a service calls once an upload row's request has ended and its place is free: ends the
  // status with `error` (or none), updates the parent folder and redraws the row. An ending that arrives
  // after a cancel resets the status; one that arrives when nothing is active is ignored.
  void uploadEnded(std::optional<TransferError> error);
  // Cancels the upload of this row and of every row below it: the rows below first, then the row's own
  // status, so that its completion runs once nothing below is sent any more.
  virtual void cancelUpload();
  // Service hook of cancelUpload(); see the class comment.
  virtual void stopUpload() {}
  // The end of a move into the cloud: after a complete upload, what `manifest` noted of the source and is
  // unchanged goes to the Trash, or is deleted when "moveToCloudDeletes" is true. Anything else stays,
  // and so does every folder that still holds something; failures and what stayed go to the log. Returns
  // what the user is told of a source that stays, or nothing when it went (or the upload did not complete).
  static std::optional<QString> removeAfterUpload(const TransferInfo& record, const UploadManifest& manifest);

  // Moves items of other cloud accounts into this folder: each is downloaded into one new temporary
  // folder and uploaded from there; the sources stay where they are, as the one-time notice tells. A move
  // holding a row that belongs to its account (an account root, My Drive and its neighbours) is refused
  // with an alert before anything is copied.
  virtual void moveFromOtherAccount(const std::vector<std::shared_ptr<CloudFileElement>>& elements);
  // A new folder for one move or drag, only the user's own, in the user's private temporary folder. The
  // error, also written to the log, says why none can be made.
  static Result<std::filesystem::path> makeTempDirectory();
  // One move's temporary folder, held by each of the move's items until its copy has gone; the last one
  // takes the folder away when nothing is left in it.
  class MoveFolder;
  // The ending of one item's download during a move: a complete one is uploaded into `destination`, a
  // folder of which only some children arrived after asking the user; the copy goes when its upload ends.
  static void moveDownloadFinished(const TransferInfo& record, const std::shared_ptr<CloudFileElement>& source,
                                   const std::shared_ptr<CloudFileElement>& destination,
                                   const std::shared_ptr<MoveFolder>& moveFolder = nullptr);
  // Deletes a temporary copy; a failure goes to the log.
  static void removeTempCopy(const std::filesystem::path& url);

  // Opens the downloaded file after a complete download, else the item's web page.
  void open() override;
  // Downloads the row into `destinationFolder` (a local folder URL) and answers once: no error after a
  // complete download, its error after a failure, "Download cancelled" after a cancel.
  void writePromise(const QUrl& destinationFolder, ErrorCallback completion) override;
  // Queues the download into `folder` under a free name, never one an active download holds, and one that
  // stays inside that folder.
  bool downloadInto(const std::filesystem::path& folder, std::function<void(bool arrived)> ended) override;
  // The cached icon of iconLink; else a fetch that hands the icon to `completion`, and the three-dots
  // placeholder meanwhile.
  QImage icon(IconCallback completion) override;
  // Local files dropped on a cloud folder: 0 (copy) when Move is offered, else 1 (move) for Copy, else 2.
  quint8 dropMode(Qt::DropActions actions) const override;

 private:
  std::shared_ptr<CloudFileElement> self();
  std::shared_ptr<CloudFileElement> cloudParent() const;
  // The steps of download() and downloadAndOpen(), which differ only in `openAfterwards`.
  void downloadWhole(bool openAfterwards);
  // Starts what beginDownload() queued: the folder's listing or the file's download.
  void startQueued();
  // Ends this row's queued download without a destination, `error` going to `completion` alone.
  void failWithoutDestination(const TransferError& error, Completion completion);
  // A running folder transfer counts this child as not arrived, although its status is reset.
  void noteCancelledInParent();
  // A row that failed before it began still counts in the folder transfer it was to be part of.
  void countFailureInParent();
  // Starts what a completed move download brought: an upload of `copy` whose ending removes the copy.
  static void uploadTempCopy(const std::shared_ptr<CloudFileElement>& destination, const std::filesystem::path& copy,
                             const std::shared_ptr<MoveFolder>& moveFolder);
  // How a child counts in its folder's transfer.
  enum class Counted : quint8 { active, arrived, failed, cancelled };
  static constexpr int countedKinds = 4;
  Counted countedAs(const CloudFileElement& child) const;
  // Counts `child` in this folder's transfer as `as`; a row not counted yet becomes one of its members.
  void count(CloudFileElement& child, Counted as);
  bool isMember(const CloudFileElement& child) const {
    return child.countedBy_ == this && child.countedIn_ == tallyEpoch_;
  }
  // Recomputes this folder's transfer after `reporter`, one of its children, changed.
  void aggregateChildren(CloudFileElement& reporter);
  // Counts every member afresh.
  void recount();
  // The folder's own ending once none of its members is active.
  void endFolderTransfer();
  // Lets go of the members of the folder's transfer; answers them.
  std::vector<std::shared_ptr<CloudFileElement>> releaseMembers();
  // A new transfer of this row: it starts with no members, and a row begun as part of its folder's
  // transfer becomes a member of it.
  void startTally(int flags);

  // What this folder knows of its current transfer beyond its members' states: which children were
  // cancelled while it ran.
  std::set<QString> cancelledChildren_;
  // The folder's upload is being cancelled, its children first: their endings do not end it.
  bool cancellingChildren_ = false;
  // The rows begun as part of this folder's current transfer, held until it ends: a listing meanwhile may
  // take them out of the children, and their transfers still decide how the folder ends.
  std::vector<std::shared_ptr<CloudFileElement>> members_;
  // The members by how they count, so that a member's ending is one step and not a walk of all of them.
  std::array<int, countedKinds> tally_{};
  quint64 tallyEpoch_ = 0;
  // The children's generation at the last recount: a change of the children (a row that hands its
  // transfer to the row replacing it) may have changed members unreported.
  std::optional<std::uint64_t> tallyGeneration_;
  // As a member: how this row is counted, in which folder's transfer and which epoch of it.
  Counted counted_ = Counted::arrived;
  const CloudFileElement* countedBy_ = nullptr;
  quint64 countedIn_ = 0;
};

}  // namespace pelmora
