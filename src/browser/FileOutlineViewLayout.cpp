// Rows put into or taken out of an open folder, laid out in place.
//
// The tree view keeps one laid out item per shown row, in the order shown: the row's index, the item of its
// parent, how many shown rows lie below it, and a few bits. On any change in an open folder it throws the
// items away and lays out every shown row again, asking the model for each one's index and flags. Here the
// items of the change are put in or taken out, the items after it learn where their parents now lie, and
// the folder's later rows their new row numbers. That takes the outline's model: its indexes name their
// folder and their row, so the rows below a later row keep their indexes as they are.
#include "FileOutlineView.h"

#include "OutlineModel.h"

#include <QtWidgets/private/qtreeview_p.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace pelmora {

namespace {

// Below this many items a change in place is always allowed: laying out so few again costs next to nothing
// either way, and the in-place path stays the one that runs.
constexpr qsizetype kSmallLayout = 4096;

// The item of the child at `row` of the item at `parentItem` (-1: the top level), which has `children`
// laid out children. Each child spans its own item and the items below it.
int childItem(const QList<QTreeViewItem>& items, int parentItem, int row, int children) {
  const int first = parentItem + 1;
  const int span = parentItem < 0 ? static_cast<int>(items.size()) : static_cast<int>(items[parentItem].total);
  // No child shows rows of its own: one item each.
  if (span == children) return first + row;
  int item = first;
  for (int k = 0; k < row; ++k) item += 1 + static_cast<int>(items[item].total);
  return item;
}

// The child of `parentItem` whose items end just before `item`.
int childEndingBefore(const QList<QTreeViewItem>& items, int parentItem, int item) {
  int before = item - 1;
  while (items[before].parentItem != parentItem) before = items[before].parentItem;
  return before;
}

// After `delta` items were put in (or taken out, negative) at `position`: the items from `from` on whose
// parent lay at or after `position` follow it, and the children of `parentItem` among them are numbered
// from `row` on.
void followChange(QList<QTreeViewItem>& items, const OutlineModel& model, int parentItem, int position, int from,
                  int delta, int row) {
  QTreeViewItem* data = items.data();
  const qsizetype size = items.size();
  for (qsizetype i = from; i < size; ++i) {
    QTreeViewItem& item = data[i];
    if (item.parentItem == parentItem)
      item.index = model.siblingAtRow(row++, item.index);
    else if (item.parentItem >= position)
      item.parentItem += delta;
  }
}

void addToTotals(QList<QTreeViewItem>& items, int parentItem, int delta) {
  for (int i = parentItem; i >= 0; i = items[i].parentItem)
    items[i].total = static_cast<uint>(static_cast<int>(items[i].total) + delta);
}

}  // namespace

bool FileOutlineView::laysOutInPlaceOn(const char* version) {
  // The private items' layout may change with any release, patch releases too.
  return std::strcmp(version, QT_VERSION_STR) == 0;
}

QTreeViewPrivate* FileOutlineView::tree() const { return static_cast<QTreeViewPrivate*>(d_ptr.data()); }

std::optional<FileOutlineView::InPlaceSite> FileOutlineView::inPlaceSite(const QModelIndex& parent, int row,
                                                                         int laidOutChildren) const {
  if (!layoutsInPlace_ || !qobject_cast<const OutlineModel*>(model())) return std::nullopt;
  QTreeViewPrivate* d = tree();
  // A full layout is coming anyway, or there is none to change.
  if (d->delayedPendingLayout || d->viewItems.isEmpty()) return std::nullopt;
  if (!d->hiddenIndexes.isEmpty() || !d->spanningIndexes.isEmpty()) return std::nullopt;
  int parentItem = -1;
  if (parent != rootIndex()) {
    if (parent.column() != 0 || !d->isIndexExpanded(parent)) return std::nullopt;
    parentItem = d->viewIndex(parent);
    if (parentItem < 0 || !d->viewItems.at(parentItem).expanded) return std::nullopt;
  }
  return InPlaceSite{parentItem, childItem(d->viewItems, parentItem, row, laidOutChildren)};
}

void FileOutlineView::doItemsLayout() {
  inPlaceWork_ = 0;
  QTreeView::doItemsLayout();
}

bool FileOutlineView::spendInPlaceWork(qsizetype moved) {
  // Past as many items as are laid out, laying all of them out again costs less: between two paints or full
  // layouts, at most one pass in place comes before a full layout.
  const qsizetype allowed = std::max(tree()->viewItems.size(), kSmallLayout);
  if (inPlaceWork_ + moved > allowed) return false;
  inPlaceWork_ += moved;
  return true;
}

