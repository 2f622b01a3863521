#include "InFlightFiles.h"

#include "FileOps.h"
#include "Logging.h"

#include <QStringBuilder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

// A line of the journal: '+' (on its way) or '-' (struck off), the absolute path, a NUL. No path holds a NUL.
constexpr char kRecorded = '+';
constexpr char kForgotten = '-';
// Struck-off lines are dropped once the journal is this large and mostly made of them.
constexpr std::size_t kCompactFrom = 64 << 10;

std::string absoluteName(const fs::path& path) {
  std::error_code ec;
  const fs::path made = fs::absolute(path, ec);
  return (ec ? path : made).lexically_normal().native();
}

bool writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

InFlightFiles::InFlightFiles(fs::path journal) : journal_(std::move(journal)) {}

bool InFlightFiles::open() {
  if (opened_) return fd_.valid();
  opened_ = true;
  if (journal_.empty()) return false;
  // The folder is the program's own, as the private temporary folder in it.
  FileOps::makeFolders(journal_.parent_path(), 0700);
  fd_ = UniqueFd(::open(journal_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_.valid()) {
    qCInfo(lcPlatform) << "No journal of files in flight at" << journal_.c_str() << std::strerror(errno);
    return false;
  }
  // What an earlier run left stays named until it is removed.
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  written_ = bytes.size();
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) break;  // a line cut short by a kill
    const std::string path = bytes.substr(start + 1, end - start - 1);
    if (!path.empty() && bytes[start] == kRecorded) {
      if (live_[path]++ == 0) liveBytes_ += path.size() + 2;
    } else if (!path.empty() && bytes[start] == kForgotten) {
      const auto found = live_.find(path);
      if (found != live_.end() && --found->second == 0) {
        liveBytes_ -= path.size() + 2;
        live_.erase(found);
      }
    }
    start = end + 1;
  }
  if (written_ > 0 && bytes.back() != '\0') compact();  // no later line may join the cut one
  return true;
}

void InFlightFiles::append(char sign, const std::string& path) {
  std::string line;
  line.reserve(path.size() + 2);
  line += sign;
  line += path;
  line += '\0';
  if (!writeAll(fd_.get(), line)) {
    qCInfo(lcPlatform) << "Unable to write the journal of files in flight:" << std::strerror(errno);
    return;
  }
  written_ += line.size();
}

void InFlightFiles::record(const fs::path& path) {
  const std::string name = absoluteName(path);
  const std::scoped_lock lock(mutex_);
  if (!open()) return;
  if (live_[name]++ == 0) liveBytes_ += name.size() + 2;
  append(kRecorded, name);
}

void InFlightFiles::forget(const fs::path& path) {
  const std::string name = absoluteName(path);
  const std::scoped_lock lock(mutex_);
  if (!open()) return;
  const auto found = live_.find(name);
  if (found == live_.end()) return;
  if (--found->second == 0) {
    liveBytes_ -= name.size() + 2;
    live_.erase(found);
  }
  if (live_.empty()) {
    // Nothing on its way: the journal starts empty again.
    if (::ftruncate(fd_.get(), 0) == 0) {
      written_ = 0;
      return;
    }
  }
  append(kForgotten, name);
  if (written_ >= kCompactFrom && written_ > 4 * liveBytes_) compact();
}

void InFlightFiles::compact() {
  std::string bytes;
  bytes.reserve(liveBytes_);
  for (const auto& [path, count] : live_)
    for (int i = 0; i < count; ++i) bytes += kRecorded + path + '\0';
  // Written beside it and renamed over it: a kill meanwhile leaves the old journal whole.
  const fs::path fresh = journal_.native() + ".new";
  UniqueFd out(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid() || !writeAll(out.get(), bytes) || !out.close() || ::rename(fresh.c_str(), journal_.c_str()) != 0) {
    qCInfo(lcPlatform) << "Unable to write the journal of files in flight afresh:" << std::strerror(errno);
    ::unlink(fresh.c_str());
    return;
  }
  UniqueFd reopened(::open(journal_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!reopened.valid()) return;
  fd_ = std::move(reopened);
  written_ = bytes.size();
}

std::vector<fs::path> InFlightFiles::recorded() {
  const std::scoped_lock lock(mutex_);
  std::vector<fs::path> paths;
  if (!open()) return paths;
  for (const auto& entry : live_) paths.emplace_back(entry.first);
  return paths;
}

std::vector<Error> InFlightFiles::removeLeftovers() {
  std::vector<Error> failures;
  for (const fs::path& path : recorded()) {
    const UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that is gone took the item with it.
    Result<void> removed = folder.valid() || errno == ENOENT || errno == ENOTDIR
                               ? Result<void>()
                               : Error::io(errno, u"Unable to remove \""_s % displayPath(path) % u"\""_s);
    if (folder.valid()) removed = FileOps::removeAt(folder.get(), path.filename().native(), path);
    if (!removed && removed.error().code != ENOENT) {
      failures.push_back(removed.error());
      continue;
    }
    qCInfo(lcPlatform) << "Removed what a stopped transfer left:" << path.c_str();
    int times = 0;
    {
      const std::scoped_lock lock(mutex_);
      const auto found = live_.find(path.native());
      if (found != live_.end()) times = found->second;
    }
    for (int i = 0; i < times; ++i) forget(path);
  }
  return failures;
}

}  // namespace pelmora
