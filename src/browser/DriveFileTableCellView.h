#pragma once

#include "CloudFileTableCellView.h"
#include "drive/MimeType.h"

#include <QString>

#include <memory>
#include <optional>

class QVariant;

namespace pelmora {

class DriveFileElement;

// The row of a Google Drive item: the cloud row with a star on starred items and the Drive commands.
// Google-native files export to the formats of their kind; items view on the web, join or leave Starred
// and copy one of four kinds of sharing link; folders make new Google documents, spreadsheets and
// presentations. The virtual folders (Shared With Me, Starred, Trash, Shared Drives) offer nothing, and
// what is in the trash cannot be moved there again.
class DriveFileTableCellView final : public CloudFileTableCellView {
 public:
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
             ViewController& browser) const override;
  bool click(ViewController& browser, const QModelIndex& index, const QRect& rect,
             const QPoint& position) const override;
  std::optional<QString> toolTip(ViewController& browser, const QModelIndex& index, const QRect& rect,
                                 const QPoint& position) const override;

  QList<QAction*> primaryMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const override;
  QList<QAction*> folderMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const override;
  QList<QAction*> trailingMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const override;

  // Whether the row shows its star: exactly while the item is starred.
  static bool showsStar(const FileElement& element);
  // The star sits at the row's end; the cloud row's controls move in front of it while it shows.
  static QRect starRect(const QRect& row);
  static QRect controlsRow(const QRect& row, bool starShown);
  // The star's menu, right-aligned with the star and 2 px below it: only "Remove from Starred".
  void showStarMenu(ViewController& browser, const Ptr& element, const QRect& star) const;

  // "Export as …" items for the item's kind of Google file, none for other files.
  static QList<QAction*> exportMenuItems(const Ptr& element, QObject* owner);
  // Downloads the item exported to the format named by an export item's title into the Downloads
  // folder; a title that names no format does nothing.
  static void exportAs(const Ptr& element, const QString& title);

  // The new-file prompt on the browser's window for the kind an item carries (a MimeType); nothing without
  // a shown window or a kind.
  static void newFile(ViewController& browser, const Ptr& element, const QVariant& kind);
  // The prompt's answer: a name makes the Google file of that kind in the folder; none does nothing.
  static void createGoogleFile(ViewController& browser, const Ptr& element, const std::optional<QString>& name,
                               MimeType kind);
  // The new file opens, comes first in its folder and the folder expands. The folder's listing is asked
  // for again while its account's service is still there.
  static void googleFileCreated(ViewController& browser, const std::weak_ptr<FileElement>& folder,
                                const Ptr& made);

  // Opens the preferences on their first tab. No menu item sends it.
  static void showSettings(ViewController& browser);
};

}  // namespace pelmora
