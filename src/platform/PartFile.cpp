#include "PartFile.h"

#include "platform/ContentDigest.h"
#include "platform/FileOps.h"
#include "platform/InFlightFiles.h"
#include "platform/MainThread.h"
#include "platform/PiecePool.h"
#include "platform/PlatformContext.h"
#include "platform/ThreadBacklog.h"
#include "platform/UniqueFd.h"

#include <QThreadPool>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>

namespace pelmora {

namespace {

// What the thread writes at a time: large enough that handing it over costs little.
constexpr qsizetype kPiece = 1 << 20;
// The bytes that may wait for the disk before the download waits too; it goes on once half are written.
constexpr qint64 kMostWaiting = 16 << 20;
// The most that finish() writes on the calling thread: handing a small file's few KiB to the thread and
// hearing back would cost more than writing them, and a folder of small files would wait on it.
constexpr qsizetype kWrittenAtOnce = 64 << 10;

// 0, or the errno of the failure.
int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    data += written;
    size -= size_t(written);
  }
  return 0;
}

}  // namespace

// What the writing thread shares with the part file; the thread holds it as long as it runs, so a file
// discarded meanwhile leaves it nothing dangling (the descriptor closes with the last holder).
struct PartFile::Writer {
  struct Step {
    enum class Kind { Write, Truncate, Close };
    Kind kind;
    QByteArray bytes;
    std::function<void(std::optional<QString>)> closed;
  };

  explicit Writer(UniqueFd file) : fd(std::move(file)) {}

  // Takes the steps in order, one thread at a time. Once a step failed, only the closing one is taken.
  static void drain(const std::shared_ptr<Writer>& writer) {
    std::unique_lock lock(writer->mutex);
    while (!writer->steps.empty()) {
      Step step = std::move(writer->steps.front());
      writer->steps.pop_front();
      const bool failed = writer->error != 0;
      lock.unlock();
      const int error = failed && step.kind != Step::Kind::Close ? 0 : writer->take(step);
      const qint64 size = step.bytes.size();
      writer->pool->giveBack(std::move(step.bytes));
      lock.lock();
      if (error != 0 && writer->error == 0) writer->error = error;
      if (step.kind == Step::Kind::Close) {
        std::optional<QString> text;
        if (writer->error != 0) text = errnoText(writer->error);
        onMainThread([done = std::move(step.closed), text = std::move(text)] { done(text); });
      }
      writer->backlog.settled(size);
    }
    writer->draining = false;
  }

  // Without the lock, on the draining thread: 0, or the errno of the failure.
  int take(const Step& step) {
    switch (step.kind) {
      case Step::Kind::Write: return writeAll(fd.get(), step.bytes.constData(), size_t(step.bytes.size()));
      case Step::Kind::Truncate:
        return ::ftruncate(fd.get(), 0) == 0 && ::lseek(fd.get(), 0, SEEK_SET) == 0 ? 0 : errno;
      case Step::Kind::Close: return fd.close() ? 0 : errno;
    }
    return 0;
  }

  // With the lock held.
  void add(Step step) {
    backlog.added(step.bytes.size());
    steps.push_back(std::move(step));
  }
  // Starts the thread unless it drains. With the lock held.
  void start(QThreadPool& threads, const std::shared_ptr<Writer>& self) {
    if (draining) return;
    draining = true;
    threads.start([self] { drain(self); });
  }

  // Drops the bytes not yet written. With the lock held.
  void dropWrites() {
    qint64 dropped = 0;
    std::erase_if(steps, [&](const Step& step) {
      if (step.kind != Step::Kind::Write) return false;
      dropped += step.bytes.size();
      return true;
    });
    backlog.settled(dropped);
  }

  std::mutex mutex;
  UniqueFd fd;  // the draining thread's alone (finish() may drain on its own thread)
  std::deque<Step> steps;
  bool draining = false;
  int error = 0;  // of the first step that failed
  ThreadBacklog backlog{kMostWaiting};
  // The pieces the disk and the checksum are done with: as many as may wait at once, and half again.
  const std::shared_ptr<PiecePool> pool = std::make_shared<PiecePool>(kMostWaiting * 3 / 2);
};

