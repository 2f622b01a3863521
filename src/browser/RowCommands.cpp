/*
 * Turns keys, clicks and selection commands into calls on the elements behind the rows. Each
 * command reads the current selection or the given index, looks the element up in the model and
 * calls the element's own verb, or the workspace for a local file. Downloads started here first
 * pass mayDownload(). The one thing kept between commands is the image preview, which Space
 * toggles and Escape closes; its image arrives through a callback, so the row and the view are
 * checked again before it is shown.
 */
#include "RowCommands.h"

#include "FileOutlineView.h"
#include "FileTableCellView.h"
#include "OutlineModel.h"
#include "Pasteboard.h"
#include "RowKind.h"
#include "SearchTextField.h"
#include "ViewController.h"
#include "browser/BrowserContext.h"
#include "cloud/CloudFileElement.h"
#include "desktop/ImagePopover.h"
#include "desktop/Popover.h"
#include "elements/Defaults.h"
#include "elements/FileElement.h"
#include "elements/UploadElement.h"
#include "elements/WindowMode.h"
#include "local/LocalFileElement.h"
#include "platform/Workspace.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QPointer>

namespace pelmora {

namespace {

using Ptr = std::shared_ptr<FileElement>;

// Drops flags such as the keypad's, so that an exact comparison works: Ctrl with the keypad flag
// becomes plain Ctrl.
Qt::KeyboardModifiers deviceIndependent(Qt::KeyboardModifiers modifiers) {
  return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

// A download would replace whatever transfer the row has: an upload in progress would be lost, and an
// account's root would fetch the whole account.
bool mayDownload(const CloudFileElement& element) {
  return element.isDownloadable && dynamic_cast<const UploadElement*>(&element) == nullptr;
}

// The selected rows' elements of kind T, in row order.
template <typename T>
std::vector<std::shared_ptr<T>> selected(const ViewController& browser) {
  // The elements are gathered and held by shared pointers before a caller acts on the first, so a
  // verb that changes the outline cannot upset the caller's loop. Rows of another kind are
  // skipped.
  std::vector<std::shared_ptr<T>> found;
  const QModelIndexList rows = browser.selectedRows();
  for (const QModelIndex& row : rows)
    if (auto element = std::dynamic_pointer_cast<T>(browser.model().elementAt(row))) found.push_back(element);
  return found;
}

}  // namespace

RowCommands::RowCommands(ViewController& browser) : browser_(browser) {}

RowCommands::~RowCommands() = default;

ImagePopover& RowCommands::imagePopover() {
  if (!imagePopover_) imagePopover_ = std::make_unique<ImagePopover>();
  return *imagePopover_;
}

// Asks without creating the popover, so Escape does not build one just to find it hidden.
bool RowCommands::isImagePopoverShown() const { return imagePopover_ && imagePopover_->popover()->isVisible(); }

// ---- Keys

void RowCommands::keyPressed(QKeyEvent* event) {
  event->accept();
  const Qt::KeyboardModifiers modifiers = deviceIndependent(event->modifiers());
  switch (event->key()) {
    case Qt::Key_Return: returnPressed(modifiers); break;
    case Qt::Key_Escape: escapePressed(); break;
    case Qt::Key_Space: spacePressed(modifiers); break;
    default: break;
  }
}

void RowCommands::returnPressed(Qt::KeyboardModifiers modifiers) {
  if (browser_.selectedRows().isEmpty()) return;
  // Must come before the test for Meta alone, which Meta with Alt would also pass. Extra Shift or
  // Ctrl makes no difference to either test.
  if (modifiers.testFlag(Qt::MetaModifier) && modifiers.testFlag(Qt::AltModifier)) {
    for (const auto& element : selected<CloudFileElement>(browser_))
      if (mayDownload(*element)) element->download();
    return;
  }
  if (modifiers.testFlag(Qt::MetaModifier)) {
    for (const auto& element : selected<CloudFileElement>(browser_)) element->viewOnWeb();
    return;
  }
  const bool enterOpens = browser_.context().defaults().enterOpens.enabled().value_or(false);
  // True when exactly one side holds. With the setting off, Ctrl opens (true != false) and plain
  // Return renames; with it on, Ctrl gives true != true and renames, while plain Return opens.
  // Ctrl with Shift is not exactly Ctrl, so it acts like plain Return. An unset setting counts as
  // off.
  if ((modifiers == Qt::ControlModifier) != enterOpens)
    openSelected();
  else
    renameSelected();
}

void RowCommands::openSelected() {
  for (const Ptr& element : selected<FileElement>(browser_)) element->open();
}

void RowCommands::renameSelected() {
  const QModelIndexList rows = browser_.selectedRows();
  if (rows.size() != 1) return;
  if (const Ptr element = browser_.model().elementAt(rows.first())) FileTableCellView::rename(element);
}

void RowCommands::escapePressed() {
  const auto* field = browser_.window()->findChild<SearchTextField*>();
  // One press does one thing, innermost first: a focused search field keeps Escape to itself, then
  // an open preview closes, and only with neither is the window considered.
  if (field && field->isFocused()) return;
  if (isImagePopoverShown()) {
    imagePopover_->popover()->close();
    return;
  }
  BrowserContext& context = browser_.context();
  if (context.currentAppType != 1) return;
  if (WindowMode* mode = WindowMode::of(context)) mode->closeMenuBarWindow();
}

void RowCommands::spacePressed(Qt::KeyboardModifiers modifiers) {
  const QModelIndexList rows = browser_.selectedRows();
  if (rows.size() != 1) return;
  const Ptr element = browser_.model().elementAt(rows.first());
  if (!element) return;
  // The persistent index follows its row when others are inserted or removed and turns invalid
  // when the row goes; the QPointer turns null when the view is destroyed. The callback needs
  // both, as it may run after either.
  const QPersistentModelIndex row(rows.first());
  QPointer<ViewController> view(&browser_);
  element->loadThumbnail(modifiers.testFlag(Qt::AltModifier), [view, row](std::optional<QImage> image) {
    // The outline may have changed meanwhile: the row is looked up again, and must be in view.
    if (!image || !view || !row.isValid()) return;
    FileOutlineView& outline = view->outline();
    const QRect rect = outline.visualRect(row);
    if (!rect.isValid() || !outline.viewport()->rect().intersects(rect)) return;
    // Reached through the checked view, not a captured this, so nothing is touched that may have
    // been destroyed along with it.
    RowCommands& commands = view->commands();
    // An open preview is closed and not replaced, so a second Space hides it.
    if (commands.isImagePopoverShown())
      commands.imagePopover_->popover()->close();
    else
      commands.imagePopover().show(*image, outline.viewport(), rect);
  });
}

// ---- Mouse

void RowCommands::doubleClicked(const QModelIndex& index) {
  const Ptr element = browser_.model().elementAt(index);
  // A package is a folder that opens like a file; a plain folder is left to the view, which
  // toggles it.
  if (element && (element->isPackage() || !element->isFolder)) element->open();
}

void RowCommands::altClicked(const QModelIndex& index) {
  const Ptr element = browser_.model().elementAt(index);
  // With no element both casts give null and nothing happens.
  if (const auto cloud = std::dynamic_pointer_cast<CloudFileElement>(element)) {
    if (!mayDownload(*cloud)) return;
    if (browser_.context().defaults().optionClickDownloadOpen.enabled().value_or(false))
      cloud->downloadAndOpen();
    else
      cloud->download();
  } else if (const auto local = std::dynamic_pointer_cast<LocalFileElement>(element)) {
    browser_.context().workspace().reveal({local->url()});
  }
}

// ---- Selection commands

void RowCommands::openSelection() {
  const QModelIndexList rows = browser_.selectedRows();
  for (const QModelIndex& row : rows) {
    const Ptr element = browser_.model().elementAt(row);
    if (const auto cloud = std::dynamic_pointer_cast<CloudFileElement>(element)) {
      // Rows that may not be downloaded, such as a running upload, are passed over while the rest
      // of the selection still opens.
      if (mayDownload(*cloud)) cloud->openOrDownload();
    } else if (const auto local = std::dynamic_pointer_cast<LocalFileElement>(element)) {
      browser_.context().workspace().open(local->url());
    }
  }
}

void RowCommands::copySelection() {
  QList<QUrl> files;
  QStringList names;
  const QModelIndexList rows = browser_.selectedRows();
  for (const QModelIndex& row : rows) {
    const Ptr& element = browser_.model().elementAt(row);
    if (!element) continue;
    // Only local rows add a file URL, but each row with an element adds its name: one local and
    // one cloud row give one URL and two names.
    if (const auto* local = dynamic_cast<const LocalFileElement*>(element.get())) files.append(local->fileUrl());
    names.append(element->name());
  }
  // The clipboard takes ownership of the data, hence release(). When no data comes back the
  // clipboard is not touched.
  if (std::unique_ptr<QMimeData> data = Pasteboard::rows(files, names))
    QGuiApplication::clipboard()->setMimeData(data.release());
}

void RowCommands::pasteIntoSelection() {
  const std::optional<QUrl> url = Pasteboard::clipboardFileUrl();
  if (!url) return;
  const QModelIndexList rows = browser_.selectedRows();
  // A paste needs a single target, so with no row or several selected nothing is received.
  if (rows.size() != 1) return;
  if (const Ptr element = browser_.model().elementAt(rows.first())) element->receiveUrl(0, *url);
}

void RowCommands::selectFirstVisibleRow() {
  FileOutlineView& outline = browser_.outline();
  const OutlineModel& model = browser_.model();
  const int bottom = outline.viewport()->height();
  QModelIndex found;
  // Starts at the row just inside the top left corner, which may be partly scrolled off, and walks
  // down in display order. An empty outline gives an invalid index and the loop does not run.
  for (QModelIndex row = outline.indexAt(QPoint(1, 1)); row.isValid(); row = outline.indexBelow(row)) {
    // The walk would otherwise go on into rows below the view. With a viewport 300 high, a row
    // whose top is at 290 still counts and one at 300 ends the search.
    if (outline.visualRect(row).top() >= bottom) break;
    if (model.rowKindAt(row) != RowKind::accountRoot && model.flags(row).testFlag(Qt::ItemIsSelectable)) {
      found = row;
      break;
    }
  }
  if (!found.isValid()) return;
  outline.setFocus(Qt::OtherFocusReason);
  // Moves the current row, from which the arrow keys continue, without changing the selection; the
  // next call then replaces the selection with the whole row.
  outline.selectionModel()->setCurrentIndex(found, QItemSelectionModel::NoUpdate);
  outline.selectionModel()->select(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace pelmora
