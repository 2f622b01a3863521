/*
 * Runs commands on a list of elements that travels inside the QAction starting them. carry()
 * stores weak pointers in the action's data, carried() turns those still alive back into strong
 * ones, and each command unpacks its sender this way before it acts. Commands meant for one kind
 * of element filter the list by dynamic cast and pass over the rest. The two new-folder commands
 * finish in callbacks, after the name prompt and the folder have answered; these hold the browser
 * and the elements weakly and look them up again before use.
 */
#include "SelectionCommands.h"

#include "CloudFileTableCellView.h"
#include "FileOutlineView.h"
#include "OutlineModel.h"
#include "ViewController.h"
#include "browser/AccountSource.h"
#include "browser/BrowserContext.h"
#include "cloud/CloudFileElement.h"
#include "desktop/AlertUtil.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "elements/Account.h"
#include "elements/FileElement.h"
#include "elements/UploadElement.h"
#include "local/LocalFileElement.h"
#include "platform/Workspace.h"

#include <QAction>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// A type of its own, so that canConvert can tell this payload from other data an action may hold.
// The pointers are weak so that an action, which may live long after its menu was shown, does not
// keep removed elements alive.
struct CarriedElements {
  QList<std::weak_ptr<FileElement>> elements;
};

}  // namespace

}  // namespace pelmora

// The macro specialises a Qt template and so has to stand outside every namespace, which is why
// pelmora is closed and reopened around it. It also has to come before the first QVariant use of
// the type.
Q_DECLARE_METATYPE(pelmora::CarriedElements)

