#pragma once

#include "DropboxFileElement.h"
#include "elements/AccountElement.h"
#include "elements/Debounced.h"
#include "elements/IndexedArray.h"
#include "platform/CloudTransport.h"
#include "platform/DropboxRecords.h"

#include <QJsonObject>

#include <optional>

namespace pelmora {

// The root row of a Dropbox account: the account's top folder, listed with the path "" like any folder.
class DropboxAccountElement final : public DropboxFileElement, public AccountElement {
 public:
  static std::shared_ptr<DropboxAccountElement> make(const QUuid& accountId, std::shared_ptr<DropboxService> service,
                                                     const QString& name);
  DropboxAccountElement(MakeKey key, const QUuid& accountId, std::shared_ptr<DropboxService> service,
                        const QString& name);

  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // Puts back the rows a search set aside, then lists the root. A search still running is stopped.
  void loadChildren(bool expanding) override;

  // Typing: the quick search runs 0.4 s after the last call, with the last query.
  void searchDebounced(const QString& query) override;
  // A new search of the whole account, 5 results (quick) or 100 per page; it replaces the results shown.
  void quickSearch(const QString& query);
  void search(const QString& query) override;
  // The next page of the results, below those shown; `answered` runs or is dropped once it has come.
  void searchMore(const QString& query, const std::optional<QString>& pageToken,
                  OnceCallback<void()> answered) override;
  // Stops the running search, which then never answers, and the pending typing search.
  void cancelSearch() override;
  // Sets the root's own rows aside (once) and shows a Loading row below what is shown.
  void showSearchLoading();
  // The answer of a search (no cursor) or of a further page (its cursor); an error is logged.
  void showSearchResults(const CloudResult<DropboxSearchPage>& answer, const std::optional<QString>& cursor,
                         const QString& query);
  // Removes a trailing Loading row of the shown rows, also while results show.
  void removeLoadingElement() override;
  // While results show these change the rows set aside, so that what lands in the root during a search
  // shows once it ends; a removal also takes the item out of the results.
  void insertChild(FileElement::Ptr element, qsizetype index) override;
  void removeChild(const FileElement& element) override;
  void removeChildNamed(const QString& name) override;
  IndexedArray& listedChildren() override { return cachedChildren ? *cachedChildren : children; }
  IndexedArray* rowsHolding(const FileElement& child) override;

  // The options of search_v2: the whole account, active files of every category but folders.
  static QJsonObject searchOptions(int maxResults);
  static constexpr int quickSearchResults = 5;
  static constexpr int searchResults = 100;
  static constexpr Scheduler::Millis searchDebounceInterval{400};

  // The root's own rows while something else (search results) is shown in their place.
  std::optional<IndexedArray> cachedChildren;
  // The search_v2 or search/continue_v2 call in flight; each new one stops the one before.
  CloudRequest searchRequest;

 private:
  void startSearch(const QString& query, int maxResults);

  bool enabled_ = true;
  std::optional<Debounced<QString>> debouncedSearch_;
};

}  // namespace pelmora
