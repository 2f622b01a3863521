#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace pelmora::test {

// A folder of the test on a small file system of its own: a tmpfs of `bytes` mounted over it where the
// test may mount one (as root), unmounted again at the end. Without that the folder stays as it was, and
// inChildWithFileSizeLimit() stands in for the full disk.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// While it lives, no file of this process may grow past `bytes` (0: no limit of its own); SIGXFSZ is
// ignored meanwhile, so a write beyond fails with EFBIG, as one onto a full disk fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  bool set_ = false;
  unsigned long long before_[2] = {};
  void (*signalBefore_)(int) = nullptr;  // SIG_DFL is null too: set_ tells
};

// Runs `body` in a child process whose files cannot grow past `bytes` (SIGXFSZ ignored: a write beyond
// fails with EFBIG, as one onto a full disk fails) and answers what it returned; empty when the child died.
std::string inChildWithFileSizeLimit(std::size_t bytes, const std::function<std::string()>& body);

}  // namespace pelmora::test
