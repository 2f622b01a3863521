/*
 * Turns batches of directory events into updates of the loaded folder rows. The watcher delivers
 * each batch to handleEvents, which moves rows first, then sorts the other events into root
 * changes, deferred writes and changed names by folder, and hands the names to the rows at the
 * end. Adding, removing or relocating an account ends in restartStream, which works out the wanted
 * folders anew and adjusts the watches to them. Accounts are held weakly, so entries whose account
 * has died are skipped or erased. A batch that reports lost events ends in a full relisting
 * instead.
 */
#include "FileSystemMonitor.h"

#include "elements/CoreContext.h"
#include "local/LocalAccountElement.h"
#include "local/LocalFolder.h"
#include "platform/FileOps.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"
#include "platform/OwnChanges.h"

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace pelmora {

namespace {

constexpr FileEventFlags kItemChanges = FileEventFlag::itemCreated | FileEventFlag::itemRemoved |
                                        FileEventFlag::itemInodeMetaMod | FileEventFlag::itemRenamed |
                                        FileEventFlag::itemModified;

// The monitor's key among the context's services.
constexpr char kServiceKey = 0;

constexpr FileEventFlags kEventsLost =
    FileEventFlag::mustScanSubDirs | FileEventFlag::userDropped | FileEventFlag::kernelDropped;

bool endsWith(const fs::path& path, std::string_view suffix) { return path.native().ends_with(suffix); }

// Files an item under its parent folder: /a/b/c.txt adds "c.txt" to the entry for /a/b. A name
// already there keeps its first place.
void addName(FileSystemMonitor::Names& names, const fs::path& path) {
  auto& inFolder = names[path.parent_path()];
  std::string name = path.filename().native();
  if (std::find(inFolder.begin(), inFolder.end(), name) == inFolder.end()) inFolder.push_back(std::move(name));
}

// Takes the name out; true when it was there.
bool takeName(FileSystemMonitor::Names& names, const fs::path& path) {
  const auto folder = names.find(path.parent_path());
  if (folder == names.end()) return false;
  const auto found = std::find(folder->second.begin(), folder->second.end(), path.filename().native());
  if (found == folder->second.end()) return false;
  folder->second.erase(found);
  // A folder without names must not stay behind, because settleWrite takes an empty map to mean
  // that no write is waiting.
  if (folder->second.empty()) names.erase(folder);
  return true;
}

// The loaded folders among `rows` and below them.
void collectListed(const IndexedArray& rows, FileSystemMonitor::Paths& into);

// The loaded folders below `element`, the element itself included when it was listed.
void collectListed(const LocalFileElement& element, FileSystemMonitor::Paths& into) {
  // An unlisted folder ends the descent, so nothing below it is collected either.
  if (!element.childrenListed()) return;
  into.insert(element.url());
  collectListed(element.listedChildren(), into);
}

void collectListed(const IndexedArray& rows, FileSystemMonitor::Paths& into) {
  for (const auto& row : rows) {
    if (!row->isFolder) continue;
    if (const auto* child = dynamic_cast<const LocalFileElement*>(row.get())) collectListed(*child, into);
  }
}

}  // namespace

FileSystemMonitor::FileSystemMonitor(CoreContext& context, DirWatcher::OpenFunction open)
    : context_(context), watcher_(&context.ownChanges(), nullptr, open) {
  watcher_.setUserLog([&context](const QString& text) { context.log(text); });
  connect(&watcher_, &DirWatcher::eventsReceived, this, &FileSystemMonitor::handleEvents);
}

FileSystemMonitor::~FileSystemMonitor() = default;

FileSystemMonitor& FileSystemMonitor::of(CoreContext& context) {
  if (FileSystemMonitor* monitor = ifMade(context)) return *monitor;
  return static_cast<FileSystemMonitor&>(
      context.addService(&kServiceKey, std::make_unique<FileSystemMonitor>(context)));
}

// The cast relies on of() being the one place here that adds a service under this key.
FileSystemMonitor* FileSystemMonitor::ifMade(CoreContext& context) {
  return static_cast<FileSystemMonitor*>(context.service(&kServiceKey));
}

FileSystemMonitor& FileSystemMonitor::shared() { return of(CoreContext::current()); }

void FileSystemMonitor::addFolder(const std::shared_ptr<LocalFolder>& folder) {
  PELMORA_ASSERT_MAIN_THREAD();
  monitoredFolders_[folder->folderUrl] = folder;
  restartStream();
}

void FileSystemMonitor::removeFolder(const LocalFolder& folder) {
  PELMORA_ASSERT_MAIN_THREAD();
  // An account that calls from its own destructor can no longer be locked, so expired entries
  // count as a match. This also clears out the entries of other accounts that have died.
  const auto isFolder = [&folder](const auto& entry) {
    const auto account = entry.second.lock();
    return !account || account.get() == &folder;
  };
  std::erase_if(monitoredFolders_, isFolder);
  std::erase_if(goneFolders_, isFolder);
  restartStream();
}

// The result is a copy with strong references, so a loop over it keeps the accounts alive and is
// not disturbed when the member map changes meanwhile.
std::map<fs::path, std::shared_ptr<LocalFolder>> FileSystemMonitor::monitoredFolders() const {
  std::map<fs::path, std::shared_ptr<LocalFolder>> result;
  for (const auto& [path, weak] : monitoredFolders_)
    if (auto folder = weak.lock()) result.emplace(path, std::move(folder));
  return result;
}

void FileSystemMonitor::folderEntries(const std::shared_ptr<LocalFolder>& folder, Paths& into) const {
  // The root's path goes in before any test, so an account with no loaded rows is still watched.
  into.insert(folder->folderUrl);
  const auto root = folder->localRoot();
  if (!root) return;
  collectListed(*root, into);
  if (!root->showsResults()) return;
  // A search result can vanish from a folder that was never loaded; watching its folder lets it go.
  for (const fs::path& results : root->resultFolders()) into.insert(results);
  // Folders expanded among the results are listed like any other.
  collectListed(root->children, into);
}

void FileSystemMonitor::restartStream() {
  PELMORA_ASSERT_MAIN_THREAD();
  // Being a set, this merges folders shared by several accounts or by the tree and the search
  // results into one watch each.
  Paths wanted;
  for (const auto& [path, folder] : monitoredFolders()) folderEntries(folder, wanted);
  std::erase_if(goneFolders_, [](const auto& entry) { return entry.second.expired(); });
  // A gone root cannot be watched itself, so its parent is, provided that the parent still exists.
  for (const auto& [path, folder] : goneFolders_)
    if (FileOps::exists(path.parent_path())) wanted.insert(path.parent_path());
  // Unwatch first: a folder renamed where no event told us is then watched afresh under its new path.
  for (const fs::path& watched : watcher_.watchedFolders())
    if (!wanted.count(watched))
      while (watcher_.isWatching(watched)) watcher_.unwatch(watched);
  for (const fs::path& path : wanted) {
    // Folders that stay wanted keep their present watch, so no events are missed between an
    // unwatch and a new watch.
    if (watcher_.isWatching(path)) continue;
    if (auto watched = watcher_.watch(path); !watched) {
      qCDebug(lcLocal) << "Not watching" << displayPath(path) << watched.error().description;
      if (!watcher_.isRunning()) break;  // no inotify at all: logged once, tried again on the next change
    }
  }
}

void FileSystemMonitor::handleEvents(const std::vector<FileEvent>& events) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (events.empty()) return;
  // Moves first: the rows of a moved item follow it rather than go with the place it left.
  for (const FileEvent& event : events)
    if (!event.movedFrom.empty()) itemMoved(event.movedFrom, event.path);
  Paths relisted;
  Names changed;
  bool lost = false;
  for (const FileEvent& event : events) {
    if (event.flags & kEventsLost) {
      // Only the flag is set here: the remaining events still run, so root changes and finished
      // downloads in the same batch are handled before the full relisting.
      lost = true;
      continue;
    }
    if (endsWith(event.path, ".DS_Store")) continue;
    // A finished download is noticed on whatever event its file gets.
    if (const auto downloads = downloadsFolder.lock();
        downloads && downloads->pendingCompletedDownloads.erase(event.path) > 0)
      relisted.insert(downloads->folderUrl);
    if (event.flags.testFlag(FileEventFlag::rootChanged)) {
      rootChanged(event.path);
      continue;
    }
    if (!(event.flags & kItemChanges)) continue;
    // A root that went away as /a/b is waited for under that path, so an event for /a/b from the
    // watched parent starts the search. The event then goes on as an ordinary change.
    if (event.flags.testAnyFlags(FileEventFlag::itemCreated | FileEventFlag::itemRenamed) &&
        goneFolders_.count(event.path))
      rootMayBeBack(event.path);
    // Another write into a file still being written: its row takes them all once it is closed or quiet.
    if (event.stillWriting && (event.flags & kItemChanges) == FileEventFlag::itemModified) {
      // The name stays out of this batch's changes. A write combined with another item change,
      // such as a creation, does not come here and is applied at once.
      deferWrite(event.path);
      continue;
    }
    // This event delivers the name itself, so a write still waiting for the same file is dropped
    // rather than applied a second time later.
    settleWrite(event.path);
    addName(changed, event.path);
    // A rename is reported for the old and the new name alike; whether the path still exists tells
    // which of the two this is.
    const bool gone = event.flags.testFlag(FileEventFlag::itemRemoved) ||
                      (event.flags.testFlag(FileEventFlag::itemRenamed) && !FileOps::exists(event.path));
    if (gone) removeShownResults(event.path);
  }
  if (lost) {
    // The kernel's queue overflowed: what changed is unknown, so every loaded folder is listed again.
    pendingWrites_.clear();
    // The waiting writes were just dropped, since the relisting below covers them, so neither
    // timer has anything left to apply.
    writesQuiet_.cancel();
    writesLongestWait_.cancel();
    reloadAllFolders();
    return;
  }
  reloadChangedFolders(relisted);
  applyChangedNames(changed);
}

