#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace pelmora {

namespace detail {

// Room for a few hundred rows in one allocation. Its slots are taken in turn and never reused; the block
// is freed when the last of its rows is (on whichever thread lets go of it) and its filler has closed it.
class RowBlock {
 public:
  static RowBlock* make(std::size_t slotBytes, std::uint32_t count) {
    void* memory = ::operator new(kHeaderBytes + slotBytes * count);
    return new (memory) RowBlock(slotBytes, count);
  }
  bool full() const { return taken_ == capacity_; }
  void* take() {
    Q_ASSERT(!full());
    return reinterpret_cast<char*>(this) + kHeaderBytes + std::size_t(slotBytes_) * taken_++;
  }
  // A row's memory is given back: its last reference, strong or weak, went.
  void giveBack() { release(1); }
  // The filler takes no more rows from it: the slots never taken count as given back.
  void close() { release(capacity_ - taken_ + 1); }

 private:
  static constexpr std::size_t kHeaderBytes = 16;

  RowBlock(std::size_t slotBytes, std::uint32_t count)
      : held_(count + 1), capacity_(count), slotBytes_(static_cast<std::uint32_t>(slotBytes)) {}
  void release(std::uint32_t count) {
    if (held_.fetch_sub(count, std::memory_order_acq_rel) != count) return;
    this->~RowBlock();
    ::operator delete(this);
  }

  // Every slot until it is given back, and one more for the filler until it closes the block.
  std::atomic<std::uint32_t> held_;
  std::uint32_t taken_ = 0;
  const std::uint32_t capacity_;
  const std::uint32_t slotBytes_;
};
static_assert(sizeof(RowBlock) <= 16);

// Hands std::allocate_shared a slot of one block; the row's shared block keeps this pointer.
template <typename T, std::size_t SlotBytes>
class RowBlockAllocator {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = RowBlockAllocator<U, SlotBytes>;
  };

  explicit RowBlockAllocator(RowBlock* block) : block_(block) {}
  template <typename U>
  RowBlockAllocator(const RowBlockAllocator<U, SlotBytes>& other) : block_(other.block_) {}

  T* allocate(std::size_t count) {
    // What allocate_shared allocates: the row with its counts and this allocator.
    static_assert(sizeof(T) <= SlotBytes && alignof(T) <= 16, "a row and its counts outgrew the slot");
    Q_ASSERT(count == 1);
    return static_cast<T*>(block_->take());
  }
  void deallocate(T*, std::size_t) noexcept { block_->giveBack(); }

  friend bool operator==(const RowBlockAllocator& a, const RowBlockAllocator& b) { return a.block_ == b.block_; }

 private:
  template <typename, std::size_t>
  friend class RowBlockAllocator;
  RowBlock* block_;
};

}  // namespace detail

// Makes many rows of one kind at once (the new rows of a listing) a block of a few hundred at a time
// instead of one allocation each, which a large folder pays for in making its rows and again in freeing
// them. A row takes as much room as its own allocation would; a slot is not reused while its block lives,
// so only rows that come and mostly go together should come from here.
template <typename Row>
class RowBlocks {
 public:
  // The row, the counts and vtable of its shared block, and the allocator kept there.
  static constexpr std::size_t kSlotBytes = (sizeof(Row) + 3 * sizeof(void*) + 7) / 8 * 8;
  // Most rows in one block: 256 rows of a few hundred bytes.
  static constexpr std::uint32_t kMostRows = 256;

  RowBlocks() = default;
  RowBlocks(const RowBlocks&) = delete;
  RowBlocks& operator=(const RowBlocks&) = delete;
  ~RowBlocks() {
    if (block_) block_->close();
  }

  // A row made with `args`, held as make_shared would hold it. `upcoming` counts the rows, this one
  // included, that will surely be made from here: a new block has room for that many (up to kMostRows),
  // and a row with few to come is allocated alone.
  template <typename... Args>
  std::shared_ptr<Row> make(std::size_t upcoming, Args&&... args) {
    if (!block_ || block_->full()) {
      if (block_) block_->close();
      block_ = nullptr;
      if (upcoming < kFewestRows) return std::make_shared<Row>(std::forward<Args>(args)...);
      block_ =
          detail::RowBlock::make(kSlotBytes, static_cast<std::uint32_t>(std::min<std::size_t>(upcoming, kMostRows)));
    }
    return std::allocate_shared<Row>(detail::RowBlockAllocator<Row, kSlotBytes>(block_), std::forward<Args>(args)...);
  }

 private:
  // Below this a block's header would cost more than the rows save.
  static constexpr std::size_t kFewestRows = 8;

  detail::RowBlock* block_ = nullptr;
};

}  // namespace pelmora
