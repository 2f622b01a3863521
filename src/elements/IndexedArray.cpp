/*
 * Keeps rows in a vector in display order, beside an open-addressing hash table that leads from an
 * id to a row's address. The table holds addresses, not positions, so moving or sorting rows
 * leaves it valid; only adding, removing or renumbering a row touches it. The vector's shared
 * pointers keep the rows alive, so an entry has to leave the table while its row still exists.
 * Lookups turn an id into a Key, hash it and probe from the slot its low bits name. Changes to the
 * rows or their order raise the generation that mirrors compare.
 */
#include "IndexedArray.h"

#include "FileElement.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <span>
#include <string_view>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// A decimal number as an id writes it: digits only, no leading zero, within 64 bits.
bool parseDecimal(QStringView text, std::uint64_t& value) {
  // The largest 64-bit value has 20 digits, which is also the size of the buffer below. A leading
  // zero is refused because "007" and "7" would otherwise become one key for two different texts;
  // "0" alone passes.
  if (text.isEmpty() || text.size() > 20 || (text.size() > 1 && text.front() == u'0')) return false;
  char digits[20];
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return false;
    digits[i] = static_cast<char>(c);
  }
  // Twenty digits can still exceed 64 bits: 18446744073709551616 is reported here as out of range.
  const auto [end, error] = std::from_chars(digits, digits + text.size(), value);
  return error == std::errc() && end == digits + text.size();
}

// How many rows ahead a pass over many rows fetches them.
constexpr size_t kAhead = 8;

// Starts fetching the lines of a row and of the counts kept just before it.
void fetchRow(const FileElement* row) {
  if (!row) return;
  // The arithmetic is done on integers because the address lies before the object. A prefetch is
  // only a hint and does not fault, whatever the address.
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(row) - 16;
  for (size_t at = 0; at < sizeof(FileElement) + 16; at += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(from + at));
}

// The table picks a slot by the low bits of the hash, so neighbouring inode numbers need their
// differences spread over all bits. The shifts and the odd multipliers can each be undone, so two
// different 64-bit inputs never give the same 64-bit result.
size_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return static_cast<size_t>(x);
}

}  // namespace

size_t IndexedArray::IdHash::operator()(const QString& id) const noexcept {
  return std::hash<std::u16string_view>()(
      std::u16string_view(reinterpret_cast<const char16_t*>(id.constData()), static_cast<size_t>(id.size())));
}

// Anything that does not parse exactly stays a text key: in "file-id:1:2:3" the part after the
// first colon is "2:3", which is no number. "file-id:5:42" becomes the integers 5 and 42.
IndexedArray::Key IndexedArray::Key::of(QStringView id) {
  static constexpr QStringView prefix = u"file-id:";
  if (id.startsWith(prefix)) {
    const QStringView numbers = id.sliced(prefix.size());
    const qsizetype colon = numbers.indexOf(u':');
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The index is -1 without a colon and 0 with an empty device, so both fall through to the text
    // key.
    if (colon > 0 && parseDecimal(numbers.first(colon), device) && parseDecimal(numbers.sliced(colon + 1), inode))
      return ofFile(device, inode);
  }
  return Key{false, 0, 0, id};
}

// Entries are stored under FileElement::idHash() and looked up by this value, so the two must
// agree for the same id; otherwise a lookup misses a row that is indexed.
size_t IndexedArray::Key::hash() const noexcept {
  // Only the inode is multiplied, so swapping device and inode gives a different input to mix().
  if (isFile) return mix(inode * 0x9E3779B97F4A7C15ULL ^ device);
  return std::hash<std::u16string_view>()(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), static_cast<size_t>(text.size())));
}

// The exact form Key::of() reads back: no padding and no leading zeros.
QString IndexedArray::fileIdText(std::uint64_t device, std::uint64_t inode) {
  return u"file-id:"_s + QString::number(device) + u':' + QString::number(inode);
}

