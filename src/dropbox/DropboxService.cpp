#include "DropboxService.h"

#include "DropboxFileElement.h"
#include "DropboxUploadElement.h"
#include "elements/ChangesDelegate.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/FileServiceDelegate.h"
#include "elements/LoadingElement.h"
#include "elements/TransferState.h"
#include "elements/UploadElement.h"
#include "platform/DropboxClient.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <unordered_map>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The error a list_folder/continue answers when the folder's cursor is no longer valid: list afresh.
bool isCursorReset(const CloudError& error) { return error.status == 409 && error.reason == u"reset"_s; }

// The upload rows: the file upload rows, and a folder's upload row while its upload runs; once it has
// ended, the listing brings the folder itself. A first listing keeps them, and no deletion entry removes
// one: the item it stands for is not on the server yet, whatever was there under its name before.
bool isUploadRow(const FileElement& row) {
  if (dynamic_cast<const UploadElement*>(&row)) return true;
  const auto* folderUpload = dynamic_cast<const DropboxFolderUploadElement*>(&row);
  return folderUpload && isActive(folderUpload->transferStatus->transferState);
}

// The first row of a folder for each path, by pathKey(); made on first use during a merge and dropped
// whenever a removal could leave it pointing at a row that has gone.
class RowsByPath {
 public:
  explicit RowsByPath(const IndexedArray& children) : children_(children) {}

  DropboxFileElement* find(const QString& key) {
    if (!built_) build();
    const auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : it->second;
  }
  void appended(DropboxFileElement& row) {
    if (built_) rows_.try_emplace(DropboxFileElement::pathKey(row.path), &row);
  }
  void invalidate() {
    built_ = false;
    rows_.clear();
  }

 private:
  void build() {
    rows_.reserve(static_cast<size_t>(children_.count()));
    for (const IndexedArray::Element& child : children_)
      if (auto* row = dynamic_cast<DropboxFileElement*>(child.get()))
        rows_.try_emplace(DropboxFileElement::pathKey(row->path), row);
    built_ = true;
  }

  const IndexedArray& children_;
  std::unordered_map<QString, DropboxFileElement*, IndexedArray::IdHash> rows_;
  bool built_ = false;
};

// A row already shown at the entry's path takes what the entry says of it now.
void refresh(DropboxFileElement& row, const DropboxFileElement& listed) {
  row.setName(listed.name());
  row.lastModifiedDate = listed.lastModifiedDate;
  row.size = listed.size;
  row.setIconLink(listed.iconLink());
  row.contentHash = listed.contentHash;
  if (listed.size && !isActive(row.transferStatus->transferState))
    row.transferStatus->size = static_cast<quint64>(*listed.size);
}

}  // namespace

std::shared_ptr<DropboxService> DropboxService::make(std::shared_ptr<DropboxClient> client, const QUuid& accountId) {
  return std::make_shared<DropboxService>(MakeKey{}, std::move(client), accountId);
}

DropboxService::DropboxService(MakeKey, std::shared_ptr<DropboxClient> client, const QUuid& accountId)
    : dropboxClient(std::move(client)),
      numConcurrentTransfers(CoreContext::current().transferLimit()),
      accountId(accountId),
      thumbnails_(CoreContext::current().scheduler()) {
  PELMORA_ASSERT_MAIN_THREAD();
}

DropboxService::~DropboxService() { cancelAll(); }

void DropboxService::setFileServiceDelegate(FileServiceDelegate* delegate) {
  PELMORA_ASSERT_MAIN_THREAD();
  fileServiceDelegate_ = delegate;
  // None is what a window hands over as it goes: a changes delegate kept then would point at nothing.
  if (!delegate)
    changesDelegate_ = nullptr;
  else if (auto* changes = dynamic_cast<ChangesDelegate*>(delegate))
    changesDelegate_ = changes;
}

void DropboxService::track(CloudRequest request) {
  std::erase_if(requests_, [](const CloudRequest& r) { return !r.isActive(); });
  if (request.isActive()) requests_.push_back(std::move(request));
}

void DropboxService::cancelAll() {
  std::vector<CloudRequest> running = std::move(requests_);
  requests_.clear();
  for (CloudRequest& request : running) request.cancel();
  const std::vector<ScheduledTask> timers = std::move(timers_);
  timers_.clear();
  const std::map<quint64, JobOutcome> jobs = std::move(jobs_);
  jobs_.clear();
  // The waiting rows hold this service: letting them go ends the cycle.
  downloadQueue.list().removeAll();
  uploadQueue.list().removeAll();
}

void DropboxService::listFolder(const std::shared_ptr<DropboxFileElement>& folder, ListingCompletion completion) {
  listFolder(folder, std::move(completion), false, nullptr);
}

void DropboxService::listFolder(const std::shared_ptr<DropboxFileElement>& folder, ListingCompletion completion,
                                ListingEnd end) {
  listFolder(folder, std::move(completion), false, std::move(end));
}

