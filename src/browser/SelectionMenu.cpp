/*
 * Builds the popup menus for the outline's rows and for the file button. Both entry points flush
 * the pending selection detail, then take either the multi-selection items or the items of a
 * single row's cell. commandItem links an action to a command and passes the action itself as
 * sender, because the elements to work on are stored in its data. That data is attached in one go
 * after all the multi-selection items are made. The items are parented to the menu they fill and
 * are destroyed with it.
 */
#include "SelectionMenu.h"

#include "FileOutlineView.h"
#include "OutlineModel.h"
#include "RowCell.h"
#include "RowKind.h"
#include "SelectionCommands.h"
#include "ViewController.h"
#include "elements/FileElement.h"
#include "elements/SelectionDetail.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

using Command = void (SelectionCommands::*)(const QAction*);

// The action is also the context of the connection, so the connection ends with it and the
// captured pointer stays valid whenever the lambda runs. The browser is watched by a QPointer
// instead, as it may go first; a click then does nothing.
QAction* commandItem(QObject* owner, ViewController& browser, const QString& title,
                     std::function<void(SelectionCommands&, const QAction*)> run) {
  auto* action = new QAction(title, owner);
  QPointer<ViewController> view(&browser);
  QObject::connect(action, &QAction::triggered, action, [view, action, run] {
    if (view) run(view->selectionCommands(), action);
  });
  return action;
}

// For commands that take nothing but the sender. One that needs a further argument, such as
// removeSelected with its flag, goes through the other overload with a lambda.
QAction* commandItem(QObject* owner, ViewController& browser, const QString& title, Command command) {
  return commandItem(owner, browser, title,
                     [command](SelectionCommands& commands, const QAction* sender) { (commands.*command)(sender); });
}

// A title that shows as a disabled heading.
QAction* heading(QObject* owner, const QString& title) {
  auto* action = new QAction(title, owner);
  action->setEnabled(false);
  return action;
}

QAction* separator(QObject* owner) {
  auto* action = new QAction(owner);
  action->setSeparator(true);
  return action;
}

}  // namespace

std::unique_ptr<QMenu> SelectionMenu::contextMenu(ViewController& browser, const QModelIndex& clicked) {
  // The menu is built from the summary: it must be the one of the selection now, not of 0.1 s ago.
  browser.flushSelectionDetail();
  const std::shared_ptr<FileElement> element = browser.model().elementAt(clicked);
  const QModelIndexList selected = browser.selectedRows();
  // Comes before the early returns because a Loading or Show More row clears the selection
  // although it gets no menu. Where there is no row, `element` is null and the selection stays.
  clearSelectionForMenu(browser, element.get());
  if (!element) return nullptr;
  const RowKind kind = rowKind(*element);
  if (kind == RowKind::loading || kind == RowKind::loadMore) return nullptr;
  auto menu = std::make_unique<QMenu>(&browser);
  // With three rows selected, a right-click on one of them gives the multi-selection items, while
  // a click on a fourth row gives that row's own.
  const QList<QAction*> items = selected.size() >= 2 && selected.contains(clicked)
                                    ? multiSelectionMenuItems(browser, menu.get())
                                    : browser.cellFor(clicked).menuItems(browser, clicked, menu.get());
  if (items.isEmpty()) return nullptr;
  menu->addActions(items);
  return menu;
}

void SelectionMenu::clearSelectionForMenu(ViewController& browser, const FileElement* element) {
  if (element && !isFileRow(rowKind(*element))) browser.outline().selectionModel()->clearSelection();
}