// The capacity must be a power of two, because callers use capacity - 1 as a bit mask.
// Constructing the slots sets their row to null, the mark of a free slot that ends a probe.
IndexedArray::TablePtr IndexedArray::makeTable(size_t capacity) {
  void* block = ::operator new(sizeof(Table) + capacity * sizeof(Slot));
  Table* table = new (block) Table{capacity, 0};
  std::uninitialized_value_construct_n(reinterpret_cast<Slot*>(table + 1), capacity);
  return TablePtr(table);
}

void IndexedArray::FreeTable::operator()(Table* table) const {
  // The header and the slots are trivially destructible.
  ::operator delete(table);
}

// Const reads of an array that was never changed land here, so reading does not allocate; its
// generation is 0.
const IndexedArray::Rows& IndexedArray::noRows() {
  static const Rows none;
  return none;
}

// Both arrays share the same row objects, so the addresses in the slots hold for the copy too and
// the table is copied without hashing again.
IndexedArray::IndexedArray(const IndexedArray& other) {
  if (!other.rows_) return;
  rows_ = std::make_unique<Rows>();
  rows_->elements = other.rows_->elements;
  rows_->generation = other.rows_->generation;
  if (const Table* table = other.rows_->table.get()) {
    rows_->table = makeTable(table->capacity);
    rows_->table->indexed = table->indexed;
    std::copy_n(table->slotArray(), table->capacity, rows_->table->slotArray());
  }
}

IndexedArray& IndexedArray::operator=(const IndexedArray& other) {
  // The copy is complete before it is moved in, so an allocation that throws leaves this array as
  // it was.
  if (this != &other) *this = IndexedArray(other);
  return *this;
}

// Returns a slot of the table, not a position among the rows. The loop ends because assignHashed()
// always leaves free slots. Comparing hashes first avoids reading a row whose id cannot match.
size_t IndexedArray::find(const Key& key) const {
  if (!r().table) return npos;
  const Slot* cells = r().table->slotArray();
  const size_t mask = r().table->capacity - 1;
  const size_t hash = key.hash();
  for (size_t i = hash & mask; cells[i].row; i = (i + 1) & mask)
    if (cells[i].hash == hash && cells[i].row->hasId(key)) return i;
  return npos;
}

// Finds the entry of the row's id, which may refer to another row with that id; callers that mean
// exactly this row compare the address as well.
size_t IndexedArray::findRow(const FileElement& row) const {
  if (!r().table) return npos;
  const Slot* cells = r().table->slotArray();
  const size_t mask = r().table->capacity - 1;
  const size_t hash = row.idHash();
  for (size_t i = hash & mask; cells[i].row; i = (i + 1) & mask)
    if (cells[i].hash == hash && cells[i].row->sameId(row)) return i;
  return npos;
}

// Works from the stored hashes and never reads the rows. With hash 21, an entry's home is slot 5
// at capacity 16 and slot 21 at capacity 32.
void IndexedArray::rebuild(size_t capacity) {
  TablePtr old = std::exchange(r().table, makeTable(capacity));
  if (!old) return;
  Slot* cells = r().table->slotArray();
  const size_t mask = capacity - 1;
  for (const Slot& slot : std::span(old->slotArray(), old->capacity)) {
    if (!slot.row) continue;
    // No comparison of ids is needed: the old table held each id once.
    size_t i = slot.hash & mask;
    while (cells[i].row) i = (i + 1) & mask;
    cells[i] = slot;
  }
  r().table->indexed = old->indexed;
}

void IndexedArray::assign(FileElement* row) { assignHashed(row, row->idHash()); }

