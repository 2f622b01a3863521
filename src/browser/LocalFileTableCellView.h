#pragma once

#include "FileTableCellView.h"

#include <QRect>

namespace pelmora {

// The row of a local file or folder: no transfer display, a button shown while the pointer is over the
// row that reveals the item in the file manager, and the local commands (Open, Duplicate, Show in File
// Manager, New File, and Exclude from Search / Include in Search while the simple search is on).
class LocalFileTableCellView final : public FileTableCellView {
 public:
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
             ViewController& browser) const override;
  bool click(ViewController& browser, const QModelIndex& index, const QRect& rect,
             const QPoint& position) const override;

  QList<QAction*> primaryMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const override;
  QList<QAction*> folderMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const override;

  // The reveal button at the row's end.
  static QRect statusButtonRect(const QRect& row);
  // Shows the item selected in the file manager.
  static void reveal(ViewController& browser, const Ptr& element);
  // The New File prompt; the new file is put first and its folder expanded.
  static void newFile(ViewController& browser, const Ptr& element);
};

}  // namespace pelmora
