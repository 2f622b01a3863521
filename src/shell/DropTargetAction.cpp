/*
 * Picks the preferred action, else the other, and maps it to a mode: a cloud account offered only
 * Move gets Move, hence 1; offered both, it gets Copy, hence 0.
 */
#include "DropTargetAction.h"

namespace pelmora {

std::optional<Qt::DropAction> DropTargetAction::shown(bool localAccount, Qt::DropActions offered) {
  const Qt::DropAction preferred = localAccount ? Qt::MoveAction : Qt::CopyAction;
  const Qt::DropAction other = localAccount ? Qt::CopyAction : Qt::MoveAction;
  if (offered.testFlag(preferred)) return preferred;
  if (offered.testFlag(other)) return other;
  return std::nullopt;
}

quint8 DropTargetAction::receiveMode(Qt::DropAction shown) { return shown == Qt::MoveAction ? 1 : 0; }

}  // namespace pelmora
