/*
 * Fills a selection row for Google Drive elements and leaves it untouched for other kinds; the
 * common cloud part is written first, so the Drive values set after it win.
 */
#include "DriveSelection.h"

#include "cloud/CloudSelection.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveVirtualFolders.h"
#include "drive/SpecialDriveElement.h"
#include "elements/SelectionDetail.h"
#include "elements/UploadElement.h"

namespace pelmora {

void describeDriveSelection(const FileElement& element, SelectionRow& row) {
  const auto* drive = dynamic_cast<const DriveFileElement*>(&element);
  if (!drive) return;
  describeCloudSelection(element, row);
  row.kind = SelectionRow::Kind::drive;
  row.trashed = drive->trashed;
  row.starred = drive->starred;
  // The first matching type decides; an ordinary file or folder matches none, and driveRole is not
  // set here.
  if (dynamic_cast<const UploadElement*>(drive))
    row.driveRole = SelectionRow::DriveRole::upload;
  else if (dynamic_cast<const SpecialDriveElement*>(drive))
    row.driveRole = SelectionRow::DriveRole::virtualFolder;
  else if (dynamic_cast<const DriveRootElement*>(drive))
    row.driveRole = SelectionRow::DriveRole::root;
}

}  // namespace pelmora
