/*
 * Turns inotify events for a set of folders into batches of FileEvents. The inotify descriptor is
 * opened by the first watch() and closed by stopIfIdle() once no watch is left. `watches_` leads
 * from a watch number to its folder and `byPath_` leads back, so a change to one must be matched
 * in the other. readEvents() drains the descriptor, pairs the halves of moves, keeps watched paths
 * up to date, leaves out what OwnChanges claims and emits the rest in one signal at the end.
 */
#include "DirWatcher.h"

#include "FileOps.h"
#include "Logging.h"
#include "OwnChanges.h"

#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

// The last two are options, not events: IN_ONLYDIR refuses anything but a folder, and
// IN_EXCL_UNLINK stops events for files that were unlinked but are still open.
constexpr quint32 kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// One spelling for each path, so lookups in `byPath_` match: "/a/b/../c/" becomes "/a/c", and "/"
// stays. Symbolic links are not resolved.
std::string key(const fs::path& path) {
  std::string text = path.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A path at or below `base`, rebased onto `replacement`; nothing when it lies elsewhere.
std::optional<fs::path> rebased(const fs::path& path, const fs::path& base, const fs::path& replacement) {
  const std::string text = key(path);
  const std::string prefix = key(base);
  if (text == prefix) return replacement;
  // The "/" test keeps siblings out: "/a/bc" is not below "/a/b". Moving "/a/b" to "/x" turns
  // "/a/b/c" into "/x/c".
  if (text.size() > prefix.size() && text.starts_with(prefix) && text[prefix.size()] == '/')
    return fs::path(key(replacement) + text.substr(prefix.size()));
  return std::nullopt;
}

}  // namespace

DirWatcher::DirWatcher(OwnChanges* ownChanges, QObject* parent, OpenFunction open)
    : QObject(parent), ownChanges_(ownChanges), open_(open ? open : &::inotify_init1) {}

void DirWatcher::logForUser(const QString& text) const {
  if (userLog_)
    userLog_(text);
  else
    qCInfo(lcPlatform).noquote() << text;
}

DirWatcher::~DirWatcher() {
  // stopIfIdle() does nothing while a watch remains, so the maps are emptied first. Closing the
  // descriptor releases the kernel's watches.
  watches_.clear();
  byPath_.clear();
  stopIfIdle();
}

bool DirWatcher::start() {
  if (fd_.valid()) return true;
  // readEvents() reads until nothing is left; without IN_NONBLOCK its last read would block the
  // thread.
  fd_ = UniqueFd(open_(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.valid()) {
    qCDebug(lcPlatform) << "inotify_init1 failed, errno" << errno;
    logForUser(u"Unable to create file system monitor stream"_s);
    return false;
  }
  notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &DirWatcher::readEvents);
  return true;
}

void DirWatcher::stopIfIdle() {
  if (!watches_.empty() || !fd_.valid()) return;
  // This may run inside the notifier's own signal: disable it now, delete it later.
  notifier_->setEnabled(false);
  notifier_->deleteLater();
  notifier_ = nullptr;
  fd_.reset();
  // Unread events went with the descriptor, so the other halves of these moves can no longer
  // arrive.
  pendingMoves_.clear();
}

Result<void> DirWatcher::watch(const fs::path& folder) {
  if (!start()) return Error{Error::Kind::Io, EMFILE, u"Unable to create file system monitor stream"_s};
  const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), kWatchMask);
  if (wd < 0) {
    // Saved before stopIfIdle(), which may close a descriptor opened just for this folder and
    // change errno.
    const int err = errno;
    stopIfIdle();
    if (err == ENOSPC) {
      // The system's limit of watches: keep going with the folders already watched.
      if (!toldWatchesRanOut_)
        logForUser(
            u"File system monitor: no more inotify watches are available (fs.inotify.max_user_watches); "
            u"changes in some folders will not be seen"_s);
      toldWatchesRanOut_ = true;
    }
    return Error{err == ENOENT ? Error::Kind::NotFound : Error::Kind::Io, err,
                 u"Unable to watch \""_s % displayPath(folder) % u"\": "_s % errnoText(err)};
  }
  // inotify returns the same number for a folder it already watches, even under another path, so
  // repeated calls share one entry. Each successful watch() needs its own unwatch().
  Watch& watch = watches_[wd];
  watch.references += 1;
  const std::string path = key(folder);
  if (watch.path.empty() || key(watch.path) != path) {
    // A new watch, or the same folder seen under a new path (renamed where no event told us).
    if (!watch.path.empty()) byPath_.erase(key(watch.path));
    watch.path = path;
  }
  byPath_[path] = wd;
  return {};
}

void DirWatcher::unwatch(const fs::path& folder) {
  const auto found = byPath_.find(key(folder));
  if (found == byPath_.end()) return;
  const int wd = found->second;
  auto watch = watches_.find(wd);
  if (watch != watches_.end() && --watch->second.references > 0) return;
  ::inotify_rm_watch(fd_.get(), wd);
  dropWatch(wd);
  stopIfIdle();
}

// Forgets a watch whatever its reference count, and leaves any Watch reference to it dangling. It
// does not call stopIfIdle(), because readEvents() uses it in the middle of its loop.
void DirWatcher::dropWatch(int wd) {
  watches_.erase(wd);
  std::erase_if(byPath_, [wd](const auto& entry) { return entry.second == wd; });
}

bool DirWatcher::isWatching(const fs::path& folder) const { return byPath_.count(key(folder)) != 0; }

