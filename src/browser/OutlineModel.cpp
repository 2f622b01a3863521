#include "OutlineModel.h"

#include "AccountSource.h"
#include "DragOutSession.h"
#include "RowKind.h"
#include "elements/Account.h"
#include "elements/FileElement.h"
#include "platform/MainThread.h"

#include <QItemSelection>
#include <QPointer>

#include <algorithm>
#include <unordered_set>

namespace pelmora {

// A child of a node: its element's address kept beside the node, so that matching rows never has to
// visit the nodes themselves, and the bits flags() answers from, so that a view laying out every row of a
// large folder reads this list in order and none of the nodes. The bits ride in the address's low bits,
// which an element's alignment leaves free: the list of a folder of a million rows stays 16 MB.
struct OutlineModel::Slot {
  enum Bit : std::uintptr_t { selectable = 1, draggable = 2, noChildren = 4, all = 7 };

  Slot(FileElement* element, std::unique_ptr<Node> node);

  FileElement* element() const { return reinterpret_cast<FileElement*>(tagged & ~std::uintptr_t{all}); }
  bool has(Bit bit) const { return (tagged & bit) != 0; }
  void set(Bit bit, bool on) { tagged = on ? tagged | bit : tagged & ~std::uintptr_t{bit}; }

  std::uintptr_t tagged = 0;
  std::unique_ptr<Node> node;

  static_assert(alignof(FileElement) > all);
};

// While a folder's children change. Each phase walks its runs so that every row keeps an O(1) answer for
// index() and parent() between the signals, and so that only the nodes between runs are visited: the rows
// above the first run keep their numbers, and the rows below the last one move all by the same amount,
// which is applied once at the end (not at all when removals and insertions even out).
struct OutlineModel::Phase {
  enum class Kind { removing, removed, inserting };
  Kind kind = Kind::removing;
  size_t oldCount = 0;  // the rows when the reconcile began
  // Removing, bottom-up: old rows [0, head) are still in place; `built` holds the rows below the runs
  // removed so far, bottom row first. Nodes settled between runs carry `removalStamp` and their row in the
  // list as it will be after every removal; the nodes below the bottom run keep their old rows.
  std::vector<Slot> old;
  std::vector<Slot> built;
  size_t head = 0;
  Serial removalStamp = 0;
  int bottomFrom = std::numeric_limits<int>::max();  // old row below the bottom run
  int removedSoFar = 0;
  int pendingRemoved = 0;  // rows of the runs not removed yet, all above the settled nodes
  // Inserting, top-down: `built` holds the rows above the next run, final; the rest of `old` (the list
  // after the removals) follows unchanged.
  Serial insertStamp = 0;
};

struct OutlineModel::Node {
  // What only rows drawn or animated need.
  struct Shown {
    QImage icon;
    std::optional<double> fraction;
    std::optional<std::chrono::milliseconds> pulseStart;
  };

  std::shared_ptr<FileElement> element;  // none for the invisible root
  Node* parent = nullptr;
  int row = 0;
  std::uint16_t depth = 0;  // a path has at most a few thousand components
  RowKind kind = RowKind::file;
  bool isFolder : 1 = false;
  // A file row whose element listed no children when the mirror last looked: flags() and hasChildren()
  // answer from it without reading the element, which a relayout of every row would otherwise do.
  bool childless : 1 = false;
  bool draggable : 1 = false;
  bool childrenMade : 1 = false;
  bool iconRequested : 1 = false;
  bool iconArrived : 1 = false;
  bool loadingPage : 1 = false;
  bool hoverMarked : 1 = false;
  Serial serial = 0;
  Serial stamp = 0;
  std::uint64_t generation = 0;
  std::vector<Slot> children;
  std::unique_ptr<Phase> phase;
  std::unique_ptr<Shown> shown;

  Shown& shownState() {
    if (!shown) shown = std::make_unique<Shown>();
    return *shown;
  }
};
// Every row has one: kept to what fits one 96-byte block of the allocator.
static_assert(sizeof(OutlineModel::Node) <= 88);

OutlineModel::Slot::Slot(FileElement* element, std::unique_ptr<Node> made)
    : tagged(reinterpret_cast<std::uintptr_t>(element)), node(std::move(made)) {
  Q_ASSERT((tagged & all) == 0);
  set(selectable, isFileRow(node->kind));
  set(draggable, node->draggable);
  set(noChildren, node->childless && !node->childrenMade);
}

// Holds a Show More row's page request open; its end frees the row, whether the answer came or not.
struct PageRequest {
  QPointer<OutlineModel> model;
  OutlineModel::Node* node = nullptr;
  OutlineModel::Serial serial = 0;
  int tag = 0;

  PageRequest(OutlineModel* model, OutlineModel::Node* node, OutlineModel::Serial serial, int tag)
      : model(model), node(node), serial(serial), tag(tag) {}
  PageRequest(const PageRequest&) = delete;
  PageRequest& operator=(const PageRequest&) = delete;
  ~PageRequest() {
    if (model) model->endPageRequest(node, serial, tag);
  }
};

namespace {

// A small open-addressing table from element address to the first unmatched old row that lists it.
class PointerTable {
 public:
  explicit PointerTable(size_t count) {
    size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    keys_.assign(capacity, nullptr);
    values_.assign(capacity, -1);
    mask_ = capacity - 1;
  }

