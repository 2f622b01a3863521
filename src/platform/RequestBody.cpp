#include "RequestBody.h"

#include "platform/ContentDigest.h"
#include "platform/MainThread.h"
#include "platform/PiecePool.h"
#include "platform/PlatformContext.h"
#include "platform/UniqueFd.h"

#include <QThreadPool>
#include <QVarLengthArray>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// What the thread reads at a time, and how far it reads ahead of what curl has taken.
constexpr qint64 kBlock = 1 << 20;
constexpr qint64 kReadAhead = 8 << 20;
// The most that is read at once, on the calling thread, as the file is opened: handing a small file's few
// KiB to the thread and hearing back would cost more than reading them, and many small uploads would wait.
constexpr qint64 kReadAtOnce = 64 << 10;

// The bytes of `fd` read into `block` from `at`, all of them unless `failure` says why not.
qint64 readSlice(int fd, QByteArray& block, qint64 at, QString& failure) {
  qint64 got = 0;
  while (got < block.size()) {
    const ssize_t read = ::pread(fd, block.data() + got, size_t(block.size() - got), at + got);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {
      // The end came before the length announced: errno tells nothing then.
      failure = read < 0 ? errnoText(errno) : u"the file changed while it was being uploaded"_s;
      break;
    }
    got += read;
  }
  return got;
}

}  // namespace

// What the reading thread shares with the body; the thread holds it as long as it runs, so a body that
// goes meanwhile leaves it nothing dangling (the descriptor closes with the last holder).
struct RequestBody::Reader {
  Reader(UniqueFd file, qint64 offset, qint64 size, QThreadPool& threads)
      : fd(std::move(file)), offset(offset), size(size), threads(threads) {}

  // Reads blocks in order until it is far enough ahead, one thread at a time.
  static void fill(const std::shared_ptr<Reader>& reader) {
    std::unique_lock lock(reader->mutex);
    while (reader->ahead < kReadAhead && reader->next < reader->size && reader->failure.isEmpty()) {
      const quint64 generation = reader->generation;
      const qint64 at = reader->next;
      QByteArray block = reader->pool->take(kBlock);
      block.resize(std::min(kBlock, reader->size - at));
      lock.unlock();
      QString failure;
      const qint64 got = readSlice(reader->fd.get(), block, reader->offset + at, failure);
      lock.lock();
      if (generation != reader->generation) continue;  // rewound meanwhile
      block.truncate(got);
      if (got > 0) reader->blocks.push_back(std::move(block));
      reader->next += got;
      reader->ahead += got;
      reader->failure = failure;
      if (reader->waiter) onMainThread(std::exchange(reader->waiter, nullptr));
    }
    reader->reading = false;
  }

  // Whether the thread is to be started, taking note that it runs. With the lock held; the caller starts it
  // once the lock is let go, so that the thread does not wake only to wait for the lock.
  bool claimThread() {
    if (reading || ahead >= kReadAhead || next >= size || !failure.isEmpty()) return false;
    reading = true;
    return true;
  }
  static void start(const std::shared_ptr<Reader>& self) {
    self->threads.start([self] { fill(self); });
  }

  const UniqueFd fd;
  const qint64 offset;
  const qint64 size;
  QThreadPool& threads;
  std::mutex mutex;
  quint64 generation = 0;  // raised by a rewind: blocks of an older one are dropped
  qint64 next = 0;         // where the next block is read, from the slice's start
  qint64 ahead = 0;        // bytes read and not yet taken
  qint64 frontTaken = 0;   // of the first block
  std::deque<QByteArray> blocks;
  // The blocks curl and the checksum are done with, for the next ones.
  const std::shared_ptr<PiecePool> pool = std::make_shared<PiecePool>(kReadAhead * 3 / 2);
  bool reading = false;
  QString failure;
  std::function<void()> waiter;
};

RequestBody::~RequestBody() {
  if (!reader_) return;
  std::lock_guard lock(reader_->mutex);
  ++reader_->generation;
  reader_->waiter = nullptr;
}