void FileOutlineView::rowsInserted(const QModelIndex& parent, int start, int end) {
  if (!insertRowsInPlace(parent, start, end)) return QTreeView::rowsInserted(parent, start, end);
  QAbstractItemView::rowsInserted(parent, start, end);
  updateGeometries();
  viewport()->update();
}

bool FileOutlineView::insertRowsInPlace(const QModelIndex& parent, int start, int end) {
  const int count = end - start + 1;
  const int children = model()->rowCount(parent);
  const std::optional<InPlaceSite> site = inPlaceSite(parent, start, children - count);
  QTreeViewPrivate* d = tree();
  QList<QTreeViewItem>& items = d->viewItems;
  if (!site || !spendInPlaceWork(items.size() - site->position)) return false;
  const auto [parentItem, position] = *site;

  const uint level = parentItem < 0 ? 0 : items[parentItem].level + 1;
  items.insert(position, count, QTreeViewItem());
  for (int k = 0; k < count; ++k) {
    QTreeViewItem& item = items[position + k];
    const int row = start + k;
    item.index = model()->index(row, 0, parent);
    item.parentItem = parentItem;
    item.level = level;
    item.hasMoreSiblings = row < children - 1;
    // A new row has no persistent index yet, so it cannot be open.
    item.hasChildren = d->hasVisibleChildren(item.index);
  }
  const auto& outline = static_cast<const OutlineModel&>(*model());
  followChange(items, outline, parentItem, position, position + count, count, end + 1);
  if (start > 0 && end == children - 1) items[childEndingBefore(items, parentItem, position)].hasMoreSiblings = true;
  addToTotals(items, parentItem, count);
  if (parentItem >= 0) items[parentItem].hasChildren = true;
  // Uniform rows take their height from the first one.
  if (parentItem < 0 && start == 0 && d->uniformRowHeights) d->defaultItemHeight = indexRowSizeHint(items[0].index);
  return true;
}

void FileOutlineView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  if (!layoutsInPlace_) return QTreeView::rowsAboutToBeRemoved(parent, start, end);
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
  const std::optional<InPlaceSite> site = inPlaceSite(parent, start, model()->rowCount(parent));
  removingInPlace_ = site && spendInPlaceWork(tree()->viewItems.size() - site->position);
  // The tree view drops its items here and lays out every row once the rows are gone. In place, the items
  // stay until then: they name rows that are still there.
  if (!removingInPlace_) tree()->viewItems.clear();
}

void FileOutlineView::rowsRemoved(const QModelIndex& parent, int first, int last) {
  if (std::exchange(removingInPlace_, false) && removeRowsInPlace(parent, first, last)) {
    QTreeViewPrivate* d = tree();
    // Open rows among those removed leave dead indexes behind, swept out at the next full layout.
    d->hasRemovedItems = true;
    d->_q_rowsRemoved(parent, first, last);
    updateGeometries();
    viewport()->update();
    return;
  }
  QTreeView::rowsRemoved(parent, first, last);
}

bool FileOutlineView::removeRowsInPlace(const QModelIndex& parent, int first, int last) {
  const int count = last - first + 1;
  const int children = model()->rowCount(parent);
  const std::optional<InPlaceSite> site = inPlaceSite(parent, first, children + count);
  if (!site) return false;
  const auto [parentItem, position] = *site;
  QTreeViewPrivate* d = tree();
  QList<QTreeViewItem>& items = d->viewItems;
  int after = position;
  for (int k = 0; k < count; ++k) after += 1 + static_cast<int>(items[after].total);
  const int removed = after - position;

  if (first > 0 && first == children) items[childEndingBefore(items, parentItem, position)].hasMoreSiblings = false;
  items.remove(position, removed);
  const auto& outline = static_cast<const OutlineModel&>(*model());
  followChange(items, outline, parentItem, position, position, -removed, first);
  addToTotals(items, parentItem, -removed);
  if (parentItem >= 0 && items[parentItem].total == 0) {
    // A folder left without rows shows none; a row that can no longer have any is no longer open either.
    QTreeViewItem& emptied = items[parentItem];
    emptied.hasChildren = false;
    emptied.expanded = d->isIndexExpanded(emptied.index);
  }
  if (d->lastViewedItem >= items.size()) d->lastViewedItem = 0;
  if (parentItem < 0 && first == 0 && d->uniformRowHeights && !items.isEmpty())
    d->defaultItemHeight = indexRowSizeHint(items[0].index);
  return true;
}

}  // namespace pelmora
