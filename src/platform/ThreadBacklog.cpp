#include "ThreadBacklog.h"

#include "platform/MainThread.h"

namespace pelmora {

void ThreadBacklog::settled(qint64 bytes) {
  waiting_ -= bytes;
  wake();
}

QByteArray ThreadBacklog::spare(qsizetype capacity) {
  QByteArray bytes;
  if (!spares_.empty()) {
    bytes = std::move(spares_.back());
    spares_.pop_back();
  }
  if (bytes.capacity() < capacity) bytes.reserve(capacity);
  return bytes;
}

void ThreadBacklog::giveBack(QByteArray bytes) {
  // As many as may wait at once, and half again; more would only hold memory.
  if (bytes.capacity() > 0 && bytes.isDetached() && qint64(spares_.size()) * bytes.capacity() < mostWaiting_ * 3 / 2) {
    bytes.resize(0);
    spares_.push_back(std::move(bytes));
  }
}

void ThreadBacklog::wait(bool all, std::function<void()> fn) {
  waiters_.push_back({all, std::move(fn)});
  wake();
}

void ThreadBacklog::wake() {
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (waiting_ == 0 || (!it->all && waiting_ <= mostWaiting_ / 2)) {
      onMainThread(std::move(it->fn));
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace pelmora
