#pragma once

#include "elements/LinkedList.h"
#include "platform/CloudTransport.h"
#include "platform/DriveRecords.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmora {

class DriveAccountElement;
class DriveChangesService;
class DriveClient;
class DriveFileElement;
class DriveUploadElement;
class FileServiceDelegate;
class GoogleDriveAccount;
class IndexedArray;
class TransferDelegate;

// The gateway of one Google Drive account to the web service: it lists folders page by page and merges
// each answer into the folder's children, keeping the rows whose item is still there, and lists the
// shared drives. One per account, made with it and kept as long as it lives; rows refer to it weakly.
class DriveService : public std::enable_shared_from_this<DriveService> {
 public:
  using PerElement = std::function<void(const std::shared_ptr<DriveFileElement>&)>;
  using ListCompletion = OnceCallback<void(const IndexedArray&)>;
  using DrivesCompletion = OnceCallback<void(std::optional<QList<DriveDrive>>)>;

  // The field selections and orders of the listings.
  static const QString queryFields;
  static const QString newFileQueryFields;
  static const QString orderByFolderAndName;
  static const QString orderByFolderAndNameDesc;
  static const QString orderByModifiedTime;
  static const QString insufficientPermissionTitle;
  static const QString insufficientPermissionText;

  static std::shared_ptr<DriveService> make(std::shared_ptr<DriveClient> client, const QUuid& accountId);
  DriveService(std::shared_ptr<DriveClient> client, const QUuid& accountId);
  ~DriveService();
  DriveService(const DriveService&) = delete;
  DriveService& operator=(const DriveService&) = delete;

  // Lists the children of `element`: the next page after `pageToken`, or the first. `resetPaging` only
  // matters in the "10 most recent" order, where it asks for a fresh page of 10 instead of as many rows as
  // the folder shows. `perElement` runs for each row the answer puts in place; `completion` with the
  // children once they are in place, and also after a failure (then unchanged).
  void listChildren(const std::shared_ptr<DriveFileElement>& element, const std::optional<QString>& pageToken,
                    bool resetPaging, bool fetchAllPages, PerElement perElement, ListCompletion completion);
  // The files.list call listChildren sends for these arguments.
  DriveCall listQuery(const DriveFileElement& element, const std::optional<QString>& pageToken, bool resetPaging) const;
  // Sends a prepared files.list and merges its answer into `element`'s children. Folder listings keep
  // the upload rows (`keepUploads`); a search passes its text, which its Show More row carries on.
  void executeList(const DriveCall& query, bool fetchAllPages, const std::shared_ptr<DriveFileElement>& element,
                   bool keepUploads, const std::optional<QString>& pageToken, const std::optional<QString>& searchText,
                   PerElement perElement, ListCompletion completion);
  // Merges a listing's answer into `element`'s children (see listChildren); an answer without a files
  // list changes nothing and runs nothing.
  void listCompleted(const CloudResult<DriveFileList>& result, const std::shared_ptr<DriveFileElement>& element,
                     bool keepUploads, const std::optional<QString>& pageToken,
                     const std::optional<QString>& searchText, const PerElement& perElement, ListCompletion completion);
  // The shared drives the user sees, or none after any failure.
  void listSharedDrives(DrivesCompletion completion);

  // Searches the whole account by name and content; the results, files only, become `root`'s children.
  // Without `fetchAllPages` one page of `pageSize` comes, with a Show More row that carries the text when
  // more exist; with it every page. `pageToken` continues an earlier search after the rows shown. The
  // listing or search running before is cancelled first. `completion` runs with the root's children, then
  // the outline reloads.
  void search(const std::shared_ptr<DriveAccountElement>& root, const QString& text,
              const std::optional<QString>& pageToken, int pageSize, bool fetchAllPages, ListCompletion completion);
  // The files.list call of a search.
  static DriveCall searchQuery(const QString& text, const std::optional<QString>& pageToken, int pageSize,
                               bool fetchAllPages, bool allDrives);
  // The text as it stands inside a single-quoted string of the search language.
  static QString quoted(const QString& text);
  // Stops the listing or search held in queryTicket, and the running search even when a later listing
  // has taken the handle since. A folder's listing that is stopped this way still ends as a failed one
  // does, without the log line: its Loading row goes and its completion runs.
  void cancelQuery();
  // Stops the running search alone, whichever request queryTicket holds now. Only the answer of the
  // search started last counts: a stopped or replaced search never changes the root's rows.
  void cancelSearch();