  qsizetype& slot(const FileElement* key) {
    size_t i = hash(key) & mask_;
    while (keys_[i] && keys_[i] != key) i = (i + 1) & mask_;
    keys_[i] = key;
    return values_[i];
  }

  qsizetype find(const FileElement* key) const {
    size_t i = hash(key) & mask_;
    while (keys_[i]) {
      if (keys_[i] == key) return values_[i];
      i = (i + 1) & mask_;
    }
    return -1;
  }

 private:
  static size_t hash(const FileElement* key) {
    return static_cast<size_t>((reinterpret_cast<quintptr>(key) >> 4) * 0x9E3779B97F4A7C15ULL >> 16);
  }

  std::vector<const FileElement*> keys_;
  std::vector<qsizetype> values_;
  size_t mask_ = 0;
};

}  // namespace

OutlineModel::OutlineModel(AccountSource& accounts, QObject* parent)
    : QAbstractItemModel(parent), accounts_(accounts), root_(std::make_unique<Node>()) {}

OutlineModel::~OutlineModel() = default;

inline OutlineModel::Node* OutlineModel::nodeOf(const QModelIndex& index) const {
  if (!index.isValid()) return root_.get();
  Q_ASSERT(index.model() == this);
  return childAt(static_cast<Node*>(index.internalPointer()), index.row());
}

QModelIndex OutlineModel::indexOfNode(Node* node) const {
  if (!node || node == root_.get()) return QModelIndex();
  return createIndex(rowOf(node), 0, node->parent);
}

int OutlineModel::rowOf(const Node* node) const {
  const Node* up = node->parent;
  if (!up) return node->row;
  if (!up->phase) {
    // A row that still names the node's place is right, however stale the rows around it.
    const auto at = static_cast<size_t>(node->row);
    if (at < up->children.size() && up->children[at].node.get() == node) return node->row;
    return numberRowsUntil(up, node);
  }
  const Phase& phase = *up->phase;
  if (phase.insertStamp && node->stamp == phase.insertStamp) return node->row;
  int row = node->row;
  if (phase.removalStamp && node->stamp == phase.removalStamp)
    row += phase.pendingRemoved;
  else if (row >= phase.bottomFrom)
    row -= phase.removedSoFar;
  if (phase.kind == Phase::Kind::inserting && row >= static_cast<int>(phase.head))
    row += static_cast<int>(phase.built.size()) - static_cast<int>(phase.head);
  return row;
}

int OutlineModel::numberRowsUntil(const Node* parent, const Node* child) const {
  MadeChildren& made = made_.find(const_cast<Node*>(parent))->second;
  const std::vector<Slot>& children = parent->children;
  for (size_t k = made.exactBelow; k < children.size(); ++k) {
    Node* at = children[k].node.get();
    at->row = static_cast<int>(k);
    if (at == child) {
      made.exactBelow = k + 1;
      return at->row;
    }
  }
  Q_UNREACHABLE();
  return -1;
}

void OutlineModel::numberAllRows(Node* node) {
  MadeChildren& made = made_.find(node)->second;
  for (size_t k = made.exactBelow; k < node->children.size(); ++k) node->children[k].node->row = static_cast<int>(k);
  made.exactBelow = std::numeric_limits<size_t>::max();
}

void OutlineModel::rowsChangedFrom(const Node* node, size_t position) {
  MadeChildren& made = made_.find(const_cast<Node*>(node))->second;
  made.exactBelow = std::min(made.exactBelow, position);
}

inline int OutlineModel::childCount(const Node* node) const {
  if (!node->phase) [[likely]]
    return static_cast<int>(node->children.size());
  return phasedChildCount(node);
}

int OutlineModel::phasedChildCount(const Node* node) const {
  if (node->phase->kind == Phase::Kind::removed) return static_cast<int>(node->children.size());
  const Phase& phase = *node->phase;
  if (phase.kind == Phase::Kind::removing) return static_cast<int>(phase.head + phase.built.size());
  return static_cast<int>(phase.built.size() + phase.old.size() - phase.head);
}

inline OutlineModel::Slot& OutlineModel::slotAt(const Node* node, int row) const {
  Q_ASSERT(row >= 0 && row < childCount(node));
  if (!node->phase) [[likely]]
    return const_cast<Slot&>(node->children[static_cast<size_t>(row)]);
  return phasedSlotAt(node, row);
}

OutlineModel::Slot& OutlineModel::phasedSlotAt(const Node* node, int row) const {
  auto& children = const_cast<std::vector<Slot>&>(node->children);
  const auto at = static_cast<size_t>(row);
  if (node->phase->kind == Phase::Kind::removed) return children[at];
  Phase& phase = *node->phase;
  if (phase.kind == Phase::Kind::removing) {
    if (at < phase.head) return phase.old[at];
    return phase.built[static_cast<size_t>(childCount(node)) - 1 - at];
  }
  if (at < phase.built.size()) return phase.built[at];
  return phase.old[phase.head + at - phase.built.size()];
}

inline OutlineModel::Node* OutlineModel::childAt(const Node* node, int row) const {
  return slotAt(node, row).node.get();
}

bool OutlineModel::nodeHasChildren(const Node* node) const {
  if (!node->element || node->isFolder) return true;
  return node->childrenMade ? childCount(node) > 0 : !node->childless;
}

void OutlineModel::noteChildState(Node* node) const {
  // A folder's answer never changes, and the invisible root has no slot.
  if (node->parent && node->element && !node->isFolder)
    slotAt(node->parent, rowOf(node)).set(Slot::noChildren, !nodeHasChildren(node));
}

std::unique_ptr<OutlineModel::Node> OutlineModel::makeNode(std::shared_ptr<FileElement> element, Node* parent,
                                                           int row) const {
  auto node = std::make_unique<Node>();
  node->element = std::move(element);
  node->parent = parent;
  node->row = row;
  node->depth = static_cast<std::uint16_t>(parent->depth + 1);
  node->serial = nextSerial_++;
  node->kind = rowKind(*node->element);
  node->draggable = mayBeDragged(node->kind, *node->element);
  node->isFolder = node->element->isFolder;
  node->childless = !node->isFolder && node->element->children.isEmpty();
  tags_.insert(node->element->tag, node.get());
  return node;
}

void OutlineModel::forget(Node* node) const {
  for (const Slot& child : node->children) forget(child.node.get());
  made_.erase(node);
  if (!selected_.isEmpty()) selected_.remove(node);
  if (!node->element) return;
  tags_.remove(node->element->tag, node);
}

std::vector<std::shared_ptr<FileElement>> OutlineModel::currentChildren(const Node* node) const {
  if (node->element) return node->element->children.elements();
  std::vector<std::shared_ptr<FileElement>> roots;
  const AccountSource::Accounts all = accounts_.accounts();
  roots.reserve(static_cast<size_t>(all.size()));
  for (const std::shared_ptr<Account>& account : all) roots.push_back(account->rootElement);
  return roots;
}

void OutlineModel::ensureChildren(Node* node) const {
  if (node->childrenMade) return;
  node->childrenMade = true;
  made_[node] = MadeChildren{node->serial};
  if (node->element) {
    const IndexedArray& children = node->element->children;
    node->generation = children.generation();
    node->children.reserve(IndexedArray::roomFor(static_cast<size_t>(children.count())));
    for (const std::shared_ptr<FileElement>& child : children)
      node->children.push_back({child.get(), makeNode(child, node, static_cast<int>(node->children.size()))});
    // A file row answers from its own list from now on, which may have changed since it was last looked at.
    noteChildState(node);
    return;
  }
  for (std::shared_ptr<FileElement>& child : currentChildren(node)) {
    FileElement* address = child.get();
    node->children.push_back({address, makeNode(std::move(child), node, static_cast<int>(node->children.size()))});
  }
}

QModelIndex OutlineModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column != 0 || (parent.isValid() && parent.column() != 0)) return QModelIndex();
  Node* up = nodeOf(parent);
  if (!up->childrenMade) ensureChildren(up);
  if (row >= childCount(up)) return QModelIndex();
  // An index names its parent's node and its row there: making one reads none of the rows.
  return createIndex(row, 0, up);
}

