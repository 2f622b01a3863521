#include "OutlineModel.h"

#include "AccountSource.h"
#include "RowKind.h"
#include "elements/Account.h"
#include "elements/FileElement.h"
#include "platform/MainThread.h"

#include <QPointer>

#include <algorithm>
#include <unordered_set>

namespace pelmora {

// While a folder's children change, its rows are split in two parts so that every row keeps an O(1)
// answer for index() and parent() between the signals, and each node is moved once per reconcile.
struct OutlineModel::Phase {
  enum class Kind { removing, inserting };
  Kind kind = Kind::removing;
  // The children as they were when the phase began.
  std::vector<std::unique_ptr<Node>> old;
  // Removing (bottom-up): the kept rows below the runs removed so far, bottom row first.
  // Inserting (top-down): the settled rows above the next run, in order.
  std::vector<std::unique_ptr<Node>> built;
  // Removing: old rows [0, head) are untouched. Inserting: old rows from `head` on are still to settle.
  size_t head = 0;
};

struct OutlineModel::Node {
  // How `row` reads while the parent's children change.
  enum class RowMode : quint8 { exact, fromEnd, pending };

  std::shared_ptr<FileElement> element;  // none for the invisible root
  Node* parent = nullptr;
  int row = 0;
  int depth = 0;
  RowMode rowMode = RowMode::exact;
  bool childrenMade = false;
  bool iconRequested = false;
  bool iconArrived = false;
  bool loadingPage = false;
  quint64 serial = 0;
  std::uint64_t generation = 0;
  // During a reconcile: the kept row's position in the new list.
  qsizetype target = -1;
  QImage icon;
  std::vector<std::unique_ptr<Node>> children;
  std::unique_ptr<Phase> phase;
};

// Holds a Show More row's page request open; its end frees the row, whether the answer came or not.
struct PageRequest {
  QPointer<OutlineModel> model;
  OutlineModel::Node* node = nullptr;
  quint64 serial = 0;
  int tag = 0;

  PageRequest(OutlineModel* model, OutlineModel::Node* node, quint64 serial, int tag)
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

OutlineModel::Node* OutlineModel::nodeOf(const QModelIndex& index) const {
  if (!index.isValid()) return root_.get();
  Q_ASSERT(index.model() == this);
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex OutlineModel::indexOfNode(Node* node) const {
  if (!node || node == root_.get()) return QModelIndex();
  return createIndex(rowOf(node), 0, node);
}

int OutlineModel::rowOf(const Node* node) const {
  const Node* up = node->parent;
  if (!up || !up->phase || node->rowMode == Node::RowMode::exact) return node->row;
  const Phase& phase = *up->phase;
  if (node->rowMode == Node::RowMode::fromEnd) return childCount(up) - node->row;
  return node->row - static_cast<int>(phase.head) + static_cast<int>(phase.built.size());
}

int OutlineModel::childCount(const Node* node) const {
  if (!node->phase) return static_cast<int>(node->children.size());
  const Phase& phase = *node->phase;
  if (phase.kind == Phase::Kind::removing) return static_cast<int>(phase.head + phase.built.size());
  return static_cast<int>(phase.built.size() + phase.old.size() - phase.head);
}

OutlineModel::Node* OutlineModel::childAt(const Node* node, int row) const {
  const auto at = static_cast<size_t>(row);
  if (!node->phase) return node->children[at].get();
  const Phase& phase = *node->phase;
  if (phase.kind == Phase::Kind::removing) {
    if (at < phase.head) return phase.old[at].get();
    return phase.built[static_cast<size_t>(childCount(node)) - 1 - at].get();
  }
  if (at < phase.built.size()) return phase.built[at].get();
  return phase.old[phase.head + at - phase.built.size()].get();
}

std::unique_ptr<OutlineModel::Node> OutlineModel::makeNode(std::shared_ptr<FileElement> element, Node* parent,
                                                           int row) const {
  auto node = std::make_unique<Node>();
  node->element = std::move(element);
  node->parent = parent;
  node->row = row;
  node->depth = parent->depth + 1;
  node->serial = nextSerial_++;
  tags_.emplace(node->element->tag, node.get());
  return node;
}

void OutlineModel::forget(Node* node) const {
  for (const std::unique_ptr<Node>& child : node->children) forget(child.get());
  made_.erase(node);
  if (!node->element) return;
  auto [first, last] = tags_.equal_range(node->element->tag);
  for (auto it = first; it != last; ++it) {
    if (it->second == node) {
      tags_.erase(it);
      break;
    }
  }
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
  made_[node] = node->serial;
  if (node->element) {
    const IndexedArray& children = node->element->children;
    node->generation = children.generation();
    node->children.reserve(static_cast<size_t>(children.count()));
    for (const std::shared_ptr<FileElement>& child : children)
      node->children.push_back(makeNode(child, node, static_cast<int>(node->children.size())));
    return;
  }
  for (std::shared_ptr<FileElement>& child : currentChildren(node))
    node->children.push_back(makeNode(std::move(child), node, static_cast<int>(node->children.size())));
}

QModelIndex OutlineModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column != 0 || (parent.isValid() && parent.column() != 0)) return QModelIndex();
  Node* up = nodeOf(parent);
  ensureChildren(up);
  if (row >= childCount(up)) return QModelIndex();
  return createIndex(row, 0, childAt(up, row));
}

QModelIndex OutlineModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return QModelIndex();
  return indexOfNode(nodeOf(child)->parent);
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
  const Node* node = nodeOf(parent);
  if (!node->element) return true;
  if (node->element->isFolder) return true;
  return node->childrenMade ? childCount(node) > 0 : !node->element->children.isEmpty();
}