void IndexedArray::assignHashed(FileElement* row, size_t hash) {
  // At most four fifths full, so that a probe stays short.
  const size_t capacity = r().table ? r().table->capacity : 0;
  const size_t indexed = r().table ? r().table->indexed : 0;
  // A first entry makes a table of 16. That table takes 12 entries, as 12 * 5 = 60 is within 64;
  // the thirteenth gives 65 and doubles it to 32. The slots are read only afterwards, since a
  // rebuild replaces the block.
  if ((indexed + 1) * 5 > capacity * 4) rebuild(std::max<size_t>(16, capacity * 2));
  Slot* cells = r().table->slotArray();
  const size_t mask = r().table->capacity - 1;
  size_t i = hash & mask;
  for (; cells[i].row; i = (i + 1) & mask) {
    // The id is already indexed: the newer row takes over the entry and the count stays.
    if (cells[i].hash == hash && cells[i].row->sameId(*row)) {
      cells[i].row = row;
      return;
    }
  }
  cells[i] = Slot{hash, row};
  ++r().table->indexed;
}

void IndexedArray::erase(size_t slot) {
  // Linear probing: the entries after the hole that could not sit at their home move back into it.
  Slot* cells = r().table->slotArray();
  const size_t mask = r().table->capacity - 1;
  // Just emptying the slot would cut the probe for entries behind it. With homes 3, 3 and 4 in
  // slots 3, 4 and 5, erasing slot 3 moves the second entry to 3 and the third to 4, and slot 5
  // ends up free.
  size_t hole = slot;
  for (size_t next = (hole + 1) & mask; cells[next].row; next = (next + 1) & mask) {
    const size_t home = cells[next].hash & mask;
    // An entry stays when its home lies after the hole, up to its own slot. The second form
    // handles wrapping: with the hole at 15 and the entry in slot 0, home 0 stays and home 15
    // moves.
    const bool homeBetween = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (homeBetween) continue;
    cells[hole] = cells[next];
    hole = next;
  }
  cells[hole] = Slot{};
  --r().table->indexed;
}

void IndexedArray::reindex() {
  r().table.reset();
  if (r().elements.empty()) return;
  // Sized for all rows at once, 100 rows giving 128, so assignHashed() never rebuilds during the
  // pass and the mask taken below stays right.
  size_t capacity = 16;
  while (r().elements.size() * 5 > capacity * 4) capacity *= 2;
  r().table = makeTable(capacity);
  // The rows of a large folder and their slots lie all over memory: each row is fetched a few rows ahead
  // of its turn, then its slot, so that the misses overlap instead of coming one after another.
  const Elements& rows = r().elements;
  const size_t count = rows.size();
  const size_t mask = capacity - 1;
  std::array<size_t, kAhead> hashes{};  // of the rows hashed and waiting for their slot, by position % kAhead
  // Runs kAhead turns past the last row to index those still waiting.
  for (size_t i = 0; i < count + kAhead; ++i) {
    // Must come before the hashing step, which overwrites the same place in the ring. Rows are
    // indexed in array order, so the last of equal ids wins.
    if (i >= kAhead) assignHashed(rows[i - kAhead].get(), hashes[i % kAhead]);
    if (i + kAhead < count) fetchRow(rows[i + kAhead].get());
    if (i < count) {
      const size_t hash = rows[i]->idHash();
      hashes[i % kAhead] = hash;
      __builtin_prefetch(&r().table->slotArray()[hash & mask], 1);
    }
  }
}

IndexedArray::Rows::~Rows() {
  // Freeing a row reads it whole and then its name: as in reindex(), each is fetched ahead of its turn.
  const size_t count = elements.size();
  // The row is fetched at twice the distance of its name, because finding the name's address
  // already reads the row. The table goes afterwards, and freeing it reads no row.
  for (size_t i = 0; i < count; ++i) {
    if (i + 2 * kAhead < count) fetchRow(elements[i + 2 * kAhead].get());
    if (i + kAhead < count && elements[i + kAhead]) __builtin_prefetch(elements[i + kAhead]->name().constData());
    elements[i].reset();
  }
}

IndexedArray::Element IndexedArray::lookup(const Key& key) const {
  const size_t slot = find(key);
  return slot == npos ? nullptr : r().table->slotArray()[slot].row->shared_from_this();
}

