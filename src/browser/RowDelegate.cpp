#include "RowDelegate.h"

#include "RowCell.h"
#include "ViewController.h"

#include <QMouseEvent>

namespace pelmora {

RowDelegate::RowDelegate(ViewController& browser, QObject* parent) : QStyledItemDelegate(parent), browser_(browser) {}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  browser_.cellFor(index).paint(painter, opt, index, browser_);
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), rowHeight);
}

bool RowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                              const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  return browser_.cellFor(index).click(browser_, index, option.rect, mouse->position().toPoint());
}

}  // namespace pelmora

#include "moc_RowDelegate.cpp"
