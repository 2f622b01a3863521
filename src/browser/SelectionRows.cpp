#include "SelectionRows.h"

#include "drive/DriveSelection.h"
#include "dropbox/DropboxSelection.h"
#include "local/LocalSelection.h"

namespace pelmora {

SelectionRow selectionRowFor(const std::shared_ptr<FileElement>& element) {
  SelectionRow row = SelectionRow::forElement(element);
  // Each kind fills its part of its own rows and passes the others over.
  describeLocalSelection(*element, row);
  describeDriveSelection(*element, row);
  describeDropboxSelection(*element, row);
  return row;
}

}  // namespace pelmora
