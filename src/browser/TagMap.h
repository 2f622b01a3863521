#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pelmora {

// Rows by the tag of their element: the first row of a tag in a flat table, the rare further rows of the
// same tag (an element listed twice) beside it. The table is open addressing with linear probing over two
// arrays, tags and rows, at most four fifths full: 12 bytes a slot, where a hash map of nodes costs twice
// that for every row of the outline.
template <typename Node>
class TagMap {
 public:
  void insert(int tag, Node* node) {
    const size_t slot = find(tag);
    if (slot != npos) {
      more_.emplace(tag, node);
      return;
    }
    if ((count_ + 1) * 5 > nodes_.size() * 4) grow();
    place(tag, node);
    ++count_;
  }

  void remove(int tag, Node* node) {
    const size_t slot = find(tag);
    if (slot != npos && nodes_[slot] == node) {
      auto other = more_.find(tag);
      if (other == more_.end()) {
        erase(slot);
      } else {
        nodes_[slot] = other->second;
        more_.erase(other);
      }
      return;
    }
    auto [from, to] = more_.equal_range(tag);
    for (auto it = from; it != to; ++it) {
      if (it->second == node) {
        more_.erase(it);
        return;
      }
    }
  }

  template <typename F>
  void forEach(int tag, F&& visit) const {
    const size_t slot = find(tag);
    if (slot == npos) return;
    visit(nodes_[slot]);
    auto [from, to] = more_.equal_range(tag);
    for (auto it = from; it != to; ++it) visit(it->second);
  }

  bool contains(int tag, const Node* node) const {
    bool found = false;
    forEach(tag, [&](const Node* candidate) { found = found || candidate == node; });
    return found;
  }

  size_t size() const { return count_ + more_.size(); }

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);

  size_t home(int tag) const {
    const auto bits = static_cast<std::uint64_t>(static_cast<std::uint32_t>(tag)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(bits >> 32) & (nodes_.size() - 1);
  }

  size_t find(int tag) const {
    if (nodes_.empty()) return npos;
    const size_t mask = nodes_.size() - 1;
    for (size_t i = home(tag); nodes_[i]; i = (i + 1) & mask)
      if (tags_[i] == tag) return i;
    return npos;
  }

  void place(int tag, Node* node) {
    const size_t mask = nodes_.size() - 1;
    size_t i = home(tag);
    while (nodes_[i]) i = (i + 1) & mask;
    tags_[i] = tag;
    nodes_[i] = node;
  }

  void grow() {
    std::vector<int> tags = std::move(tags_);
    std::vector<Node*> nodes = std::move(nodes_);
    const size_t capacity = nodes.empty() ? 16 : nodes.size() * 2;
    tags_.assign(capacity, 0);
    nodes_.assign(capacity, nullptr);
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i]) place(tags[i], nodes[i]);
  }

  // Linear probing: the entries after the hole that could not sit at their home move back into it.
  void erase(size_t slot) {
    const size_t mask = nodes_.size() - 1;
    size_t hole = slot;
    for (size_t next = (hole + 1) & mask; nodes_[next]; next = (next + 1) & mask) {
      const size_t at = home(tags_[next]);
      const bool homeBetween = hole <= next ? (hole < at && at <= next) : (hole < at || at <= next);
      if (homeBetween) continue;
      tags_[hole] = tags_[next];
      nodes_[hole] = nodes_[next];
      hole = next;
    }
    nodes_[hole] = nullptr;
    --count_;
  }

  std::vector<int> tags_;
  std::vector<Node*> nodes_;  // null where a slot is free
  size_t count_ = 0;
  std::unordered_multimap<int, Node*> more_;
};

}  // namespace pelmora