QVariant OutlineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const Node* node = nodeOf(index);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return rowTitle(*node->element);
    default: return QVariant();
  }
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Node* node = nodeOf(index);
  Qt::ItemFlags flags = Qt::ItemIsEnabled;
  if (isSelectableRow(*node->element)) flags |= Qt::ItemIsSelectable;
  if (!hasChildren(index)) flags |= Qt::ItemNeverHasChildren;
  return flags;
}

std::shared_ptr<FileElement> OutlineModel::elementAt(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  return nodeOf(index)->element;
}

QModelIndex OutlineModel::indexForElement(const std::shared_ptr<FileElement>& element) const {
  if (!element) return QModelIndex();
  Node* found = nullptr;
  auto [first, last] = tags_.equal_range(element->tag);
  for (auto it = first; it != last; ++it) {
    Node* node = it->second;
    if (node->element == element && (!found || (found->parent == node->parent && rowOf(node) < rowOf(found))))
      found = node;
  }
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
  auto [first, last] = tags_.equal_range(tag);
  for (auto it = first; it != last; ++it) found.append(indexOfNode(it->second));
  return found;
}

void OutlineModel::refreshTag(int tag) {
  const QModelIndexList rows = indexesForTag(tag);
  for (const QModelIndex& row : rows) emit dataChanged(row, row);
}

void OutlineModel::reconcile() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (root_->childrenMade) reconcileNode(root_.get(), currentChildren(root_.get()));

  struct Made {
    int depth;
    Node* node;
    quint64 serial;
  };
  std::vector<Made> made;
  made.reserve(made_.size());
  for (const auto& [node, serial] : made_)
    if (node != root_.get()) made.push_back({node->depth, node, serial});
  std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.depth < b.depth; });
  for (const Made& entry : made) {
    // A folder removed with its parent went before its turn.
    const auto live = made_.find(entry.node);
    if (live == made_.end() || live->second != entry.serial) continue;
    Node* node = entry.node;
    const IndexedArray& children = node->element->children;
    const std::uint64_t generation = children.generation();
    if (node->generation == generation) continue;
    reconcileNode(node, children.elements());
    node->generation = generation;
  }
}

