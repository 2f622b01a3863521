#pragma once

#include "RowCell.h"

namespace pelmora {

// The row of a file or folder: icon and name, and the base context menu (Get Info, Rename, New Folder,
// Paste, Move to Trash) built from four groups that the kinds of rows extend.
class FileTableCellView : public RowCell {
 public:
  using Ptr = std::shared_ptr<FileElement>;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
             ViewController& browser) const override;
  // The groups in order: primary, folder (folders only), completed, trailing.
  QList<QAction*> menuItems(ViewController& browser, const QModelIndex& index, QObject* owner) const override;

  virtual QList<QAction*> primaryMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const;
  virtual QList<QAction*> folderMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const;
  virtual QList<QAction*> completedMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const;
  virtual QList<QAction*> trailingMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const;

  // The rename prompt: a changed name, an empty one too, goes to the element.
  static void rename(const Ptr& element);
  // The New Folder prompt on the browser's window; the new folder is put first and its folder expanded.
  static void newFolder(ViewController& browser, const Ptr& element);
  // Puts a new child first in `folder`, asks for a reload and expands the folder's row.
  static void childCreated(ViewController& browser, const std::weak_ptr<FileElement>& folder, const Ptr& child);
  // Copies the file on the clipboard into the folder.
  static void paste(const Ptr& element);

 protected:
  // Draws the row as paint() does, its name with the given opacity.
  static void paintItem(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                        ViewController& browser, double nameOpacity);
};

}  // namespace pelmora
