#pragma once

#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelmora::test {

// Makes a folder read-only for as long as it lives, also for a test that runs as root: root writes past
// the mode bits through CAP_DAC_OVERRIDE, so this thread sets that capability (and CAP_DAC_READ_SEARCH)
// aside from its effective set meanwhile. Only the calling thread is affected.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const QString& folder) : path_(QFile::encodeName(folder)) {
    struct stat info {};
    if (::stat(path_.constData(), &info) == 0) mode_ = info.st_mode & 07777;
    ::chmod(path_.constData(), 0555);
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      reduced[capability / 32].effective &= ~(1u << (capability % 32));
    restore_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~ReadOnlyFolder() {
    if (restore_) ::syscall(SYS_capset, &header_, saved_);
    ::chmod(path_.constData(), mode_);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  QByteArray path_;
  mode_t mode_ = 0755;
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool restore_ = false;
};

}  // namespace pelmora::test
