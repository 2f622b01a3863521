#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace pelmora {

class ContentDigest;

// A request body: bytes [offset, offset + length) of a file, or bytes in memory. A file's bytes are read
// ahead in large blocks on a thread of their own, from the first read() on, so that a disk that keeps a
// read waiting never holds the main thread: read() answers with the bytes already read, or that none are
// yet (whenReadable). A slice of a few KiB is read at once, as the file is opened.
class RequestBody {
 public:
  // read()'s answer while the next bytes are still being read.
  static constexpr qint64 kNotYet = -2;

  RequestBody() = default;
  ~RequestBody();
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // Opens the file and measures it; the error's text when it cannot be read, or is shorter than the slice.
  // Reads on `threads`, by default the current context's transfer file threads.
  std::optional<QString> openFile(const std::filesystem::path& file, qint64 offset, qint64 length,
                                  std::shared_ptr<ContentDigest> digest, QThreadPool* threads = nullptr);
  void setBytes(const QByteArray& bytes);
  qint64 size() const { return size_; }
  // Starts over from the first byte.
  void rewind();
  qint64 position() const { return pos_; }

  // Up to `max` next bytes into `into`: how many (0 at the end), kNotYet, or -1 when the file could not be
  // read (see failure()).
  qint64 read(char* into, qint64 max);
  // After kNotYet: runs `fn` on the main thread, on a later turn, once read() has more to answer.
  void whenReadable(std::function<void()> fn);
  QString failure() const { return failure_; }

 private:
  struct Reader;

  qint64 size_ = 0;
  qint64 pos_ = 0;
  QByteArray bytes_;
  qint64 offset_ = 0;  // of bytes_ in the file
  std::shared_ptr<Reader> reader_;
  std::shared_ptr<ContentDigest> digest_;
  QString failure_;
};

}  // namespace pelmora
