#pragma once

#include <QDebug>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace pelmora {

// A doubly linked list: the list owns its first node, each node owns its successor, and the backward links
// are weak, so a chain holds no cycle. The list keeps neither its last node nor a count: append, last and
// count walk it. Each node knows the list that holds it, so removing a node that this list does not hold
// changes nothing, and no node is ever in two lists. Main thread only.
template <typename T>
class LinkedList {
 public:
  class Node {
   public:
    explicit Node(T value) : value(std::move(value)) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    T value;
    const std::shared_ptr<Node>& next() const { return next_; }
    std::shared_ptr<Node> previous() const { return previous_.lock(); }

   private:
    friend class LinkedList;
    std::shared_ptr<Node> next_;
    std::weak_ptr<Node> previous_;
    LinkedList* owner_ = nullptr;
  };
  using NodePtr = std::shared_ptr<Node>;

  // Walks the values from the first node on.
  class const_iterator {
   public:
    explicit const_iterator(const Node* node) : node_(node) {}
    const T& operator*() const { return node_->value; }
    const_iterator& operator++() {
      node_ = node_->next().get();
      return *this;
    }
    bool operator==(const const_iterator& other) const { return node_ == other.node_; }

   private:
    const Node* node_;
  };

  LinkedList() = default;
  LinkedList(std::initializer_list<T> values) {
    NodePtr tail;
    for (const T& value : values) tail = appendAfter(tail, value);
  }
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;
  // O(n): every node learns its new owner.
  LinkedList(LinkedList&& other) noexcept { insert(other, 0); }
  LinkedList& operator=(LinkedList&& other) noexcept {
    if (this != &other) {
      removeAll();
      insert(other, 0);
    }
    return *this;
  }
  ~LinkedList() { removeAll(); }

  bool isEmpty() const { return !head_; }
  const NodePtr& first() const { return head_; }
  NodePtr last() const {
    Node* node = head_.get();
    while (node && node->next_) node = node->next_.get();
    return node ? shared(node) : nullptr;
  }
  int count() const {
    int n = 0;
    for (const Node* node = head_.get(); node; node = node->next_.get()) ++n;
    return n;
  }
  // None when the position is outside 0 ..< count.
  NodePtr nodeAt(int position) const {
    if (position < 0) return nullptr;
    NodePtr node = head_;
    while (node && position-- > 0) node = node->next_;
    return node;
  }
  // Requires 0 <= position < count.
  const T& operator[](int position) const {
    const NodePtr node = nodeAt(position);
    Q_ASSERT(node);
    return node->value;
  }

  const_iterator begin() const { return const_iterator(head_.get()); }
  const_iterator end() const { return const_iterator(nullptr); }

  void append(T value) { append(std::make_shared<Node>(std::move(value))); }
  // A node held by another list is taken out of it first.
  void append(NodePtr node) {
    if (!node) return;
    detach(node);
    link(node, node, last());
  }
  // Copies the other list's values; the other list is unchanged.
  void append(const LinkedList& other) {
    NodePtr tail = last();
    for (const T& value : other) tail = appendAfter(tail, value);
  }

  // False, and nothing changes, when the position is outside 0 ... count. O(position).
  bool insert(T value, int position) {
    const std::optional<NodePtr> before = nodeBefore(position);
    if (!before) return false;
    NodePtr node = std::make_shared<Node>(std::move(value));
    link(node, node, *before);
    return true;
  }
  // Moves the other list's own nodes in at the position; the other list is left empty.
  bool insert(LinkedList& other, int position) {
    const std::optional<NodePtr> before = nodeBefore(position);
    if (&other == this || !before) return false;
    if (other.isEmpty()) return true;
    NodePtr first = std::exchange(other.head_, nullptr);
    Node* lastNode = first.get();
    for (Node* node = first.get(); node; node = node->next_.get()) {
      node->owner_ = this;
      lastNode = node;
    }
    link(first, shared(lastNode), *before);
    return true;
  }

