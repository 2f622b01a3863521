#pragma once

#include "elements/AccountElement.h"
#include "elements/Debounced.h"
#include "local/LocalFileElement.h"

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>

namespace pelmora {

class MetadataQuery;

// The root row of a local-folder account: the chosen folder itself. It runs the account's searches and,
// while their results are shown in place of the folder's contents, keeps the folder's own rows aside so
// that they come back when the search ends.
class LocalAccountElement final : public LocalFileElement, public AccountElement {
 public:
  static constexpr int metadataResultCap = 250;
  static constexpr Scheduler::Millis searchDebounceInterval{300};

  static std::shared_ptr<LocalAccountElement> make(const std::filesystem::path& url, const QUuid& accountId);
  LocalAccountElement(MakeKey key, const std::filesystem::path& url, const QUuid& accountId, const Fields& fields);
  ~LocalAccountElement() override;

  bool enabled() const override { return enabled_; }
  // The folder can no longer be found: the root shows disabled and an expanded root shows nothing, until
  // enable().
  void disable();
  // The folder was found again; its owner lists it.
  void enable() { enabled_ = true; }

  bool showsResults() const { return cachedChildren_.has_value(); }
  const std::optional<IndexedArray>& cachedChildren() const { return cachedChildren_; }
  const IndexedArray& listedChildren() const override { return cachedChildren_ ? *cachedChildren_ : children; }

  // Restores the rows set aside by a search, then lists and merges the folder as every folder does.
  void loadChildren(bool expanding) override;
  // While results are shown, the change goes into the rows set aside and the results stay.
  void listAgain() override;
  void applyChanges(const std::vector<std::string>& names) override;
  void repointRowsBelow(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // The metadata search, or the simple search when "simpleLocalSearch" is on.
  void search(const QString& query) override;
  // Runs the search 0.3 s after the last of a burst of calls, with the last query.
  void searchDebounced(const QString& query) override;
  // Drops the pending debounced search and stops a running metadata search, whose results never arrive.
  void cancelSearch() override;
  // Name (and, with "searchLocalFileContents", text) search below the folder on worker threads; at most
  // the first 250 results. A folder that cannot be read is logged and its rows stay as they are.
  void spotlightSearch(const QString& query);
  // A walk on the main thread: files (never folders) whose name contains the query, case-insensitively,
  // outside the excluded folders and hidden items. No cap. A folder that cannot be read is logged and
  // its rows stay as they are.
  void simpleSearch(const QString& query);

  // While results are shown these change the rows set aside, so that a folder created or an item
  // removed in the root during a search lands in the real listing. An arrival also joins the shown
  // results when the shown search would find it, however it came (made, pasted, dropped, listed); a
  // removal also takes the item's rows out of the shown results.
  void insertChild(FileElement::Ptr element, qsizetype index) override;
  void removeChild(const FileElement& element) override;
  void removeChildNamed(const QString& name) override;
  // While results are shown the row joins the rows set aside (in the root or in a loaded folder below it),
  // and a row of its own joins the results when the shown search would find the item.
  FileElement::Ptr placeArrivedRow(const LocalFileElement::Ptr& row) override;

  // Takes the shown results at or below `path` out; true when any was shown. For items that left the disk.
  bool removeResultsAt(const std::filesystem::path& path);
  // The distinct folders that hold the shown results.
  std::vector<std::filesystem::path> resultFolders() const;
  // The shown results at `path` and the loaded rows at `path` below the shown results.
  std::vector<std::shared_ptr<LocalFileElement>> resultRowsAt(const std::filesystem::path& path) const;

 protected:
  void rebaseChildUrls(const std::filesystem::path& from) override;

 private:
  // The search whose results are shown.
  struct ShownSearch {
    QString query;
    bool simple = false;
    bool matchContents = false;
  };
  void showResults(IndexedArray::Elements results, ShownSearch search);
  // Whether the shown search would find the item of `row`.
  bool shownSearchFinds(const LocalFileElement& row) const;
  static std::set<std::filesystem::path> rowUrls(const IndexedArray& rows);
  // The rows set aside that are not at `before` join the results when the shown search finds them.
  void showFoundArrivals(const std::set<std::filesystem::path>& before);

  bool enabled_ = true;
  std::optional<ShownSearch> shownSearch_;
  std::optional<Debounced<QString>> debouncedSearch_;
  std::unique_ptr<MetadataQuery> metadataQuery_;
  std::optional<IndexedArray> cachedChildren_;
};

}  // namespace pelmora
