#pragma once

#include <QByteArray>

#include <mutex>
#include <vector>

namespace pelmora {

// Buffers a transfer is done with, kept for its next bytes: memory the kernel has to hand out afresh costs
// the thread that first writes it a fault on every page, and on a virtual machine each may cost far more.
// A buffer can be shared by two holders (the disk and the checksum): it comes back when the last one gives
// it back. Any thread may take and give back.
class PiecePool {
 public:
  // Keeps at most `mostKept` bytes of buffers; more would only hold memory.
  explicit PiecePool(qint64 mostKept) : mostKept_(mostKept) {}

  // An empty buffer that holds `capacity` bytes without growing: one given back, or a new one.
  QByteArray take(qsizetype capacity);
  // The holder is done with `bytes`: they wait for the next ones, unless another holder still has them.
  void giveBack(QByteArray bytes);

 private:
  const qint64 mostKept_;
  std::mutex mutex_;
  qint64 kept_ = 0;
  std::vector<QByteArray> spares_;
};

}  // namespace pelmora
