#pragma once

#include <QHash>

#include <cstddef>
#include <unordered_map>

namespace pelmora {

// Rows by the tag of their element: the first row of a tag in a flat table, the rare further rows of the
// same tag (an element listed twice) beside it.
template <typename Node>
class TagMap {
 public:
  void insert(int tag, Node* node) {
    auto found = first_.find(tag);
    if (found == first_.end())
      first_.insert(tag, node);
    else
      more_.emplace(tag, node);
  }

  void remove(int tag, Node* node) {
    auto found = first_.find(tag);
    if (found != first_.end() && found.value() == node) {
      auto other = more_.find(tag);
      if (other == more_.end()) {
        first_.erase(found);
      } else {
        found.value() = other->second;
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
    const auto found = first_.constFind(tag);
    if (found == first_.cend()) return;
    visit(found.value());
    auto [from, to] = more_.equal_range(tag);
    for (auto it = from; it != to; ++it) visit(it->second);
  }

  bool contains(int tag, const Node* node) const {
    bool found = false;
    forEach(tag, [&](const Node* candidate) { found = found || candidate == node; });
    return found;
  }

  size_t size() const { return static_cast<size_t>(first_.size()) + more_.size(); }

 private:
  QHash<int, Node*> first_;
  std::unordered_multimap<int, Node*> more_;
};

}  // namespace pelmora
