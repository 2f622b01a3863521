#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace pelmora {

class FileElement;

// The children of a row: the rows in display order plus an index from id to row.
// Ids may repeat: every row stays in the array and the index refers to the row added last.
// `generation()` changes whenever the rows or their order change, so a mirror can tell what to reconcile.
// The index is one flat open-addressing table of (id hash, row address); a file identity is hashed from
// its two integers, so a local folder's index never makes the text of an id. The rows and the table live
// behind one pointer, so an empty array (every file row's children) allocates nothing.
class IndexedArray {
 public:
  using Element = std::shared_ptr<FileElement>;
  using Elements = std::vector<Element>;
  // Orders two rows: true when the first comes before the second.
  using Before = bool (*)(const FileElement&, const FileElement&);

  // Hashes an id by its UTF-16 units; markedly faster here than QHash's seeded hash.
  struct IdHash {
    size_t operator()(const QString& id) const noexcept;
  };

  // An id as the index compares it: a file identity "file-id:DEVICE:INODE" (decimal, as it is written)
  // as its two integers, any other id as its text.
  struct Key {
    bool isFile = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    QStringView text;

    // The key of an id; `id` must outlive it.
    static Key of(QStringView id);
    static Key ofFile(std::uint64_t device, std::uint64_t inode) { return Key{true, device, inode, {}}; }
    size_t hash() const noexcept;
  };
  // The text of a file identity's id.
  static QString fileIdText(std::uint64_t device, std::uint64_t inode);
  // The capacity to give a large list of rows when it is made: room for an eighth more, so that the first
  // rows added to a large folder do not copy the whole list into a new block. A block that large is mapped
  // on first touch, so the room costs address space, not memory, until rows fill it.
  static size_t roomFor(size_t count) { return count < 4096 ? count : count + count / 8; }

  IndexedArray() = default;
  IndexedArray(const IndexedArray& other);
  IndexedArray& operator=(const IndexedArray& other);
  IndexedArray(IndexedArray&&) noexcept = default;
  IndexedArray& operator=(IndexedArray&&) noexcept = default;
  ~IndexedArray() = default;

  void append(Element element);
  // `position` must lie in 0 … count.
  void insert(Element element, qsizetype position);
  // Removes the first row with the element's id and that id's index entry; false when there is none.
  bool remove(const FileElement& element);
  // Removes the first row whose name equals `name` exactly and its id's index entry.
  bool removeNamed(const QString& name);
  // Removes exactly this row, not another of its id; false when it is not among the rows. With the order
  // the rows are in, the row is found in O(log n) comparisons; without, O(n).
  bool removeRow(const FileElement* row, Before before = nullptr);
  // Puts `element` at the place of `row`; false when `row` is not among the rows. Found as by removeRow.
  bool replaceRow(const FileElement* row, Element element, Before before = nullptr);
  // Inserts the row after the last row that does not come after it, for rows already in that order.
  // O(log n) comparisons; with no order, at the end.
  void insertInOrder(Element element, Before before);
  // Moves a row whose name or date changed to where the order now puts it; nothing when it still fits.
  void reorder(const FileElement* row, Before before);
  // The position of exactly this row, or -1. O(n).
  qsizetype indexOf(const FileElement* row) const;
  // The same, found by the order the rows are in: O(log n) comparisons when they are in it (and the rows
  // it cannot tell apart from this one are few); otherwise, or with no order, as indexOf.
  qsizetype positionOf(const FileElement* row, Before before) const;
  // Takes the new rows; of rows with equal ids the last one is indexed.
  void replaceAll(Elements elements);
  void clear() { replaceAll({}); }
  // Sorts the rows stably; the index stays as it is. O(n log n).
  void stableSort(Before before);

  // The row indexed under the id, or null. O(1).
  Element lookup(const QString& id) const { return lookup(Key::of(id)); }
  Element lookup(const Key& key) const;
  bool containsId(const QString& id) const { return find(Key::of(id)) != npos; }

  const Elements& elements() const { return r().elements; }
  qsizetype count() const { return static_cast<qsizetype>(r().elements.size()); }
  bool isEmpty() const { return r().elements.empty(); }
  const Element& at(qsizetype i) const { return r().elements[static_cast<size_t>(i)]; }
  const Element& last() const { return r().elements.back(); }
  Elements::const_iterator begin() const { return r().elements.begin(); }
  Elements::const_iterator end() const { return r().elements.end(); }

  std::uint64_t generation() const { return r().generation; }
  qsizetype indexedCount() const { return r().table ? static_cast<qsizetype>(r().table->indexed) : 0; }
  // True when every index entry refers to a row of the array under that row's id, at a place the table
  // can find it.
  bool isConsistent() const;

 private:
  struct Slot {
    size_t hash = 0;
    FileElement* row = nullptr;  // held by the rows
  };
  // The header of the table's block; its slots follow it in the same allocation.
  struct Table {
    size_t capacity;  // a power of two
    size_t indexed;
    Slot* slotArray() { return std::launder(reinterpret_cast<Slot*>(this + 1)); }
    const Slot* slotArray() const { return std::launder(reinterpret_cast<const Slot*>(this + 1)); }
  };
  struct FreeTable {
    void operator()(Table* table) const;
  };
  using TablePtr = std::unique_ptr<Table, FreeTable>;
  static TablePtr makeTable(size_t capacity);
  static constexpr size_t npos = static_cast<size_t>(-1);

  // A row changes its id only between these two (FileElement::setId): its entry is taken out under the old
  // id, another row of that id taking it over, and put back under the new one. The first tells whether
  // the row is among the rows.
  bool unindexRow(const FileElement* row);
  void indexRow(FileElement* row) { assign(row); }
  friend class FileElement;

  size_t find(const Key& key) const;
  size_t findRow(const FileElement& row) const;
  // Indexes the row under its id, in place of the row indexed there before.
  void assign(FileElement* row);
  // The same with the hash of its id worked out.
  void assignHashed(FileElement* row, size_t hash);
  void erase(size_t slot);
  void removeAt(qsizetype position);
  // Takes the row's entry out when it is the row indexed under its id; `amongRows` tells whether the row
  // is still among the rows.
  void unindex(const FileElement& row, bool amongRows);
  void rebuild(size_t capacity);
  void reindex();

  // The rows, their index and the generation, made by the first change: most arrays stay empty and then
  // cost one pointer.
  struct Rows {
    Rows() = default;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    ~Rows();

    Elements elements;
    TablePtr table;  // null while nothing is indexed
    std::uint64_t generation = 0;
  };
  static const Rows& noRows();
  const Rows& r() const { return rows_ ? *rows_ : noRows(); }
  Rows& r() {
    if (!rows_) rows_ = std::make_unique<Rows>();
    return *rows_;
  }

  std::unique_ptr<Rows> rows_;
};

// Every row has one, most of them empty.
static_assert(sizeof(IndexedArray) <= 8);

}  // namespace pelmora
