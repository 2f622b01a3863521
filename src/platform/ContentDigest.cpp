#include "ContentDigest.h"

#include "platform/CryptoLibrary.h"
#include "platform/MainThread.h"
#include "platform/PiecePool.h"
#include "platform/PlatformContext.h"
#include "platform/ThreadBacklog.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr qint64 kDropboxBlock = 4 << 20;
// What MD5's thread takes at a time: large enough that handing it over costs little.
constexpr qint64 kMd5Piece = 1 << 20;
// The bytes that may wait to be hashed before a transfer waits too: enough to keep the threads busy (eight
// of Dropbox's blocks side by side), little memory. It goes on once half of them are hashed.
constexpr qint64 kMd5MostWaiting = 8 << 20;
constexpr qint64 kDropboxMostWaiting = 32 << 20;

struct ContextFree {
  const CryptoFunctions* evp;
  void operator()(EVP_MD_CTX* context) const { evp->ctx_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context fresh(const CryptoFunctions& evp, const EVP_MD* md) {
  Context context(evp.ctx_new(), ContextFree{&evp});
  evp.digest_init_ex(context.get(), md, nullptr);
  return context;
}

// The digest a copy of `context` ends with; `context` itself goes on.
QByteArray finalCopy(const CryptoFunctions& evp, const EVP_MD_CTX* context) {
  Context copy(evp.ctx_new(), ContextFree{&evp});
  evp.ctx_copy_ex(copy.get(), context);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  evp.digest_final_ex(copy.get(), digest, &length);
  return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
}

QByteArray sha256(const CryptoFunctions& evp, const char* data, qint64 size) {
  const Context context = fresh(evp, evp.sha256());
  evp.digest_update(context.get(), data, size_t(size));
  return finalCopy(evp, context.get());
}

}  // namespace

// What the hashing threads share with the digest; they hold it as long as they run, so a digest that goes
// away mid-transfer leaves them nothing dangling.
struct ContentDigest::Work {
  Work(Kind kind, const CryptoFunctions& evp)
      : kind(kind), evp(evp), backlog(kind == Kind::Md5 ? kMd5MostWaiting : kDropboxMostWaiting) {}

  // `bytes` were hashed or dropped. With the lock held.
  void settled(qint64 bytes) {
    backlog.settled(bytes);
    quiet.notify_all();
  }

  // Hands the buffers back where they came from; the others go.
  static void release(Spans& spans) {
    for (Span& span : spans)
      if (span.home) span.home->giveBack(std::move(span.bytes));
    spans.clear();
  }

  // Hashes the MD5 pieces in order, one thread at a time.
  static void drain(const std::shared_ptr<Work>& work) {
    std::unique_lock lock(work->mutex);
    while (!work->pieces.empty()) {
      auto [generation, spans] = std::move(work->pieces.front());
      work->pieces.pop_front();
      if (!work->running || work->runningGeneration != generation) {
        work->running = fresh(work->evp, work->evp.md5());
        work->runningGeneration = generation;
      }
      lock.unlock();
      qint64 size = 0;
      for (const Span& span : spans) {
        work->evp.digest_update(work->running.get(), span.bytes.constData() + span.from, size_t(span.size));
        size += span.size;
      }
      release(spans);
      lock.lock();
      work->settled(size);
    }
    work->draining = false;
  }

  // Hashes one of Dropbox's blocks, side by side with the others.
  static void hashBlock(const std::shared_ptr<Work>& work, quint64 generation, qint64 index, Spans spans) {
    const bool wanted = [&] {
      std::lock_guard lock(work->mutex);
      return generation == work->generation;
    }();
    const QByteArray digest = wanted ? sha256(work->evp, spans) : QByteArray();
    qint64 size = 0;
    for (const Span& span : spans) size += span.size;
    release(spans);
    std::lock_guard lock(work->mutex);
    if (generation == work->generation) work->blockDigests[size_t(index)] = digest;
    work->settled(size);
  }

  static QByteArray sha256(const CryptoFunctions& evp, const Spans& spans) {
    const Context context = fresh(evp, evp.sha256());
    for (const Span& span : spans)
      evp.digest_update(context.get(), span.bytes.constData() + span.from, size_t(span.size));
    return finalCopy(evp, context.get());
  }