void IndexedArray::append(Element element) {
  Q_ASSERT(element);
  // Indexed first, as the pointer is empty once it has been moved into the vector.
  assign(element.get());
  r().elements.push_back(std::move(element));
  ++r().generation;
}

void IndexedArray::insert(Element element, qsizetype position) {
  Q_ASSERT(element);
  Q_ASSERT(position >= 0 && position <= count());
  assign(element.get());
  r().elements.insert(r().elements.begin() + position, std::move(element));
  ++r().generation;
}

bool IndexedArray::remove(const FileElement& element) {
  if (!rows_) return false;
  const auto found =
      std::find_if(r().elements.begin(), r().elements.end(), [&](const Element& e) { return e->sameId(element); });
  if (found == r().elements.end()) return false;
  // Unindexed before the row goes: `element` may be that row.
  if (const size_t slot = findRow(element); slot != npos) erase(slot);
  r().elements.erase(found);
  ++r().generation;
  return true;
}

bool IndexedArray::removeNamed(const QString& name) {
  if (!rows_) return false;
  const auto found =
      std::find_if(r().elements.begin(), r().elements.end(), [&](const Element& e) { return e->name() == name; });
  if (found == r().elements.end()) return false;
  // Keeps the row alive after it leaves the vector, since findRow() still reads its id.
  const Element removed = *found;
  r().elements.erase(found);
  if (const size_t slot = findRow(*removed); slot != npos) erase(slot);
  ++r().generation;
  return true;
}

qsizetype IndexedArray::indexOf(const FileElement* row) const {
  const auto found =
      std::find_if(r().elements.begin(), r().elements.end(), [row](const Element& e) { return e.get() == row; });
  return found == r().elements.end() ? -1 : static_cast<qsizetype>(found - r().elements.begin());
}

// Binary search narrows the rows to those the order cannot tell apart from this one, then the
// address decides. An order that does not hold can therefore cost time but never yield the wrong
// row. With an order given, `row` must be alive, because it is compared.
qsizetype IndexedArray::positionOf(const FileElement* row, Before before) const {
  if (before) {
    const auto less = [before](const Element& a, const FileElement* b) { return before(*a, *b); };
    const auto greater = [before](const FileElement* a, const Element& b) { return before(*a, *b); };
    const auto from = std::lower_bound(r().elements.begin(), r().elements.end(), row, less);
    const auto to = std::upper_bound(from, r().elements.end(), row, greater);
    for (auto at = from; at != to; ++at)
      if (at->get() == row) return static_cast<qsizetype>(at - r().elements.begin());
  }
  // Rows out of order, such as one whose name changed before it was moved.
  return indexOf(row);
}

void IndexedArray::removeAt(qsizetype position) {
  // Held until the end, so that unindex() can read the id; the row may be freed on return.
  const Element removed = std::move(r().elements[static_cast<size_t>(position)]);
  r().elements.erase(r().elements.begin() + position);
  unindex(*removed, false);
  ++r().generation;
}

bool IndexedArray::removeRow(const FileElement* row, Before before) {
  const qsizetype position = positionOf(row, before);
  if (position < 0) return false;
  removeAt(position);
  return true;
}

bool IndexedArray::unindexRow(const FileElement* row) {
  const qsizetype position = indexOf(row);
  if (position < 0) return false;
  // The row stays in the vector and the generation stays too, as neither the rows nor their order
  // change.
  unindex(*row, true);
  return true;
}

void IndexedArray::unindex(const FileElement& row, bool amongRows) {
  const size_t slot = findRow(row);
  // The entry belongs to another row of the same id and must remain.
  if (slot == npos || r().table->slotArray()[slot].row != &row) return;
  erase(slot);
  // Another row of the same id (a second name of one file) takes the entry. With as many entries as rows,
  // every other row has an id of its own.
  if (r().table->indexed == r().elements.size() - (amongRows ? 1 : 0)) return;
  // With three rows, two of one id, there are two entries; removing the indexed twin leaves one
  // entry for two rows, so this scan runs. It does not stop at a match, so the last twin in array
  // order keeps the entry.
  for (const Element& other : r().elements)
    if (other.get() != &row && other->sameId(row)) assign(other.get());
}

