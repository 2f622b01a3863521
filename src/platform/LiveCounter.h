#pragma once

#include <atomic>

namespace pelmora {

namespace detail {

// The count a LiveCounter and its tokens share: one reference for the counter while it lives plus one per
// live token. Whichever of them goes last frees it, so a token may outlive its counter, on any thread.
struct LiveCount {
  std::atomic<int> references{1};

  void retain() { references.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

}  // namespace detail

// Counts the live objects of one kind, so that tests can find objects kept alive by a cycle.
class LiveToken {
 public:
  LiveToken() = default;
  LiveToken(const LiveToken& other) : count_(other.count_) {
    if (count_) count_->retain();
  }
  LiveToken& operator=(const LiveToken&) = delete;
  ~LiveToken() {
    if (count_) count_->release();
  }

 private:
  friend class LiveCounter;
  explicit LiveToken(detail::LiveCount* count) : count_(count) { count_->retain(); }

  detail::LiveCount* count_ = nullptr;
};

class LiveCounter {
 public:
  LiveCounter() = default;
  LiveCounter(const LiveCounter&) = delete;
  LiveCounter& operator=(const LiveCounter&) = delete;
  ~LiveCounter() { count_->release(); }

  LiveToken token() const { return LiveToken(count_); }
  // The tokens alive now.
  int value() const { return count_->references.load(std::memory_order_acquire) - 1; }

 private:
  detail::LiveCount* count_ = new detail::LiveCount;
};

}  // namespace pelmora
