/*
 * Searches a local folder and shows the hits in place of the root's own rows. The first results
 * copy the real rows into `cachedChildren_` and fill `children` with hits; whether
 * `cachedChildren_` holds a value then decides which of the two lists a listing, insertion or
 * removal changes. `shownSearch_` remembers what was asked, so that a later item can be tested
 * against it. `loadChildren()` ends this state by putting the real rows back, and `disable()` on
 * an expanded root ends it by dropping both lists. Metadata hits come back through a callback,
 * while the simple search fills the list before it returns.
 */
#include "LocalAccountElement.h"

#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/IconKeys.h"
#include "local/LocalAccountPort.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"
#include "platform/MetadataQuery.h"

#include <set>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

// Compares whole components, not text: with base "/a/b", "/a/b" and "/a/b/c" match, but "/a/bc"
// does not.
bool isAtOrBelow(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// A setting without a value counts as off.
bool settingOn(const OptionalBoolDefault& setting) { return setting.enabled().value_or(false); }

}  // namespace

std::shared_ptr<LocalAccountElement> LocalAccountElement::make(const fs::path& url, const QUuid& accountId) {
  auto root = std::make_shared<LocalAccountElement>(MakeKey{}, url, accountId, fieldsFor(url));
  // The root owns the debouncer, so a strong reference in its callback would be a cycle that keeps
  // the root alive. The weak one needs a finished shared object, which is why this is done here
  // and not in the constructor; `searchDebounced()` and `cancelSearch()` rely on it having been
  // done.
  const std::weak_ptr<LocalAccountElement> weak = root;
  root->debouncedSearch_.emplace(searchDebounceInterval, [weak](const QString& query) {
    if (const auto self = weak.lock()) self->search(query);
  });
  return root;
}

LocalAccountElement::LocalAccountElement(MakeKey key, const fs::path& url, const QUuid& accountId, const Fields& fields)
    : LocalFileElement(key, url, accountId, iconKey(GeneralIcon::starFolder), fields) {
  // The base constructor has split the path into a folder and a name. From here on the root holds
  // the path whole, so `url()` returns it unsplit and a change of the shown name leaves it alone.
  keepWholePath();
}

// Defined here because the header only declares `MetadataQuery`, and destroying the `unique_ptr`
// needs the complete type.
LocalAccountElement::~LocalAccountElement() = default;

void LocalAccountElement::disable() {
  PELMORA_ASSERT_MAIN_THREAD();
  enabled_ = false;
  // A collapsed root keeps its rows and any search state; only the enabled flag changes.
  if (!isExpanded()) return;
  // Searches stop before the rows are cleared, so that late results do not fill the emptied root
  // again.
  cancelSearch();
  cachedChildren_.reset();
  shownSearch_.reset();
  children.clear();
}

void LocalAccountElement::loadChildren(bool expanding) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (cachedChildren_) {
    // The real rows must be back before the base lists the folder: it merges into `children` and
    // keeps rows it recognises, with their expansion. Merging into the hits would lose the rows
    // set aside.
    children.replaceAll(cachedChildren_->elements());
    cachedChildren_.reset();
    shownSearch_.reset();
  }
  LocalFileElement::loadChildren(expanding);
}

void LocalAccountElement::listAgain() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!cachedChildren_) {
    LocalFileElement::listAgain();
    return;
  }
  // Taken before the merge, which changes the rows in place. With {a, b} before and {a, b, c}
  // after, only c is tested against the search.
  const std::set<fs::path> before = rowUrls(*cachedChildren_);
  mergeListing(*cachedChildren_);
  showFoundArrivals(before);
  loadedFoldersChanged();
}

