#pragma once

#include <atomic>
#include <memory>

namespace pelmora {

// Counts the live objects of one kind, so that tests can find objects kept alive by a cycle.
class LiveToken {
 public:
  LiveToken() = default;
  explicit LiveToken(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { bump(1); }
  LiveToken(const LiveToken& other) : count_(other.count_) { bump(1); }
  LiveToken& operator=(const LiveToken&) = delete;
  ~LiveToken() { bump(-1); }

 private:
  void bump(int delta) {
    if (count_) count_->fetch_add(delta, std::memory_order_relaxed);
  }
  std::shared_ptr<std::atomic<int>> count_;
};

class LiveCounter {
 public:
  LiveToken token() const { return LiveToken(count_); }
  int value() const { return count_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace pelmora
