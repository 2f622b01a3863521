#pragma once

#include "elements/IndexedArray.h"
#include "elements/LinkedList.h"
#include "platform/CloudError.h"
#include "platform/CloudTransport.h"
#include "platform/DropboxRecords.h"
#include "platform/OnceCallback.h"
#include "platform/ThumbnailLoader.h"

#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pelmora {

class Account;
class ChangesDelegate;
class DropboxClient;
class DropboxFileElement;
class FileElement;
class FileServiceDelegate;
class TransferDelegate;

// The service of one Dropbox account: lists folders with listing cursors and merges each page into the
// rows, and holds the account's transfer queues. Its rows share it; it reaches the window only through
// its delegates.
class DropboxService : public std::enable_shared_from_this<DropboxService> {
  struct MakeKey {
    explicit MakeKey() = default;
  };

 public:
  // Runs with the folder's children once for every page that arrives and once after a failed call.
  using ListingCompletion = std::function<void(const IndexedArray& children)>;
  // Runs once, when the listing has ended: after its last page (no error), or after a failed call.
  using ListingEnd = std::function<void(const std::optional<CloudError>& error)>;

  static std::shared_ptr<DropboxService> make(std::shared_ptr<DropboxClient> client, const QUuid& accountId);
  DropboxService(MakeKey, std::shared_ptr<DropboxClient> client, const QUuid& accountId);
  ~DropboxService();
  DropboxService(const DropboxService&) = delete;
  DropboxService& operator=(const DropboxService&) = delete;

  // The file-service delegate also becomes the changes delegate when it is one; none clears both, and a
  // delegate that follows no changes leaves the changes delegate as it was.
  void setFileServiceDelegate(FileServiceDelegate* delegate);
  FileServiceDelegate* fileServiceDelegate() const { return fileServiceDelegate_; }
  ChangesDelegate* changesDelegate() const { return changesDelegate_; }
  void setTransferDelegate(TransferDelegate* delegate) { transferDelegate_ = delegate; }
  TransferDelegate* transferDelegate() const { return transferDelegate_; }

  // Lists `folder`: a first listing (no cursor) replaces its rows, keeping only the upload rows; a later
  // one brings the changes since the folder's cursor. Every page is merged as it arrives, and the next
  // one is asked for at once. A cursor the service no longer accepts is dropped and the folder is listed
  // afresh.
  void listFolder(const std::shared_ptr<DropboxFileElement>& folder, ListingCompletion completion);
  // The same listing, with `end` told once the whole of it has been merged, or how it failed.
  void listFolder(const std::shared_ptr<DropboxFileElement>& folder, ListingCompletion completion, ListingEnd end);
  // Merges one answer into the folder's rows: deleted entries remove the first row of their name that is
  // not an upload row; an entry whose path a row already shows refreshes that row (a folder-upload row
  // takes its id instead); any other entry becomes a new row at the end. The rows are sorted after the
  // last page.
  void mergeListing(const std::shared_ptr<DropboxFileElement>& folder, const std::optional<DropboxListing>& page,
                    const std::optional<CloudError>& error, const ListingCompletion& completion);
  // The completion the rows hand to listFolder: a throttled reload of the outline.
  void refreshAfterListing(const IndexedArray& children);
  ListingCompletion refreshAfterListingCompletion();

  using ElementList = QList<std::shared_ptr<FileElement>>;

  // Deletes the items on Dropbox: one with delete_v2, more in one delete_batch whose job is followed to
  // its end. A row leaves the outline (FileServiceDelegate::removed) only once its item is deleted; the
  // failures are logged and their rows stay.
  void deleteElements(const ElementList& elements);
  // Asks the browser to confirm, then deletes; deletes at once when `confirmed`.
  void trash(const ElementList& elements, bool confirmed);
  // Moves this account's items into the folder `target` in one move_batch_v2 (no autorename), follows
  // the job to its end and then moves the rows of the items that moved; the others are logged and stay.
  // What lies inside a moved folder moves with it and is not sent on its own.
  void move(const ElementList& elements, const std::shared_ptr<FileElement>& target);
  // Revokes a link made only to be opened once: `delay` from now, and after a failure again 10 s, 60 s
  // and 300 s later. A link that is gone already counts as revoked. Ends with the account.
  void revokeSharedLinkLater(const QString& url, Scheduler::Millis delay);
  // Sends at once, as the last attempt, every revoke that still waits for its time, and runs `done` once
  // no revoke is in flight any more: at once when none is.
  void revokeWaitingLinksNow(OnceCallback<void()> done);

