#pragma once

#include "CloudFileTableCellView.h"

namespace pelmora {

// The row of a Dropbox item: the cloud row with "Copy Shareable Link" and "View on Web". Viewing an item
// that has no sharing link makes a public one for a moment, so the first view asks once whether that is
// wanted; "Not OK" takes the item out of every Dropbox menu.
class DropboxFileTableCellView final : public CloudFileTableCellView {
 public:
  QList<QAction*> primaryMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const override;

  // "View on Web": asks first while "dropboxViewOnWebOk" is unset (a sheet on the browser's window; without
  // one shown nothing happens), opens at once when it is true.
  static void viewSingleOnWeb(ViewController& browser, const Ptr& element);
};

}  // namespace pelmora