void LocalAccountElement::applyChanges(const std::vector<std::string>& names) {
  PELMORA_ASSERT_MAIN_THREAD();
  // For a folder not yet listed the base calls the virtual `listAgain()`, which leads back to this
  // class, so the rows set aside are still the ones filled.
  if (!cachedChildren_ || !childrenListed()) {
    LocalFileElement::applyChanges(names);
    return;
  }
  const std::set<fs::path> before = rowUrls(*cachedChildren_);
  if (!mergeNames(*cachedChildren_, names)) return;
  showFoundArrivals(before);
  loadedFoldersChanged();
}

void LocalAccountElement::repointRowsBelow(const fs::path& from, const fs::path& to) {
  // The shown results sit at any depth below the root, the rows set aside are its real children.
  repointRows(children, from, to);
  if (cachedChildren_) repointRows(*cachedChildren_, from, to);
}

void LocalAccountElement::search(const QString& query) {
  // Read at each search, so a changed setting takes effect with the next one.
  if (settingOn(CoreContext::current().defaults().simpleLocalSearch))
    simpleSearch(query);
  else
    spotlightSearch(query);
}

void LocalAccountElement::searchDebounced(const QString& query) { debouncedSearch_->call(query); }

void LocalAccountElement::cancelSearch() {
  // Results already on screen stay; putting the folder's rows back is left to `loadChildren()`.
  // There is no metadata query until the first metadata search.
  debouncedSearch_->cancel();
  if (metadataQuery_) metadataQuery_->stop();
}

void LocalAccountElement::spotlightSearch(const QString& query) {
  PELMORA_ASSERT_MAIN_THREAD();
  CoreContext& context = CoreContext::current();
  // The walk would find nothing in a folder it cannot read, and an empty result list would hide its rows.
  if (auto readable = FileOps::checkListable(url()); !readable) {
    context.log(u"Local search enumerator error:\n"_s + readable.error().description);
    return;
  }
  metadataQuery_ = std::make_unique<MetadataQuery>(context.scheduler());
  MetadataQuery::Options options;
  options.scope = url();
  options.text = query;
  options.matchContents = settingOn(context.defaults().searchLocalFileContents);
  options.resultCap = metadataResultCap;
  // Copied before `options` is moved away. It fixes the contents setting as it was at the start,
  // so later arrivals are judged by the same rule as these results.
  const ShownSearch shown{query, false, options.matchContents};
  // The root owns the query, so the callback must not own the root; if the root is gone, the
  // results are dropped.
  const std::weak_ptr<FileElement> weak = weak_from_this();
  metadataQuery_->start(std::move(options), [weak, shown](MetadataQuery::Results found) {
    const auto self = std::static_pointer_cast<LocalAccountElement>(weak.lock());
    if (!self) return;
    IndexedArray::Elements results;
    results.reserve(found.size());
    // The root is the parent of each hit, however deep the item lies.
    for (const fs::path& path : found) results.push_back(LocalFileElement::make(path, self));
    self->showResults(std::move(results), shown);
  });
}

void LocalAccountElement::simpleSearch(const QString& query) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto folder = localAccount();
  const FileElement::Ptr self = shared_from_this();
  IndexedArray::Elements results;
  // A stack instead of recursion. Subfolders are pushed in reverse: for A and B listed in that
  // order, B goes in first, so A and everything below it are searched before B. The root itself is
  // not tested for exclusion, and without an account nothing is excluded.
  std::vector<fs::path> pending{url()};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    auto listing = FileOps::list(current);  // hidden items are never listed
    if (!listing) {
      CoreContext::current().log(u"Local search enumerator error:\n"_s + listing.error().description);
      // The folder itself: nothing was searched, and an empty result list would hide its rows.
      if (current == url()) return;
      // An unreadable subfolder costs only its own subtree.
      continue;
    }
    // Walked in listing order: subfolders after the files beside them.
    for (auto entry = listing->rbegin(); entry != listing->rend(); ++entry) {
      const bool isDirectory = entry->info.isDirectory() || entry->info.linkToDirectory;
      if (!isDirectory) continue;
      // Links are never followed, and an excluded folder is left out with everything below it.
      if (entry->info.kind == FileKind::Directory && !(folder && folder->isExcluded(entry->path)))
        pending.push_back(entry->path);
    }
    for (const DirEntry& entry : *listing) {
      // A link to a folder is neither walked nor a hit; a link to a file can be a hit.
      if (entry.info.isDirectory() || entry.info.linkToDirectory) continue;
      if (LocalFileElement::displayName(entry.path).contains(query, Qt::CaseInsensitive))
        results.push_back(LocalFileElement::make(entry, self));
    }
  }
  showResults(std::move(results), ShownSearch{query, true, false});
}

