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
