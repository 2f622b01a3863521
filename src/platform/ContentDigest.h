#pragma once

#include "platform/CloudError.h"

#include <QByteArray>
#include <QString>

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace pelmora {

class CryptoLibrary;
class PiecePool;
struct CryptoFunctions;

// A checksum of a file's content worked out while its bytes stream, in whichever requests they go: the
// bytes are handed over with their place in the file, and only those that continue what it has seen
// count, so a range sent again after a break is not counted twice.
// The hashing runs on threads of its own, on the buffers the bytes came in, so that it never holds a
// transfer back on the main thread: one thread at a time for MD5, whose bytes go in order, and Dropbox's
// 4 MiB blocks side by side. A transfer that gets too far ahead waits (isBehind, whenCaughtUp), and its
// answer waits until every byte is hashed (whenHashed) before it is checked.
class ContentDigest {
 public:
  enum class Kind {
    Md5,                 // Google Drive's md5Checksum
    DropboxContentHash,  // SHA-256 of the SHA-256 digests of the content's 4 MiB blocks
  };

  // Takes libcrypto from the current context and hashes on the current context's checksum threads. `library` and
  // `threads` stand in for those and outlive the digest.
  explicit ContentDigest(Kind kind);
  ContentDigest(Kind kind, CryptoLibrary& library, QThreadPool& threads);
  // Drops the bytes not yet hashed; the few being hashed end on their threads, which wait for nothing.
  ~ContentDigest();
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  // Bytes [from, from + size) of `bytes`, found at `position` of the content: hashed where they are, without a
  // copy. Once hashed, `bytes` goes back to `home`, if there is one.
  void add(qint64 position, const QByteArray& bytes, qint64 from, qint64 size,
           const std::shared_ptr<PiecePool>& home = {});
  // Forgets every byte seen: the content starts over.
  void restart();
  // The bytes from the start that it has seen.
  qint64 covered() const { return covered_; }

  // Works out, on any thread, the checksum of a whole content as this digest would; none when it can't.
  std::function<QString(const QByteArray&)> wholeHasher() const;
  // The content's first `size` bytes were hashed elsewhere, with wholeHasher(), into `hex`: they count as
  // seen, and hex() gives it while no byte comes after them. For a digest that has seen nothing.
  void adoptWhole(qint64 size, QString hex);

  // More bytes wait to be hashed than a transfer should run ahead by.
  bool isBehind() const;
  // Runs `fn` on the main thread, on a later turn, once few bytes wait again.
  void whenCaughtUp(std::function<void()> fn);
  // Every byte handed over so far has been hashed, and hex() answers without waiting.
  bool isHashed() const;
  // Runs `fn` on the main thread, on a later turn, once every byte handed over so far is hashed.
  void whenHashed(std::function<void()> fn);

  // Lower-case hex of the checksum of the bytes seen so far; empty when none can be worked out. Waits for
  // the bytes still being hashed.
  QString hex() const;
  // Why no checksum can be worked out (its library could not be loaded); empty when one can.
  QString failure() const { return failure_; }

  // The checksum of a whole byte array, as the services give it, worked out on the calling thread; empty
  // when libcrypto could not be loaded.
  static QString of(Kind kind, const QByteArray& content);
  static QString of(Kind kind, const CryptoFunctions& evp, const QByteArray& content);

 private:
  struct Work;
  // Some bytes of a buffer, of the piece or block being gathered.
  struct Span {
    QByteArray bytes;
    qint64 from = 0;
    qint64 size = 0;
    std::shared_ptr<PiecePool> home;
  };
  using Spans = std::vector<Span>;
  // The bytes hashed at a time: a piece for MD5, a block for Dropbox.
  qint64 unit() const;
  // Takes note of `size` bytes at `position`: how many of them were seen already, or -1 when none of them
  // continue what was seen.
  qint64 seen(qint64 position, qint64 size);
  void handOver();

  Kind kind_;
  const CryptoFunctions* evp_ = nullptr;
  QThreadPool* threads_;
  QString failure_;
  qint64 covered_ = 0;
  QString adopted_;  // the checksum of the first covered_ bytes, worked out elsewhere
  Spans gathered_;  // bytes not yet handed over: a piece for MD5, the block being filled for Dropbox
  qint64 gatheredSize_ = 0;
  qint64 blocksHanded_ = 0;
  std::shared_ptr<Work> work_;
};

// Whether `digest` saw all `size` bytes of the content and they have the checksum `expected` (lower- or
// upper-case hex); none when they do, else the error that says the file arrived damaged, or that it could
// not be checked. `keptIn` names the service holding the copy of an upload; empty for a download, of which
// nothing is kept.
std::optional<CloudError> damagedUnlessMatching(const ContentDigest& digest, qint64 size, const QString& expected,
                                                const QString& keptIn = {});

}  // namespace pelmora
