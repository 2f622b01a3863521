#pragma once

#include <QtGlobal>

#include <optional>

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
// read them once per drag.
class DragPasteboard {
 public:
  virtual ~DragPasteboard() = default;
  virtual qint64 changeCount() const = 0;
  // None while the items cannot be read (yet); the next dragged event tries again.
  virtual std::optional<DragItems> items() const = 0;
};

}  // namespace pelmora
