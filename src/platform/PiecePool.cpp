#include "PiecePool.h"

#include <utility>

namespace pelmora {

QByteArray PiecePool::take(qsizetype capacity) {
  QByteArray bytes;
  {
    std::lock_guard lock(mutex_);
    if (!spares_.empty()) {
      bytes = std::move(spares_.back());
      spares_.pop_back();
      kept_ -= bytes.capacity();
    }
  }
  if (bytes.capacity() < capacity) bytes.reserve(capacity);
  return bytes;
}

void PiecePool::giveBack(QByteArray bytes) {
  std::lock_guard lock(mutex_);
  // Let go of within the lock: of two holders giving the same buffer back at once, the second sees it alone.
  QByteArray held = std::move(bytes);
  if (held.capacity() == 0 || !held.isDetached() || kept_ + held.capacity() > mostKept_) return;
  kept_ += held.capacity();
  held.resize(0);
  spares_.push_back(std::move(held));
}

}  // namespace pelmora