void DropboxService::listFolder(const std::shared_ptr<DropboxFileElement>& folder, ListingCompletion completion,
                                bool afterReset, ListingEnd end, std::shared_ptr<QSet<QString>> cursors) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DropboxService> self = shared_from_this();
  if (!cursors) cursors = std::make_shared<QSet<QString>>();
  if (folder->folderCursor) {
    cursors->insert(*folder->folderCursor);
    track(dropboxClient->listFolderContinue(*folder->folderCursor, [self, folder, completion, afterReset, end, cursors](
                                                                       CloudResult<DropboxListing> answer) mutable {
      if (!answer && isCursorReset(answer.error()) && !afterReset) {
        // The service forgot where this folder's listing stood: start over with a whole listing.
        folder->folderCursor.reset();
        self->listFolder(folder, std::move(completion), true, std::move(end), cursors);
        return;
      }
      if (answer)
        self->merge(folder, *answer, std::nullopt, completion, afterReset, end, cursors);
      else
        self->merge(folder, std::nullopt, answer.error(), completion, afterReset, end, cursors);
    }));
    return;
  }
  track(dropboxClient->listFolder(
      folder->path, [self, folder, completion, afterReset, end, cursors](CloudResult<DropboxListing> answer) mutable {
        // A first listing replaces the rows, whatever it brings: only the upload rows stay,
        // and a folder's upload row while its files are still going up (it alone leads
        // them to their ending and lets them be cancelled).
        IndexedArray& rows = folder->listedChildren();
        IndexedArray::Elements kept;
        for (const IndexedArray::Element& child : rows)
          if (isUploadRow(*child)) kept.push_back(child);
        rows.replaceAll(std::move(kept));
        if (answer)
          self->merge(folder, *answer, std::nullopt, completion, afterReset, end, cursors);
        else
          self->merge(folder, std::nullopt, answer.error(), completion, afterReset, end, cursors);
      }));
}

void DropboxService::mergeListing(const std::shared_ptr<DropboxFileElement>& folder,
                                  const std::optional<DropboxListing>& page, const std::optional<CloudError>& error,
                                  const ListingCompletion& completion) {
  merge(folder, page, error, completion, false);
}

void DropboxService::merge(const std::shared_ptr<DropboxFileElement>& folder, const std::optional<DropboxListing>& page,
                           const std::optional<CloudError>& error, const ListingCompletion& completion, bool afterReset,
                           const ListingEnd& end, const std::shared_ptr<QSet<QString>>& cursors) {
  PELMORA_ASSERT_MAIN_THREAD();
  // While an account root shows search results, its listing goes into the rows set aside, not among them.
  IndexedArray& children = folder->listedChildren();
  if (error) {
    CoreContext::current().log(u"List files error:\n"_s + error->description);
    if (!children.isEmpty() && dynamic_cast<const LoadingElement*>(children.last().get()))
      children.removeRow(children.last().get());
  }
  folder->listingEnded(error);
  if (!page) {
    if (completion) completion(children);
    if (end) end(error);
    return;
  }
  RowsByPath rows(children);
  for (const DropboxMetadata& entry : page->entries) {
    if (entry.kind == DropboxMetadata::Kind::Deleted) {
      const auto deleted = std::find_if(children.begin(), children.end(), [&](const IndexedArray::Element& row) {
        return row->name() == entry.name.value && !isUploadRow(*row);
      });
      if (deleted != children.end()) {
        children.removeRow(deleted->get());
        rows.invalidate();
      }
      continue;
    }
    DropboxFileElement::Ptr listed = DropboxFileElement::fromMetadata(entry, folder);
    if (DropboxFileElement* shown = rows.find(DropboxFileElement::pathKey(listed->path))) {
      if (dynamic_cast<DropboxFolderUploadElement*>(shown))
        shown->setId(listed->id());
      else if (!dynamic_cast<UploadElement*>(shown))
        refresh(*shown, *listed);
      continue;
    }
    if (children.containsId(listed->id())) {
      children.remove(*listed);
      rows.invalidate();
    }
    children.append(listed);
    rows.appended(*listed);
  }
  folder->folderCursor = page->cursor;
  if (page->hasMore) {
    // A service that names a cursor this listing already sent, or pages without end, would be asked for
    // ever: the listing fails, and the next one starts afresh.
    const int limit = dropboxClient->pageLimit();
    if (cursors && (cursors->contains(page->cursor) || cursors->size() >= limit)) {
      folder->folderCursor.reset();
      merge(folder, std::nullopt,
            CloudError::make(
                Error::Kind::Service, 200, {},
                cursors->contains(page->cursor)
                    ? u"Dropbox named a part of the listing it had already sent; the listing was stopped"_s
                    : u"Dropbox sent more than %1 parts for one listing; the listing was stopped"_s.arg(limit)),
            completion, afterReset, end);
      return;
    }
    listFolder(folder, completion, afterReset, end, cursors);
    if (completion) completion(children);
    return;
  }
  if (&children == &folder->children) {
    folder->FileElement::sortChildren();
  } else if (const IndexedArray::Before order = folder->childOrder()) {
    children.stableSort(order);
  }
  if (completion) completion(children);
  if (end) end(std::nullopt);
}

void DropboxService::refreshAfterListing(const IndexedArray&) {
  if (fileServiceDelegate_) fileServiceDelegate_->refreshFiles();
}

DropboxService::ListingCompletion DropboxService::refreshAfterListingCompletion() {
  return [weak = weak_from_this()](const IndexedArray& children) {
    if (const std::shared_ptr<DropboxService> service = weak.lock()) service->refreshAfterListing(children);
  };
}

}  // namespace pelmora
