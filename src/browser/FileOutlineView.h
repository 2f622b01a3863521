#pragma once

#include "InPlaceTreeLayout.h"

#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>
#include <utility>

class QDropEvent;

namespace pelmora {

// What the outline asks of the browser for drags of its rows and drops on it.
class OutlineDragHandler {
 public:
  // The answer to a drag over the outline: the action shown (IgnoreAction refuses the drop there) and the
  // row that would take it, which may lie above the row under the pointer; invalid at the top level.
  struct Answer {
    Qt::DropAction action = Qt::IgnoreAction;
    QModelIndex target;
  };

  virtual ~OutlineDragHandler() = default;
  // The user drags from the pressed row, one that may be dragged.
  virtual void dragRows(const QModelIndex& pressed) = 0;
  // A drag over `proposed`, the row under the pointer (`childIndex` -1), or the folder between two of whose
  // rows it is (`childIndex` the place among them); `proposed` is invalid below the last row and between
  // account rows.
  virtual Answer validateDrop(const QDropEvent& event, const QModelIndex& proposed, int childIndex) = 0;
  // The drop at that place; answers the action taken, IgnoreAction when it was refused.
  virtual Qt::DropAction acceptDrop(const QDropEvent& event, const QModelIndex& proposed, int childIndex) = 0;
  // A drag came over the outline, and left it again or was dropped: in between the same drag is answered,
  // so what it carries may be read once.
  virtual void dragEntered() {}
  virtual void dragLeft() {}
};

// The outline: one stretched column, rows of one height, no animation. The disclosure triangle is drawn
// by the browser's rule rather than by whether a row has children, and a click where no triangle is drawn
// toggles nothing. A double-click toggles a folder once (the tree view's own toggle); a row without a
// triangle is not toggled by it, nor by the keys that expand and collapse ('*' expands nothing at all).
//
// The view marks the file row under the pointer (see setHoverMarking), reports Alt-clicks, and asks for
// the selection to be opened (Ctrl+Down), copied or pasted into; Return, Enter, Escape and Space go on to
// the browser. "Exactly Alt" compares Shift, Ctrl, Alt and Meta only.
//
// Rows are dragged and dropped through the drag handler: a drag starts only from a row that may be dragged
// (whatever else is selected), and a drop shows the action the handler answers, with the row that would
// take it framed. Rows never leave the model because a drag ended in a move.
//
// Over the outline's own model, rows put into or taken out of an open folder are laid out in place (see
// InPlaceTreeLayout).
class FileOutlineView final : public QTreeView {
  Q_OBJECT

 public:
  explicit FileOutlineView(QWidget* parent = nullptr);

  // Lays out every row, as the tree view does; in-place work may start again after it.
  void doItemsLayout() override;
  // Lays out as on the Qt `version` from now on, for tests that run on another one than it is.
  void assumeRunningQt(const char* version) { inPlace_.assumeRunningQt(version); }

  void setDisclosureRule(std::function<bool(const QModelIndex&)> rule) { disclosureRule_ = std::move(rule); }
  bool showsDisclosure(const QModelIndex& index) const;
  // The rectangle of the row's disclosure triangle, in viewport coordinates.
  QRect disclosureRect(const QModelIndex& index) const;
  // A right press leaves the selection as it is; the menu it opens decides.
  void keepSelectionOnRightPress();

  // How the row under the pointer is marked: `canMark` tells the rows that take the mark, `mark` sets or
  // clears it. Only the row losing the mark and the row gaining it are repainted.
  void setHoverMarking(std::function<bool(const QModelIndex&)> canMark,
                       std::function<void(const QModelIndex&, bool)> mark);
  // Whether the pointer is followed at all; off, no row is ever marked.
  void setHoverTracking(bool on);
  bool hoverTracking() const { return hoverTracking_; }
  // The marked row; invalid when none is.
  QModelIndex hoverRow() const { return markedRow_; }
  // Clears the mark, as leaving the view or scrolling does.
  void clearHover();

  void setDragHandler(OutlineDragHandler* handler) { dragHandler_ = handler; }
  // The row framed as the one that takes the drag over the outline; invalid when none is.
  QModelIndex dropTargetRow() const { return dropTargetRow_; }

 signals:
  // A right-click on the row (invalid where there is no row), at that global position.
  void contextMenuWanted(const QModelIndex& index, const QPoint& globalPosition);
  // A press and release with exactly Alt on the same row (invalid where there is no row); neither
  // selected anything.
  void altClicked(const QModelIndex& index);
  void openSelectionWanted();
  void copyWanted();
  void pasteWanted();

 protected:
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

 protected slots:
  // Stands in for the tree view's slot of the same name, which the tree view connects by that name.
  void rowsRemoved(const QModelIndex& parent, int first, int last);

 private:
  // Where a drop at `position` would go: the row under it, or the folder between two of whose rows it lies
  // with the place among them, or the top level.
  std::pair<QModelIndex, int> dropPlaceAt(const QPoint& position) const;
  // Answers the drag at the event's position and frames the row that would take it.
  void answerDrag(QDropEvent* event);
  void setDropTargetRow(const QModelIndex& index);

  // True for a press on a row's triangle place where no triangle is drawn.
  bool isOnHiddenDisclosure(const QPoint& position) const;

  // The row under the pointer moved to `index`: the marks follow.
  void pointerOver(const QModelIndex& index);
  void repaintRow(const QModelIndex& index);

  std::function<bool(const QModelIndex&)> disclosureRule_;
  std::function<bool(const QModelIndex&)> canMark_;
  std::function<void(const QModelIndex&, bool)> mark_;
  bool hoverTracking_ = true;
  // The row under the pointer at the last move, and the row marked then.
  QPersistentModelIndex pointerRow_;
  QPersistentModelIndex markedRow_;
  // The row of the last press with exactly Alt, and whether the press now held is one.
  QPersistentModelIndex altPressedRow_;
  bool altPressHeld_ = false;
  OutlineDragHandler* dragHandler_ = nullptr;
  // The row of the last press, where a drag starts.
  QPersistentModelIndex pressedRow_;
  QPersistentModelIndex dropTargetRow_;
  InPlaceTreeLayout inPlace_{*this, [this](const QModelIndex& index) { return indexRowSizeHint(index); }};
};

}  // namespace pelmora