// Each write starts the quiet wait again, but the longest wait runs on from the first. With a
// write every 300 ms the 500 ms of quiet never come, and the names are applied 2000 ms after the
// first write.
void FileSystemMonitor::deferWrite(const fs::path& path) {
  addName(pendingWrites_, path);
  writesQuiet_ = context_.scheduler().after(writeQuietPeriod, [this] { applyPendingWrites(); });
  if (!writesLongestWait_.isPending())
    writesLongestWait_ = context_.scheduler().after(writeLongestWait, [this] { applyPendingWrites(); });
}

void FileSystemMonitor::settleWrite(const fs::path& path) {
  // The timers serve all waiting files together, so they stop only when the name taken out was the
  // last one.
  if (!takeName(pendingWrites_, path) || !pendingWrites_.empty()) return;
  writesQuiet_.cancel();
  writesLongestWait_.cancel();
}

void FileSystemMonitor::applyPendingWrites() {
  writesQuiet_.cancel();
  writesLongestWait_.cancel();
  // The member is emptied before the rows are called, so a write deferred meanwhile starts a new
  // collection instead of changing the one being read.
  applyChangedNames(std::exchange(pendingWrites_, {}));
}

// Handles a root that was moved or removed. If the bookmark finds the folder again, the account is
// entered under its new path; otherwise it waits in goneFolders_ under the old one.
void FileSystemMonitor::rootChanged(const fs::path& path) {
  const auto entry = monitoredFolders_.find(path);
  if (entry == monitoredFolders_.end()) return;
  const auto folder = entry->second.lock();
  // The entry goes before the bookmark is resolved, because resolving can change folderUrl and the
  // map is keyed by the old path.
  monitoredFolders_.erase(entry);
  if (!folder) return;
  if (folder->reresolveBookmark() == FileEventFlag::itemRenamed)
    monitoredFolders_[folder->folderUrl] = folder;
  else
    goneFolders_[path] = folder;
  restartStream();
}