QModelIndex OutlineModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return QModelIndex();
  return indexOfNode(static_cast<Node*>(child.internalPointer()));
}

int OutlineModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  Node* node = nodeOf(parent);
  ensureChildren(node);
  return childCount(node);
}

int OutlineModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() && parent.column() != 0 ? 0 : 1;
}

bool OutlineModel::hasChildren(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return false;
  if (!parent.isValid()) return true;
  return !slotAt(static_cast<Node*>(parent.internalPointer()), parent.row()).has(Slot::noChildren);
}

QVariant OutlineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const Node* node = nodeOf(index);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return node->kind == RowKind::accountRoot ? rowTitle(*node->element) : node->element->name();
    default: return QVariant();
  }
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Slot& slot = slotAt(static_cast<Node*>(index.internalPointer()), index.row());
  Qt::ItemFlags flags = Qt::ItemIsEnabled;
  if (slot.has(Slot::selectable)) flags |= Qt::ItemIsSelectable;
  // Only these rows go into a drag: a drag of several leaves the others where they are.
  if (slot.has(Slot::draggable)) flags |= Qt::ItemIsDragEnabled;
  if (slot.has(Slot::noChildren)) flags |= Qt::ItemNeverHasChildren;
  return flags;
}

RowKind OutlineModel::rowKindAt(const QModelIndex& index) const {
  return index.isValid() ? nodeOf(index)->kind : RowKind::file;
}

const std::shared_ptr<FileElement>& OutlineModel::elementAt(const QModelIndex& index) const {
  // An invalid index is the invisible root's, which holds no element.
  return nodeOf(index)->element;
}

