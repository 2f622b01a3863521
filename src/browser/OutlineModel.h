#pragma once

#include "RowKind.h"
#include "TagMap.h"
#include "platform/OnceCallback.h"

#include <QAbstractItemModel>
#include <QImage>
#include <QSet>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QItemSelection;

namespace pelmora {

class AccountSource;
class FileElement;

// The outline's model: a mirror of the element tree. Every row is a node that holds its element; a model
// index names its parent's node and its row there, never an element, so that laying out every row of a
// large folder reads no node. Elements change at once; the mirror learns of it only when reconcile() runs,
// which brings each changed folder in line by object identity (ids repeat, and one object may even be
// listed twice): removals first, bottom-up, then one layout change for the rows that changed order, then
// insertions. It never resets and never moves rows, so expansion and selection survive. A few rows taken
// out or put in are changed in the folder's own list, and the rows below them are numbered again only when
// one of them is asked for, so that one new file in a folder of a million rows costs one row. A node's
// children are made when a view first asks for them; index(), rowCount() and flags() are O(1), and so is
// parent() but for the first row asked for below a change, which numbers the rows down to it.
// Main thread only.
class OutlineModel final : public QAbstractItemModel {
  Q_OBJECT

 public:
  struct Node;

  explicit OutlineModel(AccountSource& accounts, QObject* parent = nullptr);
  ~OutlineModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  AccountSource& accounts() const { return accounts_; }
  // The index of row `row` in the folder of `sibling`, made without asking the folder: for a view that
  // numbers a folder's rows again after rows above them came or went.
  QModelIndex siblingAtRow(int row, const QModelIndex& sibling) const {
    return createIndex(row, 0, sibling.internalPointer());
  }
  // The row's element; none for an invalid index. The reference lasts until the mirror changes (copy it
  // to keep the element across a reconcile); reading through it costs no reference counting.
  const std::shared_ptr<FileElement>& elementAt(const QModelIndex& index) const;
  // The row's kind, worked out once when its node was made.
  RowKind rowKindAt(const QModelIndex& index) const;
  // The row of this very element (its first row when it is listed twice), making the rows on the way down
  // as needed; invalid when the mirror does not hold it.
  QModelIndex indexForElement(const std::shared_ptr<FileElement>& element) const;
  // The rows whose element carries the tag.
  QModelIndexList indexesForTag(int tag) const;

  // Keeps the model's record of the selected rows in step with a selection model's report of a change
  // (its selectionChanged). A row that goes leaves the record with its node, reported or not.
  void noteSelectionChange(const QItemSelection& selected, const QItemSelection& deselected);
  // The selectable rows of that record, each once, in the order the outline shows them. O(k log k) in the
  // k rows recorded, however many ranges the selection model keeps them in; no range is asked for its
  // parent.
  QModelIndexList selectedRowsInOrder() const;

  // Brings the mirror in line with the accounts and the element tree.
  void reconcile();
  // Repaints the rows that carry the tag, asking their elements for the icon again (the element may have
  // let go of the one it gave) and taking their bits afresh; nothing is laid out again, but a file row that
  // gained children shows them as inserted rows.
  void refreshTag(int tag);

  // The row's icon: asked of the element on first use; a late icon replaces it while the row lives.
  QImage icon(const QModelIndex& index) const;
  // Asks the element for the row's icon again at the next paint.
  void forgetIcon(const QModelIndex& index);
  // The same for every row: a setting that chooses the icons has changed.
  void forgetIcons();

  // Repaints the rows that carry the tag and nothing else: no icon asked again, no bits taken afresh.
  void repaintTag(int tag);

  // What a cloud row's progress bar showed last: a painted bar has no memory of its own, and a running
  // transfer whose fraction is not known keeps showing it. Dropped with the row, or by the cell when the
  // transfer ends. Setting it repaints nothing.
  std::optional<double> shownFraction(const QModelIndex& index) const;
  void setShownFraction(const QModelIndex& index, std::optional<double> fraction);
  // When the row's name began to pulse, on the scheduler's clock; none while it does not pulse.
  std::optional<std::chrono::milliseconds> pulseStart(const QModelIndex& index) const;
  void setPulseStart(const QModelIndex& index, std::optional<std::chrono::milliseconds> start);

