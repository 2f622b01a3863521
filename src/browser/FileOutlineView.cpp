#include "FileOutlineView.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QStyleOption>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

namespace pelmora {

namespace {

bool isExactlyAlt(Qt::KeyboardModifiers modifiers) {
  return (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
         Qt::AltModifier;
}

// Swallows right presses (and their releases) on the outline, which would otherwise select the row under
// the pointer. The context menu event still follows the press.
class RightPressFilter final : public QObject {
 public:
  explicit RightPressFilter(FileOutlineView& outline) : QObject(&outline), outline_(outline) {}

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
      return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton) return false;
    if (type != QEvent::MouseButtonRelease) outline_.setFocus(Qt::MouseFocusReason);
    return true;
  }

 private:
  FileOutlineView& outline_;
};

}  // namespace

FileOutlineView::FileOutlineView(QWidget* parent) : QTreeView(parent) {
  setObjectName(QStringLiteral("fileOutlineView"));
  setHeaderHidden(true);
  header()->setStretchLastSection(true);
  setUniformRowHeights(true);
  setAnimated(false);
  setRootIsDecorated(true);
  setMouseTracking(true);
  // A scroll moves the rows away under the pointer.
  for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
    connect(bar, &QAbstractSlider::sliderPressed, this, &FileOutlineView::clearHover);
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] { clearHover(); });
  }
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setDragDropMode(QAbstractItemView::DragDrop);
  // The row that takes a drop is framed here; Qt's indicator would mark the row under the pointer instead.
  setDropIndicatorShown(false);
}

bool FileOutlineView::showsDisclosure(const QModelIndex& index) const {
  if (!index.isValid()) return false;
  return disclosureRule_ ? disclosureRule_(index) : model()->hasChildren(index);
}

QRect FileOutlineView::disclosureRect(const QModelIndex& index) const {
  const QRect item = visualRect(index);
  return QRect(item.left() - indentation(), item.top(), indentation(), item.height());
}

void FileOutlineView::keepSelectionOnRightPress() { viewport()->installEventFilter(new RightPressFilter(*this)); }

void FileOutlineView::setHoverMarking(std::function<bool(const QModelIndex&)> canMark,
                                      std::function<void(const QModelIndex&, bool)> mark) {
  clearHover();
  canMark_ = std::move(canMark);
  mark_ = std::move(mark);
}

void FileOutlineView::setHoverTracking(bool on) {
  if (!on) clearHover();
  hoverTracking_ = on;
  setMouseTracking(on);
}

void FileOutlineView::clearHover() {
  pointerRow_ = QPersistentModelIndex();
  if (!markedRow_.isValid()) return;
  const QModelIndex marked = markedRow_;
  markedRow_ = QPersistentModelIndex();
  if (mark_) mark_(marked, false);
  repaintRow(marked);
}

void FileOutlineView::repaintRow(const QModelIndex& index) {
  const QRect rect = visualRect(index);
  if (rect.isValid()) viewport()->update(QRect(0, rect.top(), viewport()->width(), rect.height()));
}

void FileOutlineView::pointerOver(const QModelIndex& index) {
  if (index == pointerRow_) return;
  clearHover();
  pointerRow_ = index;
  if (!index.isValid() || !mark_ || !canMark_ || !canMark_(index)) return;
  markedRow_ = index;
  mark_(index, true);
  repaintRow(index);
}

void FileOutlineView::mouseMoveEvent(QMouseEvent* event) {
  if (hoverTracking_ && event->buttons() == Qt::NoButton) pointerOver(indexAt(event->position().toPoint()));
  QTreeView::mouseMoveEvent(event);
}

void FileOutlineView::wheelEvent(QWheelEvent* event) {
  clearHover();
  QTreeView::wheelEvent(event);
}

bool FileOutlineView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) clearHover();
  return QTreeView::viewportEvent(event);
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
  if (event->matches(QKeySequence::Copy)) {
    event->accept();
    emit copyWanted();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    event->accept();
    emit pasteWanted();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Down:
      if (!event->modifiers().testFlag(Qt::ControlModifier)) break;
      event->accept();
      emit openSelectionWanted();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: event->ignore(); return;
    case Qt::Key_Space:
      // Ctrl+Space stays the tree view's: it toggles the current row's selection.
      if (event->modifiers().testFlag(Qt::ControlModifier)) break;
      event->ignore();
      return;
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
  pressedRow_ = indexAt(event->position().toPoint());
  altPressHeld_ = isExactlyAlt(event->modifiers());
  if (altPressHeld_) {
    // Neither selects nor starts a drag.
    altPressedRow_ = indexAt(event->position().toPoint());
    event->accept();
    return;
  }
  // The tree view toggles rows pressed on their triangle place; where none is drawn, it is a plain press.
  if (isOnHiddenDisclosure(event->position().toPoint())) {
    QAbstractItemView::mousePressEvent(event);
    return;
  }
  QTreeView::mousePressEvent(event);
}

void FileOutlineView::mouseReleaseEvent(QMouseEvent* event) {
  const bool altPress = std::exchange(altPressHeld_, false);
  if (isExactlyAlt(event->modifiers())) {
    event->accept();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index == altPressedRow_) emit altClicked(index);
    return;
  }
  // The tree view saw no press: its release would act on a press of long ago.
  if (altPress) {
    event->accept();
    return;
  }
  if (isOnHiddenDisclosure(event->position().toPoint())) {
    QAbstractItemView::mouseReleaseEvent(event);
    return;
  }
  QTreeView::mouseReleaseEvent(event);
}

void FileOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of an Alt double-click is one more Alt press.
  if (isExactlyAlt(event->modifiers())) {
    mousePressEvent(event);
    return;
  }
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

void FileOutlineView::doItemsLayout() {
  inPlace_.startAfresh();
  QTreeView::doItemsLayout();
}

void FileOutlineView::rowsInserted(const QModelIndex& parent, int start, int end) {
  if (!inPlace_.insertRows(parent, start, end)) return QTreeView::rowsInserted(parent, start, end);
  QAbstractItemView::rowsInserted(parent, start, end);
  updateGeometries();
  viewport()->update();
}

void FileOutlineView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  if (!inPlace_.isEnabled()) return QTreeView::rowsAboutToBeRemoved(parent, start, end);
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
  inPlace_.prepareRemoval(parent, start);
}

void FileOutlineView::rowsRemoved(const QModelIndex& parent, int first, int last) {
  if (!inPlace_.removeRows(parent, first, last)) return QTreeView::rowsRemoved(parent, first, last);
  updateGeometries();
  viewport()->update();
}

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
  inPlace_.startAfresh();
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

#include "moc_FileOutlineView.cpp"