QModelIndex OutlineModel::indexForElement(const std::shared_ptr<FileElement>& element) const {
  if (!element) return QModelIndex();
  Node* found = nullptr;
  tags_.forEach(element->tag, [&](Node* node) {
    if (node->element == element && (!found || (found->parent == node->parent && rowOf(node) < rowOf(found))))
      found = node;
  });
  if (found) return indexOfNode(found);

  // Not made yet: walk down from the account root, making the rows on the way.
  std::vector<std::shared_ptr<FileElement>> chain{element};
  while (std::shared_ptr<FileElement> up = chain.back()->parent.lock()) chain.push_back(std::move(up));
  Node* node = root_.get();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    ensureChildren(node);
    Node* next = nullptr;
    for (int row = 0, count = childCount(node); row < count && !next; ++row) {
      Node* child = childAt(node, row);
      if (child->element == *it) next = child;
    }
    if (!next) return QModelIndex();
    node = next;
  }
  return indexOfNode(node);
}

QModelIndexList OutlineModel::indexesForTag(int tag) const {
  QModelIndexList found;
  tags_.forEach(tag, [&](Node* node) { found.append(indexOfNode(node)); });
  return found;
}

void OutlineModel::refreshTag(int tag) {
  std::vector<Node*> gainedChildren;
  tags_.forEach(tag, [this, &gainedChildren](Node* node) {
    if (node->shown) node->shown->icon = QImage();
    node->iconRequested = false;
    node->iconArrived = false;
    const bool childless = !node->isFolder && node->element->children.isEmpty();
    if (!node->childrenMade && node->childless && !childless) gainedChildren.push_back(node);
    node->childless = childless;
    noteChildState(node);
  });
  // A file row that now has children shows them as insertions, so that a view learns it can expand.
  for (Node* node : gainedChildren) {
    node->childrenMade = true;
    made_[node] = MadeChildren{node->serial};
    const IndexedArray& children = node->element->children;
    reconcileNode(node, children.elements());
    node->generation = children.generation();
  }
  const QModelIndexList rows = indexesForTag(tag);
  for (const QModelIndex& row : rows) emit dataChanged(row, row);
}

void OutlineModel::reconcile() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (root_->childrenMade) reconcileNode(root_.get(), currentChildren(root_.get()));

  struct Made {
    int depth;
    Node* node;
    Serial serial;
  };
  std::vector<Made> made;
  made.reserve(made_.size());
  for (const auto& [node, children] : made_)
    if (node != root_.get()) made.push_back({node->depth, node, children.serial});
  std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.depth < b.depth; });
  for (const Made& entry : made) {
    // A folder removed with its parent went before its turn.
    const auto live = made_.find(entry.node);
    if (live == made_.end() || live->second.serial != entry.serial) continue;
    Node* node = entry.node;
    const IndexedArray& children = node->element->children;
    const std::uint64_t generation = children.generation();
    if (node->generation == generation) continue;
    reconcileNode(node, children.elements());
    node->generation = generation;
    node->childless = !node->isFolder && node->children.empty();
    noteChildState(node);
  }
}

// Each run of rows taken out or put in in place shifts the rows below it once; past a few runs, one pass
// that builds the list anew costs less.
constexpr int kRunsChangedInPlace = 8;

bool OutlineModel::changeInPlace(Node* node, const std::vector<std::shared_ptr<FileElement>>& now, size_t prefix,
                                 const std::vector<qsizetype>& target, const std::vector<char>& isNew) {
  int runs = 0;
  for (size_t i = 0; i < target.size(); ++i) runs += target[i] < 0 && (i == 0 || target[i - 1] >= 0) ? 1 : 0;
  for (size_t j = 0; j < isNew.size(); ++j) runs += isNew[j] && (j == 0 || !isNew[j - 1]) ? 1 : 0;
  if (runs > kRunsChangedInPlace) return false;
  const QModelIndex parentIndex = indexOfNode(node);
  std::vector<Slot>& children = node->children;
  // Removals bottom-up, so that the runs above keep their places; then insertions top-down, each at its
  // place in the new list.
  for (size_t i = target.size(); i-- > 0;) {
    if (target[i] >= 0) continue;
    size_t top = i;
    while (top > 0 && target[top - 1] < 0) --top;
    const auto first = static_cast<qsizetype>(prefix + top);
    const auto last = static_cast<qsizetype>(prefix + i);
    beginRemoveRows(parentIndex, static_cast<int>(first), static_cast<int>(last));
    for (qsizetype k = first; k <= last; ++k) forget(children[static_cast<size_t>(k)].node.get());
    children.erase(children.begin() + first, children.begin() + last + 1);
    rowsChangedFrom(node, static_cast<size_t>(first));
    noteChildState(node);
    endRemoveRows();
    i = top;
  }
  std::vector<Slot> made;
  for (size_t j = 0; j < isNew.size(); ++j) {
    if (!isNew[j]) continue;
    size_t last = j;
    while (last + 1 < isNew.size() && isNew[last + 1]) ++last;
    const size_t first = prefix + j;
    beginInsertRows(parentIndex, static_cast<int>(first), static_cast<int>(prefix + last));
    made.clear();
    for (size_t k = first; k <= prefix + last; ++k)
      made.push_back({now[k].get(), makeNode(now[k], node, static_cast<int>(k))});
    children.insert(children.begin() + static_cast<qsizetype>(first), std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));
    rowsChangedFrom(node, first);
    noteChildState(node);
    endInsertRows();
    j = last;
  }
  return true;
}

