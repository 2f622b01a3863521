/*
 * Runs the listings, searches and shared-drive requests of one Google Drive account and holds the
 * handles of its transfers. A folder listing goes from listChildren through listQuery, a search
 * from search through searchQuery; both are sent by executeList and end in listCompleted, which
 * merges the records into the element's children. queryListing_ remembers the newest listing and
 * currentSearch_ the current search, so that a late answer can tell whether it still counts.
 * Answers hold the service weakly and are dropped once it is gone.
 */
#include "DriveService.h"

#include "drive/DriveAccountElement.h"
#include "drive/DriveChangesService.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveVirtualFolders.h"
#include "drive/GoogleDriveAccount.h"
#include "elements/Alerts.h"
#include "elements/ChangesDelegate.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/FileServiceDelegate.h"
#include "elements/LoadMoreElement.h"
#include "elements/UploadElement.h"
#include "platform/DriveClient.h"
#include "platform/MainThread.h"

#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Rows whose names differ only in their Unicode normal form are the same item.
bool sameName(const QString& a, const QString& b) {
  // "é" stored as one code point and "e" followed by a combining accent compare equal in form C.
  // The plain comparison comes first, so identical names skip the normalizing.
  return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

constexpr std::chrono::milliseconds insufficientPermissionDelay{100};

}  // namespace

// md5Checksum: a download from a listed row is checked against it.
const QString DriveService::queryFields =
    u"kind,nextPageToken,files(mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,"
    "modifiedTime,md5Checksum,shortcutDetails, starred)"_s;
// These are the fields of a single file, so there is no files(...) wrapper and no page token. The
// listing fields above must keep naming nextPageToken: listCompleted takes an empty one as the end
// of the folder.
const QString DriveService::newFileQueryFields =
    u"mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,modifiedTime,md5Checksum"_s;
const QString DriveService::orderByFolderAndName = u"folder,name_natural"_s;
// "desc" belongs to the name key alone, so folders still come before files from Z to A.
const QString DriveService::orderByFolderAndNameDesc = u"folder,name_natural desc"_s;
// Without a folder key, files and folders mix by date.
const QString DriveService::orderByModifiedTime = u"modifiedTime desc"_s;
const QString DriveService::insufficientPermissionTitle = u"Insufficient Permission"_s;
const QString DriveService::insufficientPermissionText =
    u"Pelmora was not granted permission to this folder. If you just added your account, it's possible you "
    "didn't check the box to allow Pelmora to see, edit, create and delete all of your Google Drive files, and "
    "you will need to add your account again with this box checked."_s;

// The service must be owned by a shared_ptr, because its requests use weak_from_this and
// listCompleted uses shared_from_this.
std::shared_ptr<DriveService> DriveService::make(std::shared_ptr<DriveClient> client, const QUuid& accountId) {
  return std::make_shared<DriveService>(std::move(client), accountId);
}

// The parameter `client` is empty after the move, so changesService is built from the member,
// which has to be declared before it. The transfer limit is read once, here.
DriveService::DriveService(std::shared_ptr<DriveClient> client, const QUuid& accountId)
    : googleDriveService(std::move(client)),
      accountId(accountId),
      changesService(std::make_unique<DriveChangesService>(googleDriveService, accountId)),
      numConcurrentTransfers(CoreContext::current().transferLimit()) {
  Q_ASSERT(googleDriveService);
}

// cancelAll asserts the main thread, so the last reference to the service must be released there.
DriveService::~DriveService() { cancelAll(); }

// Keeps a request's handle so that cancelAll can stop it. Finished handles are swept out on each
// call, which keeps the list from growing, and a request that is already over is not stored.
void DriveService::track(CloudRequest request) {
  std::erase_if(transfers_, [](const CloudRequest& r) { return !r.isActive(); });
  if (request.isActive()) transfers_.push_back(std::move(request));
}

// Stops listings and transfers and empties both queues. Unlike cancelQuery, it does not call the
// completion of a stopped listing.
void DriveService::cancelAll() {
  PELMORA_ASSERT_MAIN_THREAD();
  queryTicket.cancel();
  searchTicket_.cancel();
  listQueryTicket.cancel();
  // The handles move to a local vector first: if a cancel led back into track, it would otherwise
  // change the vector under the loop.
  std::vector<CloudRequest> running = std::move(transfers_);
  transfers_.clear();
  for (CloudRequest& request : running) request.cancel();
  inProgressDownloads.clear();
  inProgressUploads.clear();
  downloadQueue.list().removeAll();
  uploadQueue.list().removeAll();
}

