#pragma once

#include <QTreeView>

#include <functional>

namespace pelmora {

// The outline: one stretched column, rows of one height, no animation. The disclosure triangle is drawn
// by the browser's rule rather than by whether a row has children, and a click where no triangle is drawn
// toggles nothing. A double-click toggles a folder once (the tree view's own toggle); a row without a
// triangle is not toggled by it, nor by the keys that expand and collapse ('*' expands nothing at all).
class FileOutlineView final : public QTreeView {
  Q_OBJECT

 public:
  explicit FileOutlineView(QWidget* parent = nullptr);

  void setDisclosureRule(std::function<bool(const QModelIndex&)> rule) { disclosureRule_ = std::move(rule); }
  bool showsDisclosure(const QModelIndex& index) const;
  // The rectangle of the row's disclosure triangle, in viewport coordinates.
  QRect disclosureRect(const QModelIndex& index) const;

 signals:
  // A right-click on the row (invalid where there is no row), at that global position.
  void contextMenuWanted(const QModelIndex& index, const QPoint& globalPosition);

 protected:
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // True for a press on a row's triangle place where no triangle is drawn.
  bool isOnHiddenDisclosure(const QPoint& position) const;

  std::function<bool(const QModelIndex&)> disclosureRule_;
};

}  // namespace pelmora
