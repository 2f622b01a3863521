#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace pelmora {

class ContentDigest;
class InFlightFiles;

// A download's temporary file, removed unless it was put in place. Its bytes are written on a thread of
// their own, in order, so that a disk that keeps a write waiting never holds the main thread: write() takes
// a copy, and a download that gets too far ahead of the disk waits (isBehind, whenCaughtUp). A write that
// failed fails every later one, and finish() reports it.
class PartFile {
 public:
  // Writes on the current context's transfer file threads.
  PartFile();
  explicit PartFile(QThreadPool& threads) : threads_(&threads) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { discard(); }

  // Creates it in `folder`, hidden; the error's text on failure. Its mode follows the umask: the rename
  // that puts it in place keeps it.
  std::optional<QString> create(const std::filesystem::path& folder, const std::filesystem::path& name);
  // Hands `size` bytes over to be written after those before; false once a write failed (errorText()).
  bool write(const char* data, size_t size);
  // Hands `digest` the bytes as they go to the disk, from the file's start, in the same buffers: a download's
  // bytes are copied once, not once for each.
  void hashWith(std::shared_ptr<ContentDigest> digest) { digest_ = std::move(digest); }
  QString errorText() const;
  // Back to no bytes, for a download that starts over: the bytes not yet written are dropped.
  bool truncate();

  // More bytes wait to be written than a download should run ahead by.
  bool isBehind() const;
  // Runs `fn` on the main thread, on a later turn, once few bytes wait again.
  void whenCaughtUp(std::function<void()> fn);
  // Writes the bytes still waiting and closes the file (a few KiB left with nothing else waiting, at once);
  // `done` runs on the main thread, on a later turn, with the error's text when not every byte could be
  // written. Nothing is written after it.
  void finish(std::function<void(std::optional<QString>)> done);

  const std::filesystem::path& path() const { return path_; }
  void keep() { forget(); }
  void discard();

 private:
  struct Writer;
  // The journal that names it while it is on its way, so that a killed run's part file goes at the next start.
  static InFlightFiles* inFlightFiles();
  void forget();
  void handOver();
  void hashed(const QByteArray& piece);

  QThreadPool* threads_;
  std::shared_ptr<Writer> writer_;
  QByteArray gathered_;  // bytes not yet handed to the thread
  qint64 handedOver_ = 0;
  std::shared_ptr<ContentDigest> digest_;
  std::filesystem::path path_;
};

}  // namespace pelmora