  // Batches (DriveBatches.cpp).
  using BatchCompletion = OnceCallback<void(CloudResult<QList<DriveBatchPart>>)>;
  // Sends the calls: one alone, two or more as batches of at most 100. The completion runs once, with
  // one part per call in the order of `calls`, or with the error of the whole (for a call sent alone,
  // its own error). An empty list sends nothing and the completion never runs.
  void executeBatch(const QList<DriveCall>& calls, BatchCompletion completion);
  // Moves the elements to the Drive trash, or deletes them for good when `permanent`; unless
  // `confirmed`, the browser asks first and its first button does it. Nothing without elements. The
  // account's fixed rows (isFixedDriveRow) are refused with a line in the log, here and below.
  void trash(const QList<std::shared_ptr<DriveFileElement>>& elements, bool confirmed, bool permanent);
  // Trashes or deletes without asking. Only the rows whose request succeeded leave the outline; the
  // Trash row is listed again.
  void trashConfirmed(bool permanent, const QList<std::shared_ptr<DriveFileElement>>& elements);
  // Stars all the elements, or unstars them all when every one is starred already; then Starred is
  // listed again and the outline reloads.
  void toggleStarred(const QList<std::shared_ptr<DriveFileElement>>& elements);
  // Lists the account's Starred row again.
  void reloadStarred();
  // Moves the elements into `target` within the account; rows inside a moved folder go with it. An
  // element without a parent stops the whole move before anything is sent. Each leaves the parents its
  // record names, or else the folder that shows it; one shown only in a view (Starred, Shared With Me,
  // Trash, search results) has its parents looked up first, and a failed lookup leaves it where it is.
  // The account's fixed rows never move.
  void move(const QList<std::shared_ptr<DriveFileElement>>& elements, const std::shared_ptr<DriveFileElement>& target);

  // The browser; it also becomes the changes service's delegate when it serves that role too, and none
  // leaves the changes service without one.
  void setFileServiceDelegate(FileServiceDelegate* delegate);
  FileServiceDelegate* fileServiceDelegate() const { return fileServiceDelegate_; }
  // The throttled outline reload; nothing without a delegate.
  void requestRefresh();

  const std::shared_ptr<DriveClient> googleDriveService;
  CloudRequest queryTicket;
  CloudRequest listQueryTicket;
  const QUuid accountId;
  const std::unique_ptr<DriveChangesService> changesService;
  // Read once from the settings when the service is made.
  const int numConcurrentTransfers;
  QSet<QString> inProgressDownloads;
  Queue<std::shared_ptr<DriveFileElement>> downloadQueue;
  QSet<QString> inProgressUploads;
  Queue<std::shared_ptr<DriveUploadElement>> uploadQueue;
  TransferDelegate* transferDelegate = nullptr;

  // A download's request ended or was stopped: its place is free, and the downloads waiting start.
  void downloadFinished(const QString& id);
  // Starts waiting downloads, oldest first, while fewer than numConcurrentTransfers run.
  void startWaitingDownloads();
  // An upload's request ended or was stopped: its place is free, and the uploads waiting start.
  void uploadFinished(const QString& id);
  // Starts waiting uploads, oldest first, while fewer than numConcurrentTransfers run.
  void startWaitingUploads();
  // Keeps a transfer's request (or a step of one) so that cancelAll() can stop it.
  void track(CloudRequest request);
  // Stops every listing and transfer still running or waiting to go again: their completions never run
  // and let go of the rows they hold; the transfers still queued leave their queues. Nothing of it
  // reaches the service afterwards.
  void cancelAll();
  // Its order is read at every folder listing.
  std::weak_ptr<GoogleDriveAccount> account;

 private:
  // The listing or search queryTicket holds: whom its answer is for, and the completion a stop runs.
  struct RunningList {
    std::weak_ptr<DriveFileElement> element;
    ListCompletion completion;
    bool search = false;
  };

  // The update calls of a move, each element out of its parents (none known: only added to `target`).
  void sendMoves(const QList<std::shared_ptr<DriveFileElement>>& elements,
                 const QList<std::optional<QStringList>>& parents, const std::shared_ptr<DriveFileElement>& target);

  FileServiceDelegate* fileServiceDelegate_ = nullptr;
  std::vector<CloudRequest> transfers_;
  std::shared_ptr<RunningList> queryListing_;
  // The search started last and its request, kept apart from queryTicket, which a folder listing
  // started during the search takes over.
  std::shared_ptr<RunningList> currentSearch_;
  CloudRequest searchTicket_;
};

}  // namespace pelmora
