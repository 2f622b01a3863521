/*
 * Counts outstanding bytes and releases each waiter to the main thread once the count is low
 * enough.
 */
#include "ThreadBacklog.h"

#include "platform/MainThread.h"

namespace pelmora {

void ThreadBacklog::settled(qint64 bytes) {
  waiting_ -= bytes;
  wake();
}

void ThreadBacklog::wait(bool all, std::function<void()> fn) {
  waiters_.push_back({all, std::move(fn)});
  wake();
}

void ThreadBacklog::wake() {
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    // With a most of 100, whenCaughtUp fires at 50, whenDone at 0.
    if (waiting_ == 0 || (!it->all && waiting_ <= mostWaiting_ / 2)) {
      onMainThread(std::move(it->fn));
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace pelmora