void OutlineModel::reconcileNode(Node* node, const std::vector<std::shared_ptr<FileElement>>& now) {
  const size_t n = node->children.size();
  const size_t m = now.size();

  // Rows that stay where they were at either end need no matching.
  size_t prefix = 0;
  {
    const Slot* old = node->children.data();
    while (prefix < n && prefix < m && old[prefix].element() == now[prefix].get()) ++prefix;
  }
  size_t suffix = 0;
  {
    const Slot* old = node->children.data();
    while (suffix < n - prefix && suffix < m - prefix && old[n - 1 - suffix].element() == now[m - 1 - suffix].get())
      ++suffix;
  }
  if (prefix == n && prefix == m) return;
  const size_t oldEnd = n - suffix;
  const size_t newEnd = m - suffix;

  // Match the middle by object identity; an object listed twice matches its old rows in order.
  // `middleTarget` is each old middle row's place in the new list, -1 when it goes; `middleNew` marks the
  // new middle rows that no old row becomes.
  std::vector<qsizetype> middleTarget(oldEnd - prefix, -1);
  std::vector<char> middleNew(newEnd - prefix, 1);
  bool reordered = false;
  if (prefix < newEnd && prefix < oldEnd) {
    const Slot* old = node->children.data();
    PointerTable heads(oldEnd - prefix);
    std::vector<qsizetype> nextSame(oldEnd - prefix, -1);
    for (size_t i = oldEnd; i-- > prefix;) {
      qsizetype& head = heads.slot(old[i].element());
      nextSame[i - prefix] = head;
      head = static_cast<qsizetype>(i);
    }
    qsizetype lastMatched = -1;
    for (size_t j = prefix; j < newEnd; ++j) {
      const FileElement* key = now[j].get();
      const qsizetype i = heads.find(key);
      if (i < 0) continue;
      middleNew[j - prefix] = 0;
      middleTarget[static_cast<size_t>(i) - prefix] = static_cast<qsizetype>(j);
      heads.slot(key) = nextSame[static_cast<size_t>(i) - prefix];
      if (i < lastMatched) reordered = true;
      lastMatched = i;
    }
  }
  if (!reordered && changeInPlace(node, now, prefix, middleTarget, middleNew)) return;

  // `target` is each old row's place in the new list, -1 when it goes.
  numberAllRows(node);
  std::vector<qsizetype> target(n, -1);
  for (size_t i = 0; i < prefix; ++i) target[i] = static_cast<qsizetype>(i);
  for (size_t k = 0; k < suffix; ++k) target[n - 1 - k] = static_cast<qsizetype>(m - 1 - k);
  std::copy(middleTarget.begin(), middleTarget.end(), target.begin() + static_cast<qsizetype>(prefix));
  std::vector<char> isNew(m, 0);
  std::copy(middleNew.begin(), middleNew.end(), isNew.begin() + static_cast<qsizetype>(prefix));

  const QModelIndex parentIndex = indexOfNode(node);
  node->phase = std::make_unique<Phase>();
  Phase& phase = *node->phase;
  phase.kind = Phase::Kind::removed;
  phase.oldCount = n;

  // Removals, as contiguous runs, bottom-up.
  int totalRemoved = 0;
  for (size_t i = prefix; i < oldEnd; ++i) totalRemoved += target[i] < 0 ? 1 : 0;
  int tailStart = static_cast<int>(n);  // where the unvisited rows below the bottom run begin, after removals
  if (totalRemoved > 0) {
    phase.kind = Phase::Kind::removing;
    phase.removalStamp = takeStamp();
    phase.old = std::move(node->children);
    phase.head = n;
    phase.pendingRemoved = totalRemoved;
    phase.built.reserve(n);
    bool first = true;
    for (size_t i = oldEnd; i-- > prefix;) {
      if (target[i] >= 0) continue;
      size_t top = i;
      while (top > prefix && target[top - 1] < 0) --top;
      const int runSize = static_cast<int>(i - top + 1);
      if (first) {
        // The rows below the bottom run are not visited: their old rows, less what is removed, stay right.
        phase.bottomFrom = static_cast<int>(i + 1);
        tailStart = static_cast<int>(i + 1) - totalRemoved;
        while (phase.head > i + 1) phase.built.push_back(std::move(phase.old[--phase.head]));
        first = false;
      } else {
        // The rows between this run and the one below take their row after every removal.
        while (phase.head > i + 1) {
          Slot& slot = phase.old[--phase.head];
          slot.node->row = static_cast<int>(phase.head) - (totalRemoved - phase.removedSoFar);
          slot.node->stamp = phase.removalStamp;
          phase.built.push_back(std::move(slot));
        }
      }
      beginRemoveRows(parentIndex, static_cast<int>(top), static_cast<int>(i));
      for (size_t k = top; k <= i; ++k) {
        forget(phase.old[k].node.get());
        phase.old[k].node.reset();
      }
      phase.head = top;
      phase.removedSoFar += runSize;
      phase.pendingRemoved -= runSize;
      noteChildState(node);
      endRemoveRows();
      i = top;
    }
    std::vector<Slot> kept;
    kept.reserve(phase.head + phase.built.size());
    for (size_t k = 0; k < phase.head; ++k) kept.push_back(std::move(phase.old[k]));
    for (auto it = phase.built.rbegin(); it != phase.built.rend(); ++it) kept.push_back(std::move(*it));
    phase.old.clear();
    phase.built.clear();
    node->children = std::move(kept);
    phase.kind = Phase::Kind::removed;
  }

  // Every old row that stays, in the order of the list after the removals, with its place in the new list.
  std::vector<qsizetype> keptTarget;
  keptTarget.reserve(node->children.size());
  for (size_t i = 0; i < n; ++i)
    if (target[i] >= 0) keptTarget.push_back(target[i]);

  // Writes the final row into every node from `from` on, as the list stands now.
  const auto renumberFrom = [node](size_t from) {
    for (size_t k = from; k < node->children.size(); ++k) node->children[k].node->row = static_cast<int>(k);
  };

  // One layout change when the kept rows changed order.
  if (reordered) {
    node->phase.reset();
    renumberFrom(0);
    const QList<QPersistentModelIndex> parents =
        parentIndex.isValid() ? QList<QPersistentModelIndex>{parentIndex} : QList<QPersistentModelIndex>{};
    emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    // The kept indexes of this folder's rows, with the node each names before the rows move.
    std::vector<std::pair<QModelIndex, Node*>> persistent;
    for (const QModelIndex& index : persistentIndexList())
      if (index.internalPointer() == node) persistent.emplace_back(index, childAt(node, index.row()));
    std::vector<size_t> order(node->children.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keptTarget[a] < keptTarget[b]; });
    std::vector<Slot> sorted;
    sorted.reserve(order.size());
    std::vector<qsizetype> sortedTarget;
    sortedTarget.reserve(order.size());
    for (size_t k : order) {
      sorted.push_back(std::move(node->children[k]));
      sortedTarget.push_back(keptTarget[k]);
    }
    node->children = std::move(sorted);
    keptTarget = std::move(sortedTarget);
    renumberFrom(0);
    QModelIndexList from;
    QModelIndexList to;
    for (const auto& [index, moved] : persistent) {
      if (moved->row == index.row()) continue;
      from.append(index);
      to.append(createIndex(moved->row, index.column(), node));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
    node->phase = std::make_unique<Phase>();
    node->phase->kind = Phase::Kind::removed;
    tailStart = static_cast<int>(node->children.size());
  }
  Phase& state = *node->phase;
  const int removalShift = reordered ? 0 : -totalRemoved;

  // Insertions, as contiguous runs, top-down.
  const bool inserts = std::find(isNew.begin(), isNew.end(), 1) != isNew.end();
  size_t unvisitedFrom = node->children.size();  // the rows after the last run, as the list was before insertions
  int insertShift = 0;
  if (inserts) {
    state.kind = Phase::Kind::inserting;
    state.insertStamp = takeStamp();
    state.old = std::move(node->children);
    state.head = 0;
    state.built.reserve(m);
    bool first = true;
    for (size_t j = 0; j < m; ++j) {
      if (!isNew[j]) continue;
      size_t last = j;
      while (last + 1 < m && isNew[last + 1]) ++last;
      // The rows above this run: above the first run nothing changed; after it they take their final row.
      while (state.built.size() < j) {
        Slot& slot = state.old[state.head++];
        if (!first) {
          slot.node->row = static_cast<int>(state.built.size());
          slot.node->stamp = state.insertStamp;
        } else if (state.head - 1 >= static_cast<size_t>(tailStart)) {
          // Below the bottom removal run: the removals' shift is still to be written.
          slot.node->row = static_cast<int>(state.built.size());
          slot.node->stamp = state.insertStamp;
        }
        state.built.push_back(std::move(slot));
      }
      first = false;
      beginInsertRows(parentIndex, static_cast<int>(j), static_cast<int>(last));
      for (size_t k = j; k <= last; ++k) {
        std::unique_ptr<Node> made = makeNode(now[k], node, static_cast<int>(k));
        made->stamp = state.insertStamp;
        state.built.push_back({now[k].get(), std::move(made)});
      }
      noteChildState(node);
      endInsertRows();
      j = last;
    }
    unvisitedFrom = state.built.size();
    insertShift = static_cast<int>(state.built.size()) - static_cast<int>(state.head);
    const size_t tailOld = state.head;
    for (size_t k = state.head; k < state.old.size(); ++k) state.built.push_back(std::move(state.old[k]));
    node->children = std::move(state.built);
    // Positions in the list before insertions, from which the nodes below the bottom removal run begin.
    const size_t tailStartNow = static_cast<size_t>(std::max(tailStart, static_cast<int>(tailOld))) + insertShift;
    const size_t settledEnd = std::min(tailStartNow, node->children.size());
    node->phase.reset();
    // Rows after the last run that the removals left exact move by the insertions.
    if (insertShift != 0)
      for (size_t k = unvisitedFrom; k < settledEnd; ++k) node->children[k].node->row += insertShift;
    if (insertShift + removalShift != 0)
      for (size_t k = std::max(settledEnd, unvisitedFrom); k < node->children.size(); ++k)
        node->children[k].node->row += insertShift + removalShift;
    return;
  }
  node->phase.reset();
  if (removalShift != 0)
    for (size_t k = static_cast<size_t>(tailStart); k < node->children.size(); ++k)
      node->children[k].node->row += removalShift;
}

