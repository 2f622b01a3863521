#pragma once

#include "FileEventFlag.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pelmora {

// A short-lived record of the changes this program has just made itself, so that the directory watcher
// can leave out the events they caused: the program brings its rows up to date itself and must not see
// its own change a second time. FileOps records a change only once it succeeded. A record names what the
// change did and to which item: an item that arrived at a path (made, copied or moved there) or that left
// one (removed, trashed or moved away). Only events of that kind for that item are left out, never what
// happens inside a folder the program made, and never a watched folder's own move or removal.
// Thread-safe: file operations may run on workers.
class OwnChanges {
 public:
  using Clock = std::function<std::chrono::milliseconds()>;

  // A record lasts `lifetime` unless its events come first; long enough for them to be read even when
  // the main thread is busy.
  explicit OwnChanges(std::chrono::milliseconds lifetime = std::chrono::seconds(5), Clock clock = {});

  // An item was made at `path`: its creation, its first contents and attributes, or its arrival there.
  void arrived(const std::filesystem::path& path);
  // The item at `path` went away with everything in it: its removal, the removals inside it, its move away.
  void left(const std::filesystem::path& path);
  void moved(const std::filesystem::path& from, const std::filesystem::path& to);

  // Whether an event comes from a recorded change. A record that claims an event is used up at the next
  // endOfBatch(): all the events one change causes are read in the same batch, and a later change of the
  // same item by another program is reported again.
  bool claims(const std::filesystem::path& path, FileEventFlags flags);
  void endOfBatch();
  bool empty() const;

 private:
  enum class Kind { arrived, left };
  struct Mark {
    Kind kind;
    std::string path;
    std::chrono::milliseconds at;
    bool claimed = false;
  };

  std::chrono::milliseconds now() const;
  void prune(std::chrono::milliseconds now) const;
  void add(Kind kind, const std::filesystem::path& path);

  std::chrono::milliseconds lifetime_;
  Clock clock_;
  mutable std::mutex mutex_;
  mutable std::vector<Mark> marks_;
};

}  // namespace pelmora
