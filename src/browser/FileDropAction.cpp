/*
 * Picks the preferred action for the place, swaps it if the source does not offer it, then derives
 * the mode.
 */
#include "FileDropAction.h"

namespace pelmora {

std::optional<FileDropAction> fileDropAction(FileDropPlace place, Qt::DropActions offered) {
  const bool copyOffered = offered.testFlag(Qt::CopyAction);
  const bool moveOffered = offered.testFlag(Qt::MoveAction);
  if (!copyOffered && !moveOffered) return std::nullopt;
  Qt::DropAction wanted = Qt::CopyAction;
  switch (place) {
    case FileDropPlace::cloudFolder: wanted = moveOffered ? Qt::CopyAction : Qt::MoveAction; break;
    case FileDropPlace::localFolder: wanted = moveOffered ? Qt::MoveAction : Qt::CopyAction; break;
    case FileDropPlace::account: wanted = Qt::CopyAction; break;
  }
  // At least one of the two is offered by now, so the swap always lands on an offered action.
  const Qt::DropAction shown =
      offered.testFlag(wanted) ? wanted : (wanted == Qt::CopyAction ? Qt::MoveAction : Qt::CopyAction);
  if (place == FileDropPlace::account) return FileDropAction{shown, quint8(moveOffered ? 2 : 0)};
  // A cloud folder offered Copy alone wants Move, shows Copy and gets mode 0.
  return FileDropAction{shown, quint8(shown == Qt::MoveAction ? 1 : 0)};
}

}  // namespace pelmora
