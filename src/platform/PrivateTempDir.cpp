/*
 * Hands out folders below a root that only the user can enter, and removes them again. root(),
 * makeFolder() and both removals go through openRoot, which opens and checks the root anew on each
 * call, since it may have been replaced in between. The removals then walk down from that
 * descriptor in openParent, so that what was checked is also what is used. A folder enters the
 * journal before it is made and leaves it once it is gone.
 */
#include "PrivateTempDir.h"

#include "FileOps.h"
#include "InFlightFiles.h"

#include <QStringBuilder>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

constexpr const char* folderName = "com.tamberlow.Pelmora";
// O_NOFOLLOW concerns only the last name of a path, which is why openParent opens one name at a
// time.
constexpr int openFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString quoted(const fs::path& path) { return u"\""_s % displayPath(path) % u"\""_s; }

Error failure(int err, const QString& what) {
  // The description is null for a number the C library does not know; the message then carries the
  // number itself.
  const char* text = ::strerrordesc_np(err);
  return Error::io(err, what % u": "_s % (text ? QString::fromUtf8(text) : u"error %1"_s.arg(err)));
}

// Why a folder of the user's own temporary files cannot be trusted, or nothing when it can.
std::optional<QString> untrusted(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return u"it is not a folder"_s;
  if (info.st_uid != ::geteuid()) return u"it belongs to another user"_s;
  // Any permission bit for group or others fails: 0755 & 077 leaves 055, while 0700 leaves 0.
  if ((info.st_mode & 077) != 0) return u"other users can open it"_s;
  return std::nullopt;
}

// Whether `path` names a private folder of the user's own itself, not through a link.
bool isPrivateFolder(const fs::path& path) {
  struct stat info {};
  // lstat looks at the link itself, so a link to a private folder does not pass as one.
  return !path.empty() && ::lstat(path.c_str(), &info) == 0 && !untrusted(info);
}

// The folder at `root` opened without following a link, once it passed its checks.
Result<UniqueFd> openChecked(const fs::path& root) {
  UniqueFd fd(::open(root.c_str(), openFolder));
  if (!fd.valid()) {
    // Kept before the messages are built, as the calls that build them may change errno.
    const int err = errno;
    // With O_DIRECTORY and O_NOFOLLOW together, a link can be reported as either of these errors.
    if (err == ELOOP || err == ENOTDIR)
      return Error::io(err, u"The temporary folder "_s % quoted(root) % u" cannot be used: it is a link"_s);
    return failure(err, u"Unable to open the temporary folder "_s % quoted(root));
  }
  struct stat info {};
  // The checks read the opened descriptor, not the path, so a folder swapped in at that path
  // afterwards cannot take over their result.
  if (::fstat(fd.get(), &info) != 0) return failure(errno, u"Unable to open the temporary folder "_s % quoted(root));
  if (std::optional<QString> why = untrusted(info))
    return Error::io(EPERM, u"The temporary folder "_s % quoted(root) % u" cannot be used: "_s % *why);
  return fd;
}

}  // namespace

PrivateTempDir::PrivateTempDir(fs::path ownFolder, fs::path tempFolder, InFlightFiles* inFlight)
    : ownFolder_(std::move(ownFolder)), tempFolder_(std::move(tempFolder)), inFlight_(inFlight) {}

PrivateTempDir::~PrivateTempDir() {
  // rmdir refuses a folder that still holds something, and that result is ignored on purpose. A
  // root inside ownFolder_ is not in madeRoot_ and stays.
  if (madeRoot_) (void)::rmdir(madeRoot_->c_str());
}

