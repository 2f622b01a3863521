#pragma once

#include <QModelIndex>
#include <QtGlobal>

#include <functional>
#include <optional>

class QTreeView;
class QTreeViewPrivate;

namespace pelmora {

// Rows put into or taken out of an open folder of a tree view over the outline's model, laid out in place
// in the tree view's own laid out items: the tree view would lay out every row again, which in a folder of
// a million rows costs more than the rest of the change. The work in place is bounded between paints and
// full layouts (a hidden window never paints); past it, and on any other Qt than the one the program was
// built against (whose private items the work in place edits), the tree view lays out as it would.
//
// The view calls it from its handlers of the model's row signals and goes on with the tree view's own
// handling where it declines.
class InPlaceTreeLayout final {
 public:
  // `rowHeight` is the view's height of a row, which a tree view with uniform rows takes from its first.
  InPlaceTreeLayout(QTreeView& view, std::function<int(const QModelIndex&)> rowHeight);
  Q_DISABLE_COPY_MOVE(InPlaceTreeLayout)

  // Whether rows are laid out in place when the Qt running is `version` (qVersion()).
  static bool laysOutInPlaceOn(const char* version);
  // Lays out as on the Qt `version` from now on, for tests that run on another one than it is.
  void assumeRunningQt(const char* version) { enabled_ = laysOutInPlaceOn(version); }
  bool isEnabled() const { return enabled_; }

  // The view painted, or laid out every row: the work in place may start again.
  void startAfresh() { work_ = 0; }

  // Rows `start` to `end` of `parent` were put in: true when they were laid out in place, false when the
  // tree view must lay them out.
  bool insertRows(const QModelIndex& parent, int start, int end);
  // Rows of `parent` from `start` on are about to go (only when enabled): decides whether they are taken out
  // in place once gone; if not, drops the laid out items as the tree view would.
  void prepareRemoval(const QModelIndex& parent, int start);
  // The rows announced by prepareRemoval are gone: true when they were taken out in place, with the tree
  // view's bookkeeping of the removal done; false when the tree view must handle the removal.
  bool removeRows(const QModelIndex& parent, int first, int last);

 private:
  QTreeViewPrivate* tree() const;
  // Where a change in place starts: the laid out item of the open folder (-1: the top level) and the place
  // of its child at `row`, counting `laidOutChildren` children as laid out now. None when the tree view
  // must lay out instead.
  struct Site {
    int parentItem;
    int position;
  };
  std::optional<Site> siteOf(const QModelIndex& parent, int row, int laidOutChildren) const;
  // Takes `moved` items of in-place work from what is left until the next paint or full layout; false when
  // none is left.
  bool spendWork(qsizetype moved);
  bool takeOutRows(const QModelIndex& parent, int first, int last);

  QTreeView& view_;
  std::function<int(const QModelIndex&)> rowHeight_;
  bool enabled_;
  // Items moved in place since the last paint or full layout.
  qsizetype work_ = 0;
  // The rows about to be removed are to be taken out of the layout in place once they are gone.
  bool removing_ = false;
};

}  // namespace pelmora