PartFile::PartFile()
    : threads_(PlatformContext::exists() ? &PlatformContext::current().transferFileThreads()
                                         : QThreadPool::globalInstance()) {}

std::optional<QString> PartFile::create(const std::filesystem::path& folder, const std::filesystem::path& name) {
  auto made = FileOps::createHiddenBeside(folder / name, 0666, inFlightFiles());
  if (!made) return errnoText(made.error().code);
  writer_ = std::make_shared<Writer>(std::move(made->fd));
  path_ = std::move(made->path);
  return std::nullopt;
}

bool PartFile::write(const char* data, size_t size) {
  {
    std::lock_guard lock(writer_->mutex);
    if (writer_->error != 0) return false;
  }
  // The first piece grows as bytes come, so a small file takes no more memory than it needs; the later
  // ones come from the pool whole.
  while (size > 0) {
    const size_t take = std::min(size, size_t(kPiece - gathered_.size()));
    gathered_.append(data, qsizetype(take));
    data += take;
    size -= take;
    if (gathered_.size() == kPiece) handOver();
  }
  return true;
}

void PartFile::handOver() {
  if (gathered_.isEmpty()) return;
  QByteArray bytes = std::exchange(gathered_, writer_->pool->take(kPiece));
  hashed(bytes);
  std::lock_guard lock(writer_->mutex);
  writer_->add({Writer::Step::Kind::Write, std::move(bytes), {}});
  writer_->start(*threads_, writer_);
}

void PartFile::hashed(const QByteArray& piece) {
  if (digest_) digest_->add(handedOver_, piece, 0, piece.size(), writer_->pool);
  handedOver_ += piece.size();
}

QString PartFile::errorText() const {
  std::lock_guard lock(writer_->mutex);
  return errnoText(writer_->error);
}

bool PartFile::truncate() {
  gathered_.resize(0);
  handedOver_ = 0;
  std::lock_guard lock(writer_->mutex);
  writer_->dropWrites();
  writer_->add({Writer::Step::Kind::Truncate, {}, {}});
  writer_->start(*threads_, writer_);
  return writer_->error == 0;
}

bool PartFile::isBehind() const {
  std::lock_guard lock(writer_->mutex);
  return writer_->backlog.isBehind();
}

void PartFile::whenCaughtUp(std::function<void()> fn) {
  std::lock_guard lock(writer_->mutex);
  writer_->backlog.whenCaughtUp(std::move(fn));
}

void PartFile::finish(std::function<void(std::optional<QString>)> done) {
  std::unique_lock lock(writer_->mutex);
  const bool atOnce = !writer_->draining && writer_->steps.empty() && gathered_.size() <= kWrittenAtOnce;
  if (!gathered_.isEmpty()) {
    hashed(gathered_);
    writer_->add({Writer::Step::Kind::Write, std::exchange(gathered_, QByteArray()), {}});
  }
  writer_->add({Writer::Step::Kind::Close, {}, std::move(done)});
  if (!atOnce) {
    writer_->start(*threads_, writer_);
    return;
  }
  // The last few KiB with nothing else waiting: written and closed here, as the thread would.
  writer_->draining = true;
  lock.unlock();
  Writer::drain(writer_);
}

void PartFile::discard() {
  gathered_.clear();
  digest_.reset();
  if (writer_) {
    // What the thread is on ends there; the rest is not done, and no one waits for it.
    std::lock_guard lock(writer_->mutex);
    writer_->dropWrites();
    writer_->steps.clear();
    writer_->backlog.forgetWaiters();
  }
  writer_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  forget();
}

InFlightFiles* PartFile::inFlightFiles() {
  return PlatformContext::exists() ? PlatformContext::current().fileOps().inFlight() : nullptr;
}

void PartFile::forget() {
  if (InFlightFiles* journal = inFlightFiles(); journal && !path_.empty()) journal->forget(path_);
  path_.clear();
}

}  // namespace pelmora
