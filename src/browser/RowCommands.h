#pragma once

#include <QModelIndex>

#include <memory>

class QKeyEvent;

namespace pelmora {

class ImagePopover;
class ViewController;

// The browser's direct ways of acting on rows: the keys the outline passes on (Return, Escape, Space; any
// other key that reaches here is taken and does nothing), a double-click, an Alt-click, Ctrl+Down, copy,
// paste, and the down arrow of the search field. Modifiers compare Shift, Ctrl, Alt and Meta only.
//
// Return, by modifiers ("enterOpens" swaps the last two lines):
//   Meta and Alt  downloads each selected cloud row that may be downloaded (never an upload in progress);
//   Meta          shows each selected cloud row on the web;
//   exactly Ctrl  opens each selected row;
//   anything else renames the selected row when it is the only one.
class RowCommands final {
 public:
  explicit RowCommands(ViewController& browser);
  ~RowCommands();
  RowCommands(const RowCommands&) = delete;
  RowCommands& operator=(const RowCommands&) = delete;

  void keyPressed(QKeyEvent* event);
  // A double-click whose two clicks hit `index`: files and packages open; folders toggle in the view.
  void doubleClicked(const QModelIndex& index);
  // An Alt-click on `index` (invalid: no row): a cloud row downloads (and opens, with
  // "optionClickDownloadOpen"), a local row is shown in the file manager.
  void altClicked(const QModelIndex& index);
  // Ctrl+Down: local rows open in their programs, cloud rows open or download.
  void openSelection();
  // The selected rows to the clipboard; nothing selected leaves the clipboard as it was.
  void copySelection();
  // The clipboard's first file is copied into the one selected row.
  void pasteIntoSelection();
  // Selects the first row in view that is no account root and can be selected, and gives the outline the
  // keyboard; nothing when there is none.
  void selectFirstVisibleRow();

  // The preview of the selected row's image, made on first use.
  ImagePopover& imagePopover();
  bool isImagePopoverShown() const;

 private:
  void returnPressed(Qt::KeyboardModifiers modifiers);
  void escapePressed();
  void spacePressed(Qt::KeyboardModifiers modifiers);
  void renameSelected();
  void openSelected();

  ViewController& browser_;
  std::unique_ptr<ImagePopover> imagePopover_;
};

}  // namespace pelmora
