#pragma once

#include "FileEventFlag.h"
#include "Result.h"
#include "UniqueFd.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace pelmora {

class OwnChanges;

struct FileEvent {
  std::filesystem::path path;  // the item changed, or the watched folder itself for rootChanged
  FileEventFlags flags;
  // For the arriving half of a move whose other half was seen too: where the item came from.
  std::filesystem::path movedFrom = {};
  // A write into a file that is still open for writing: more are likely to follow before it is closed.
  bool stillWriting = false;
};

// Watches chosen folders (each one alone, not the tree below it) with inotify and reports what changes in
// them as FileEventFlag words, in batches, on the main thread. A watched folder that is moved or deleted
// is reported with rootChanged under the path it had. When the move was seen inside a watched folder the
// watch follows it to its new path; otherwise the watch ends. The inotify descriptor exists only while
// something is watched. The events of the changes recorded in the OwnChanges record are left out.
class DirWatcher final : public QObject {
  Q_OBJECT

 public:
  // How the inotify descriptor is made (inotify_init1); tests pass one that fails.
  using OpenFunction = int (*)(int flags);

  explicit DirWatcher(OwnChanges* ownChanges = nullptr, QObject* parent = nullptr, OpenFunction open = nullptr);
  ~DirWatcher() override;

  // Where the lines for the user's log go; without one they go to the developer log only.
  void setUserLog(std::function<void(const QString&)> log) { userLog_ = std::move(log); }

  // Starts watching a folder. Watches are counted: each watch() is undone by one unwatch().
  Result<void> watch(const std::filesystem::path& folder);
  void unwatch(const std::filesystem::path& folder);

  bool isWatching(const std::filesystem::path& folder) const;
  std::vector<std::filesystem::path> watchedFolders() const;
  int watchCount() const { return static_cast<int>(watches_.size()); }
  bool isRunning() const { return fd_.valid(); }

  // How many inotify descriptors this process has open, from /proc/self/fd.
  static int openInotifyDescriptors();

 signals:
  void eventsReceived(const std::vector<pelmora::FileEvent>& events);

 private:
  struct Watch {
    std::filesystem::path path;
    int references = 0;
    // Where the folder was before a rename seen in this batch: its own move event names that path.
    std::optional<std::filesystem::path> pathBeforeMove;
  };
  struct PendingMove {
    std::filesystem::path from;
    bool isDir = false;
    bool carried = false;  // left from an earlier batch
  };

  bool start();
  void stopIfIdle();
  void readEvents();
  void dropWatch(int wd);
  void followRename(const std::filesystem::path& from, const std::filesystem::path& to);

  OwnChanges* ownChanges_;
  void logForUser(const QString& text) const;

  OpenFunction open_;
  std::function<void(const QString&)> userLog_;
  UniqueFd fd_;
  QSocketNotifier* notifier_ = nullptr;
  std::unordered_map<int, Watch> watches_;
  std::map<std::string, int> byPath_;
  std::unordered_map<quint32, PendingMove> pendingMoves_;
  bool toldWatchesRanOut_ = false;
};

}  // namespace pelmora
