#pragma once

#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pelmora {

// What the drag under way carries, as far as the drag watchers care.
struct DragItems {
  // At least one item is a local file.
  bool bringsFiles = false;
  // The drag began in our own outline (it carries the outline's internal type).
  bool ownDrag = false;
};

// The desktop's drag data, read while another program drags. The change count moves on each time a new
// drag writes the data; reading the items may cost a round trip to the dragging program, so the watchers
// read them once per drag, and only when they will use them.
class DragPasteboard {
 public:
  virtual ~DragPasteboard() = default;
  virtual qint64 changeCount() const = 0;
  // None while the items cannot be read (yet); the next dragged event tries again.
  virtual std::optional<DragItems> items() const = 0;

  // Asked as each drag begins: true when its items are going to be read, which a pasteboard may then ask
  // the dragging program for at once. Each watcher (`owner`) says so for itself; an empty `wanted`
  // withdraws it. With none wanting, nothing is asked before items() is.
  void setReadsAtStart(const void* owner, std::function<bool()> wanted) {
    std::erase_if(readsAtStart_, [owner](const auto& entry) { return entry.first == owner; });
    if (wanted) readsAtStart_.emplace_back(owner, std::move(wanted));
  }
  bool readsAtStart() const {
    return std::any_of(readsAtStart_.begin(), readsAtStart_.end(), [](const auto& entry) { return entry.second(); });
  }

 private:
  std::vector<std::pair<const void*, std::function<bool()>>> readsAtStart_;
};

}  // namespace pelmora
