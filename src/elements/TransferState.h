#pragma once

#include <QtGlobal>

namespace pelmora {

// Where a row's upload or download stands.
enum class TransferState : quint8 { none, queued, began, inProgress, complete, error, cancelled };

// queued, began and inProgress: everything that speaks of an active transfer means these three.
constexpr bool isActive(TransferState state) {
  return state == TransferState::queued || state == TransferState::began || state == TransferState::inProgress;
}

// complete or error: a cancelled or untouched transfer has not finished.
constexpr bool isFinished(TransferState state) {
  return state == TransferState::complete || state == TransferState::error;
}

enum class TransferType : quint8 { download, upload };

// The kind of sharing link asked for: the item's existing web link, or one that lets anyone holding it
// view, edit or comment.
enum class LinkType : quint8 { get, sharedViewer, sharedEditor, sharedCommenter };

}  // namespace pelmora
