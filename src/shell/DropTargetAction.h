#pragma once

#include <Qt>

#include <optional>

namespace pelmora {

// What a drop onto an account's target does, from the actions the drag offers.
struct DropTargetAction {
  // The action the target shows: Move onto a local folder and Copy onto a cloud account, each when the
  // drag offers it, else the other one; none when the drag offers neither.
  static std::optional<Qt::DropAction> shown(bool localAccount, Qt::DropActions offered);
  // The receiving mode of the account's root for the action shown: 1 for Move (a local folder moves the
  // files in, a cloud account uploads them and removes the originals), 0 for Copy (copied in, or uploaded
  // with the originals kept).
  static quint8 receiveMode(Qt::DropAction shown);
};

}  // namespace pelmora
