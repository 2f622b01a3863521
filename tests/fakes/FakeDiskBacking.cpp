#include "FakeDiskBacking.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace pelmora::test {

bool keepOnDisk(QByteArray& bytes) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  Q_UNUSED(bytes);
  return false;
#else
  if (bytes.capacity() < kDiskBackedFrom) return false;
  bytes.detach();
  const QArrayData* header = bytes.data_ptr().d_ptr();
  if (!header) return false;
  // glibc marks a chunk that it mapped by itself (as it does every large one) in the size word before it;
  // freeing the chunk unmaps its whole range, the file's pages with it.
  constexpr size_t kMappedByItself = 0x2;
  if ((reinterpret_cast<const size_t*>(header)[-1] & kMappedByItself) == 0) return false;
  const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
  char* data = bytes.data();
  const uintptr_t first = (uintptr_t(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(data) + uintptr_t(bytes.capacity())) & ~(page - 1);
  if (end <= first) return false;
  const QByteArray folder = QFile::encodeName(QDir::tempPath());
  const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // What the array holds so far goes into the file first.
  const uintptr_t filled = std::clamp(uintptr_t(data) + uintptr_t(bytes.size()), first, end) - first;
  bool ok = ::ftruncate(fd, off_t(end - first)) == 0;
  for (uintptr_t done = 0; ok && done < filled;) {
    const ssize_t written = ::pwrite(fd, reinterpret_cast<const char*>(first + done), filled - done, off_t(done));
    ok = written > 0;
    if (ok) done += uintptr_t(written);
  }
  ok = ok && ::mmap(reinterpret_cast<void*>(first), end - first, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd,
                    0) != MAP_FAILED;
  ::close(fd);
  return ok;
#endif
}

}  // namespace pelmora::test
