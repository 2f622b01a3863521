#include "ThumbnailLoader.h"

#include "platform/ImageUtil.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace pelmora {

// What the loader's threads share with it; it outlives the loader while a thread still runs.
struct ThumbnailLoader::Shared {
  struct Job {
    quint64 ticket = 0;
    std::function<QImage()> work;
  };

  std::mutex mutex;
  std::condition_variable idle;
  std::deque<Job> queue;
  int threads = 0;
  int maxThreads = 2;
  // Both cleared when the loader goes: answers are then dropped.
  Scheduler* scheduler = nullptr;
  ThumbnailLoader* owner = nullptr;  // read on the main thread only
};

namespace {

bool isSmallRegularFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size <= ThumbnailLoader::maxFileSize;
}

}  // namespace

ThumbnailLoader::ThumbnailLoader(Scheduler& scheduler, int maxThreads) : shared_(std::make_shared<Shared>()) {
  shared_->maxThreads = std::max(1, maxThreads);
  shared_->scheduler = &scheduler;
  shared_->owner = this;
}

ThumbnailLoader::~ThumbnailLoader() {
  std::lock_guard lock(shared_->mutex);
  shared_->queue.clear();
  shared_->scheduler = nullptr;
  shared_->owner = nullptr;
}

void ThumbnailLoader::load(const fs::path& path, double maxSide, Done done) {
  run([path, maxSide] { return read(path, maxSide); }, std::move(done));
}

void ThumbnailLoader::run(std::function<QImage()> work, Done done) {
  const quint64 ticket = nextTicket_++;
  waiting_.emplace(ticket, std::move(done));
  bool startThread = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back({ticket, std::move(work)});
    if (shared_->threads < shared_->maxThreads) {
      ++shared_->threads;
      startThread = true;
    }
  }
  if (!startThread) return;
  try {
    // Detached: nothing waits for it, and it holds only what it shares with the loader.
    std::thread([shared = shared_] { runJobs(shared); }).detach();
  } catch (const std::system_error& error) {
    // The jobs wait for the next thread that starts.
    qCWarning(lcLocal) << "No thread for thumbnails:" << error.what();
    std::lock_guard lock(shared_->mutex);
    --shared_->threads;
  }
}

bool ThumbnailLoader::waitForIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, timeout, [this] { return shared_->queue.empty() && shared_->threads == 0; });
}

void ThumbnailLoader::deliver(quint64 ticket, QImage image) {
  const auto found = waiting_.find(ticket);
  if (found == waiting_.end()) return;
  Done done = std::move(found->second);
  waiting_.erase(found);
  done(std::move(image));
}

void ThumbnailLoader::runJobs(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    Shared::Job job;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->queue.empty() || !shared->scheduler) {
        --shared->threads;
        shared->idle.notify_all();
        return;
      }
      job = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    QImage image = job.work();
    job.work = nullptr;
    std::lock_guard lock(shared->mutex);
    if (!shared->scheduler) continue;
    shared->scheduler->postFromAnyThread([shared, ticket = job.ticket, image = std::move(image)]() mutable {
      if (ThumbnailLoader* owner = shared->owner) owner->deliver(ticket, std::move(image));
    });
  }
}

QImage ThumbnailLoader::read(const fs::path& path, double maxSide) {
  // Only regular files are opened: opening a named pipe waits for a writer, and a device may do anything.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !isSmallRegularFile(st)) return {};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return {};
  // Checked again on what was opened: the item may have been replaced in between.
  QFile file;
  if (::fstat(fd.get(), &st) != 0 || !isSmallRegularFile(st) ||
      !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
    return {};
  // The file closes it from now on.
  fd.release();
  QImageReader reader(&file);
  // Decoded at the small size where the format can (JPEG does it while decoding), never kept whole.
  const QSize full = reader.size();
  if (full.isValid())
    reader.setScaledSize(ImageUtil::resizedSize(QSizeF(full), maxSide).toSize().expandedTo(QSize(1, 1)));
  const QImage image = reader.read();
  if (image.isNull()) return {};
  return ImageUtil::resize(image, maxSide);
}

}  // namespace pelmora