QImage OutlineModel::icon(const QModelIndex& index) const {
  Node* node = index.isValid() ? nodeOf(index) : nullptr;
  if (!node) return QImage();
  if (!node->iconRequested) {
    node->iconRequested = true;
    QPointer<OutlineModel> self(const_cast<OutlineModel*>(this));
    const Serial serial = node->serial;
    const int tag = node->element->tag;
    QImage now = node->element->icon(
        [self, node, serial, tag](const QImage& image, const std::shared_ptr<FileElement>& element) {
          if (!self) return;
          Node* live = self->liveNode(node, serial, tag);
          if (!live || !element || live->element->id() != element->id()) return;
          live->shownState().icon = image;
          live->iconArrived = true;
          const QModelIndex row = self->indexOfNode(live);
          emit self->dataChanged(row, row, {Qt::DecorationRole});
        });
    // An icon handed over before icon() returned is the newer one.
    if (!node->iconArrived) node->shownState().icon = std::move(now);
  }
  return node->shown ? node->shown->icon : QImage();
}

void OutlineModel::forgetIcon(const QModelIndex& index) {
  if (!index.isValid()) return;
  Node* node = nodeOf(index);
  node->iconRequested = false;
  node->iconArrived = false;
  emit dataChanged(index, index, {Qt::DecorationRole});
}