  // Unlinks the node and returns its value; none, and nothing changes, when this list does not hold it.
  std::optional<T> remove(NodePtr node) {
    if (!node || node->owner_ != this) return std::nullopt;
    NodePtr before = node->previous_.lock();
    NodePtr after = std::exchange(node->next_, nullptr);
    if (after) after->previous_ = before;
    (before ? before->next_ : head_) = after;
    node->previous_.reset();
    node->owner_ = nullptr;
    return node->value;
  }
  std::optional<T> removeAt(int position) { return remove(nodeAt(position)); }
  std::optional<T> removeLast() { return remove(last()); }
  // Removes the first node whose value matches; later matches stay.
  std::optional<T> removeFirst(const std::function<bool(const T&)>& matches) {
    for (Node* node = head_.get(); node; node = node->next_.get()) {
      if (matches(node->value)) return remove(shared(node));
    }
    return std::nullopt;
  }
  // Releases the nodes one after another, never by recursion, so a long list does not deepen the stack.
  void removeAll() {
    NodePtr node = std::exchange(head_, nullptr);
    while (node) {
      node->owner_ = nullptr;
      node->previous_.reset();
      node = std::exchange(node->next_, nullptr);
    }
  }

  void reverse() {
    NodePtr node = std::exchange(head_, nullptr);
    while (node) {
      NodePtr after = std::exchange(node->next_, node->previous_.lock());
      node->previous_ = after;
      head_ = node;
      node = std::move(after);
    }
  }

  template <typename Transform>
  auto map(Transform transform) const {
    using Result = LinkedList<std::invoke_result_t<Transform, const T&>>;
    Result result;
    typename Result::NodePtr tail;
    for (const T& value : *this) tail = result.appendAfter(tail, transform(value));
    return result;
  }
  LinkedList filter(const std::function<bool(const T&)>& keep) const {
    LinkedList result;
    NodePtr tail;
    for (const T& value : *this) {
      if (keep(value)) tail = result.appendAfter(tail, value);
    }
    return result;
  }

  // "[1, 2, 3]"; "[]" when empty.
  QString description() const {
    QStringList parts;
    for (const T& value : *this) {
      QString text;
      QDebug(&text).noquote().nospace() << value;
      parts << text;
    }
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
  }

 private:
  template <typename>
  friend class LinkedList;

  // Appends after `tail`, this list's last node (none when empty), without walking to it; returns the node.
  NodePtr appendAfter(const NodePtr& tail, T value) {
    NodePtr node = std::make_shared<Node>(std::move(value));
    link(node, node, tail);
    return node;
  }

  // The node after which position goes: none for position 0, nothing when the position is out of range.
  std::optional<NodePtr> nodeBefore(int position) const {
    if (position == 0) return NodePtr();
    NodePtr before = nodeAt(position - 1);
    if (!before) return std::nullopt;
    return before;
  }

  // A shared handle to a node of this list, from its owner's link.
  NodePtr shared(Node* node) const {
    if (NodePtr before = node->previous_.lock()) return before->next_;
    return head_;
  }

  void detach(const NodePtr& node) {
    if (node->owner_) node->owner_->remove(node);
  }

  // Links the chain first ... lastNode in after `before`, or at the front when there is none.
  void link(const NodePtr& first, const NodePtr& lastNode, const NodePtr& before) {
    first->owner_ = this;
    NodePtr after = before ? before->next_ : head_;
    if (after) after->previous_ = lastNode;
    lastNode->next_ = std::move(after);
    first->previous_ = before;
    (before ? before->next_ : head_) = first;
  }

  NodePtr head_;
};

// First in, first out over one list; copies of a queue share the list.
template <typename T>
class Queue {
 public:
  Queue() : list_(std::make_shared<LinkedList<T>>()) {}

  LinkedList<T>& list() const { return *list_; }

  void enqueue(T value) { list_->append(std::move(value)); }
  std::optional<T> dequeue() { return list_->remove(list_->first()); }
  std::optional<T> peek() const {
    if (list_->isEmpty()) return std::nullopt;
    return list_->first()->value;
  }
  bool isEmpty() const { return list_->isEmpty(); }
  std::optional<T> removeFirst(const std::function<bool(const T&)>& matches) { return list_->removeFirst(matches); }
  QString description() const { return list_->description(); }

 private:
  std::shared_ptr<LinkedList<T>> list_;
};

}  // namespace pelmora
