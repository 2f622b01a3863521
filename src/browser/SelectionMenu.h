#pragma once

#include <QList>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QModelIndex;
class QObject;

namespace pelmora {

class FileElement;
class ViewController;

// The menus that follow the outline's selection: the context menu of a right-click and the file button's
// menu. A row within a selection of several offers the multi-selection items, which are built from the
// selection summary and carry its elements to the selection commands; any other row offers its own cell's
// items. Both menus first bring a pending summary up to date, so that they never offer, nor act on, the
// previous selection.
class SelectionMenu final {
 public:
  // The items that add an account, parented to the owner given.
  using AddAccountItems = std::function<QList<QAction*>(QObject* owner)>;

  // The context menu for a right-click on `clicked` (invalid where there is no row); none when nothing
  // shows. Account roots, Loading and Show More rows cannot be selected: a right-click on one clears the
  // selection, and only a root has a menu.
  static std::unique_ptr<QMenu> contextMenu(ViewController& browser, const QModelIndex& clicked);
  // Clears the selection when `element` is a row that cannot be selected.
  static void clearSelectionForMenu(ViewController& browser, const FileElement* element);
  // The items the current summary allows, in their order, owned by `owner`; each carries the summary's
  // elements. Possibly none. O(selected elements) for the carried list, made once.
  static QList<QAction*> multiSelectionMenuItems(ViewController& browser, QObject* owner);
  // "Add" and the add items (when there are any), then "Selection" and the selection's items: the
  // multi-selection items for several rows, the row's own for one. None when it would be empty.
  static std::unique_ptr<QMenu> fileButtonMenu(ViewController& browser, const AddAccountItems& addAccountItems);
};

}  // namespace pelmora