void OutlineModel::forgetIcons() {
  std::vector<Node*> folders{root_.get()};
  while (!folders.empty()) {
    Node* folder = folders.back();
    folders.pop_back();
    if (folder->children.empty()) continue;
    for (const Slot& slot : folder->children) {
      slot.node->iconRequested = false;
      slot.node->iconArrived = false;
      if (slot.node->childrenMade) folders.push_back(slot.node.get());
    }
    const QModelIndex parent = indexOfNode(folder);
    emit dataChanged(index(0, 0, parent), index(childCount(folder) - 1, 0, parent), {Qt::DecorationRole});
  }
}

OutlineModel::Node* OutlineModel::liveNode(Node* node, Serial serial, int tag) const {
  return tags_.contains(tag, node) && node->serial == serial ? node : nullptr;
}

void OutlineModel::repaintTag(int tag) {
  const QModelIndexList rows = indexesForTag(tag);
  for (const QModelIndex& row : rows) emit dataChanged(row, row);
}

std::optional<double> OutlineModel::shownFraction(const QModelIndex& index) const {
  const Node* node = index.isValid() ? nodeOf(index) : nullptr;
  return node && node->shown ? node->shown->fraction : std::nullopt;
}

void OutlineModel::setShownFraction(const QModelIndex& index, std::optional<double> fraction) {
  if (!index.isValid()) return;
  Node* node = nodeOf(index);
  if (fraction || node->shown) node->shownState().fraction = fraction;
}

bool OutlineModel::isHoverMarked(const QModelIndex& index) const {
  return index.isValid() && nodeOf(index)->hoverMarked;
}

void OutlineModel::setHoverMarked(const QModelIndex& index, bool marked) {
  if (index.isValid()) nodeOf(index)->hoverMarked = marked;
}

std::optional<std::chrono::milliseconds> OutlineModel::pulseStart(const QModelIndex& index) const {
  const Node* node = index.isValid() ? nodeOf(index) : nullptr;
  return node && node->shown ? node->shown->pulseStart : std::nullopt;
}

void OutlineModel::setPulseStart(const QModelIndex& index, std::optional<std::chrono::milliseconds> start) {
  if (!index.isValid()) return;
  Node* node = nodeOf(index);
  if (start || node->shown) node->shownState().pulseStart = start;
}

bool OutlineModel::isLoadingPage(const QModelIndex& index) const {
  return index.isValid() && nodeOf(index)->loadingPage;
}

OnceCallback<void()> OutlineModel::beginPageRequest(const QModelIndex& index) {
  Node* node = nodeOf(index);
  Q_ASSERT(index.isValid());
  node->loadingPage = true;
  emit dataChanged(index, index);
  auto request = std::make_shared<PageRequest>(this, node, node->serial, node->element->tag);
  return [request] {};
}

void OutlineModel::endPageRequest(Node* node, Serial serial, int tag) {
  Node* live = liveNode(node, serial, tag);
  if (!live || !live->loadingPage) return;
  // An answer that arrives while rows change is applied once they have.
  if (live->parent && live->parent->phase) {
    QPointer<OutlineModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, node, serial, tag] {
          if (self) self->endPageRequest(node, serial, tag);
        },
        Qt::QueuedConnection);
    return;
  }
  live->loadingPage = false;
  const QModelIndex row = indexOfNode(live);
  emit dataChanged(row, row);
}

