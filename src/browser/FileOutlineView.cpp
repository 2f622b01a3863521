#include "FileOutlineView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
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

// The tree view collapses an expanded row with Left and expands a collapsed one with Right (mirrored
// right to left). Where no triangle is drawn those keys only move: Left to the parent, Right into a row
// that is open.
QModelIndex FileOutlineView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex current = currentIndex();
  if ((action == MoveLeft || action == MoveRight) && current.isValid() && !showsDisclosure(current)) {
    const bool towardsParent = (action == MoveLeft) != isRightToLeft();
    if (towardsParent) return current.parent().isValid() ? current.parent() : current;
    if (!isExpanded(current)) return current;
  }
  return QTreeView::moveCursor(action, modifiers);
}

void FileOutlineView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Asterisk:
      // The tree view would open every loaded folder below the row at once.
      event->accept();
      return;
    case Qt::Key_Plus:
    case Qt::Key_Minus: {
      const QModelIndex current = currentIndex();
      if (current.isValid() && showsDisclosure(current)) {
        if (event->key() == Qt::Key_Plus)
          expand(current);
        else
          collapse(current);
      }
      // The rest of the tree view's handling of the key (type-ahead), without its own toggle.
      QAbstractItemView::keyPressEvent(event);
      return;
    }
    default: break;
  }
  QTreeView::keyPressEvent(event);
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