std::vector<fs::path> DirWatcher::watchedFolders() const {
  std::vector<fs::path> result;
  for (const auto& [wd, watch] : watches_) result.push_back(watch.path);
  return result;
}

// Counts for the whole process, not just this object. A link that cannot be read is passed over,
// and an error in the listing ends the count early.
int DirWatcher::openInotifyDescriptors() {
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    if (fs::read_symlink(it->path(), linkError) == "anon_inode:inotify") ++count;
  }
  return count;
}

// Gives the moved folder and the watched folders below it their new paths. After "/a/b" moves to
// "/a/c", a watch on "/a/b/d" has the path "/a/c/d".
void DirWatcher::followRename(const fs::path& from, const fs::path& to) {
  for (auto& [wd, watch] : watches_) {
    auto moved = rebased(watch.path, from, to);
    if (!moved) continue;
    // Only the moved folder itself gets its own IN_MOVE_SELF, which readEvents() then reports
    // under the old path.
    if (key(watch.path) == key(from)) watch.pathBeforeMove = watch.path;
    byPath_.erase(key(watch.path));
    watch.path = *moved;
    byPath_[key(*moved)] = wd;
  }
}

void DirWatcher::readEvents() {
  std::vector<FileEvent> events;
  alignas(struct inotify_event) char buffer[64 * 1024];
  auto report = [&](fs::path path, FileEventFlags flags, fs::path movedFrom = {}) {
    if (ownChanges_ && ownChanges_->claims(path, flags)) return;
    events.push_back({std::move(path), flags, std::move(movedFrom)});
  };
  // The halves of a move can fall into two batches. Those left from the last one are marked here
  // and dropped at the end if this batch does not complete them.
  for (auto& [cookie, move] : pendingMoves_) move.carried = true;

  while (fd_.valid()) {
    const ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      // `len` is the size of the name with its padding: after the 16-byte header and a `len` of
      // 16, the next event starts 32 bytes on. Moving on first lets each `continue` below skip the
      // event.
      offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);

      if (event->mask & IN_Q_OVERFLOW) {
        // An overflow belongs to no watch, so it is handled before the lookup and reported with an
        // empty path.
        report({}, FileEventFlag::mustScanSubDirs | FileEventFlag::kernelDropped);
        continue;
      }
      auto found = watches_.find(event->wd);
      if (found == watches_.end()) continue;  // a watch already removed
      Watch& watch = found->second;
      if (event->mask & IN_IGNORED) {
        // The kernel dropped the watch: the folder is gone or its file system was unmounted.
        dropWatch(event->wd);
        continue;
      }
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        const bool followed = watch.pathBeforeMove.has_value();
        report(watch.pathBeforeMove.value_or(watch.path), FileEventFlag::rootChanged);
        watch.pathBeforeMove.reset();
        if ((event->mask & IN_MOVE_SELF) && !followed) {
          // Moved where no watched folder saw it arrive: its path is unknown, and events reported under
          // the old one would be wrong. Whoever wants it watches it again under its new path.
          ::inotify_rm_watch(fd_.get(), event->wd);
          dropWatch(event->wd);
        }
        continue;
      }
      // Without a name the event is about the watched folder itself, not an entry in it.
      if (event->len == 0) continue;
      const fs::path path = watch.path / event->name;
      const bool isDir = event->mask & IN_ISDIR;
      FileEventFlags flags = isDir ? FileEventFlag::itemIsDir : FileEventFlag::itemIsFile;
      if (event->mask & IN_CREATE) flags |= FileEventFlag::itemCreated;
      if (event->mask & IN_DELETE) flags |= FileEventFlag::itemRemoved;
      if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) flags |= FileEventFlag::itemModified;
      if (event->mask & IN_ATTRIB) flags |= FileEventFlag::itemInodeMetaMod;
      if (event->mask & IN_MOVED_FROM) {
        flags |= FileEventFlag::itemRenamed;
        // The cookie is the same in both halves of a move. This half is also reported as an event
        // of its own.
        pendingMoves_[event->cookie] = PendingMove{path, isDir, false};
      }
      fs::path movedFrom;
      if (event->mask & IN_MOVED_TO) {
        flags |= FileEventFlag::itemRenamed;
        auto move = pendingMoves_.find(event->cookie);
        if (move != pendingMoves_.end()) {
          // Done at once, as later events in the same buffer build their paths from `watch.path`.
          if (move->second.isDir) followRename(move->second.from, path);
          movedFrom = std::move(move->second.from);
          pendingMoves_.erase(move);
        }
      }
      const bool stillWriting = (event->mask & IN_MODIFY) && !(event->mask & IN_CLOSE_WRITE);
      // Asked only now, so that the program's own moves still update the watched paths above.
      if (ownChanges_ && ownChanges_->claims(path, flags)) continue;
      events.push_back({path, flags, std::move(movedFrom), stillWriting});
    }
  }
  // Every event of the program's own changes has been read by now.
  if (ownChanges_) ownChanges_->endOfBatch();
  // A move whose other half never came left the watched folders.
  std::erase_if(pendingMoves_, [](const auto& entry) { return entry.second.carried; });
  stopIfIdle();
  // Comes last, when no reference into `watches_` is in use, so a slot may call watch() or
  // unwatch().
  if (!events.empty()) emit eventsReceived(events);
}

}  // namespace pelmora

#include "moc_DirWatcher.cpp"
