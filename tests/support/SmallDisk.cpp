/*
 * Makes writes run out of room in a controlled way, either by mounting a small tmpfs or by
 * lowering the file size limit, in this process or in a forked child. The guards remember whether
 * their setup took effect and undo only that.
 */
#include "SmallDisk.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace pelmora::test {

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::size_t bytes) : folder_(folder) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // The lazy unmount detaches the folder even while files on it are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
  struct rlimit before {};
  if (bytes == 0 || ::getrlimit(RLIMIT_FSIZE, &before) != 0) return;
  before_[0] = before.rlim_cur;
  before_[1] = before.rlim_max;
  // Ignored before the limit drops, since the signal's default action ends the process; the
  // destructor restores them in the opposite order.
  signalBefore_ = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
  // again.
  const struct rlimit limit = {bytes, before.rlim_max};
  set_ = true;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  if (!set_) return;
  const struct rlimit before = {before_[0], before_[1]};
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, signalBefore_);
}

std::string inChildWithFileSizeLimit(std::size_t bytes, const std::function<std::string()>& body) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const struct rlimit limit = {bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    const std::string answer = body();
    for (std::size_t done = 0; done < answer.size();) {
      const ssize_t n = ::write(pipe[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string answer;
  char buffer[4096];
  // Reads to the end before waiting, as a child with an answer larger than the pipe's buffer would
  // otherwise block forever.
  for (ssize_t n; child > 0 && (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : std::string();
}

}  // namespace pelmora::test
