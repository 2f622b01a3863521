/*
 * Fills the selection summary of a Dropbox row with the general cloud details, then sets its kind,
 * leaving other rows untouched.
 */
#include "DropboxSelection.h"

#include "cloud/CloudSelection.h"
#include "dropbox/DropboxFileElement.h"
#include "elements/SelectionDetail.h"

namespace pelmora {

void describeDropboxSelection(const FileElement& element, SelectionRow& row) {
  if (!dynamic_cast<const DropboxFileElement*>(&element)) return;
  describeCloudSelection(element, row);
  // Set last, so it stands whatever kind the cloud details left there.
  row.kind = SelectionRow::Kind::dropbox;
}

}  // namespace pelmora