bool IndexedArray::replaceRow(const FileElement* row, Element element, Before before) {
  Q_ASSERT(element);
  const qsizetype position = positionOf(row, before);
  if (position < 0) return false;
  // This reference stays valid because nothing below resizes the vector.
  Element& slot = r().elements[static_cast<size_t>(position)];
  const size_t entry = findRow(*slot);
  if (entry != npos && r().table->slotArray()[entry].row == slot.get()) erase(entry);
  assign(element.get());
  // May free the old row, so its entry is taken out beforehand and `row` must not be used after
  // this.
  slot = std::move(element);
  ++r().generation;
  return true;
}

void IndexedArray::insertInOrder(Element element, Before before) {
  Q_ASSERT(element);
  auto position = r().elements.end();
  if (before)
    position = std::upper_bound(r().elements.begin(), r().elements.end(), element,
                                [before](const Element& a, const Element& b) { return before(*a, *b); });
  // Changes only the table, so the iterator found above is still good.
  assign(element.get());
  r().elements.insert(position, std::move(element));
  ++r().generation;
}

void IndexedArray::reorder(const FileElement* row, Before before) {
  if (!before) return;
  const qsizetype position = positionOf(row, before);
  if (position < 0) return;
  const auto at = r().elements.begin() + position;
  // Comparing the two neighbours is enough when the other rows are in order. If c in a, c, d is
  // renamed e, d now comes before it, so it moves and the rows read a, d, e.
  const bool fitsBefore = at == r().elements.begin() || !before(*row, **(at - 1));
  const bool fitsAfter = at + 1 == r().elements.end() || !before(**(at + 1), *row);
  if (fitsBefore && fitsAfter) return;
  Element moved = std::move(*at);
  // Taken out before the search, since upper_bound needs the remaining rows to be in order.
  r().elements.erase(at);
  const auto target = std::upper_bound(r().elements.begin(), r().elements.end(), moved,
                                       [before](const Element& a, const Element& b) { return before(*a, *b); });
  r().elements.insert(target, std::move(moved));
  ++r().generation;
}

void IndexedArray::replaceAll(Elements elements) {
  // Nothing for nothing: an empty array keeps costing no more than its pointer.
  if (!rows_ && elements.empty()) return;
  // Old rows may be freed here while the table still names them; reindex() drops that table
  // without reading its entries. The new rows must not be null, as their ids are read there.
  r().elements = std::move(elements);
  reindex();
  ++r().generation;
}

void IndexedArray::stableSort(Before before) {
  if (!rows_) return;
  const auto less = [before](const Element& a, const Element& b) { return before(*a, *b); };
  // A sort that moves nothing leaves the generation alone, so the mirror has nothing to do.
  if (std::is_sorted(r().elements.begin(), r().elements.end(), less)) return;
  std::stable_sort(r().elements.begin(), r().elements.end(), less);
  ++r().generation;
}

bool IndexedArray::isConsistent() const {
  if (!r().table) return true;
  QSet<const FileElement*> rows;
  rows.reserve(count());
  for (const Element& element : r().elements) rows.insert(element.get());
  size_t entries = 0;
  for (const Slot& slot : std::span(r().table->slotArray(), r().table->capacity)) {
    if (!slot.row) continue;
    ++entries;
    // Membership is tested first, so an address that is not among the rows is never followed.
    if (!rows.contains(slot.row) || slot.hash != slot.row->idHash()) return false;
    // Probing from the id's home shows that no gap cuts the entry off and that no earlier entry
    // has the same id.
    const size_t found = find(slot.row->idKey());
    if (found == npos || r().table->slotArray()[found].row != slot.row) return false;
  }
  return entries == r().table->indexed && r().table->indexed * 5 <= r().table->capacity * 4;
}

}  // namespace pelmora
