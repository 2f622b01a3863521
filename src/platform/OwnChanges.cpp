#include "OwnChanges.h"

#include <algorithm>

namespace pelmora {

namespace {
std::string normalized(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}
}  // namespace

OwnChanges::OwnChanges(std::chrono::milliseconds lifetime, Clock clock)
    : lifetime_(lifetime), clock_(std::move(clock)) {}

std::chrono::milliseconds OwnChanges::now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void OwnChanges::prune(std::chrono::milliseconds now) const {
  std::erase_if(marks_, [&](const Mark& mark) { return now - mark.at > lifetime_; });
}

void OwnChanges::mark(const std::filesystem::path& path) {
  const auto at = now();
  std::lock_guard lock(mutex_);
  prune(at);
  marks_.push_back({normalized(path), at});
}

bool OwnChanges::covers(const std::filesystem::path& path) const {
  const std::string text = normalized(path);
  std::lock_guard lock(mutex_);
  prune(now());
  return std::any_of(marks_.begin(), marks_.end(), [&](const Mark& mark) {
    if (!text.starts_with(mark.path)) return false;
    return text.size() == mark.path.size() || text[mark.path.size()] == '/' || mark.path == "/";
  });
}

bool OwnChanges::empty() const {
  std::lock_guard lock(mutex_);
  prune(now());
  return marks_.empty();
}

}  // namespace pelmora
