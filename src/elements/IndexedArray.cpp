#include "IndexedArray.h"

#include "FileElement.h"

#include <QSet>

#include <algorithm>
#include <string_view>

namespace pelmora {

size_t IndexedArray::IdHash::operator()(const QString& id) const noexcept {
  return std::hash<std::u16string_view>()(
      std::u16string_view(reinterpret_cast<const char16_t*>(id.constData()), static_cast<size_t>(id.size())));
}

IndexedArray::Element IndexedArray::lookup(const QString& id) const {
  const auto found = indexed_.find(id);
  return found == indexed_.end() ? nullptr : found->second;
}

void IndexedArray::append(Element element) {
  Q_ASSERT(element);
  indexed_.insert_or_assign(element->id(), element);
  elements_.push_back(std::move(element));
  ++generation_;
}

void IndexedArray::insert(Element element, qsizetype position) {
  Q_ASSERT(element);
  Q_ASSERT(position >= 0 && position <= count());
  indexed_.insert_or_assign(element->id(), element);
  elements_.insert(elements_.begin() + position, std::move(element));
  ++generation_;
}

bool IndexedArray::remove(const FileElement& element) {
  const QString& id = element.id();
  const auto found = std::find_if(elements_.begin(), elements_.end(), [&](const Element& e) { return e->id() == id; });
  if (found == elements_.end()) return false;
  // Copy the id first: `element` may be the row that goes away.
  const QString removedId = id;
  elements_.erase(found);
  indexed_.erase(removedId);
  ++generation_;
  return true;
}

bool IndexedArray::removeNamed(const QString& name) {
  const auto found =
      std::find_if(elements_.begin(), elements_.end(), [&](const Element& e) { return e->name() == name; });
  if (found == elements_.end()) return false;
  const Element removed = *found;
  elements_.erase(found);
  indexed_.erase(removed->id());
  ++generation_;
  return true;
}

qsizetype IndexedArray::indexOf(const FileElement* row) const {
  const auto found =
      std::find_if(elements_.begin(), elements_.end(), [row](const Element& e) { return e.get() == row; });
  return found == elements_.end() ? -1 : static_cast<qsizetype>(found - elements_.begin());
}

bool IndexedArray::removeRow(const FileElement* row) {
  const qsizetype position = indexOf(row);
  if (position < 0) return false;
  const Element removed = std::move(elements_[static_cast<size_t>(position)]);
  elements_.erase(elements_.begin() + position);
  const auto entry = indexed_.find(removed->id());
  if (entry != indexed_.end() && entry->second == removed) {
    indexed_.erase(entry);
    // Another row of the same id (a second name of one file) takes the entry.
    for (const Element& other : elements_)
      if (other->id() == removed->id()) indexed_.insert_or_assign(other->id(), other);
  }
  ++generation_;
  return true;
}

bool IndexedArray::replaceRow(const FileElement* row, Element element) {
  Q_ASSERT(element);
  const qsizetype position = indexOf(row);
  if (position < 0) return false;
  Element& slot = elements_[static_cast<size_t>(position)];
  const auto entry = indexed_.find(slot->id());
  if (entry != indexed_.end() && entry->second == slot) indexed_.erase(entry);
  indexed_.insert_or_assign(element->id(), element);
  slot = std::move(element);
  ++generation_;
  return true;
}

void IndexedArray::insertInOrder(Element element, Before before) {
  Q_ASSERT(element);
  auto position = elements_.end();
  if (before)
    position = std::upper_bound(elements_.begin(), elements_.end(), element,
                                [before](const Element& a, const Element& b) { return before(*a, *b); });
  indexed_.insert_or_assign(element->id(), element);
  elements_.insert(position, std::move(element));
  ++generation_;
}

void IndexedArray::reorder(const FileElement* row, Before before) {
  if (!before) return;
  const qsizetype position = indexOf(row);
  if (position < 0) return;
  const auto at = elements_.begin() + position;
  const bool fitsBefore = at == elements_.begin() || !before(*row, **(at - 1));
  const bool fitsAfter = at + 1 == elements_.end() || !before(**(at + 1), *row);
  if (fitsBefore && fitsAfter) return;
  Element moved = std::move(*at);
  elements_.erase(at);
  const auto target = std::upper_bound(elements_.begin(), elements_.end(), moved,
                                       [before](const Element& a, const Element& b) { return before(*a, *b); });
  elements_.insert(target, std::move(moved));
  ++generation_;
}

void IndexedArray::replaceAll(Elements elements) {
  elements_ = std::move(elements);
  indexed_.clear();
  indexed_.reserve(elements_.size());
  for (const Element& element : elements_) indexed_.insert_or_assign(element->id(), element);
  ++generation_;
}

void IndexedArray::stableSort(Before before) {
  const auto less = [before](const Element& a, const Element& b) { return before(*a, *b); };
  // A sort that moves nothing leaves the generation alone, so the mirror has nothing to do.
  if (std::is_sorted(elements_.begin(), elements_.end(), less)) return;
  std::stable_sort(elements_.begin(), elements_.end(), less);
  ++generation_;
}

bool IndexedArray::isConsistent() const {
  QSet<const FileElement*> rows;
  rows.reserve(count());
  for (const Element& element : elements_) rows.insert(element.get());
  for (const auto& [id, element] : indexed_) {
    if (!element || !rows.contains(element.get()) || element->id() != id) return false;
  }
  return true;
}

}  // namespace pelmora
