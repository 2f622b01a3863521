#pragma once

#include <QStyledItemDelegate>

namespace pelmora {

class ViewController;

// Paints every row of the outline through the cell of its kind (no widget per row) and hands the cells
// the clicks on their controls.
class RowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int rowHeight = 20;

  RowDelegate(ViewController& browser, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The tooltip of the cell's control under the pointer, else the row's own.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  ViewController& browser_;
};

}  // namespace pelmora
