#include "PrivateTempDir.h"

#include "FileOps.h"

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
constexpr int openFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString quoted(const fs::path& path) { return u"\""_s % displayPath(path) % u"\""_s; }

Error failure(int err, const QString& what) {
  const char* text = ::strerrordesc_np(err);
  return Error::io(err, what % u": "_s % (text ? QString::fromUtf8(text) : u"error %1"_s.arg(err)));
}

// Why a folder of the user's own temporary files cannot be trusted, or nothing when it can.
std::optional<QString> untrusted(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return u"it is not a folder"_s;
  if (info.st_uid != ::geteuid()) return u"it belongs to another user"_s;
  if ((info.st_mode & 077) != 0) return u"other users can open it"_s;
  return std::nullopt;
}

// Whether `path` names a private folder of the user's own itself, not through a link.
bool isPrivateFolder(const fs::path& path) {
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0 && !untrusted(info);
}

// Removes what the opened folder `dir` holds, without following links.
Result<void> removeContents(int dir, const fs::path& shown) {
  std::vector<std::string> names;
  {
    const int listed = ::dup(dir);
    if (listed < 0) return failure(errno, u"Unable to remove "_s % quoted(shown));
    DIR* stream = ::fdopendir(listed);
    if (!stream) {
      const int err = errno;
      ::close(listed);
      return failure(err, u"Unable to remove "_s % quoted(shown));
    }
    ::rewinddir(stream);
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
  }
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return failure(errno, u"Unable to remove "_s % quoted(shown / name));
    }
    if (S_ISDIR(info.st_mode)) {
      const int child = ::openat(dir, name.c_str(), openFolder);
      if (child < 0) return failure(errno, u"Unable to remove "_s % quoted(shown / name));
      Result<void> emptied = removeContents(child, shown / name);
      ::close(child);
      if (!emptied) return emptied;
    }
    if (::unlinkat(dir, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
      return failure(errno, u"Unable to remove "_s % quoted(shown / name));
  }
  return {};
}

}  // namespace

PrivateTempDir::PrivateTempDir(fs::path runtimeFolder, fs::path tempFolder)
    : runtimeFolder_(std::move(runtimeFolder)), tempFolder_(std::move(tempFolder)) {}

PrivateTempDir::~PrivateTempDir() {
  if (madeRoot_) (void)::rmdir(madeRoot_->c_str());
}

Result<std::pair<UniqueFd, fs::path>> PrivateTempDir::openRoot() {
  fs::path root;
  if (isPrivateFolder(runtimeFolder_)) {
    root = runtimeFolder_ / folderName;
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
      return failure(errno, u"Unable to create the temporary folder "_s % quoted(root));
  } else {
    if (madeRoot_) {
      struct stat info {};
      if (::lstat(madeRoot_->c_str(), &info) != 0 && errno == ENOENT) madeRoot_.reset();  // cleaned away
    }
    if (!madeRoot_) {
      std::string pattern = (tempFolder_ / (std::string(folderName) + "-XXXXXX")).native();
      if (!::mkdtemp(pattern.data()))
        return failure(errno, u"Unable to create the temporary folder "_s % quoted(fs::path(pattern)));
      madeRoot_ = fs::path(pattern);
    }
    root = *madeRoot_;
  }
  UniqueFd fd(::open(root.c_str(), openFolder));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      return Error::io(err, u"The temporary folder "_s % quoted(root) % u" cannot be used: it is a link"_s);
    return failure(err, u"Unable to open the temporary folder "_s % quoted(root));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failure(errno, u"Unable to open the temporary folder "_s % quoted(root));
  if (std::optional<QString> why = untrusted(info))
    return Error::io(EPERM, u"The temporary folder "_s % quoted(root) % u" cannot be used: "_s % *why);
  return std::make_pair(std::move(fd), root);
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
  if (::mkdirat(root.get(), name.c_str(), 0700) != 0)
    return failure(errno, u"Unable to create the folder "_s % quoted(base / name));
  return base / name;
}

Result<std::pair<UniqueFd, std::string>> PrivateTempDir::openParent(const fs::path& path) {
  auto opened = openRoot();
  if (!opened) return opened.error();
  const fs::path& base = opened->second;
  const fs::path relative = path.lexically_normal().lexically_relative(base);
  std::vector<std::string> parts;
  for (const fs::path& part : relative) parts.push_back(part.native());
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing separator
  if (parts.empty() || parts.front() == "." || parts.front() == "..")
    return Error::invalid(quoted(path) % u" is not inside the temporary folder "_s % quoted(base));
  UniqueFd dir = std::move(opened->first);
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
  struct stat info {};
  if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return failure(errno, u"Unable to remove "_s % quoted(path));
  if (S_ISDIR(info.st_mode)) {
    UniqueFd folder(::openat(dir.get(), name.c_str(), openFolder));
    if (!folder.valid()) return failure(errno, u"Unable to remove "_s % quoted(path));
    if (Result<void> emptied = removeContents(folder.get(), path); !emptied) return emptied;
  }
  if (::unlinkat(dir.get(), name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return failure(errno, u"Unable to remove "_s % quoted(path));
  return {};
}

Result<void> PrivateTempDir::removeIfEmpty(const fs::path& path) {
  auto parent = openParent(path);
  if (!parent) return parent.error();
  const auto& [dir, name] = *parent;
  if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
      errno != ENOENT)
    return failure(errno, u"Unable to remove the folder "_s % quoted(path));
  return {};
}

}  // namespace pelmora