// The delegate is not owned; whoever sets it must pass null before it goes away.
void DriveService::setFileServiceDelegate(FileServiceDelegate* delegate) {
  PELMORA_ASSERT_MAIN_THREAD();
  fileServiceDelegate_ = delegate;
  // None clears it too: the browser that goes hands none, and the changes feed must not reach it after.
  if (!delegate)
    changesService->delegate = nullptr;
  else if (auto* changes = dynamic_cast<ChangesDelegate*>(delegate))
    changesService->delegate = changes;
}

void DriveService::requestRefresh() {
  if (fileServiceDelegate_) fileServiceDelegate_->refreshFiles();
}

// Builds the files.list request for one folder, sorted by the account's setting. When the account
// is gone, the order falls back to folders first, then names, and no page size is sent.
DriveCall DriveService::listQuery(const DriveFileElement& element, const std::optional<QString>& pageToken,
                                  bool resetPaging) const {
  const std::shared_ptr<GoogleDriveAccount> owner = account.lock();
  QString orderBy = orderByFolderAndName;
  if (owner) {
    switch (owner->sort) {
      case Sort::aZ: orderBy = orderByFolderAndName; break;
      case Sort::zA: orderBy = orderByFolderAndNameDesc; break;
      case Sort::recent:
      case Sort::recent10: orderBy = orderByModifiedTime; break;
    }
  }
  QString q = u"'"_s + element.id() + u"' in parents and trashed=false"_s;
  QString fields = queryFields;
  // A virtual folder has no parent id to list by, so its own query replaces the whole condition,
  // including the trashed=false part. Its field list is used only if it has one.
  if (const auto* special = dynamic_cast<const SpecialDriveElement*>(&element)) {
    q = special->query;
    if (const auto own = special->queryFields()) fields = *own;
  }
  DriveParams params{{u"q"_s, q},
                     {u"orderBy"_s, orderBy},
                     {u"includeItemsFromAllDrives"_s, u"true"_s},
                     {u"supportsAllDrives"_s, u"true"_s},
                     {u"fields"_s, fields}};
  if (pageToken) params.append({u"pageToken"_s, *pageToken});
  // Listing again without a token asks for as many rows as are shown, so an extended list does not
  // shrink back to 10. The "load more" row counts as a child and is taken off: 20 files plus that
  // row give 21 children and a page size of 20, while 15 fully loaded files give 15. Fewer than 11
  // children, a page token or resetPaging give 10.
  if (owner && owner->sort == Sort::recent10) {
    qsizetype pageSize = 10;
    const qsizetype shown = element.children.count();
    if (!pageToken && shown >= 11 && !resetPaging) pageSize = element.childrenAllLoaded ? shown : shown - 1;
    params.append({u"pageSize"_s, QString::number(pageSize)});
  }
  return DriveCall::listFiles(std::move(params));
}

void DriveService::listChildren(const std::shared_ptr<DriveFileElement>& element,
                                const std::optional<QString>& pageToken, bool resetPaging, bool fetchAllPages,
                                PerElement perElement, ListCompletion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  Q_ASSERT(element);
  // Browsing keeps the folder's upload rows and passes no search text, which is how the later
  // steps tell it from a search.
  executeList(listQuery(*element, pageToken, resetPaging), fetchAllPages, element, true, pageToken, std::nullopt,
              std::move(perElement), std::move(completion));
}

void DriveService::executeList(const DriveCall& query, bool fetchAllPages,
                               const std::shared_ptr<DriveFileElement>& element, bool keepUploads,
                               const std::optional<QString>& pageToken, const std::optional<QString>& searchText,
                               PerElement perElement, ListCompletion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  // The record is shared by the answer and the service: comparing its address shows whether this
  // listing is still the newest one, or still the current search. It also holds the completion, so
  // that cancelQuery can call it.
  const std::weak_ptr<DriveService> weakSelf = weak_from_this();
  auto running = std::make_shared<RunningList>();
  running->element = element;
  running->completion = std::move(completion);
  running->search = searchText.has_value();
  // A listing started while another runs replaces the handle without cancelling it: both answers count.
  queryTicket =
      googleDriveService->listFiles(query, fetchAllPages,
                                    [weakSelf, running, element, keepUploads, pageToken, searchText,
                                     perElement = std::move(perElement)](CloudResult<DriveFileList> result) mutable {
                                      const auto self = weakSelf.lock();
                                      if (!self) return;
                                      // Only the request the handle holds clears it: a listing ending late keeps the
                                      // handle of the one started after it, which a search must still be able to stop.
                                      if (self->queryListing_ == running) {
                                        self->queryListing_.reset();
                                        self->queryTicket = CloudRequest();
                                      }
                                      if (running->search) {
                                        // Stopped or replaced meanwhile: its results would take the place of
                                        // the rows the root shows now.
                                        if (self->currentSearch_ != running) return;
                                        // Cleared before listCompleted runs, so that a completion
                                        // starting a new search does not have its state wiped
                                        // afterwards.
                                        self->currentSearch_.reset();
                                        self->searchTicket_ = CloudRequest();
                                      }
                                      self->listCompleted(result, element, keepUploads, pageToken, searchText,
                                                          perElement, std::move(running->completion));
                                    });
  if (running->search) {
    // A search is held twice, as the newest listing and as the search, so cancelSearch still finds
    // it after a browsing listing has taken over queryTicket. This copy must precede the move
    // below.
    currentSearch_ = running;
    searchTicket_ = queryTicket;
  }
  queryListing_ = std::move(running);
}