QList<QAction*> SelectionMenu::multiSelectionMenuItems(ViewController& browser, QObject* owner) {
  // Read as it stands, without a flush: a caller has to call flushSelectionDetail first, as both
  // callers here do.
  const SelectionDetail& s = browser.currentSelectionDetail();
  const auto count = static_cast<qsizetype>(s.selectedElements.size());
  const bool removable = !s.allActiveTransfers && s.trashable;
  QList<QAction*> items;
  // The command makes one folder for the whole list and may fall back on the first element's
  // account for its place, hence the condition on a single account.
  if (s.allSameAccount && !s.containsImmutable && s.trashable)
    items.append(commandItem(owner, browser, u"New Folder With Selection (%1 Items)"_s.arg(count),
                             &SelectionCommands::newFolderWithSelection));
  if (s.atLeastOneLocalNotFolder)
    items.append(commandItem(owner, browser, u"Open"_s, &SelectionCommands::openSelected));
  if (!s.allActiveTransfers && s.showsInfo)
    items.append(commandItem(owner, browser, u"Get Info"_s, &SelectionCommands::getInfoSelected));
  if (s.allDuplicatable)
    items.append(commandItem(owner, browser, u"Duplicate"_s, &SelectionCommands::duplicateSelected));
  if (s.allLocal)
    items.append(commandItem(owner, browser, u"Show in File Manager"_s, &SelectionCommands::showSelectedInFileManager));
  if (s.allDownloadable) {
    items.append(commandItem(owner, browser, u"Download"_s, &SelectionCommands::downloadSelected));
    items.append(commandItem(owner, browser, u"Download and Open"_s, &SelectionCommands::downloadAndOpenSelected));
  }
  // One matching row is enough for this item and the next, because cancelSelected and
  // clearSelected skip the rows whose transfer state does not fit.
  if (s.atLeastOneActiveTransfer)
    items.append(commandItem(owner, browser, u"Cancel Transfers"_s, &SelectionCommands::cancelSelected));
  if (s.atLeastOneCompletedTransfer)
    items.append(commandItem(owner, browser, u"Clear Finished Transfers"_s, &SelectionCommands::clearSelected));
  if (s.allWebViewable)
    items.append(commandItem(owner, browser, u"View on Web"_s, &SelectionCommands::viewSelectedOnWeb));
  // toggleStarredSelected works from the Drive service of the first element, so the item is kept
  // to selections that are Drive throughout.
  if (s.allWebViewable && s.allDrive)
    items.append(commandItem(owner, browser, s.allStarred ? u"Remove from Starred"_s : u"Add to Starred"_s,
                             &SelectionCommands::toggleStarredSelected));
  if (removable) {
    // Added only together with the item it sets apart, so the list does not end in a separator.
    items.append(separator(owner));
    items.append(commandItem(
        owner, browser, u"Move to Trash"_s,
        [](SelectionCommands& commands, const QAction* sender) { commands.removeSelected(sender, false); }));
  }
  // Has to stay after the last append: an item added later would carry no elements, and its
  // command would do nothing.
  SelectionCommands::carry(items, SelectionCommands::ElementList(s.selectedElements.begin(), s.selectedElements.end()));
  return items;
}

std::unique_ptr<QMenu> SelectionMenu::fileButtonMenu(ViewController& browser, const AddAccountItems& addAccountItems) {
  browser.flushSelectionDetail();
  // Made without a parent, so the returned pointer alone decides how long the menu and its items
  // live.
  auto menu = std::make_unique<QMenu>();
  // The std::function may be empty, and calling an empty one throws; the heading is left out along
  // with the items.
  if (addAccountItems) {
    menu->addAction(heading(menu.get(), u"Add"_s));
    menu->addActions(addAccountItems(menu.get()));
  }
  const QModelIndexList selected = browser.selectedRows();
  if (!selected.isEmpty()) {
    menu->addAction(separator(menu.get()));
    menu->addAction(heading(menu.get(), u"Selection"_s));
    if (selected.size() >= 2)
      menu->addActions(multiSelectionMenuItems(browser, menu.get()));
    else
      menu->addActions(browser.cellFor(selected.first()).menuItems(browser, selected.first(), menu.get()));
  }
  // Happens when no add items were asked for and no row is selected.
  if (menu->actions().isEmpty()) return nullptr;
  return menu;
}

// Here rather than beside the rest of the view controller, which then needs nothing of the menus.
std::unique_ptr<QMenu> ViewController::contextMenu(const QModelIndex& clicked) {
  return SelectionMenu::contextMenu(*this, clicked);
}

}  // namespace pelmora
