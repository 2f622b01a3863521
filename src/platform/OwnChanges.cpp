/*
 * Remembers the program's own file changes as timed marks and matches incoming events against
 * them. arrived(), left() and moved() add marks, claims() flags those an event fits, and
 * endOfBatch() erases the flagged ones; marks that no event claims fall to prune() once their
 * lifetime is over. The mutex guards the marks, and prune() expects it to be held.
 */
#include "OwnChanges.h"

#include <algorithm>

namespace pelmora {

namespace {

constexpr FileEventFlags kChanges = FileEventFlag::itemCreated | FileEventFlag::itemRemoved |
                                    FileEventFlag::itemInodeMetaMod | FileEventFlag::itemRenamed |
                                    FileEventFlag::itemModified;
// What an item arriving at its path causes there: made (or copied) with its contents and attributes, or
// moved in.
constexpr FileEventFlags kArrival = FileEventFlag::itemCreated | FileEventFlag::itemModified |
                                    FileEventFlag::itemInodeMetaMod | FileEventFlag::itemRenamed;

std::string normalized(const std::filesystem::path& path) {
  // Works on the text alone, without asking the disk or following links: "/a/b/../c/" becomes
  // "/a/c", and "/" stays.
  std::string text = path.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The separator check keeps "/a/bc" from counting as below "/a/b". The root needs its own case
// because it already ends in the separator.
bool isBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && (path[folder.size()] == '/' || folder == "/");
}

}  // namespace

OwnChanges::OwnChanges(std::chrono::milliseconds lifetime, Clock clock)
    : lifetime_(lifetime), clock_(std::move(clock)) {}

std::chrono::milliseconds OwnChanges::now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void OwnChanges::prune(std::chrono::milliseconds now) const {
  // A mark exactly as old as the lifetime still counts: with 5000 ms it goes at 5001.
  std::erase_if(marks_, [&](const Mark& mark) { return now - mark.at > lifetime_; });
}

void OwnChanges::add(Kind kind, const std::filesystem::path& path) {
  const auto at = now();
  std::lock_guard lock(mutex_);
  prune(at);
  marks_.push_back({kind, normalized(path), at});
}

void OwnChanges::arrived(const std::filesystem::path& path) { add(Kind::arrived, path); }

void OwnChanges::left(const std::filesystem::path& path) { add(Kind::left, path); }

void OwnChanges::moved(const std::filesystem::path& from, const std::filesystem::path& to) {
  left(from);
  arrived(to);
}

bool OwnChanges::claims(const std::filesystem::path& path, FileEventFlags flags) {
  const FileEventFlags change = flags & kChanges;
  if (!change || path.empty()) return false;  // a folder's own move or removal, a dropped-events notice
  const std::string text = normalized(path);
  std::lock_guard lock(mutex_);
  prune(now());
  bool claimed = false;
  for (Mark& mark : marks_) {
    // Each change flag has to be explained by the mark: created with modified fits an arrival, but
    // created with removed does not, so that event is reported. Below an item that left, only a
    // plain removal fits.
    bool matches = false;
    if (mark.kind == Kind::arrived)
      matches = text == mark.path && !(change & ~kArrival);
    else if (text == mark.path)
      matches = !(change & ~(FileEventFlag::itemRemoved | FileEventFlag::itemRenamed));
    else
      matches = isBelow(text, mark.path) && change == FileEventFlag::itemRemoved;
    if (!matches) continue;
    // The loop goes on after a match, so that two marks for the same item are both used up by one
    // event instead of one lingering to hide a later change.
    mark.claimed = true;
    claimed = true;
  }
  return claimed;
}

void OwnChanges::endOfBatch() {
  std::lock_guard lock(mutex_);
  std::erase_if(marks_, [](const Mark& mark) { return mark.claimed; });
}

bool OwnChanges::empty() const {
  std::lock_guard lock(mutex_);
  prune(now());
  return marks_.empty();
}

}  // namespace pelmora
