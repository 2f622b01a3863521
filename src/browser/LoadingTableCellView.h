#pragma once

#include "RowCell.h"

namespace pelmora {

// The row of a folder or search whose rows have not arrived: an arc that spins while it is in view.
class LoadingTableCellView final : public RowCell {
 public:
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
             ViewController& browser) const override;
};

}  // namespace pelmora