  // How batch jobs are followed: the first check after half a second, each wait twice the one before up
  // to five seconds, and a job still running after two minutes counts as failed.
  static constexpr Scheduler::Millis firstJobCheck{500};
  static constexpr Scheduler::Millis longestJobCheckWait{5000};
  static constexpr Scheduler::Millis jobCheckLimit{120000};
  // The waits before the next attempt after a failed revoke.
  static constexpr std::array<Scheduler::Millis, 3> revokeRetryWaits{Scheduler::Millis(10000), Scheduler::Millis(60000),
                                                                     Scheduler::Millis(300000)};

  // Keeps `request` so that cancelAll() can stop it.
  void track(CloudRequest request);
  // Stops every call still in flight, every timer and every job followed: their completions never run
  // and let go of the rows they hold; the transfers still waiting leave their queues.
  void cancelAll();

  DropboxClient& client() const { return *dropboxClient; }
  // Where the rows decode their thumbnails, off the main thread.
  ThumbnailLoader& thumbnails() { return thumbnails_; }

  const std::shared_ptr<DropboxClient> dropboxClient;
  const int numConcurrentTransfers;
  QSet<QString> inProgressDownloads;
  Queue<std::shared_ptr<DropboxFileElement>> downloadQueue;
  QSet<QString> inProgressUploads;
  Queue<std::shared_ptr<DropboxFileElement>> uploadQueue;
  const QUuid accountId;
  std::weak_ptr<Account> account;

 private:
  // `afterReset`: this listing already started over once because its cursor was refused, so a second
  // refusal is a failure like any other and no endless loop. `cursors`: those this listing sent so far.
  void listFolder(const std::shared_ptr<DropboxFileElement>& folder, ListingCompletion completion, bool afterReset,
                  ListingEnd end, std::shared_ptr<QSet<QString>> cursors = nullptr);
  void merge(const std::shared_ptr<DropboxFileElement>& folder, const std::optional<DropboxListing>& page,
             const std::optional<CloudError>& error, const ListingCompletion& completion, bool afterReset,
             const ListingEnd& end = nullptr, const std::shared_ptr<QSet<QString>>& cursors = nullptr);

  // The entries of a finished batch job, in the order of the request; an error when the job failed,
  // ran too long or could not be checked. Never called once the account is gone.
  using JobOutcome = OnceCallback<void(CloudResult<QJsonArray>)>;
  using JobCheck = CloudRequest (DropboxClient::*)(const QString&, OnceCallback<void(CloudResult<DropboxBatchJob>)>);
  void followJob(JobCheck check, CloudResult<DropboxBatchJob> answer, Scheduler::Millis started, Scheduler::Millis wait,
                 JobOutcome outcome);
  // Takes the outcome of a followed job out of jobs_; none when it has gone.
  JobOutcome takeJob(quint64 key);
  void deleteBatch(const std::vector<std::shared_ptr<DropboxFileElement>>& rows);
  void revokeSharedLink(const QString& url, size_t attempt);
  // Runs `action` after `delay` unless the service goes first.
  void later(Scheduler::Millis delay, std::function<void()> action);

  FileServiceDelegate* fileServiceDelegate_ = nullptr;
  ChangesDelegate* changesDelegate_ = nullptr;
  TransferDelegate* transferDelegate_ = nullptr;
  std::vector<CloudRequest> requests_;
  std::vector<ScheduledTask> timers_;
  // The outcomes of the batch jobs being followed, by a key of their own: the checks and their timers
  // refer to them only through the key, so that no pending check keeps rows (and this service) alive.
  std::map<quint64, JobOutcome> jobs_;
  quint64 lastJob_ = 0;
  ThumbnailLoader thumbnails_;
  // The links whose revoke waits for its time (the first or a next attempt), the revokes sent and not yet
  // answered, and who waits for those answers.
  QSet<QString> waitingRevokes_;
  int revokesInFlight_ = 0;
  std::vector<OnceCallback<void()>> revokesAnswered_;
};

}  // namespace pelmora