void OutlineModel::reconcileNode(Node* node, const std::vector<std::shared_ptr<FileElement>>& now) {
  std::vector<std::unique_ptr<Node>>& old = node->children;
  const size_t n = old.size();
  const size_t m = now.size();

  // Rows that stay where they were at either end need no matching.
  size_t prefix = 0;
  while (prefix < n && prefix < m && old[prefix]->element == now[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && old[n - 1 - suffix]->element == now[m - 1 - suffix]) ++suffix;
  if (prefix == n && prefix == m) return;

  for (size_t i = 0; i < n; ++i) old[i]->target = -1;
  for (size_t i = 0; i < prefix; ++i) old[i]->target = static_cast<qsizetype>(i);
  for (size_t k = 0; k < suffix; ++k) old[n - 1 - k]->target = static_cast<qsizetype>(m - 1 - k);

  // Match the middle by object identity; an object listed twice matches its old rows in order.
  std::vector<bool> isNew(m, false);
  const size_t oldEnd = n - suffix;
  const size_t newEnd = m - suffix;
  if (prefix < newEnd) {
    if (prefix < oldEnd) {
      PointerTable heads(oldEnd - prefix);
      std::vector<qsizetype> nextSame(oldEnd - prefix, -1);
      for (size_t i = oldEnd; i-- > prefix;) {
        qsizetype& head = heads.slot(old[i]->element.get());
        nextSame[i - prefix] = head;
        head = static_cast<qsizetype>(i);
      }
      for (size_t j = prefix; j < newEnd; ++j) {
        const FileElement* key = now[j].get();
        const qsizetype i = heads.find(key);
        if (i < 0) {
          isNew[j] = true;
          continue;
        }
        old[static_cast<size_t>(i)]->target = static_cast<qsizetype>(j);
        heads.slot(key) = nextSame[static_cast<size_t>(i) - prefix];
      }
    } else {
      std::fill(isNew.begin() + static_cast<qsizetype>(prefix), isNew.begin() + static_cast<qsizetype>(newEnd), true);
    }
  }

  const QModelIndex parentIndex = indexOfNode(node);

  // Removals, as contiguous runs, bottom-up.
  bool removes = false;
  for (size_t i = prefix; i < oldEnd && !removes; ++i) removes = old[i]->target < 0;
  if (removes) {
    node->phase = std::make_unique<Phase>();
    Phase& phase = *node->phase;
    phase.kind = Phase::Kind::removing;
    phase.old = std::move(node->children);
    phase.head = n;
    for (size_t i = n; i-- > 0;) {
      if (phase.old[i]->target >= 0) continue;
      size_t first = i;
      while (first > 0 && phase.old[first - 1]->target < 0) --first;
      const auto count = static_cast<int>(phase.head + phase.built.size());
      while (phase.head > i + 1) {
        const size_t k = phase.head - 1;
        Node* kept = phase.old[k].get();
        kept->row = count - static_cast<int>(k);
        kept->rowMode = Node::RowMode::fromEnd;
        phase.built.push_back(std::move(phase.old[k]));
        phase.head = k;
      }
      beginRemoveRows(parentIndex, static_cast<int>(first), static_cast<int>(i));
      for (size_t k = first; k <= i; ++k) {
        forget(phase.old[k].get());
        phase.old[k].reset();
      }
      phase.head = first;
      endRemoveRows();
      i = first;
    }
    std::vector<std::unique_ptr<Node>> kept;
    kept.reserve(phase.head + phase.built.size());
    for (size_t k = 0; k < phase.head; ++k) kept.push_back(std::move(phase.old[k]));
    for (auto it = phase.built.rbegin(); it != phase.built.rend(); ++it) kept.push_back(std::move(*it));
    node->phase.reset();
    node->children = std::move(kept);
    for (size_t k = 0; k < node->children.size(); ++k) {
      node->children[k]->row = static_cast<int>(k);
      node->children[k]->rowMode = Node::RowMode::exact;
    }
  }

  // One layout change when the kept rows changed order.
  std::vector<std::unique_ptr<Node>>& kept = node->children;
  const bool reordered = !std::is_sorted(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a->target < b->target;
  });
  if (reordered) {
    const QList<QPersistentModelIndex> parents =
        parentIndex.isValid() ? QList<QPersistentModelIndex>{parentIndex} : QList<QPersistentModelIndex>{};
    emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a->target < b->target; });
    for (size_t k = 0; k < kept.size(); ++k) kept[k]->row = static_cast<int>(k);
    QModelIndexList from;
    QModelIndexList to;
    for (const QModelIndex& index : persistent) {
      Node* moved = static_cast<Node*>(index.internalPointer());
      if (moved->parent != node || moved->row == index.row()) continue;
      from.append(index);
      to.append(createIndex(moved->row, index.column(), moved));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
  }

  // Insertions, as contiguous runs, top-down.
  if (std::find(isNew.begin(), isNew.end(), true) != isNew.end()) {
    for (size_t k = 0; k < kept.size(); ++k) {
      kept[k]->row = static_cast<int>(k);
      kept[k]->rowMode = Node::RowMode::pending;
    }
    node->phase = std::make_unique<Phase>();
    Phase& phase = *node->phase;
    phase.kind = Phase::Kind::inserting;
    phase.old = std::move(node->children);
    phase.built.reserve(m);
    const auto settleUpTo = [&phase](size_t rows) {
      while (phase.built.size() < rows) {
        Node* settled = phase.old[phase.head].get();
        settled->row = static_cast<int>(phase.built.size());
        settled->rowMode = Node::RowMode::exact;
        phase.built.push_back(std::move(phase.old[phase.head]));
        ++phase.head;
      }
    };
    for (size_t j = 0; j < m; ++j) {
      if (!isNew[j]) continue;
      size_t last = j;
      while (last + 1 < m && isNew[last + 1]) ++last;
      settleUpTo(j);
      beginInsertRows(parentIndex, static_cast<int>(j), static_cast<int>(last));
      for (size_t k = j; k <= last; ++k) phase.built.push_back(makeNode(now[k], node, static_cast<int>(k)));
      endInsertRows();
      j = last;
    }
    settleUpTo(m);
    node->children = std::move(phase.built);
    node->phase.reset();
  }
}

