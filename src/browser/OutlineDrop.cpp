#include "OutlineDrop.h"

#include "browser/AccountSource.h"
#include "browser/DragOutSession.h"
#include "browser/OutlineDragData.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "cloud/CloudFileElement.h"
#include "drive/DriveVirtualFolders.h"
#include "elements/Account.h"
#include "elements/FileElement.h"
#include "elements/UninitializedAccount.h"
#include "platform/MainThread.h"

#include <QDrag>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

namespace pelmora {

namespace {

bool isOwnDrag(const QMimeData* data) {
  return data != nullptr && data->hasFormat(QString::fromLatin1(OutlineDragData::outlineItemType));
}

// The row that takes a drop proposed onto `proposed`: the row itself when it takes drops, else its nearest
// ancestor that does; none when no row above it does.
FileElement::Ptr dropReceiver(const FileElement::Ptr& proposed) {
  for (FileElement::Ptr row = proposed; row; row = row->parent.lock())
    if (row->acceptsDrops()) return row;
  return nullptr;
}

// The Google Drive Trash takes only rows of its own account, which go to the trash without a question.
bool isTrash(const FileElement& element) { return dynamic_cast<const TrashDriveElement*>(&element) != nullptr; }

QList<QUrl> fileUrls(const QMimeData* data) {
  QList<QUrl> files;
  if (data == nullptr) return files;
  const QList<QUrl> urls = data->urls();
  for (const QUrl& url : urls)
    if (url.isLocalFile()) files.append(url);
  return files;
}

}  // namespace

// ---- Dragged rows

DraggedRows::DraggedRows(QList<Ptr> rows) : rows_(std::move(rows)) {
  for (const Ptr& row : rows_) {
    if (!row) continue;
    ++present_;
    const Key key = keyOf(*row);
    ++ids_[key];
    ++accounts_[row->accountId];
    if (const std::optional<Key> parent = parentKeyOf(*row)) {
      ++parents_[*parent];
      if (*parent == key) ++ownParents_[key];
    }
  }
}

DraggedRows::Key DraggedRows::keyOf(const FileElement& element) { return {element.accountId, element.id()}; }

std::optional<DraggedRows::Key> DraggedRows::parentKeyOf(const FileElement& element) {
  if (const Ptr parent = element.parent.lock()) return keyOf(*parent);
  return std::nullopt;
}

bool DraggedRows::movesAnyInto(const FileElement& folder) const {
  const Key key = keyOf(folder);
  const int staying = ids_.value(key) + parents_.value(key) - ownParents_.value(key);
  return present_ > staying;
}

bool DraggedRows::holdsAncestorOf(const FileElement& element) const {
  for (Ptr up = element.parent.lock(); up; up = up->parent.lock())
    if (ids_.contains(keyOf(*up))) return true;
  return false;
}

bool DraggedRows::allFromAccount(const QUuid& accountId) const {
  return present_ > 0 && accounts_.value(accountId) == present_;
}

QList<DraggedRows::Ptr> DraggedRows::rowsMovingInto(const FileElement& folder) const {
  const Key key = keyOf(folder);
  QList<Ptr> moving;
  for (const Ptr& row : rows_) {
    if (!row || keyOf(*row) == key || parentKeyOf(*row) == key) continue;
    moving.append(row);
  }
  return moving;
}

// ---- The outline's drags and drops

OutlineDrop::OutlineDrop(ViewController& browser)
    : browser_(browser), runner_([](QDrag& drag, Qt::DropActions offered, Qt::DropAction proposed) {
        return drag.exec(offered, proposed);
      }) {}

OutlineDrop::~OutlineDrop() = default;

const DraggedRows* OutlineDrop::ownRows() {
  const QList<Ptr>& dragged = browser_.draggedItems();
  if (dragged.isEmpty()) {
    indexed_.clear();
    rows_.reset();
    return nullptr;
  }
  if (!rows_ || !indexed_.isSharedWith(dragged)) {
    indexed_ = dragged;
    rows_.emplace(dragged);
  }
  return &*rows_;
}

bool OutlineDrop::accountTakesDrops(const FileElement& target) const {
  const std::shared_ptr<Account> account = browser_.accounts().accountById(target.accountId);
  // A row left over from an account that is gone takes nothing, nor does a placeholder account's row.
  return account && !std::dynamic_pointer_cast<UninitializedAccount>(account);
}

void OutlineDrop::dragEntered() {
  dragOver_ = true;
  overData_ = nullptr;
  overCarried_.reset();
}

void OutlineDrop::dragLeft() {
  dragOver_ = false;
  overData_ = nullptr;
  overCarried_.reset();
}

OutlineDrop::Carried OutlineDrop::carried(const QMimeData* data) {
  if (dragOver_ && overCarried_ && overData_ == data) return *overCarried_;
  Carried read;
  if (isOwnDrag(data))
    read.ownRows = true;
  else if (data != nullptr && data->hasUrls())
    read.files = fileUrls(data);
  if (dragOver_) {
    overData_ = data;
    overCarried_ = read;
  }
  return read;
}

OutlineDrop::Verdict OutlineDrop::validate(const QMimeData* data, Qt::DropActions offered, const Ptr& proposed,
                                           int childIndex) {
  const Carried what = carried(data);
  if (what.ownRows) {
    // Our own type without our rows (a drag that began elsewhere): nothing here can read it.
    const DraggedRows* rows = ownRows();
    return rows ? validateOwnRows(*rows, proposed, childIndex) : Verdict{};
  }
  if (what.files.isEmpty()) return {};
  return validateFiles(offered, proposed, childIndex);
}

OutlineDrop::Verdict OutlineDrop::validateOwnRows(const DraggedRows& rows, const Ptr& proposed, int childIndex) const {
  // Rows dropped below the accounts would go nowhere.
  if (!proposed || childIndex != -1) return {};
  if (!accountTakesDrops(*proposed)) return {};
  const Ptr receiver = dropReceiver(proposed);
  if (!receiver || !rows.movesAnyInto(*receiver) || rows.holdsAncestorOf(*receiver)) return {};
  if (isTrash(*receiver) && !rows.allFromAccount(receiver->accountId)) return {};
  return {Qt::MoveAction, receiver, true, std::nullopt};
}

OutlineDrop::Verdict OutlineDrop::validateFiles(Qt::DropActions offered, const Ptr& proposed, int childIndex) const {
  if (!proposed) {
    const std::optional<FileDropAction> files = fileDropAction(FileDropPlace::account, offered);
    if (!files) return {};
    return {files->shown, nullptr, false, files};
  }
  if (childIndex != -1 || !accountTakesDrops(*proposed)) return {};
  const Ptr receiver = dropReceiver(proposed);
  if (!receiver || isTrash(*receiver)) return {};
  const FileDropPlace place = dynamic_cast<const CloudFileElement*>(receiver.get()) != nullptr
                                  ? FileDropPlace::cloudFolder
                                  : FileDropPlace::localFolder;
  const std::optional<FileDropAction> files = fileDropAction(place, offered);
  if (!files) return {};
  return {files->shown, receiver, false, files};
}

Qt::DropAction OutlineDrop::drop(const QMimeData* data, Qt::DropActions offered, const Ptr& proposed, int childIndex) {
  PELMORA_ASSERT_MAIN_THREAD();
  const Verdict verdict = validate(data, offered, proposed, childIndex);
  if (verdict.action == Qt::IgnoreAction) return Qt::IgnoreAction;
  if (verdict.ownRows) {
    const std::shared_ptr<Account> account = browser_.accounts().accountById(verdict.target->accountId);
    const QList<Ptr> moving = rows_ ? rows_->rowsMovingInto(*verdict.target) : QList<Ptr>();
    if (!account || moving.isEmpty()) return Qt::IgnoreAction;
    account->moveElements(moving, verdict.target);
    return verdict.action;
  }
  const QList<QUrl> urls = carried(data).files;
  if (urls.isEmpty() || !verdict.files) return Qt::IgnoreAction;
  if (!verdict.target)
    browser_.chooseDestinationAccount(2, urls, verdict.files->mode);
  else
    verdict.target->receiveUrls(verdict.files->mode, urls);
  return verdict.action;
}

// ---- The outline's side

void OutlineDrop::dragRows(const QModelIndex& pressed) {
  PELMORA_ASSERT_MAIN_THREAD();
  OutlineModel& model = browser_.model();
  const Ptr pressedElement = model.elementAt(pressed);
  if (!pressedElement || !mayBeDragged(*pressedElement)) return;
  QList<Ptr> rows;
  bool pressedSelected = false;
  const QModelIndexList selected = browser_.selectedRows();
  for (const QModelIndex& index : selected) {
    const Ptr& element = model.elementAt(index);
    if (!element || !mayBeDragged(*element)) continue;
    if (index == pressed) pressedSelected = true;
    rows.append(element);
  }
  if (!pressedSelected) {
    // A row dragged on its own that is not selected leaves no other row selected.
    rows = {pressedElement};
    browser_.outline().selectionModel()->clearSelection();
  }

  const QPointer<ViewController> browser(&browser_);
  FileOutlineView& outline = browser_.outline();
  const std::shared_ptr<DragOutSession> session = DragOutSession::make(rows);
  const QPointer<QDrag> drag = new QDrag(&outline);
  drag->setMimeData(new OutlineDragData(session));
  const QRect pressedRect = outline.visualRect(pressed);
  if (pressedRect.isValid()) {
    drag->setPixmap(outline.viewport()->grab(pressedRect));
    drag->setHotSpot(QPoint(16, pressedRect.height() / 2));
  }
  browser_.setDraggedItems(rows);
  // Copy is proposed: without it a file manager takes a plain drop of local rows as a move out of their folder.
  const Qt::DropAction action = runner_(*drag, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  session->dragEnded(action);
  // exec returns as soon as the drop is sent, and another program asks for the files only afterwards,
  // through the drag's data: a drag dropped there stays with Qt, which deletes it once the receiver is done.
  // A drag that nothing took, or that one of our own widgets took (it has read what it needed), goes now.
  if (drag && (action == Qt::IgnoreAction || drag->target() != nullptr)) drag->deleteLater();
  // The browser, and this with it, may have gone with its window while the drag ran.
  if (browser) browser->setDraggedItems({});
}

OutlineDragHandler::Answer OutlineDrop::validateDrop(const QDropEvent& event, const QModelIndex& proposed,
                                                     int childIndex) {
  const Verdict verdict =
      validate(event.mimeData(), event.possibleActions(), browser_.model().elementAt(proposed), childIndex);
  Answer answer;
  answer.action = verdict.action;
  if (verdict.target) answer.target = browser_.model().indexForElement(verdict.target);
  return answer;
}

Qt::DropAction OutlineDrop::acceptDrop(const QDropEvent& event, const QModelIndex& proposed, int childIndex) {
  // The element is copied out: the drop may change the rows.
  const Ptr element = browser_.model().elementAt(proposed);
  return drop(event.mimeData(), event.possibleActions(), element, childIndex);
}

}  // namespace pelmora
