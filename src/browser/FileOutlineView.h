#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>

namespace pelmora {

// The outline: one stretched column, rows of one height, no animation. The disclosure triangle is drawn
// by the browser's rule rather than by whether a row has children, and a click where no triangle is drawn
// toggles nothing. A double-click toggles a folder once (the tree view's own toggle); a row without a
// triangle is not toggled by it, nor by the keys that expand and collapse ('*' expands nothing at all).
//
// The view marks the file row under the pointer (see setHoverMarking), reports Alt-clicks, and asks for
// the selection to be opened (Ctrl+Down), copied or pasted into; Return, Enter, Escape and Space go on to
// the browser. "Exactly Alt" compares Shift, Ctrl, Alt and Meta only.
class FileOutlineView final : public QTreeView {
  Q_OBJECT

 public:
  explicit FileOutlineView(QWidget* parent = nullptr);

  void setDisclosureRule(std::function<bool(const QModelIndex&)> rule) { disclosureRule_ = std::move(rule); }
  bool showsDisclosure(const QModelIndex& index) const;
  // The rectangle of the row's disclosure triangle, in viewport coordinates.
  QRect disclosureRect(const QModelIndex& index) const;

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

 private:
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
};

}  // namespace pelmora
