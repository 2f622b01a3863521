// The search of a Dropbox account: its results show in the root's place while the root's own rows wait
// aside, and come back with the root's next listing.
#include "DropboxAccountElement.h"

#include "DropboxService.h"
#include "elements/CoreContext.h"
#include "elements/FileServiceDelegate.h"
#include "elements/LoadMoreElement.h"
#include "elements/LoadingElement.h"
#include "platform/DropboxClient.h"
#include "platform/MainThread.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Only the last row is tested, because showSearchLoading appends the Loading row at the end.
bool endsWithLoading(const IndexedArray& rows) {
  return !rows.isEmpty() && dynamic_cast<const LoadingElement*>(rows.last().get());
}

}  // namespace

QJsonObject DropboxAccountElement::searchOptions(int maxResults) {
  return QJsonObject{
      {"max_results"_L1, maxResults},
      {"file_status"_L1, u"active"_s},
      {"filename_only"_L1, false},
      {"file_categories"_L1, QJsonArray{u"image"_s, u"document"_s, u"pdf"_s, u"spreadsheet"_s, u"presentation"_s,
                                        u"audio"_s, u"video"_s, u"paper"_s, u"others"_s}},
  };
}

void DropboxAccountElement::searchDebounced(const QString& query) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Made on the first call and not in the constructor, where shared_from_this cannot be used yet.
  // The row owns the debouncer, so the callback holds it weakly: a strong pointer would be a cycle
  // that keeps the row alive.
  if (!debouncedSearch_) {
    debouncedSearch_.emplace(searchDebounceInterval,
                             [weak = std::weak_ptr<FileElement>(shared_from_this())](const QString& text) {
                               if (const auto self = std::static_pointer_cast<DropboxAccountElement>(weak.lock()))
                                 self->quickSearch(text);
                             });
  }
  debouncedSearch_->call(query);
}

void DropboxAccountElement::quickSearch(const QString& query) { startSearch(query, quickSearchResults); }

void DropboxAccountElement::search(const QString& query) { startSearch(query, searchResults); }

// Former results stay visible above the Loading row until the answer comes. The missing cursor
// then tells showSearchResults that this is a first page, which replaces them.
void DropboxAccountElement::startSearch(const QString& query, int maxResults) {
  PELMORA_ASSERT_MAIN_THREAD();
  showSearchLoading();
  // A cancelled request never answers: this search's Loading row and results are safe from it.
  searchRequest.cancel();
  // The completion holds the row strongly, so the row lives at least as long as the pending
  // callback.
  const auto self = std::static_pointer_cast<DropboxAccountElement>(shared_from_this());
  searchRequest = dropboxClient().search(
      query, searchOptions(maxResults),
      [self, query](CloudResult<DropboxSearchPage> answer) { self->showSearchResults(answer, std::nullopt, query); });
  dropboxService->track(searchRequest);
}

void DropboxAccountElement::searchMore(const QString& query, const std::optional<QString>& pageToken,
                                       OnceCallback<void()> answered) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Without a token there is no further page: the call returns before it stops a running search,
  // and `answered` does not run.
  if (!pageToken) return;
  searchRequest.cancel();
  // The Load More row goes first, so that the Loading row takes its place at the end.
  if (!children.isEmpty() && dynamic_cast<const LoadMoreElement*>(children.last().get()))
    children.removeRow(children.last().get());
  showSearchLoading();
  const auto self = std::static_pointer_cast<DropboxAccountElement>(shared_from_this());
  // Behind a shared pointer the callback can be run from a lambda that is not mutable.
  auto done = std::make_shared<OnceCallback<void()>>(std::move(answered));
  searchRequest = dropboxClient().searchContinue(
      *pageToken, [self, query, cursor = *pageToken, done](CloudResult<DropboxSearchPage> answer) {
        self->showSearchResults(answer, cursor, query);
        if (*done) (*done)();
      });
  dropboxService->track(searchRequest);
}

// The results stay on show, since cachedChildren is left set; loadChildren is what puts the root's
// own rows back.
void DropboxAccountElement::cancelSearch() {
  PELMORA_ASSERT_MAIN_THREAD();
  searchRequest.cancel();
  if (debouncedSearch_) debouncedSearch_->cancel();
}

void DropboxAccountElement::showSearchLoading() {
  PELMORA_ASSERT_MAIN_THREAD();
  // Copied aside by the first search only. A second one would otherwise save the first one's
  // results as if they were the root's own rows.
  if (!cachedChildren) {
    cachedChildren = children;
    children.clear();
  }
  if (endsWithLoading(children)) return;
  appendChild(LoadingElement::make(accountId));
}

void DropboxAccountElement::showSearchResults(const CloudResult<DropboxSearchPage>& answer,
                                              const std::optional<QString>& cursor, const QString& query) {
  PELMORA_ASSERT_MAIN_THREAD();
  // The search has ended meanwhile: its rows are the root's own again.
  if (!cachedChildren) return;
  if (!answer) {
    // Results already on show stay there after an error; just the Loading row goes.
    CoreContext::current().log(u"Dropbox search error:\n"_s + answer.error().description);
    removeLoadingElement();
  } else {
    // A further page is added below the rows shown, while a first page clears them all, the
    // Loading row included. A quick search with 5 named matches and more to come thus ends with 6
    // rows: the matches and a Load More row.
    if (cursor) {
      removeLoadingElement();
    } else {
      children.clear();
    }
    const auto self = dropboxSelf();
    for (const DropboxMetadata& match : answer->matches) {
      if (!match.name.present()) continue;
      children.append(fromMetadata(match, self));
    }
    // The cursor is what searchMore has to send for the next page, so without one no Load More row
    // is offered.
    if (answer->hasMore && !answer->cursor.isEmpty())
      children.append(LoadMoreElement::make(answer->cursor, shared_from_this(), query));
  }
  // Runs after an error too, because the Loading row has been taken away by then.
  if (FileServiceDelegate* delegate = dropboxService->fileServiceDelegate()) delegate->refreshFiles();
}

void DropboxAccountElement::removeLoadingElement() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (endsWithLoading(children)) children.removeRow(children.last().get());
}

// During a search the index counts in the root's own rows, not in the results on show.
void DropboxAccountElement::insertChild(FileElement::Ptr element, qsizetype index) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (cachedChildren)
    cachedChildren->insert(std::move(element), index);
  else
    children.insert(std::move(element), index);
}

void DropboxAccountElement::removeChild(const FileElement& element) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!cachedChildren) {
    children.remove(element);
    return;
  }
  // The element may be one of the rows that go.
  const std::shared_ptr<const FileElement> keep = element.shared_from_this();
  cachedChildren->remove(*keep);
  // The item is gone from where it was: a result that shows it goes too, however often it is listed.
  while (children.remove(*keep)) {
  }
}

// The rows set aside are asked first, so a child that is in both lists is reported in the root's
// own rows.
IndexedArray* DropboxAccountElement::rowsHolding(const FileElement& child) {
  if (cachedChildren && cachedChildren->indexOf(&child) >= 0) return &*cachedChildren;
  return DropboxFileElement::rowsHolding(child);
}

// During a search the results are left alone here: they come from the whole account, so one with
// the same name may lie in another folder.
void DropboxAccountElement::removeChildNamed(const QString& name) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (cachedChildren)
    cachedChildren->removeNamed(name);
  else
    children.removeNamed(name);
}

}  // namespace pelmora
