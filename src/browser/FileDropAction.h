#pragma once

#include <QtGlobal>

#include <optional>

namespace pelmora {

// Where files from another program are dropped.
enum class FileDropPlace : quint8 {
  cloudFolder,  // a cloud folder: the files are uploaded
  localFolder,  // any other folder: the files are moved or copied on disk
  account,      // an account's root chosen by the user, or the only one (the outline's top level, the window)
};

// What a drop of other programs' files shows and does.
struct FileDropAction {
  Qt::DropAction shown;  // CopyAction or MoveAction, always one the source offers
  quint8 mode;           // handed to FileElement::receiveUrls: 0 copy, 1 move, 2 send (see there)
};

// The one rule for files from other programs, from the actions the source offers to the action shown and
// its effect. A cloud folder wants Copy when Move is offered (a plain drag uploads a copy) and Move otherwise;
// a local folder wants Move when it is offered, else Copy; an account wants Copy. A target can only show an
// action the source offers (GTK sources offer Copy alone while Ctrl is held, Move alone while Shift is), so
// when the wanted one is not offered the other of Copy and Move is shown. In a folder the effect follows the
// action shown: Copy never takes the source away. An account gets a send (a local folder moves the files
// in, a cloud account uploads copies), except from a source that offers Copy without Move, whose files are
// copied. None when the source offers neither Copy nor Move.
std::optional<FileDropAction> fileDropAction(FileDropPlace place, Qt::DropActions offered);

}  // namespace pelmora
