#pragma once

#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

namespace pelmora {

class ContentDigest;

// A request body: bytes [offset, offset + length) of a file, read in large blocks as curl sends them,
// or bytes in memory.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  std::optional<QString> openFile(const std::filesystem::path& file, qint64 offset, qint64 length,
                                  std::shared_ptr<ContentDigest> digest);
  void setBytes(const QByteArray& bytes);
  qint64 size() const { return size_; }
  // Starts over from the first byte.
  void rewind() { pos_ = 0; }
  qint64 position() const { return pos_; }

  // Up to `max` next bytes into `into`; how many, or -1 when the file could not be read (see failure()).
  qint64 read(char* into, qint64 max);
  QString failure() const { return failure_; }

 private:
  UniqueFd fd_;
  qint64 offset_ = 0;
  qint64 size_ = 0;
  qint64 pos_ = 0;
  QByteArray bytes_;
  std::shared_ptr<ContentDigest> digest_;
  QString failure_;
};

}  // namespace pelmora