Result<std::pair<UniqueFd, fs::path>> PrivateTempDir::openRoot() {
  if (isPrivateFolder(ownFolder_)) {
    const fs::path root = ownFolder_ / folderName;
    // An existing folder is welcome here, because openChecked decides next whether it may be used.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
      return failure(errno, u"Unable to create the temporary folder "_s % quoted(root));
    auto opened = openChecked(root);
    if (!opened) return opened.error();
    return std::make_pair(std::move(*opened), root);
  }
  if (madeRoot_) {
    if (auto opened = openChecked(*madeRoot_)) return std::make_pair(std::move(*opened), *madeRoot_);
    // Cleaned away, and maybe taken by someone else since: it is no longer ours, and a new one is made.
    madeRoot_.reset();
  }
  // mkdtemp writes the name it chose over the X's in this buffer, so the path is read back from it
  // after the call.
  std::string pattern = (tempFolder_ / (std::string(folderName) + "-XXXXXX")).native();
  if (!::mkdtemp(pattern.data()))
    return failure(errno, u"Unable to create the temporary folder "_s % quoted(fs::path(pattern)));
  madeRoot_ = fs::path(pattern);
  auto opened = openChecked(*madeRoot_);
  if (!opened) return opened.error();
  return std::make_pair(std::move(*opened), *madeRoot_);
}

Result<void> PrivateTempDir::makePrivateFolder(const fs::path& path) {
  // Makes one level only, so the parent must exist. The mode of a folder already there is checked
  // but not changed.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return failure(errno, u"Unable to create the folder "_s % quoted(path));
  auto opened = openChecked(path);
  if (!opened) return opened.error();
  return {};
}

Result<fs::path> PrivateTempDir::root() {
  auto opened = openRoot();
  if (!opened) return opened.error();
  return opened->second;
}

Result<fs::path> PrivateTempDir::makeFolder() {
  auto opened = openRoot();
  if (!opened) return opened.error();
  const auto& [root, base] = *opened;
  const std::string name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  // In the journal until it is removed: what a killed run left in it goes at the next start.
  if (inFlight_) inFlight_->record(base / name);
  if (::mkdirat(root.get(), name.c_str(), 0700) != 0) {
    const int err = errno;
    if (inFlight_) inFlight_->forget(base / name);
    return failure(err, u"Unable to create the folder "_s % quoted(base / name));
  }
  return base / name;
}

Result<std::pair<UniqueFd, std::string>> PrivateTempDir::openParent(const fs::path& path) {
  auto opened = openRoot();
  if (!opened) return opened.error();
  const fs::path& base = opened->second;
  // Worked out on the text alone. With the root /t/R, "/t/R/a/../b" gives "b", "/t/R/../x" gives
  // "../x" and the root itself gives "."; the last two are refused below, so the root cannot be
  // removed through here.
  const fs::path relative = path.lexically_normal().lexically_relative(base);
  std::vector<std::string> parts;
  for (const fs::path& part : relative) parts.push_back(part.native());
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing separator
  if (parts.empty() || parts.front() == "." || parts.front() == "..")
    return Error::invalid(quoted(path) % u" is not inside the temporary folder "_s % quoted(base));
  UniqueFd dir = std::move(opened->first);
  // Stops before the last name: for "a/b/c" it opens a, then b in it, and returns b's descriptor
  // with "c". The last name may therefore be a link, which the caller removes as such.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), openFolder));
    if (!next.valid()) {
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR)
        return Error::io(err, u"Unable to remove "_s % quoted(path) % u": it lies behind a link"_s);
      return failure(err, u"Unable to remove "_s % quoted(path));
    }
    dir = std::move(next);
  }
  return std::make_pair(std::move(dir), parts.back());
}

Result<void> PrivateTempDir::remove(const fs::path& path) {
  auto parent = openParent(path);
  if (!parent) return parent.error();
  const auto& [dir, name] = *parent;
  Result<void> removed = FileOps::removeAt(dir.get(), name, path);
  // One already gone (a cleaner of temporary files took it) is no longer on its way either.
  if (inFlight_ && (removed || removed.error().code == ENOENT)) inFlight_->forget(path);
  return removed;
}

Result<void> PrivateTempDir::removeIfEmpty(const fs::path& path) {
  auto parent = openParent(path);
  if (!parent) return parent.error();
  const auto& [dir, name] = *parent;
  if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) {
    // POSIX lets a system report a folder that is not empty with either error. The folder stays,
    // and so does its journal entry.
    if (errno == ENOTEMPTY || errno == EEXIST) return {};
    // A folder already gone counts as removed and is forgotten like one removed here.
    if (errno != ENOENT) return failure(errno, u"Unable to remove the folder "_s % quoted(path));
  }
  if (inFlight_) inFlight_->forget(path);
  return {};
}

}  // namespace pelmora