QImage OutlineModel::icon(const QModelIndex& index) const {
  Node* node = index.isValid() ? nodeOf(index) : nullptr;
  if (!node) return QImage();
  if (!node->iconRequested) {
    node->iconRequested = true;
    QPointer<OutlineModel> self(const_cast<OutlineModel*>(this));
    const quint64 serial = node->serial;
    const int tag = node->element->tag;
    QImage now = node->element->icon(
        [self, node, serial, tag](const QImage& image, const std::shared_ptr<FileElement>& element) {
          if (!self) return;
          Node* live = self->liveNode(node, serial, tag);
          if (!live || !element || live->element->id() != element->id()) return;
          live->icon = image;
          live->iconArrived = true;
          const QModelIndex row = self->indexOfNode(live);
          emit self->dataChanged(row, row, {Qt::DecorationRole});
        });
    // An icon handed over before icon() returned is the newer one.
    if (!node->iconArrived) node->icon = std::move(now);
  }
  return node->icon;
}

OutlineModel::Node* OutlineModel::liveNode(Node* node, quint64 serial, int tag) const {
  auto [first, last] = tags_.equal_range(tag);
  for (auto it = first; it != last; ++it)
    if (it->second == node && node->serial == serial) return node;
  return nullptr;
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

void OutlineModel::endPageRequest(Node* node, quint64 serial, int tag) {
  Node* live = liveNode(node, serial, tag);
  if (!live || !live->loadingPage) return;
  // An answer that arrives while rows change is applied once they have.
  if (live->parent && live->parent->phase) {
    QPointer<OutlineModel> self(this);
    QMetaObject::invokeMethod(
        this, [self, node, serial, tag] { if (self) self->endPageRequest(node, serial, tag); }, Qt::QueuedConnection);
    return;
  }
  live->loadingPage = false;
  const QModelIndex row = indexOfNode(live);
  emit dataChanged(row, row);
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
      check(made != made_.end() && made->second == node->serial);
    } else {
      check(node->children.empty());
    }
    if (node->element && node->childrenMade && node->generation == node->element->children.generation()) {
      const IndexedArray& children = node->element->children;
      check(static_cast<qsizetype>(node->children.size()) == children.count());
      for (size_t k = 0; ok && k < node->children.size(); ++k)
        check(node->children[k]->element == children.at(static_cast<qsizetype>(k)));
    }
    for (size_t k = 0; k < node->children.size(); ++k) {
      const Node* child = node->children[k].get();
      check(child && child->parent == node && child->row == static_cast<int>(k) &&
            child->rowMode == Node::RowMode::exact && child->depth == node->depth + 1 && child->element);
      if (!child || !child->element) continue;
      int listed = 0;
      auto [first, last] = tags_.equal_range(child->element->tag);
      for (auto it = first; it != last; ++it) listed += it->second == child ? 1 : 0;
      check(listed == 1);
      stack.push_back(child);
    }
  }
  check(tags_.size() == nodes.size() - 1);
  check(made_.size() == madeCount);
  const QModelIndexList persistent = persistentIndexList();
  for (const QModelIndex& index : persistent) {
    const auto* node = static_cast<const Node*>(index.internalPointer());
    check(nodes.count(node) == 1 && node != root_.get() && index.row() == node->row && index.column() == 0);
  }
  return ok;
}

}  // namespace pelmora

#include "moc_OutlineModel.cpp"
