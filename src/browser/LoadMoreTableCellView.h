#pragma once

#include "RowCell.h"

#include <QString>

namespace pelmora {

// The last row of a paged listing or search: the button that asks for the next page. While the page is
// on its way the button reads "Loading..." and takes no clicks; the row keeps that state until the answer.
class LoadMoreTableCellView final : public RowCell {
 public:
  static QString showMoreTitle();
  static QString loadingTitle();

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
             ViewController& browser) const override;
  bool click(ViewController& browser, const QModelIndex& index, const QRect& rect,
             const QPoint& position) const override;

  static QRect buttonRect(const QStyleOptionViewItem& option, const QString& title);
  // The title the row's button shows now.
  static QString title(ViewController& browser, const QModelIndex& index);
};

}  // namespace pelmora
