#include "FileOutlineView.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace pelmora {

void FileOutlineView::startDrag(Qt::DropActions) {
  // Qt's own drag would carry the selected rows that may be dragged even when the pressed row may not (a
  // Ctrl- or Shift-press on an account row, a press on a selected upload row), and would take the rows out of
  // the model after a move.
  const QModelIndex pressed = pressedRow_;
  if (!dragHandler_ || !pressed.isValid() || !model()->flags(pressed).testFlag(Qt::ItemIsDragEnabled)) return;
  dragHandler_->dragRows(pressed);
}

std::pair<QModelIndex, int> FileOutlineView::dropPlaceAt(const QPoint& position) const {
  const QModelIndex index = indexAt(position);
  if (!index.isValid()) return {QModelIndex(), -1};
  const QRect rect = visualRect(index);
  // The edges of a row are the places between rows, as wide as the tree view's own drop indicator takes them.
  const int margin = std::clamp(qRound(rect.height() / 5.5), 2, 12);
  if (position.y() - rect.top() < margin) return {index.parent(), index.row()};
  if (rect.bottom() - position.y() < margin) return {index.parent(), index.row() + 1};
  return {index, -1};
}

void FileOutlineView::setDropTargetRow(const QModelIndex& index) {
  if (QModelIndex(dropTargetRow_) == index) return;
  if (dropTargetRow_.isValid()) repaintRow(dropTargetRow_);
  dropTargetRow_ = index;
  if (index.isValid()) repaintRow(index);
}

void FileOutlineView::answerDrag(QDropEvent* event) {
  const auto [proposed, childIndex] = dropPlaceAt(event->position().toPoint());
  const OutlineDragHandler::Answer answer =
      dragHandler_ ? dragHandler_->validateDrop(*event, proposed, childIndex) : OutlineDragHandler::Answer{};
  if (answer.action == Qt::IgnoreAction) {
    setDropTargetRow(QModelIndex());
    event->ignore();
    return;
  }
  setDropTargetRow(answer.target);
  event->setDropAction(answer.action);
  event->accept();
}

void FileOutlineView::dragEnterEvent(QDragEnterEvent* event) {
  if (dragHandler_) dragHandler_->dragEntered();
  answerDrag(event);
  // The outline stays the drag's target even where it refuses the drop: the moves to come must reach it, and
  // a refused drag must not go on to the window around it, which takes files anywhere.
  if (!event->isAccepted()) {
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
  }
}

void FileOutlineView::dragMoveEvent(QDragMoveEvent* event) {
  const QPoint at = event->position().toPoint();
  const QRect area = viewport()->rect();
  if (hasAutoScroll() && (at.y() - area.top() < autoScrollMargin() || area.bottom() - at.y() < autoScrollMargin()))
    startAutoScroll();
  answerDrag(event);
}

void FileOutlineView::dragLeaveEvent(QDragLeaveEvent* event) {
  stopAutoScroll();
  setDropTargetRow(QModelIndex());
  if (dragHandler_) dragHandler_->dragLeft();
  event->accept();
}

void FileOutlineView::dropEvent(QDropEvent* event) {
  stopAutoScroll();
  setDropTargetRow(QModelIndex());
  const auto [proposed, childIndex] = dropPlaceAt(event->position().toPoint());
  const Qt::DropAction taken = dragHandler_ ? dragHandler_->acceptDrop(*event, proposed, childIndex) : Qt::IgnoreAction;
  if (dragHandler_) dragHandler_->dragLeft();
  if (taken == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  event->setDropAction(taken);
  event->accept();
}

void FileOutlineView::paintEvent(QPaintEvent* event) {
  inPlaceWork_ = 0;
  QTreeView::paintEvent(event);
  if (!dropTargetRow_.isValid()) return;
  const QRect row = visualRect(dropTargetRow_);
  if (!row.isValid()) return;
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), 4, 4);
}

}  // namespace pelmora