std::optional<QString> RequestBody::openFile(const std::filesystem::path& file, qint64 offset, qint64 length,
                                             std::shared_ptr<ContentDigest> digest, QThreadPool* threads) {
  digest_ = std::move(digest);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errnoText(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errnoText(errno);
  if (length < 0 || offset < 0 || info.st_size < offset + length) return u"the file is shorter than expected"_s;
  size_ = length;
  if (length <= kReadAtOnce) {
    QByteArray bytes(length, Qt::Uninitialized);
    QString failure;
    if (readSlice(fd.get(), bytes, offset, failure) < length) return failure;
    bytes_ = std::move(bytes);
    offset_ = offset;
    return std::nullopt;
  }
  if (!threads)
    threads =
        PlatformContext::exists() ? &PlatformContext::current().transferFileThreads() : QThreadPool::globalInstance();
  reader_ = std::make_shared<Reader>(std::move(fd), offset, length, *threads);
  return std::nullopt;
}

void RequestBody::setBytes(const QByteArray& bytes) {
  bytes_ = bytes;
  size_ = bytes.size();
}

void RequestBody::rewind() {
  pos_ = 0;
  if (!reader_) return;
  std::lock_guard lock(reader_->mutex);
  ++reader_->generation;
  reader_->blocks.clear();
  reader_->next = reader_->ahead = reader_->frontTaken = 0;
  reader_->failure.clear();
}

qint64 RequestBody::read(char* into, qint64 max) {
  const qint64 count = std::min(max, size_ - pos_);
  if (count <= 0) return 0;
  if (!reader_) {
    std::memcpy(into, bytes_.constData() + pos_, size_t(count));
    if (digest_) digest_->add(offset_ + pos_, bytes_, pos_, count);
    pos_ += count;
    return count;
  }
  // The blocks' bytes are only noted under the lock, and copied once it is let go: the reading thread never
  // waits on the lock through a copy of a whole block. Blocks taken in full leave the queue; the reading
  // thread only ever adds to it, so a block in it does not change while it is copied.
  struct Taken {
    QByteArray block;
    qint64 from = 0;
    qint64 size = 0;
    bool whole = false;
  };
  QVarLengthArray<Taken, 3> pieces;  // a read takes at most curl's buffer, two blocks' worth or less
  Reader& reader = *reader_;
  qint64 taken = 0;
  bool startThread = false;
  bool failed = false;
  {
    std::lock_guard lock(reader.mutex);
    while (taken < count && !reader.blocks.empty()) {
      QByteArray& front = reader.blocks.front();
      const qint64 take = std::min(count - taken, front.size() - reader.frontTaken);
      const bool whole = reader.frontTaken + take == front.size();
      pieces.push_back({whole ? std::move(front) : front, reader.frontTaken, take, whole});
      taken += take;
      reader.frontTaken += take;
      if (whole) {
        reader.blocks.pop_front();
        reader.frontTaken = 0;
      }
    }
    reader.ahead -= taken;
    startThread = reader.claimThread();
    failed = taken == 0 && !reader.failure.isEmpty();
    if (failed) failure_ = reader.failure;
  }
  if (startThread) Reader::start(reader_);
  if (taken == 0) return failed ? -1 : kNotYet;
  qint64 copied = 0;
  for (Taken& piece : pieces) {
    std::memcpy(into + copied, piece.block.constData() + piece.from, size_t(piece.size));
    // The checksum hashes the block itself, on its thread, and gives it back when done.
    if (digest_) digest_->add(reader.offset + pos_ + copied, piece.block, piece.from, piece.size, reader.pool);
    copied += piece.size;
    if (piece.whole) reader.pool->giveBack(std::move(piece.block));
  }
  pos_ += taken;
  return taken;
}

void RequestBody::whenReadable(std::function<void()> fn) {
  std::lock_guard lock(reader_->mutex);
  if (!reader_->blocks.empty() || !reader_->failure.isEmpty() || !reader_->reading)
    onMainThread(std::move(fn));
  else
    reader_->waiter = std::move(fn);
}

}  // namespace pelmora
