#pragma once

#include "platform/CloudError.h"

#include <QString>

#include <QtGlobal>

#include <memory>
#include <optional>

namespace pelmora {

class CryptoLibrary;
struct CryptoFunctions;

// A checksum of a file's content worked out while its bytes stream, in whichever requests they go: the
// bytes are handed over with their place in the file, and only those that continue what it has seen
// count, so a range sent again after a break is not counted twice.
class ContentDigest {
 public:
  enum class Kind {
    Md5,                 // Google Drive's md5Checksum
    DropboxContentHash,  // SHA-256 of the SHA-256 digests of the content's 4 MiB blocks
  };

  // Loads libcrypto at its first use; `library` stands in for the program's own.
  explicit ContentDigest(Kind kind);
  ContentDigest(Kind kind, CryptoLibrary& library);
  ~ContentDigest();
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  // `size` bytes found at `position` of the content.
  void add(qint64 position, const char* data, qint64 size);
  // Forgets every byte seen: the content starts over.
  void restart();
  // The bytes from the start that it has seen.
  qint64 covered() const { return covered_; }
  // Lower-case hex of the checksum of the bytes seen so far; empty when none can be worked out.
  QString hex() const;
  // Why no checksum can be worked out (its library could not be loaded); empty when one can.
  QString failure() const { return failure_; }

  // The checksum of a whole byte array, as the services give it.
  static QString of(Kind kind, const QByteArray& content);

 private:
  struct State;
  void feed(const char* data, qint64 size);

  Kind kind_;
  const CryptoFunctions* evp_ = nullptr;
  QString failure_;
  qint64 covered_ = 0;
  std::unique_ptr<State> state_;
};

// Whether `digest` saw all `size` bytes of the content and they have the checksum `expected` (lower- or
// upper-case hex); none when they do, else the error that says the file arrived damaged, or that it could
// not be checked. `keptIn` names the service holding the copy of an upload; empty for a download, of which
// nothing is kept.
std::optional<CloudError> damagedUnlessMatching(const ContentDigest& digest, qint64 size, const QString& expected,
                                                const QString& keptIn = {});

}  // namespace pelmora