// Stops the search and the newest listing. For a browsing listing it also removes the Loading row
// and calls the completion with the children as they stand, so the caller is not left waiting.
void DriveService::cancelQuery() {
  PELMORA_ASSERT_MAIN_THREAD();
  cancelSearch();
  queryTicket.cancel();
  queryTicket = CloudRequest();
  // The service's state is cleared before the completion runs, because that completion may start
  // another listing.
  const std::shared_ptr<RunningList> stopped = std::move(queryListing_);
  queryListing_.reset();
  // A stopped search needs nothing: the next search's Loading row or the restored rows take its place.
  if (!stopped || stopped->search) return;
  const std::shared_ptr<DriveFileElement> element = stopped->element.lock();
  if (!element) return;
  element->removeLoadingElement();
  if (stopped->completion) stopped->completion(element->children);
}

void DriveService::cancelSearch() {
  PELMORA_ASSERT_MAIN_THREAD();
  searchTicket_.cancel();
  searchTicket_ = CloudRequest();
  // Only when the search is also the newest listing are the general handles cleared; a browsing
  // listing started after it keeps running.
  if (currentSearch_ && queryListing_ == currentSearch_) {
    queryListing_.reset();
    queryTicket = CloudRequest();
  }
  // From here on a late answer of the search no longer matches currentSearch_ and is dropped in
  // executeList.
  currentSearch_.reset();
}

QString DriveService::quoted(const QString& text) {
  QString out = text;
  // Backslashes must be doubled first. "it's" becomes "it\'s"; in the reverse order the added
  // backslash would be doubled too, and the quote would end the literal early.
  out.replace(u"\\"_s, u"\\\\"_s);
  out.replace(u"'"_s, u"\\'"_s);
  return out;
}

// Matches the text in names or contents, leaving out trashed items and folders. The page size is
// sent only when a single page is wanted.
DriveCall DriveService::searchQuery(const QString& text, const std::optional<QString>& pageToken, int pageSize,
                                    bool fetchAllPages, bool allDrives) {
  const QString literal = quoted(text);
  DriveParams params{{u"q"_s, u"(name contains '"_s + literal + u"' or fullText contains '"_s + literal +
                                  u"') and trashed=false and mimeType != 'application/vnd.google-apps.folder'"_s},
                     {u"fields"_s, queryFields}};
  if (pageToken) params.append({u"pageToken"_s, *pageToken});
  if (allDrives) {
    params.append({u"includeItemsFromAllDrives"_s, u"true"_s});
    params.append({u"supportsAllDrives"_s, u"true"_s});
  }
  if (!fetchAllPages) params.append({u"pageSize"_s, QString::number(pageSize)});
  return DriveCall::listFiles(std::move(params));
}

void DriveService::search(const std::shared_ptr<DriveAccountElement>& root, const QString& text,
                          const std::optional<QString>& pageToken, int pageSize, bool fetchAllPages,
                          ListCompletion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  Q_ASSERT(root);
  // Whatever listing is running is stopped first, so that its answer cannot replace the search
  // results in the root.
  cancelQuery();
  const bool allDrives = CoreContext::current().defaults().driveSearchesAll.enabled().value_or(true);
  const std::weak_ptr<DriveService> weakSelf = weak_from_this();
  // Upload rows are not kept, so a first page of results replaces all of the root's children. The
  // browser is refreshed after the caller's completion, also when the search failed.
  executeList(searchQuery(text, pageToken, pageSize, fetchAllPages, allDrives), fetchAllPages, root, false, pageToken,
              text, nullptr, [weakSelf, completion = std::move(completion)](const IndexedArray& children) mutable {
                if (completion) completion(children);
                if (const auto self = weakSelf.lock()) self->requestRefresh();
              });
}

