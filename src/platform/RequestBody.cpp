#include "RequestBody.h"

#include "platform/ContentDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

std::optional<QString> RequestBody::openFile(const std::filesystem::path& file, qint64 offset, qint64 length,
                                             std::shared_ptr<ContentDigest> digest) {
  digest_ = std::move(digest);
  fd_ = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_.valid()) return errnoText(errno);
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return errnoText(errno);
  if (length < 0 || offset < 0 || info.st_size < offset + length) return u"the file is shorter than expected"_s;
  offset_ = offset;
  size_ = length;
  return std::nullopt;
}

void RequestBody::setBytes(const QByteArray& bytes) {
  bytes_ = bytes;
  size_ = bytes.size();
}

qint64 RequestBody::read(char* into, qint64 max) {
  const qint64 count = std::min(max, size_ - pos_);
  if (count <= 0) return 0;
  if (!fd_.valid()) {
    std::memcpy(into, bytes_.constData() + pos_, size_t(count));
    pos_ += count;
    return count;
  }
  const ssize_t got = ::pread(fd_.get(), into, size_t(count), offset_ + pos_);
  if (got <= 0) {
    // The end came before the length announced: errno tells nothing then.
    failure_ = got < 0 ? errnoText(errno) : u"the file changed while it was being uploaded"_s;
    return -1;
  }
  if (digest_) digest_->add(offset_ + pos_, into, got);
  pos_ += got;
  return got;
}

}  // namespace pelmora
