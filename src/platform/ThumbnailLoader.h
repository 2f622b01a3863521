#pragma once

#include "platform/OnceCallback.h"

#include <QImage>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>

namespace pelmora {

class Scheduler;

// Reads the small images of a local folder's rows on threads of its own, at most two at a time, and hands
// each to its completion on the main thread. Nobody ever waits for those threads: a read that hangs (a
// stalled network disk) holds up neither the removal of the account nor the end of the program. Dropping
// the loader drops the reads not started yet and the answers of those still running. Main thread only,
// except read().
class ThumbnailLoader final {
 public:
  using Done = OnceCallback<void(QImage)>;

  // Files larger than this are not read for a thumbnail.
  static constexpr qint64 maxFileSize = qint64(64) << 20;

  explicit ThumbnailLoader(Scheduler& scheduler, int maxThreads = 2);
  ~ThumbnailLoader();
  ThumbnailLoader(const ThumbnailLoader&) = delete;
  ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

  // read() on a loader thread; `done` gets the image, a null one when there is none.
  void load(const std::filesystem::path& path, double maxSide, Done done);
  // Runs `work` on a loader thread and hands its image to `done`. `work` must hold values only.
  void run(std::function<QImage()> work, Done done);
  // Waits until no work is queued or running; false when `timeout` passed first. For tests.
  bool waitForIdle(std::chrono::milliseconds timeout) const;

  // The image in a regular file no larger than maxFileSize, decoded straight at the size that fits
  // `maxSide` (ImageUtil::resizedSize); null for anything else (a folder, a named pipe, a device, a file
  // that is too large or no image). Never blocks on a pipe or a device. Any thread.
  static QImage read(const std::filesystem::path& path, double maxSide);

 private:
  struct Shared;

  // A loader thread's loop: it takes jobs until none is left, then ends.
  static void runJobs(const std::shared_ptr<Shared>& shared);
  void deliver(quint64 ticket, QImage image);

  std::shared_ptr<Shared> shared_;
  std::unordered_map<quint64, Done> waiting_;
  quint64 nextTicket_ = 1;
};

}  // namespace pelmora
