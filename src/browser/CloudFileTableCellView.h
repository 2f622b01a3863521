#pragma once

#include "FileTableCellView.h"
#include "elements/TransferState.h"

#include <QIcon>
#include <QRect>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

namespace pelmora {

class CloudFileElement;
class CoreContext;
class MessagePopover;
class PromptPopover;

// The row of a Google Drive or Dropbox item: the file row with its transfer. A progress bar while the
// transfer runs, and a status button at the row's end whose image, tooltip and click follow the state:
// cancel while queued or running, a menu once a download is done, the error after a failure, a download
// while the pointer is over an idle row. Over a folder that takes drops an upload button sits beside it.
// The menus add the cloud commands: download, cancel, upload into a folder, list a folder again, open or
// reveal a finished download, clear it.
class CloudFileTableCellView : public FileTableCellView {
 public:
  // How the status area of a row looks.
  struct TransferLook {
    bool bar = false;     // the progress bar
    bool button = false;  // the status button
    QString image;        // the status button's image
    QString toolTip;      // the status button's tooltip
  };

  CloudFileTableCellView();
  ~CloudFileTableCellView() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
             ViewController& browser) const override;
  bool click(ViewController& browser, const QModelIndex& index, const QRect& rect,
             const QPoint& position) const override;
  std::optional<QString> toolTip(ViewController& browser, const QModelIndex& index, const QRect& rect,
                                 const QPoint& position) const override;

  QList<QAction*> primaryMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const override;
  QList<QAction*> folderMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const override;
  QList<QAction*> completedMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const override;

  // The status area of `element` while the pointer is over its row (`hovered`) or not.
  static TransferLook transferLook(const CloudFileElement& element, bool hovered);
  // Whether the upload button shows: while the pointer is over a folder that takes drops.
  static bool showsUploadButton(const CloudFileElement& element, bool hovered);

  // The controls of a row drawn in `row`: the status button at its end, the upload button before it, and
  // the progress bar before those shown.
  static QRect statusButtonRect(const QRect& row);
  static QRect uploadButtonRect(const QRect& row);
  static QRect progressBarRect(const QRect& row, bool uploadButtonShown);
  // Where the status button's menu of `size` goes: right-aligned with the button, 2 px below it (both in
  // the same coordinates).
  static QPoint menuPosition(const QRect& button, const QSize& size);

  // Whether `destination` lies in `downloads` or below it, by whole path components and letter case.
  static bool isInDownloads(const std::filesystem::path& destination, const std::filesystem::path& downloads);
  // Whether the finished download of `element` went into the Downloads folder: then it offers "Open".
  static bool offersOpen(const CloudFileElement& element);

  // The status button of the row at `index` was clicked; `button` is where it is drawn (viewport
  // coordinates).
  void statusButtonClicked(ViewController& browser, const QModelIndex& index, const QRect& button) const;
  // The menu of a finished transfer below the status button: Open (into Downloads only), Show in File
  // Manager, Clear.
  void showCompletedMenu(ViewController& browser, const Ptr& element, const QRect& button) const;
  // Clears a finished or failed transfer: an upload row leaves its folder, a folder is reset with its
  // rows, a file returns to the idle look.
  static void clear(ViewController& browser, const Ptr& element);
  // Asks for the item's sharing link and copies it; `kind` none when the asker named no kind.
  void sharedLink(ViewController& browser, const Ptr& element, std::optional<LinkType> kind) const;
  // The answer of a sharing-link request for `element`: a usable link is copied as text and as a URL;
  // anything else is a failure that leaves the clipboard as it was and says why next to the name. The
  // name pulses either way.
  void sharedLinkResult(ViewController& browser, const Ptr& element, const std::optional<QString>& link,
                        const std::optional<QString>& error) const;
  static QString noLinkText();

  // The popovers of the cell, made on first use and kept: a transfer's error with "Dismiss", and a failed
  // sharing link.
  PromptPopover& promptPopover() const;
  MessagePopover& messagePopover() const;

 protected:
  // One of the row images (status, upload, star), looked up once for the whole program.
  static const QIcon& statusImage(CoreContext& context, const QString& name);

 private:
  mutable std::unique_ptr<PromptPopover> promptPopover_;
  mutable std::unique_ptr<MessagePopover> messagePopover_;
};

}  // namespace pelmora
