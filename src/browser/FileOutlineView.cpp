#include "FileOutlineView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace pelmora {

FileOutlineView::FileOutlineView(QWidget* parent) : QTreeView(parent) {
  setObjectName(QStringLiteral("fileOutlineView"));
  setHeaderHidden(true);
  header()->setStretchLastSection(true);
  setUniformRowHeights(true);
  setAnimated(false);
  setRootIsDecorated(true);
  setMouseTracking(true);
  // Rows under the pointer are drawn hovered (a local row shows its reveal button then).
  viewport()->setAttribute(Qt::WA_Hover);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

bool FileOutlineView::showsDisclosure(const QModelIndex& index) const {
  if (!index.isValid()) return false;
  return disclosureRule_ ? disclosureRule_(index) : model()->hasChildren(index);
}

QRect FileOutlineView::disclosureRect(const QModelIndex& index) const {
  const QRect item = visualRect(index);
  return QRect(item.left() - indentation(), item.top(), indentation(), item.height());
}

void FileOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  if (!showsDisclosure(index)) return;
  QStyleOption option;
  option.initFrom(this);
  option.rect = QRect(rect.right() - indentation() + 1, rect.top(), indentation(), rect.height());
  option.state = QStyle::State_Item | QStyle::State_Children;
  if (isExpanded(index)) option.state |= QStyle::State_Open;
  style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, painter, this);
}

bool FileOutlineView::isOnHiddenDisclosure(const QPoint& position) const {
  const QModelIndex index = indexAt(position);
  return index.isValid() && !showsDisclosure(index) && disclosureRect(index).contains(position);
}

void FileOutlineView::mousePressEvent(QMouseEvent* event) {
  // The tree view toggles rows pressed on their triangle place; where none is drawn, it is a plain press.
  if (isOnHiddenDisclosure(event->position().toPoint())) {
    QAbstractItemView::mousePressEvent(event);
    return;
  }
  QTreeView::mousePressEvent(event);
}

void FileOutlineView::mouseReleaseEvent(QMouseEvent* event) {
  if (isOnHiddenDisclosure(event->position().toPoint())) {
    QAbstractItemView::mouseReleaseEvent(event);
    return;
  }
  QTreeView::mouseReleaseEvent(event);
}

void FileOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && !showsDisclosure(index)) {
    QAbstractItemView::mouseDoubleClickEvent(event);
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

void FileOutlineView::contextMenuEvent(QContextMenuEvent* event) {
  emit contextMenuWanted(indexAt(event->pos()), event->globalPos());
  event->accept();
}

}  // namespace pelmora

#include "moc_FileOutlineView.cpp"