void FileSystemMonitor::rootMayBeBack(const fs::path& path) {
  // The iterator is used unchecked: the caller must have made sure that the path is in
  // goneFolders_.
  const auto entry = goneFolders_.find(path);
  const auto folder = entry->second.lock();
  // When the bookmark does not lead back to the folder, the entry stays, so a later event at the
  // path tries again.
  if (!folder || folder->reresolveBookmark() != FileEventFlag::itemRenamed) return;
  goneFolders_.erase(entry);
  monitoredFolders_[folder->folderUrl] = folder;
  restartStream();
}

void FileSystemMonitor::itemMoved(const fs::path& from, const fs::path& to) {
  PELMORA_ASSERT_MAIN_THREAD();
  for (const auto& [key, folder] : monitoredFolders()) folder->rowsMoved(from, to);
}

void FileSystemMonitor::removeShownResults(const fs::path& path) {
  for (const auto& [key, folder] : monitoredFolders()) {
    const auto root = folder->localRoot();
    // A reload is requested only from roots that did lose a result.
    if (root && root->removeResultsAt(path)) root->requestReload();
  }
}

void FileSystemMonitor::applyChangedNames(const Names& names) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (names.empty()) return;
  for (const auto& [key, folder] : monitoredFolders()) {
    for (const auto& [path, inFolder] : names) {
      // One path can have several loaded rows, for example in the tree and among search results,
      // and each gets the names.
      for (const auto& element : folder->loadedElementsAt(path)) {
        element->applyChanges(inFolder);
        element->requestReload();
      }
    }
  }
}

void FileSystemMonitor::reloadAllFolders() {
  PELMORA_ASSERT_MAIN_THREAD();
  for (const auto& [key, folder] : monitoredFolders()) {
    Paths loaded;
    folderEntries(folder, loaded);
    for (const fs::path& path : loaded) {
      for (const auto& element : folder->loadedElementsAt(path)) {
        // folderEntries also yields the root and the folders of search results, whose rows may
        // never have been listed; those are left alone.
        if (!element->childrenListed()) continue;
        element->listAgain();
        element->requestReload();
      }
    }
  }
}

// Unlike applyChangedNames, this reads the folders again in full, which suits callers that know
// the folder but not what changed in it.
void FileSystemMonitor::reloadChangedFolders(const Paths& paths) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (paths.empty()) return;
  for (const auto& [key, folder] : monitoredFolders()) {
    for (const fs::path& path : paths) {
      for (const auto& element : folder->loadedElementsAt(path)) {
        element->listAgain();
        element->requestReload();
      }
    }
  }
}

}  // namespace pelmora

#include "moc_FileSystemMonitor.cpp"
