#include "LoadingTableCellView.h"

#include <QPainter>
#include <QPalette>
#include <QStyleOptionViewItem>

namespace pelmora {

void LoadingTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&,
                                 ViewController&) const {
  const int side = qMin(12, option.rect.height() - 4);
  const QRect circle(option.rect.left() + 4, option.rect.top() + (option.rect.height() - side) / 2, side, side);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(option.palette.color(QPalette::Disabled, QPalette::Text), 2));
  painter->drawArc(circle, 90 * 16, 270 * 16);
  painter->restore();
}

}  // namespace pelmora
