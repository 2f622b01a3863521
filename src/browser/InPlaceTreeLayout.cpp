// Rows put into or taken out of an open folder, laid out in place.
//
// The tree view keeps one laid out item per shown row, in the order shown: the row's index, the item of its
// parent, how many shown rows lie below it, and a few bits. On any change in an open folder it throws the
// items away and lays out every shown row again, asking the model for each one's index and flags. Here the
// items of the change are put in or taken out, the items after it learn where their parents now lie, and
// the folder's later rows their new row numbers. That takes the outline's model: its indexes name their
// folder and their row, so the rows below a later row keep their indexes as they are.
#include "InPlaceTreeLayout.h"

#include "OutlineModel.h"

#include <QTreeView>
// The private header needs the public one before it.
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

InPlaceTreeLayout::InPlaceTreeLayout(QTreeView& view, std::function<int(const QModelIndex&)> rowHeight)
    : view_(view), rowHeight_(std::move(rowHeight)), enabled_(laysOutInPlaceOn(qVersion())) {}

bool InPlaceTreeLayout::laysOutInPlaceOn(const char* version) {
  // The private items' layout may change with any release, patch releases too.
  return std::strcmp(version, QT_VERSION_STR) == 0;
}

QTreeViewPrivate* InPlaceTreeLayout::tree() const {
  return static_cast<QTreeViewPrivate*>(QObjectPrivate::get(&view_));
}

std::optional<InPlaceTreeLayout::Site> InPlaceTreeLayout::siteOf(const QModelIndex& parent, int row,
                                                                 int laidOutChildren) const {
  if (!enabled_ || !qobject_cast<const OutlineModel*>(view_.model())) return std::nullopt;
  QTreeViewPrivate* d = tree();
  // A full layout is coming anyway, or there is none to change.
  if (d->delayedPendingLayout || d->viewItems.isEmpty()) return std::nullopt;
  if (!d->hiddenIndexes.isEmpty() || !d->spanningIndexes.isEmpty()) return std::nullopt;
  int parentItem = -1;
  if (parent != view_.rootIndex()) {
    if (parent.column() != 0 || !d->isIndexExpanded(parent)) return std::nullopt;
    parentItem = d->viewIndex(parent);
    if (parentItem < 0 || !d->viewItems.at(parentItem).expanded) return std::nullopt;
  }
  return Site{parentItem, childItem(d->viewItems, parentItem, row, laidOutChildren)};
}

bool InPlaceTreeLayout::spendWork(qsizetype moved) {
  // Past as many items as are laid out, laying all of them out again costs less: between two paints or full
  // layouts, at most one pass in place comes before a full layout.
  const qsizetype allowed = std::max(tree()->viewItems.size(), kSmallLayout);
  if (work_ + moved > allowed) return false;
  work_ += moved;
  return true;
}

bool InPlaceTreeLayout::insertRows(const QModelIndex& parent, int start, int end) {
  const QAbstractItemModel& model = *view_.model();
  const int count = end - start + 1;
  const int children = model.rowCount(parent);
  const std::optional<Site> site = siteOf(parent, start, children - count);
  QTreeViewPrivate* d = tree();
  QList<QTreeViewItem>& items = d->viewItems;
  if (!site || !spendWork(items.size() - site->position)) return false;
  const auto [parentItem, position] = *site;

  const uint level = parentItem < 0 ? 0 : items[parentItem].level + 1;
  items.insert(position, count, QTreeViewItem());
  for (int k = 0; k < count; ++k) {
    QTreeViewItem& item = items[position + k];
    const int row = start + k;
    item.index = model.index(row, 0, parent);
    item.parentItem = parentItem;
    item.level = level;
    item.hasMoreSiblings = row < children - 1;
    // A new row has no persistent index yet, so it cannot be open.
    item.hasChildren = d->hasVisibleChildren(item.index);
  }
  const auto& outline = static_cast<const OutlineModel&>(model);
  followChange(items, outline, parentItem, position, position + count, count, end + 1);
  if (start > 0 && end == children - 1) items[childEndingBefore(items, parentItem, position)].hasMoreSiblings = true;
  addToTotals(items, parentItem, count);
  if (parentItem >= 0) items[parentItem].hasChildren = true;
  // Uniform rows take their height from the first one.
  if (parentItem < 0 && start == 0 && d->uniformRowHeights) d->defaultItemHeight = rowHeight_(items[0].index);
  return true;
}

void InPlaceTreeLayout::prepareRemoval(const QModelIndex& parent, int start) {
  const std::optional<Site> site = siteOf(parent, start, view_.model()->rowCount(parent));
  removing_ = site && spendWork(tree()->viewItems.size() - site->position);
  // The tree view drops its items here and lays out every row once the rows are gone. In place, the items
  // stay until then: they name rows that are still there.
  if (!removing_) tree()->viewItems.clear();
}

bool InPlaceTreeLayout::removeRows(const QModelIndex& parent, int first, int last) {
  if (!std::exchange(removing_, false) || !takeOutRows(parent, first, last)) return false;
  QTreeViewPrivate* d = tree();
  // Open rows among those removed leave dead indexes behind, swept out at the next full layout.
  d->hasRemovedItems = true;
  d->_q_rowsRemoved(parent, first, last);
  return true;
}

bool InPlaceTreeLayout::takeOutRows(const QModelIndex& parent, int first, int last) {
  const QAbstractItemModel& model = *view_.model();
  const int count = last - first + 1;
  const int children = model.rowCount(parent);
  const std::optional<Site> site = siteOf(parent, first, children + count);
  if (!site) return false;
  const auto [parentItem, position] = *site;
  QTreeViewPrivate* d = tree();
  QList<QTreeViewItem>& items = d->viewItems;
  int after = position;
  for (int k = 0; k < count; ++k) after += 1 + static_cast<int>(items[after].total);
  const int removed = after - position;

  if (first > 0 && first == children) items[childEndingBefore(items, parentItem, position)].hasMoreSiblings = false;
  items.remove(position, removed);
  const auto& outline = static_cast<const OutlineModel&>(model);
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
    d->defaultItemHeight = rowHeight_(items[0].index);
  return true;
}

}  // namespace pelmora