  const Kind kind;
  // A copy: a hashing thread may still run after the context that owns the library has gone.
  const CryptoFunctions evp;
  std::mutex mutex;
  std::condition_variable quiet;  // fewer bytes wait
  quint64 generation = 0;         // raised by a restart: bytes of an older one are dropped
  ThreadBacklog backlog;          // bytes handed over and not yet hashed
  // MD5: the pieces in order, and the running checksum of the generation that the draining thread hashed.
  std::deque<std::pair<quint64, Spans>> pieces;
  bool draining = false;
  Context running;
  quint64 runningGeneration = 0;
  // Dropbox: the digest of each whole block handed over, by index.
  std::vector<QByteArray> blockDigests;
};

ContentDigest::ContentDigest(Kind kind)
    : ContentDigest(kind, PlatformContext::current().cryptoLibrary(), PlatformContext::current().checksumThreads()) {}

ContentDigest::ContentDigest(Kind kind, CryptoLibrary& library, QThreadPool& threads)
    : kind_(kind), evp_(library.functions()), threads_(&threads) {
  if (!evp_) failure_ = library.failure();
  if (evp_) work_ = std::make_shared<Work>(kind, *evp_);
}

ContentDigest::~ContentDigest() {
  if (!work_) return;
  // The threads drop what they have not begun; what they are hashing ends on its own.
  std::lock_guard lock(work_->mutex);
  ++work_->generation;
  work_->pieces.clear();
  work_->backlog.forgetWaiters();
}

void ContentDigest::restart() {
  covered_ = 0;
  adopted_.clear();
  Work::release(gathered_);
  gatheredSize_ = 0;
  blocksHanded_ = 0;
  if (!work_) return;
  std::lock_guard lock(work_->mutex);
  ++work_->generation;
  qint64 dropped = 0;
  for (const auto& piece : work_->pieces)
    for (const Span& span : piece.second) dropped += span.size;
  work_->pieces.clear();
  work_->blockDigests.clear();
  work_->settled(dropped);
}

qint64 ContentDigest::seen(qint64 position, qint64 size) {
  const qint64 end = position + size;
  if (size <= 0 || position > covered_ || end <= covered_) return -1;
  const qint64 skip = covered_ - position;
  covered_ = end;
  return skip;
}

void ContentDigest::add(qint64 position, const QByteArray& bytes, qint64 from, qint64 size,
                        const std::shared_ptr<PiecePool>& home) {
  const qint64 skip = seen(position, size);
  if (skip < 0 || !work_) return;
  // Bytes past a checksum worked out elsewhere cannot be added to it: what hex() gives then leaves those
  // bytes out, and matches nothing.
  adopted_.clear();
  from += skip;
  size -= skip;
  while (size > 0) {
    const qint64 take = std::min(size, unit() - gatheredSize_);
    Span* last = gathered_.empty() ? nullptr : &gathered_.back();
    if (last && last->bytes.constData() == bytes.constData() && last->from + last->size == from)
      last->size += take;
    else
      gathered_.push_back({bytes, from, take, home});
    from += take;
    size -= take;
    gatheredSize_ += take;
    if (gatheredSize_ == unit()) handOver();
  }
}

qint64 ContentDigest::unit() const { return kind_ == Kind::Md5 ? kMd5Piece : kDropboxBlock; }

void ContentDigest::handOver() {
  Spans spans = std::exchange(gathered_, Spans());
  const qint64 size = std::exchange(gatheredSize_, 0);
  std::lock_guard lock(work_->mutex);
  work_->backlog.added(size);
  if (kind_ == Kind::Md5) {
    work_->pieces.emplace_back(work_->generation, std::move(spans));
    if (!work_->draining) {
      work_->draining = true;
      threads_->start([work = work_] { Work::drain(work); });
    }
    return;
  }
  const qint64 index = blocksHanded_++;
  work_->blockDigests.resize(size_t(blocksHanded_));
  threads_->start([work = work_, generation = work_->generation, index, spans = std::move(spans)]() mutable {
    Work::hashBlock(work, generation, index, std::move(spans));
  });
}

bool ContentDigest::isBehind() const {
  if (!work_) return false;
  std::lock_guard lock(work_->mutex);
  return work_->backlog.isBehind();
}

void ContentDigest::whenCaughtUp(std::function<void()> fn) {
  if (!work_) {
    onMainThread(std::move(fn));
    return;
  }
  std::lock_guard lock(work_->mutex);
  work_->backlog.whenCaughtUp(std::move(fn));
}

bool ContentDigest::isHashed() const {
  if (!work_) return true;
  std::lock_guard lock(work_->mutex);
  return work_->backlog.waiting() == 0;
}

void ContentDigest::whenHashed(std::function<void()> fn) {
  if (!work_) {
    onMainThread(std::move(fn));
    return;
  }
  std::lock_guard lock(work_->mutex);
  work_->backlog.whenDone(std::move(fn));
}

std::function<QString(const QByteArray&)> ContentDigest::wholeHasher() const {
  if (!evp_) return {};
  return [kind = kind_, evp = *evp_](const QByteArray& content) { return of(kind, evp, content); };
}

void ContentDigest::adoptWhole(qint64 size, QString hex) {
  if (covered_ != 0 || !work_) return;
  covered_ = size;
  adopted_ = std::move(hex);
}

QString ContentDigest::hex() const {
  if (!work_) return {};
  if (!adopted_.isEmpty()) return adopted_;
  std::unique_lock lock(work_->mutex);
  work_->quiet.wait(lock, [this] { return work_->backlog.waiting() == 0; });
  // The bytes not yet handed over are few: they are hashed here.
  if (kind_ == Kind::Md5) {
    const bool begun = work_->running && work_->runningGeneration == work_->generation;
    const Context running = fresh(*evp_, evp_->md5());
    if (begun) evp_->ctx_copy_ex(running.get(), work_->running.get());
    for (const Span& span : gathered_)
      evp_->digest_update(running.get(), span.bytes.constData() + span.from, size_t(span.size));
    return QString::fromLatin1(finalCopy(*evp_, running.get()).toHex());
  }
  QByteArray blocks;
  for (const QByteArray& digest : work_->blockDigests) blocks += digest;
  if (gatheredSize_ > 0) blocks += Work::sha256(*evp_, gathered_);
  return QString::fromLatin1(sha256(*evp_, blocks.constData(), blocks.size()).toHex());
}

QString ContentDigest::of(Kind kind, const QByteArray& content) {
  const CryptoFunctions* evp = PlatformContext::current().cryptoLibrary().functions();
  return evp ? of(kind, *evp, content) : QString();
}

QString ContentDigest::of(Kind kind, const CryptoFunctions& evp, const QByteArray& content) {
  if (kind == Kind::Md5) {
    const Context context = fresh(evp, evp.md5());
    evp.digest_update(context.get(), content.constData(), size_t(content.size()));
    return QString::fromLatin1(finalCopy(evp, context.get()).toHex());
  }
  QByteArray blocks;
  for (qint64 at = 0; at < content.size(); at += kDropboxBlock)
    blocks += sha256(evp, content.constData() + at, std::min<qint64>(kDropboxBlock, content.size() - at));
  return QString::fromLatin1(sha256(evp, blocks.constData(), blocks.size()).toHex());
}

std::optional<CloudError> damagedUnlessMatching(const ContentDigest& digest, qint64 size, const QString& expected,
                                                const QString& keptIn) {
  // Unchecked is never taken for intact: neither without a checksum nor, for an upload, with one of only
  // some of its bytes (a service that claims bytes it was never sent). A download with bytes the check
  // never saw arrived damaged.
  QString unchecked = digest.failure();
  if (unchecked.isEmpty() && !keptIn.isEmpty() && digest.covered() != size)
    unchecked = u"only %1 of its %2 bytes went through the check"_s.arg(digest.covered()).arg(size);
  if (!unchecked.isEmpty()) {
    CloudError error = CloudError::make(Error::Kind::Unknown, 0, {}, u"The file could not be checked: "_s + unchecked);
    if (!keptIn.isEmpty())
      error.readable = u"The file could not be checked, and %1 keeps the unchecked copy: %2"_s.arg(keptIn, unchecked);
    return error;
  }
  const QString got = digest.hex();
  if (digest.covered() == size && got.compare(expected, Qt::CaseInsensitive) == 0) return std::nullopt;
  CloudError error = CloudError::network(
      u"The file arrived damaged: %1 of %2 bytes were checked, with checksum %3 where the service gave %4"_s
          .arg(digest.covered())
          .arg(size)
          .arg(got, expected));
  error.readable = keptIn.isEmpty() ? u"The file arrived damaged"_s
                                    : u"The file arrived damaged in %1, which keeps the damaged copy"_s.arg(keptIn);
  return error;
}

}  // namespace pelmora