// Turns an answer into the element's children. After an error the rows stay as they were, apart
// from the Loading row, and the completion still runs.
void DriveService::listCompleted(const CloudResult<DriveFileList>& result,
                                 const std::shared_ptr<DriveFileElement>& element, bool keepUploads,
                                 const std::optional<QString>& pageToken, const std::optional<QString>& searchText,
                                 const PerElement& perElement, ListCompletion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Keeps the service alive to the end of the method, whatever the callbacks below release.
  const auto keep = shared_from_this();
  if (!result) {
    const CloudError& error = result.error();
    CoreContext& context = CoreContext::current();
    context.log(u"Google list files error:\n"_s + error.description);
    element->removeLoadingElement();
    // A search's failure is no fault of the folder's own rows.
    if (!searchText) element->listingEnded(error);
    const bool permissionFolder =
        dynamic_cast<const DriveRootElement*>(element.get()) || dynamic_cast<const SpecialDriveElement*>(element.get());
    // Only the root and the virtual folders explain a 403 with an alert; for an ordinary folder it
    // is just logged and handed to listingEnded.
    if (error.status == 403 && permissionFolder) {
      context.scheduler().defer(insufficientPermissionDelay, [&context] {
        // Looked up when the delay is over, since there may be no alerts object by then.
        if (Alerts* alerts = context.alerts())
          alerts->oneButtonAlert(insufficientPermissionTitle, insufficientPermissionText, u"OK"_s);
      });
    }
    if (completion) completion(element->children);
    return;
  }
  const DriveFileList& list = *result;
  // An answer without a files list is not an empty folder: nothing changes.
  if (!list.filesPresent) return;
  if (!searchText) element->listingEnded(std::nullopt);

  // This is a reference to the live children, which the lookups below still need. The new list is
  // therefore built aside and put in place in one step at the end.
  const IndexedArray& current = element->children;
  IndexedArray::Elements next;
  next.reserve(static_cast<size_t>(list.files.size() + (pageToken ? current.count() : 0) + 1));
  if (keepUploads) {
    for (const FileElement::Ptr& child : current)
      if (dynamic_cast<const UploadElement*>(child.get())) next.push_back(child);
  }
  // A further page is appended to the rows already there, without the old "load more" row.
  // Children U (an upload), a, b and "load more", with a page holding c and another token, become
  // U, a, b, c and a new "load more".
  if (pageToken) {
    for (const FileElement::Ptr& child : current) {
      const FileElement* row = child.get();
      if (dynamic_cast<const LoadMoreElement*>(row) || dynamic_cast<const SpecialDriveElement*>(row)) continue;
      // Already added at the top; without this check an upload row would appear twice.
      if (keepUploads && dynamic_cast<const UploadElement*>(row)) continue;
      next.push_back(child);
    }
  }

  // Rows whose item is still there stay, with what the record says now.
  std::vector<std::shared_ptr<DriveFileElement>> changed;
  for (const DriveFile& record : list.files) {
    std::shared_ptr<DriveFileElement> row;
    const auto existing =
        std::dynamic_pointer_cast<DriveFileElement>(current.lookup(DriveFileElement::recordId(record)));
    // A row is reused only if id, name and folder kind all agree, which preserves its children and
    // transfer. A renamed item, or one that changed between file and folder, gets a new row.
    if (existing && sameName(existing->name(), DriveFileElement::recordName(record)) &&
        existing->isFolder == (DriveFileElement::recordMimeType(record) == DriveFileElement::folderMimeType)) {
      if (existing->takeRecord(record)) changed.push_back(existing);
      row = existing;
    } else {
      row = DriveFileElement::makeWithFile(record, element);
    }
    next.push_back(row);
    // Called before the row is among the element's children, so the callback must not look for it
    // there.
    if (perElement) perElement(row);
  }
  if (!list.nextPageToken.isEmpty()) {
    next.push_back(LoadMoreElement::make(list.nextPageToken, element, searchText));
    // listQuery relies on this flag to know whether the last child is a "load more" row.
    element->childrenAllLoaded = false;
  } else {
    element->childrenAllLoaded = true;
  }
  element->children.replaceAll(std::move(next));
  // Refreshed only now, when the reused rows are in their new places.
  for (const auto& row : changed) row->refreshRowView();
  if (completion) completion(element->children);
}

// Uses a handle of its own, so cancelQuery and a new search leave this request running. The
// completion gets no value on failure, which differs from an empty list of drives.
void DriveService::listSharedDrives(DrivesCompletion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::weak_ptr<DriveService> weakSelf = weak_from_this();
  listQueryTicket = googleDriveService->listDrives(
      DriveCall::listDrives({{u"pageSize"_s, u"100"_s}}), true,
      [weakSelf, completion = std::move(completion)](CloudResult<QList<DriveDrive>> drives) mutable {
        const auto self = weakSelf.lock();
        if (!self) return;
        self->listQueryTicket = CloudRequest();
        if (!completion) return;
        if (drives)
          completion(std::move(*drives));
        else
          completion(std::nullopt);
      });
}

}  // namespace pelmora
