#pragma once

#include "CloudFileTableCellView.h"

namespace pelmora {

// The placeholder row of a running upload: its name in the disabled colour, and a menu of one item,
// "Cancel", which cancels the row's upload.
class UploadTableCellView final : public CloudFileTableCellView {
 public:
  QList<QAction*> menuItems(ViewController& browser, const QModelIndex& index, QObject* owner) const override;
};

}  // namespace pelmora