void LocalAccountElement::showResults(IndexedArray::Elements results, ShownSearch search) {
  // Only the first search sets rows aside. On a second search `children` holds the first one's
  // hits, and copying those would lose the real rows.
  if (!cachedChildren_) cachedChildren_ = children;
  shownSearch_ = std::move(search);
  children.replaceAll(std::move(results));
  loadedFoldersChanged();
  requestReload();
}

void LocalAccountElement::insertChild(FileElement::Ptr element, qsizetype index) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!cachedChildren_) {
    LocalFileElement::insertChild(std::move(element), index);
    return;
  }
  // The made row itself is the result, so that whoever made it can show it; the rows set aside get one of
  // their own.
  const auto row = std::dynamic_pointer_cast<LocalFileElement>(element);
  // Joins the hits only as a direct child of the root that the search finds and that has no row
  // there yet. Anything else goes into the rows set aside alone. `index` counts in those rows; the
  // hit goes to the end.
  if (row && row->url().parent_path() == url() && shownSearchFinds(*row) && resultRowsAt(row->url()).empty()) {
    cachedChildren_->insert(LocalFileElement::make(row->url(), shared_from_this()), index);
    children.append(row);
    return;
  }
  cachedChildren_->insert(std::move(element), index);
}

std::set<fs::path> LocalAccountElement::rowUrls(const IndexedArray& rows) {
  std::set<fs::path> urls;
  for (const auto& row : rows)
    if (const auto* local = dynamic_cast<const LocalFileElement*>(row.get())) urls.insert(local->url());
  return urls;
}

void LocalAccountElement::showFoundArrivals(const std::set<fs::path>& before) {
  const IndexedArray::Elements rows = cachedChildren_->elements();
  for (const auto& row : rows) {
    const auto* local = dynamic_cast<const LocalFileElement*>(row.get());
    // Known paths are passed over before the search test, so that it runs for new ones only. A
    // renamed item has a new path and counts as an arrival. The caller must have made sure that
    // rows are set aside.
    if (!local || before.contains(local->url()) || !shownSearchFinds(*local) || !resultRowsAt(local->url()).empty())
      continue;
    children.append(LocalFileElement::make(local->url(), shared_from_this()));
  }
}

void LocalAccountElement::removeChild(const FileElement& element) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!cachedChildren_) {
    LocalFileElement::removeChild(element);
    return;
  }
  cachedChildren_->remove(element);
  // Hits are separate row objects, so they are matched by path; removing a folder also takes out
  // the hits inside it.
  if (const auto* local = dynamic_cast<const LocalFileElement*>(&element)) removeResultsAt(local->url());
}

void LocalAccountElement::removeChildNamed(const QString& name) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!cachedChildren_) {
    LocalFileElement::removeChildNamed(name);
    return;
  }
  cachedChildren_->removeNamed(name);
}

