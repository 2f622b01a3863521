#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace pelmora {

// A short-lived record of the paths this program has just changed. FileOps marks them; DirWatcher drops
// the events for a marked path or anything below it, because the program re-lists what it changed itself
// and must not see its own change a second time. Thread-safe: file operations may run on workers.
class OwnChanges {
 public:
  using Clock = std::function<std::chrono::milliseconds()>;

  // A mark lasts `lifetime`; long enough for the event to be read even when the main thread is busy.
  explicit OwnChanges(std::chrono::milliseconds lifetime = std::chrono::seconds(5), Clock clock = {});

  void mark(const std::filesystem::path& path);
  // True when `path` or one of its parent folders was marked within the lifetime.
  bool covers(const std::filesystem::path& path) const;
  bool empty() const;

 private:
  std::chrono::milliseconds now() const;
  void prune(std::chrono::milliseconds now) const;

  struct Mark {
    std::string path;
    std::chrono::milliseconds at;
  };
  std::chrono::milliseconds lifetime_;
  Clock clock_;
  mutable std::mutex mutex_;
  mutable std::vector<Mark> marks_;
};

}  // namespace pelmora