void OutlineModel::noteSelectionChange(const QItemSelection& selected, const QItemSelection& deselected) {
  // A range's rows are siblings: its first row's node gives their parent.
  const auto forEachRow = [this](const QItemSelection& ranges, auto visit) {
    for (const QItemSelectionRange& range : ranges) {
      const QPersistentModelIndex& first = range.topLeft();
      if (!first.isValid() || first.model() != this || range.left() != 0) continue;
      const Node* up = static_cast<Node*>(first.internalPointer());
      const int bottom = std::min(range.bottom(), childCount(up) - 1);
      for (int row = range.top(); row <= bottom; ++row) visit(childAt(up, row));
    }
  };
  // A row reported on both sides is selected in the end: the selected side lists only rows that are.
  forEachRow(deselected, [this](Node* node) { selected_.remove(node); });
  forEachRow(selected, [this](Node* node) { selected_.insert(node); });
}

QModelIndexList OutlineModel::selectedRowsInOrder() const {
  struct Parent {
    const Node* node;
    std::vector<int> path;  // the rows from the top of the outline down to it
  };
  struct Row {
    int parent;
    int row;
    Node* node;
  };
  std::vector<Parent> parents;
  std::unordered_map<const Node*, int> parentSlots;
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(selected_.size()));
  int last = -1;
  for (Node* node : selected_) {
    if (!isFileRow(node->kind)) continue;
    const Node* up = node->parent;
    // Selected rows mostly share their parent.
    if (last < 0 || parents[static_cast<size_t>(last)].node != up) {
      const auto [slot, added] = parentSlots.try_emplace(up, static_cast<int>(parents.size()));
      if (added) {
        std::vector<int> path;
        for (const Node* at = up; at->parent; at = at->parent) path.push_back(rowOf(at));
        std::reverse(path.begin(), path.end());
        parents.push_back({up, std::move(path)});
      }
      last = slot->second;
    }
    rows.push_back({last, rowOf(node), node});
  }
  // Paths compared item by item, the row last; a row comes before the rows below it.
  const auto before = [&parents](const Row& a, const Row& b) {
    if (a.parent == b.parent) return a.row < b.row;
    const std::vector<int>& pathA = parents[static_cast<size_t>(a.parent)].path;
    const std::vector<int>& pathB = parents[static_cast<size_t>(b.parent)].path;
    const size_t lengthA = pathA.size() + 1;
    const size_t lengthB = pathB.size() + 1;
    for (size_t i = 0; i < std::min(lengthA, lengthB); ++i) {
      const int itemA = i < pathA.size() ? pathA[i] : a.row;
      const int itemB = i < pathB.size() ? pathB[i] : b.row;
      if (itemA != itemB) return itemA < itemB;
    }
    return lengthA < lengthB;
  };
  std::sort(rows.begin(), rows.end(), before);
  QModelIndexList indexes;
  indexes.reserve(static_cast<qsizetype>(rows.size()));
  for (const Row& row : rows) indexes.append(createIndex(row.row, 0, row.node->parent));
  return indexes;
}

bool OutlineModel::isConsistent() const {
  std::unordered_set<const Node*> nodes;
  size_t madeCount = 0;
  bool ok = true;
  const auto check = [&ok](bool condition) { ok = ok && condition; };
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    nodes.insert(node);
    check(!node->phase);
    if (node->childrenMade) {
      ++madeCount;
      const auto made = made_.find(const_cast<Node*>(node));
      check(made != made_.end() && made->second.serial == node->serial);
    } else {
      check(node->children.empty());
    }
    if (node->element && node->childrenMade && node->generation == node->element->children.generation()) {
      const IndexedArray& children = node->element->children;
      check(static_cast<qsizetype>(node->children.size()) == children.count());
      for (size_t k = 0; ok && k < node->children.size(); ++k)
        check(node->children[k].node->element == children.at(static_cast<qsizetype>(k)));
    }
    const auto made = made_.find(const_cast<Node*>(node));
    const size_t exactBelow = made == made_.end() ? 0 : made->second.exactBelow;
    for (size_t k = 0; k < node->children.size(); ++k) {
      const Slot& slot = node->children[k];
      const Node* child = slot.node.get();
      check(child && child->parent == node && (k >= exactBelow || child->row == static_cast<int>(k)) &&
            child->depth == node->depth + 1 && child->element && child->element.get() == slot.element());
      if (!child || !child->element) continue;
      check(child->isFolder == child->element->isFolder);
      if (!child->childrenMade) check(child->childless == (!child->isFolder && child->element->children.isEmpty()));
      check(slot.has(Slot::selectable) == isFileRow(child->kind) && slot.has(Slot::draggable) == child->draggable &&
            slot.has(Slot::noChildren) == !nodeHasChildren(child));
      int listed = 0;
      tags_.forEach(child->element->tag, [&](const Node* candidate) { listed += candidate == child ? 1 : 0; });
      check(listed == 1);
      stack.push_back(child);
    }
  }
  check(tags_.size() == nodes.size() - 1);
  check(made_.size() == madeCount);
  for (const Node* node : selected_) check(nodes.count(node) == 1 && node != root_.get());
  const QModelIndexList persistent = persistentIndexList();
  for (const QModelIndex& index : persistent) {
    const auto* up = static_cast<const Node*>(index.internalPointer());
    check(nodes.count(up) == 1 && index.row() >= 0 && static_cast<size_t>(index.row()) < up->children.size() &&
          index.column() == 0);
  }
  return ok;
}

}  // namespace pelmora

#include "moc_OutlineModel.cpp"