FileElement::Ptr LocalAccountElement::placeArrivedRow(const LocalFileElement::Ptr& row) {
  PELMORA_ASSERT_MAIN_THREAD();
  // The returned row is the one on display: null below means that the item was placed but the
  // shown search does not find it.
  if (!cachedChildren_) return LocalFileElement::placeArrivedRow(row);
  const fs::path folder = row->url().parent_path();
  if (folder == url()) {
    row->parent = weak_from_this();
    cachedChildren_->append(row);
    if (const IndexedArray::Before order = childOrder()) cachedChildren_->stableSort(order);
  } else if (isAtOrBelow(folder, url())) {
    // A folder below that was never listed lists the item itself when it is.
    const fs::path below = folder.lexically_relative(url());
    // For root "/r" and folder "/r/a/b" the components are a and b. `findDescendant()` goes
    // through `listedChildren()`, so it starts from the rows set aside and not from the hits.
    if (const auto holder = findDescendant({below.begin(), below.end()}); holder && holder->childrenListed())
      holder->placeArrivedRow(row);
  }
  if (!shownSearchFinds(*row)) return nullptr;
  auto result = LocalFileElement::make(row->url(), shared_from_this());
  children.append(result);
  return result;
}

// Applies the test of the search that produced the hits to a single item; false when none is
// shown. The simple search leaves out folders here as it does in its walk.
bool LocalAccountElement::shownSearchFinds(const LocalFileElement& row) const {
  if (!shownSearch_) return false;
  if (shownSearch_->simple)
    return !row.isFolder && displayName(row.url()).contains(shownSearch_->query, Qt::CaseInsensitive);
  MetadataQuery::Options options;
  options.scope = url();
  options.text = shownSearch_->query;
  options.matchContents = shownSearch_->matchContents;
  return MetadataQuery::matches(options, row.url());
}

bool LocalAccountElement::removeResultsAt(const fs::path& path) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!cachedChildren_) return false;
  IndexedArray::Elements kept;
  kept.reserve(static_cast<size_t>(children.count()));
  for (const auto& row : children) {
    const auto result = std::dynamic_pointer_cast<LocalFileElement>(row);
    if (!result || !isAtOrBelow(result->url(), path)) kept.push_back(row);
  }
  // When nothing went, the rows are left untouched instead of being replaced by an equal list.
  if (static_cast<qsizetype>(kept.size()) == children.count()) return false;
  children.replaceAll(std::move(kept));
  return true;
}

std::vector<std::shared_ptr<LocalFileElement>> LocalAccountElement::resultRowsAt(const fs::path& path) const {
  std::vector<std::shared_ptr<LocalFileElement>> found;
  if (!cachedChildren_) return found;
  for (const auto& row : children) {
    const auto result = std::dynamic_pointer_cast<LocalFileElement>(row);
    // The reverse of the test in `removeResultsAt()`: here the hit must be at or above `path`.
    if (!result || !isAtOrBelow(path, result->url())) continue;
    // A hit at `path` itself gives "." and is returned directly. For hit "/r/a" and path
    // "/r/a/b/c" the rest is b/c, found only if those rows are loaded. One item can appear twice,
    // as a hit and as a row below a folder hit.
    const auto below = path.lexically_relative(result->url());
    if (below.empty() || below == ".") {
      found.push_back(result);
    } else if (auto inner = result->findDescendant({below.begin(), below.end()})) {
      found.push_back(std::move(inner));
    }
  }
  return found;
}

std::vector<fs::path> LocalAccountElement::resultFolders() const {
  // The set drops duplicates and gives the folders in path order; the result is empty while no
  // hits are shown.
  std::set<fs::path> folders;
  if (cachedChildren_)
    for (const auto& row : children)
      if (const auto result = std::dynamic_pointer_cast<LocalFileElement>(row))
        folders.insert(result->url().parent_path());
  return {folders.begin(), folders.end()};
}

// Runs after the root has taken its new place, so `url()` is the new path and `from` the old one.
void LocalAccountElement::rebaseChildUrls(const fs::path& from) {
  // The shown results sit at any depth below the root, the rows set aside are its real children.
  rebaseChildren(children, from, url());
  if (cachedChildren_) rebaseChildren(*cachedChildren_, from, url());
}

}  // namespace pelmora
