#include "PartFile.h"

#include "platform/FileOps.h"
#include "platform/InFlightFiles.h"
#include "platform/PlatformContext.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelmora {

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

std::optional<QString> PartFile::create(const std::filesystem::path& folder, const std::filesystem::path& name) {
  auto made = FileOps::createHiddenBeside(folder / name, 0666, inFlightFiles());
  if (!made) return errnoText(made.error().code);
  fd_ = std::move(made->fd);
  path_ = std::move(made->path);
  return std::nullopt;
}

bool PartFile::write(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_.get(), data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_ = written < 0 ? errno : ENOSPC;
      return false;
    }
    data += written;
    size -= size_t(written);
  }
  return true;
}

QString PartFile::errorText() const { return errnoText(error_); }

bool PartFile::truncate() {
  if (::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0) return true;
  error_ = errno;
  return false;
}

std::optional<QString> PartFile::close() {
  if (!fd_.close()) return errnoText(errno);
  return std::nullopt;
}

void PartFile::discard() {
  fd_.reset();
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