  // The mark of the row under the pointer, from which the cells show their hover buttons. Setting it
  // repaints nothing.
  bool isHoverMarked(const QModelIndex& index) const;
  void setHoverMarked(const QModelIndex& index, bool marked);

  // A Show More row asking for its page. The returned callback ends the request when it runs or is
  // dropped, so an answer that never calls it (a failed page) still frees the row.
  bool isLoadingPage(const QModelIndex& index) const;
  OnceCallback<void()> beginPageRequest(const QModelIndex& index);

  // Checks the mirror: parent links, rows, depths, the rows' kept bits, the tag and made-children maps, the
  // persistent indexes, and that every folder whose generation is current lists its element's children.
  // For tests.
  bool isConsistent() const;
  qsizetype nodeCount() const { return static_cast<qsizetype>(tags_.size()); }

 private:
  struct Phase;
  struct Slot;
  friend struct PageRequest;
  // Node serials and phase stamps count up and wrap: 32 bits keep every row's node small, and a serial is
  // only ever compared together with the node's address and tag, a stamp only within the phases of one
  // reconcile.
  using Serial = std::uint32_t;
  // The next phase stamp; never 0, which stands for none.
  Serial takeStamp() {
    if (nextStamp_ == 0) nextStamp_ = 1;
    return nextStamp_++;
  }

  // A node whose children exist. Its children's rows are exact at the positions below `exactBelow`; a
  // change writes no row below it, and rowOf() numbers the rows past it when one of them is asked for.
  struct MadeChildren {
    Serial serial = 0;
    size_t exactBelow = std::numeric_limits<size_t>::max();
  };

  Node* nodeOf(const QModelIndex& index) const;
  QModelIndex indexOfNode(Node* node) const;
  void ensureChildren(Node* node) const;
  std::unique_ptr<Node> makeNode(std::shared_ptr<FileElement> element, Node* parent, int row) const;
  void forget(Node* node) const;
  int rowOf(const Node* node) const;
  // Numbers the parent's rows from the last exact one down to the child; returns the child's row.
  int numberRowsUntil(const Node* parent, const Node* child) const;
  // Writes the exact row into every child of the node.
  void numberAllRows(Node* node);
  // Marks the rows from `position` on as possibly stale.
  void rowsChangedFrom(const Node* node, size_t position);
  // Makes the change in the node's own list when the rows taken out and put in form a few runs and no kept
  // row changed order; false, with nothing done, otherwise.
  bool changeInPlace(Node* node, const std::vector<std::shared_ptr<FileElement>>& now, size_t prefix,
                     const std::vector<qsizetype>& target, const std::vector<char>& isNew);
  int childCount(const Node* node) const;
  int phasedChildCount(const Node* node) const;
  Slot& slotAt(const Node* node, int row) const;
  Slot& phasedSlotAt(const Node* node, int row) const;
  Node* childAt(const Node* node, int row) const;
  bool nodeHasChildren(const Node* node) const;
  // Writes the node's answer to hasChildren() into its slot, where flags() reads it.
  void noteChildState(Node* node) const;
  std::vector<std::shared_ptr<FileElement>> currentChildren(const Node* node) const;
  void reconcileNode(Node* node, const std::vector<std::shared_ptr<FileElement>>& now);
  void iconArrived(Node* node, Serial serial, const QImage& image, const std::shared_ptr<FileElement>& element);
  Node* liveNode(Node* node, Serial serial, int tag) const;
  void endPageRequest(Node* node, Serial serial, int tag);

  AccountSource& accounts_;
  std::unique_ptr<Node> root_;
  // Nodes whose children exist, with their serial (a node's address may be reused after it goes).
  mutable std::unordered_map<Node*, MadeChildren> made_;
  mutable TagMap<Node> tags_;
  // The selected rows, as the selection model last reported them.
  mutable QSet<Node*> selected_;
  mutable Serial nextSerial_ = 1;
  Serial nextStamp_ = 1;
};

}  // namespace pelmora
