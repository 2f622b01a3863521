#pragma once

#include "elements/IndexedArray.h"
#include "elements/LinkedList.h"
#include "local/ThumbnailLoader.h"
#include "platform/CloudError.h"
#include "platform/CloudTransport.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmora {

class Account;
class ChangesDelegate;
class DropboxClient;
class DropboxFileElement;
class FileServiceDelegate;
class TransferDelegate;
struct DropboxListing;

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

  // The file-service delegate also becomes the changes delegate when it is one; any other value leaves
  // the changes delegate as it was.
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
  // Merges one answer into the folder's rows: deleted entries remove the first row of their name; an
  // entry whose path a row already shows refreshes that row (a folder-upload row takes its id instead);
  // any other entry becomes a new row at the end. The rows are sorted after the last page.
  void mergeListing(const std::shared_ptr<DropboxFileElement>& folder, const std::optional<DropboxListing>& page,
                    const std::optional<CloudError>& error, const ListingCompletion& completion);
  // The completion the rows hand to listFolder: a throttled reload of the outline.
  void refreshAfterListing(const IndexedArray& children);
  ListingCompletion refreshAfterListingCompletion();

  // Keeps `request` so that cancelAll() can stop it.
  void track(CloudRequest request);
  // Stops every call still in flight: their completions never run and let go of the rows they hold; the
  // transfers still waiting leave their queues.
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
  // refusal is a failure like any other and no endless loop.
  void listFolder(const std::shared_ptr<DropboxFileElement>& folder, ListingCompletion completion, bool afterReset,
                  ListingEnd end);
  void merge(const std::shared_ptr<DropboxFileElement>& folder, const std::optional<DropboxListing>& page,
             const std::optional<CloudError>& error, const ListingCompletion& completion, bool afterReset,
             const ListingEnd& end = nullptr);

  FileServiceDelegate* fileServiceDelegate_ = nullptr;
  ChangesDelegate* changesDelegate_ = nullptr;
  TransferDelegate* transferDelegate_ = nullptr;
  std::vector<CloudRequest> requests_;
  ThumbnailLoader thumbnails_;
};

}  // namespace pelmora