namespace pelmora {

SelectionCommands::SelectionCommands(ViewController& browser) : browser_(browser) {}

SelectionCommands::~SelectionCommands() = default;

void SelectionCommands::carry(QAction& action, const ElementList& elements) {
  CarriedElements carried;
  carried.elements.reserve(elements.size());
  for (const auto& element : elements) carried.elements.append(element);
  action.setData(QVariant::fromValue(carried));
}

void SelectionCommands::carry(const QList<QAction*>& actions, const ElementList& elements) {
  CarriedElements carried;
  carried.elements.reserve(elements.size());
  for (const auto& element : elements) carried.elements.append(element);
  const QVariant data = QVariant::fromValue(carried);
  for (QAction* action : actions) action->setData(data);
}

// True for an action carrying an empty list too. carried() returns an empty list in both cases, so
// a command that must tell them apart asks here first.
bool SelectionCommands::carriesElements(const QAction* sender) {
  return sender != nullptr && sender->data().canConvert<CarriedElements>();
}

SelectionCommands::ElementList SelectionCommands::carried(const QAction* sender) {
  ElementList live;
  if (!carriesElements(sender)) return live;
  const auto carried = sender->data().value<CarriedElements>();
  live.reserve(carried.elements.size());
  for (const auto& weak : carried.elements) {
    // An expired pointer is dropped without leaving a gap: three carried elements with the second
    // one gone give a list of two.
    if (auto element = weak.lock()) live.append(std::move(element));
  }
  return live;
}

namespace {

using Ptr = std::shared_ptr<FileElement>;

// Keeps the elements that are a Kind or derive from it, in the order of the list; the others are
// left out without a sign to the caller.
template <typename Kind>
QList<std::shared_ptr<Kind>> ofKind(const SelectionCommands::ElementList& elements) {
  QList<std::shared_ptr<Kind>> found;
  for (const Ptr& element : elements)
    if (auto cast = std::dynamic_pointer_cast<Kind>(element)) found.append(std::move(cast));
  return found;
}

// Whether the row shows in the outline, scrolled into view or not.
bool hasRow(const FileOutlineView& outline, const QModelIndex& row) {
  if (!row.isValid()) return false;
  // One collapsed ancestor is enough to hide the row, so the whole chain is walked. A top-level
  // row has no valid parent, skips the loop and counts as shown.
  for (QModelIndex up = row.parent(); up.isValid(); up = up.parent())
    if (!outline.isExpanded(up)) return false;
  return true;
}

// Whether the row is on screen: shown, and some of it inside the viewport.
bool isInView(const FileOutlineView& outline, const QModelIndex& row) {
  return hasRow(outline, row) && outline.visualRect(row).intersects(outline.viewport()->rect());
}

// The outline follows the tree, keeping its selection; then the new folder's row is selected alone when
// it has one (a folder made inside a collapsed folder has none, and the selection stays).
void showCreated(ViewController& browser, const Ptr& made) {
  browser.reload();
  if (hasRow(browser.outline(), browser.model().indexForElement(made))) browser.reloadAndSelect({made});
}

// The name prompt of both new-folder commands; `created` hears the folder made in `target`.
void askFolderName(const Ptr& target, std::function<void(const Ptr& target, const Ptr& made)> created) {
  // The prompt and the folder's reply both come back later, so the target is held weakly and
  // locked anew at each step; if it has gone by then, the command ends there.
  const std::weak_ptr<FileElement> weakTarget = target;
  AlertUtil::twoButtonInputDialog(nullptr, u"New Folder"_s, std::nullopt, u"untitled folder"_s, u"OK"_s, false,
                                  [weakTarget, created](const std::optional<QString>& answer) {
                                    const Ptr folder = weakTarget.lock();
                                    if (!folder) return;
                                    // The answer is handed on even when it holds no value; what to
                                    // do with it is left to the folder. A null `made` in the reply
                                    // means there is no new folder, and `created` is not called.
                                    folder->answerNewFolder(answer, [weakTarget, created](const Ptr& made) {
                                      const Ptr parent = weakTarget.lock();
                                      if (parent && made) created(parent, made);
                                    });
                                  });
}

// Null when the account is gone; both callers then give up before prompting for a name.
Ptr accountRoot(const FileElement& element) {
  const std::shared_ptr<Account> account = element.account.lock();
  return account ? account->rootElement : nullptr;
}

}  // namespace

void SelectionCommands::newFolder(const QAction* sender) {
  const ElementList elements = carried(sender);
  if (elements.isEmpty()) return;
  Ptr target;
  // A single row gives the place itself: the element if it accepts drops, else its parent. With
  // several rows there may be no common place, so the folder goes to the root of the first
  // element's account.
  if (elements.size() == 1) {
    const Ptr& only = elements.first();
    target = only->acceptsDrops() ? only : only->parent.lock();
  } else {
    target = accountRoot(*elements.first());
  }
  if (!target) return;
  // The callback can run after the browser has been destroyed. The tree is then still updated, and
  // only the showing of the new row is left out.
  QPointer<ViewController> view(&browser_);
  askFolderName(target, [view](const Ptr& folder, const Ptr& made) {
    // Index 0 is only provisional, as the sort that follows gives the folder its place among its
    // siblings.
    folder->insertChild(made, 0);
    folder->sortChildren();
    if (view) showCreated(*view, made);
  });
}

void SelectionCommands::newFolderWithSelection(const QAction* sender) {
  const ElementList elements = carried(sender);
  if (elements.isEmpty()) return;
  // An element inside a selected folder met earlier goes with that folder and is not moved on its own.
  QSet<QString> folders;
  // Distinct parents of the elements that will move, told apart by id. For a selection of folder
  // A, then its child a, then A's sibling b, `moving` gets A and b, and `parents` gets the single
  // parent they share.
  QList<Ptr> parents;
  QSet<QString> parentIds;
  QList<std::weak_ptr<FileElement>> moving;
  for (const Ptr& element : elements) {
    if (element->isFolder) folders.insert(element->id());
    const Ptr parent = element->parent.lock();
    if (!parent) continue;
    const QString parentId = parent->id();
    if (folders.contains(parentId)) continue;
    moving.append(element);
    if (!parentIds.contains(parentId)) {
      parentIds.insert(parentId);
      parents.append(parent);
    }
  }
  // One shared parent keeps the new folder beside the items. Several parents, or none at all, fall
  // back on the root of the first element's account.
  const Ptr target = parents.size() == 1 ? parents.first() : accountRoot(*elements.first());
  if (!target) return;
  QPointer<ViewController> view(&browser_);
  askFolderName(target, [view, moving](const Ptr& folder, const Ptr& made) {
    folder->insertChild(made, 0);
    folder->sortChildren();
    QList<Ptr> items;
    for (const auto& weak : moving)
      if (Ptr element = weak.lock()) items.append(std::move(element));
    // Elements that vanished while the prompt was open are not moved. The new folder is made even
    // if none is left.
    if (!items.isEmpty()) made->moveElements(1, items);
    if (view) showCreated(*view, made);
  });
}

void SelectionCommands::openSelected(const QAction* sender) {
  // The list holds strong pointers during the loop, so an element stays alive through its call
  // even if opening an earlier one changes the tree.
  const ElementList elements = carried(sender);
  for (const Ptr& element : elements) element->open();
}

void SelectionCommands::getInfoSelected(const QAction* sender) {
  const ElementList elements = carried(sender);
  for (const Ptr& element : elements) element->showInfo();
}

void SelectionCommands::showSelectedInFileManager(const QAction* sender) {
  // Without this check an action carrying nothing would still reach the file manager, with an
  // empty list of paths.
  if (!carriesElements(sender)) return;
  std::vector<std::filesystem::path> paths;
  const auto local = ofKind<LocalFileElement>(carried(sender));
  for (const auto& element : local) paths.push_back(element->url());
  // Called with no path too: the file manager is asked exactly when the command runs.
  browser_.context().workspace().reveal(paths);
}

void SelectionCommands::duplicateSelected(const QAction* sender) {
  const auto local = ofKind<LocalFileElement>(carried(sender));
  for (const auto& element : local) element->duplicate();
}

void SelectionCommands::viewSelectedOnWeb(const QAction* sender) {
  const auto cloud = ofKind<CloudFileElement>(carried(sender));
  for (const auto& element : cloud) element->viewOnWeb();
}

void SelectionCommands::toggleStarredSelected(const QAction* sender) {
  const ElementList elements = carried(sender);
  if (elements.isEmpty()) return;
  // The first element decides which service is used, so the command does nothing when that element
  // is not a Drive one, even if later ones are.
  const auto first = std::dynamic_pointer_cast<DriveFileElement>(elements.first());
  if (!first) return;
  const std::shared_ptr<DriveService> service = first->driveService.lock();
  if (!service) return;
  // The service stars by id within its own account: rows of another account are not its to star.
  QList<std::shared_ptr<DriveFileElement>> rows;
  // With Drive rows of accounts A, B, A in that order, the two rows of A are passed on together in
  // one call.
  const auto drive = ofKind<DriveFileElement>(elements);
  for (const auto& row : drive)
    if (row->accountId == first->accountId) rows.append(row);
  service->toggleStarred(rows);
}

void SelectionCommands::downloadSelected(const QAction* sender) {
  const auto cloud = ofKind<CloudFileElement>(carried(sender));
  for (const auto& element : cloud) element->download();
}

void SelectionCommands::downloadAndOpenSelected(const QAction* sender) {
  const auto cloud = ofKind<CloudFileElement>(carried(sender));
  for (const auto& element : cloud) element->downloadAndOpen();
}

void SelectionCommands::cancelSelected(const QAction* sender) {
  const auto cloud = ofKind<CloudFileElement>(carried(sender));
  for (const auto& element : cloud) {
    const TransferStatus& status = *element->transferStatus;
    // The selection may mix idle, running and finished rows; those without an active transfer are
    // left as they are.
    if (!isActive(status.transferState)) continue;
    // By what the row transfers, as its own cancel button does.
    if (dynamic_cast<const UploadElement*>(element.get()) || status.transferType == TransferType::upload)
      element->cancelUpload();
    else
      element->cancelDownload();
  }
}

void SelectionCommands::clearSelected(const QAction* sender) {
  const auto cloud = ofKind<CloudFileElement>(carried(sender));
  for (const auto& element : cloud) {
    if (!isFinished(element->transferStatus->transferState)) continue;
    // Only rows on screen are cleared, as their own Clear item would.
    const QModelIndex row = browser_.model().indexForElement(element);
    // An element the model no longer lists gives an invalid index, which isInView rejects, so
    // cellFor is not asked for a row that does not exist.
    if (!isInView(browser_.outline(), row)) continue;
    if (!dynamic_cast<const CloudFileTableCellView*>(&browser_.cellFor(row))) continue;
    CloudFileTableCellView::clear(browser_, element);
  }
}

void SelectionCommands::removeSelected(const QAction* sender, bool permanent) {
  const ElementList elements = carried(sender);
  // One group per account, each in the order of the list.
  QList<QUuid> order;
  // QHash keeps no order, so `order` records the accounts as they are first met. Elements of
  // accounts A, B, A give the order A, B, with two elements in the group of A and one in that of
  // B, and so one removeElements call per account.
  QHash<QUuid, ElementList> groups;
  for (const Ptr& element : elements) {
    auto found = groups.find(element->accountId);
    if (found == groups.end()) {
      order.append(element->accountId);
      found = groups.insert(element->accountId, {});
    }
    found->append(element);
  }
  for (const QUuid& accountId : order) {
    // An account removed since is passed over; the others still remove theirs.
    if (const std::shared_ptr<Account> account = browser_.accounts().accountById(accountId))
      account->removeElements(groups.value(accountId), !permanent, permanent);
  }
}

}  // namespace pelmora
