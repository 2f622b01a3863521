#include "SelectionRows.h"

#include "drive/DriveSelection.h"
#include "dropbox/DropboxSelection.h"
#include "local/LocalSelection.h"

namespace pelmora {

SelectionRow selectionRowFor(const std::shared_ptr<FileElement>& element, RowKind kind) {
  SelectionRow row = SelectionRow::forElement(element);
  // Each kind fills its part of its own rows and passes the others over. The row's kind already tells
  // most rows apart, which spares a type test per kind on every selected row.
  switch (kind) {
    case RowKind::localFile: describeLocalSelection(*element, row); break;
    case RowKind::driveFile: describeDriveSelection(*element, row); break;
    case RowKind::dropboxFile: describeDropboxSelection(*element, row); break;
    // The outline told these from every kind with a part of its own.
    case RowKind::file:
    case RowKind::cloudFile: break;
    case RowKind::accountRoot:
    case RowKind::loading:
    case RowKind::loadMore:
    case RowKind::upload:
      describeLocalSelection(*element, row);
      describeDriveSelection(*element, row);
      describeDropboxSelection(*element, row);
      break;
  }
  return row;
}

}  // namespace pelmora
