#include "FileOps.h"

#include "InFlightFiles.h"
#include "Logging.h"
#include "OwnChanges.h"
#include "UniqueFd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

// The record getdents64 fills; glibc declares no type for it.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

Error fileError(int err, const QString& what) {
  Error::Kind kind = Error::Kind::Io;
  if (err == EEXIST || err == ENOTEMPTY) kind = Error::Kind::Exists;
  if (err == ENOENT) kind = Error::Kind::NotFound;
  return Error{kind, err, what % u": "_s % errnoText(err)};
}

// The reason alone, for a caller that names what failed itself.
Error plainError(int err) {
  const Error named = fileError(err, QString());
  return Error{named.kind, err, errnoText(err)};
}

QString quoted(const fs::path& path) { return u"\""_s % displayPath(path) % u"\""_s; }

Timestamp toTimestamp(const struct statx_timestamp& t) {
  return Timestamp::fromNanos(static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec);
}

FileKind kindOf(std::uint32_t mode) {
  if (S_ISREG(mode)) return FileKind::File;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

// statx of `name` relative to `dirFd`, not following a final symlink; errno is left set on failure.
bool statAt(int dirFd, const char* name, FileInfo& info) {
  struct statx sx {};
  if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  info.id = FileId{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
  info.mode = sx.stx_mode;
  info.kind = kindOf(sx.stx_mode);
  info.size = static_cast<std::int64_t>(sx.stx_size);
  info.modified = toTimestamp(sx.stx_mtime);
  info.changed = toTimestamp(sx.stx_ctime);
  info.accessed = toTimestamp(sx.stx_atime);
  if (sx.stx_mask & STATX_BTIME) info.created = toTimestamp(sx.stx_btime);
  if (info.kind == FileKind::Symlink) {
    struct statx target {};
    if (::statx(dirFd, name, AT_NO_AUTOMOUNT, STATX_TYPE, &target) == 0)
      info.linkToDirectory = S_ISDIR(target.stx_mode);
    else
      info.brokenLink = true;
  }
  return true;
}

// The path with its parent folders resolved but the item itself taken as it is (a symlink stays a link).
fs::path resolvedParent(fs::path path, std::error_code& ec) {
  path = fs::absolute(path, ec).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  if (ec || !path.has_parent_path() || path == path.root_path()) return path;
  return fs::weakly_canonical(path.parent_path(), ec) / path.filename();
}

bool lexicallyInside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

Result<void> copyFileData(int in, int out, const fs::path& from) {
  bool plain = false;
  for (;;) {
    ssize_t n = 0;
    if (!plain) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      char buffer[1 << 16];
      n = ::read(in, buffer, sizeof buffer);
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t written = ::write(out, buffer + done, static_cast<size_t>(n - done));
        if (written < 0) {
          if (errno == EINTR) continue;
          return fileError(errno, u"Unable to copy "_s % quoted(from));
        }
        done += written;
      }
    }
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError(errno, u"Unable to copy "_s % quoted(from));
    }
  }
}

// Puts `from` at `to` unless something is there already; errno is left set on failure.
bool renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without RENAME_NOREPLACE (some network and FUSE mounts).
  if (FileOps::exists(to)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// A free hidden name beside `to`, for an item on its way into that place or out of it. Listings skip it.
fs::path stagingPath(const fs::path& to, std::string_view role) {
  for (int n = 0;; ++n) {
    fs::path candidate = to.parent_path() /
                         (".pelmora-" + std::string(role) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    if (!FileOps::exists(candidate)) return candidate;
  }
}

// An item of an original as a copy found it, for a move that then removes only what it copied.
struct CopiedItem {
  fs::path from;
  FileInfo info;
};

// What one copy needs besides its paths.
struct CopyRun {
  InFlightFiles* inFlight = nullptr;
  const FileOps::ItemCopied* itemCopied = nullptr;
  std::vector<CopiedItem>* copied = nullptr;  // pre-order: a folder before what it holds
  fs::path* staged = nullptr;                 // the hidden name the item was built under
};

void note(const CopyRun& run, const fs::path& from, const FileInfo& info) {
  if (run.copied) run.copied->push_back({from, info});
  if (run.itemCopied && *run.itemCopied) (*run.itemCopied)(from);
}

// Copies `from` to `to` inside a folder that is still being built under a hidden name: nothing in it has
// a final name before the whole folder takes its place, so each item is made directly.
Result<void> copyInto(const fs::path& from, const fs::path& to, const FileInfo& info, const CopyRun& run);

Result<void> copyContents(const fs::path& from, const fs::path& to, const CopyRun& run) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename());
  if (ec) return fileError(ec.value(), u"Unable to read "_s % quoted(from));
  for (const fs::path& name : names) {
    FileInfo info;
    if (!statAt(AT_FDCWD, (from / name).c_str(), info)) {
      if (errno == ENOENT) continue;  // gone since the folder was read: not part of the copy
      return fileError(errno, u"Unable to copy "_s % quoted(from / name));
    }
    if (auto copied = copyInto(from / name, to / name, info, run); !copied) return copied;
  }
  return {};
}

struct timespec toTimespec(Timestamp t) {
  return {t.nanos / 1000000000, t.nanos % 1000000000};
}

Result<void> copyInto(const fs::path& from, const fs::path& to, const FileInfo& info, const CopyRun& run) {
  const struct timespec times[2] = {toTimespec(info.accessed), toTimespec(info.modified)};
  switch (info.kind) {
    case FileKind::Symlink: {
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
      if (n < 0) return fileError(errno, u"Unable to copy "_s % quoted(from));
      target.resize(static_cast<size_t>(n));
      if (::symlink(target.c_str(), to.c_str()) != 0) return fileError(errno, u"Unable to copy "_s % quoted(from));
      note(run, from, info);
      return {};
    }
    case FileKind::Directory: {
      // What the owner needs to fill it; its own mode once it is full.
      if (::mkdir(to.c_str(), 0700) != 0) return fileError(errno, u"Unable to copy "_s % quoted(from));
      if (run.copied) run.copied->push_back({from, info});
      if (auto filled = copyContents(from, to, run); !filled) return filled;
      if (::chmod(to.c_str(), info.mode & 07777) != 0 || ::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
        return fileError(errno, u"Unable to copy "_s % quoted(from));
      if (run.itemCopied && *run.itemCopied) (*run.itemCopied)(from);
      return {};
    }
    case FileKind::File: {
      UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!in.valid()) return fileError(errno, u"Unable to copy "_s % quoted(from));
      UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!out.valid()) return fileError(errno, u"Unable to copy "_s % quoted(from));
      if (auto data = copyFileData(in.get(), out.get(), from); !data) return data;
      if (::fchmod(out.get(), info.mode & 07777) != 0 || ::futimens(out.get(), times) != 0 || !out.close())
        return fileError(errno, u"Unable to copy "_s % quoted(from));
      note(run, from, info);
      return {};
    }
    case FileKind::Other: break;
  }
  return Error{Error::Kind::Io, EOPNOTSUPP, u"Unable to copy "_s % quoted(from) % u": it is not a file or a folder"_s};
}

// Copies one item (recursively for a folder) to a `to` that does not exist yet. A file's bytes, and a
// folder with all it holds, are made under a hidden name beside `to` and renamed into place once whole: a
// copy cut short (a crash, a kill) leaves nothing under the final name, and what it left under the hidden
// name is in the journal of files in flight. A copy that fails removes only what it made itself.
Result<void> copyItem(const fs::path& from, const fs::path& to, const CopyRun& run) {
  FileInfo info;
  if (!statAt(AT_FDCWD, from.c_str(), info)) return fileError(errno, u"Unable to copy "_s % quoted(from));
  switch (info.kind) {
    case FileKind::Symlink:
      // A link is made whole in one step.
      if (auto made = copyInto(from, to, info, run); !made)
        return fileError(made.error().code, u"Unable to create "_s % quoted(to));
      return {};
    case FileKind::Directory: {
      fs::path building;
      int err = EEXIST;
      for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        building = stagingPath(to, "copy");
        if (run.inFlight) run.inFlight->record(building);
        err = ::mkdir(building.c_str(), 0700) == 0 ? 0 : errno;
        if (err != 0 && run.inFlight) run.inFlight->forget(building);
      }
      if (err != 0) return fileError(err, u"Unable to create "_s % quoted(to));
      const Result<void> placed = [&]() -> Result<void> {
        if (run.copied) run.copied->push_back({from, info});
        if (auto filled = copyContents(from, building, run); !filled) return filled;
        const struct timespec times[2] = {toTimespec(info.accessed), toTimespec(info.modified)};
        if (::chmod(building.c_str(), info.mode & 07777) != 0 || ::utimensat(AT_FDCWD, building.c_str(), times, 0) != 0)
          return fileError(errno, u"Unable to copy "_s % quoted(from));
        if (!renameNoReplace(building, to)) return fileError(errno, u"Unable to create "_s % quoted(to));
        if (run.itemCopied && *run.itemCopied) (*run.itemCopied)(from);
        return {};
      }();
      // Only the hidden folder is this copy's own: `to` may have been taken by another program meanwhile.
      if (!placed) {
        std::error_code ec;
        fs::remove_all(building, ec);
      }
      if (run.inFlight && (placed || !FileOps::exists(building))) run.inFlight->forget(building);
      if (placed && run.staged) *run.staged = building;
      return placed;
    }
    case FileKind::File: {
      UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!in.valid()) return fileError(errno, u"Unable to copy "_s % quoted(from));
      auto part = FileOps::createHiddenBeside(to, 0600, run.inFlight);
      if (!part) return fileError(part.error().code, u"Unable to create "_s % quoted(to));
      UniqueFd out = std::move(part->fd);
      const struct timespec times[2] = {toTimespec(info.accessed), toTimespec(info.modified)};
      const Result<void> placed = [&]() -> Result<void> {
        if (auto data = copyFileData(in.get(), out.get(), from); !data) return data;
        if (::fchmod(out.get(), info.mode & 07777) != 0 || ::futimens(out.get(), times) != 0 || !out.close())
          return fileError(errno, u"Unable to copy "_s % quoted(from));
        if (!renameNoReplace(part->path, to)) return fileError(errno, u"Unable to create "_s % quoted(to));
        return {};
      }();
      if (!placed) ::unlink(part->path.c_str());
      if (run.inFlight) run.inFlight->forget(part->path);
      if (!placed) return placed;
      if (run.staged) *run.staged = part->path;
      note(run, from, info);
      return {};
    }
    case FileKind::Other: break;
  }
  return Error{Error::Kind::Io, EOPNOTSUPP, u"Unable to copy "_s % quoted(from) % u": it is not a file or a folder"_s};
}

// Removes from an original what a copy took of it, deepest first, and only while it is still what was
// copied: a file changed since, or a folder that something arrived in, stays. Whether all of it went,
// or the first error.
Result<bool> removeCopied(const std::vector<CopiedItem>& copied) {
  bool whole = true;
  std::optional<Error> failure;
  for (auto it = copied.rbegin(); it != copied.rend(); ++it) {
    if (it->info.isDirectory()) {
      if (::rmdir(it->from.c_str()) == 0 || errno == ENOENT) continue;
      if (errno == ENOTEMPTY || errno == EEXIST)
        whole = false;
      else if (!failure)
        failure = fileError(errno, u"Unable to remove "_s % quoted(it->from));
      continue;
    }
    FileInfo now;
    if (!statAt(AT_FDCWD, it->from.c_str(), now)) {
      if (errno != ENOENT && !failure) failure = fileError(errno, u"Unable to remove "_s % quoted(it->from));
      continue;
    }
    if (now.id != it->info.id || now.kind != it->info.kind || now.size != it->info.size ||
        now.modified != it->info.modified || now.changed != it->info.changed) {
      whole = false;
      continue;
    }
    if (::unlink(it->from.c_str()) != 0 && errno != ENOENT && !failure)
      failure = fileError(errno, u"Unable to remove "_s % quoted(it->from));
  }
  if (failure) return *failure;
  return whole;
}

Result<void> removeTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fileError(ec.value(), u"Unable to remove "_s % quoted(path));
  return {};
}

// Whether a path that the trash reported lies in a trash's files folder: $XDG_DATA_HOME/Trash/files,
// $topdir/.Trash-$uid/files or $topdir/.Trash/$uid/files.
bool insideTrash(const fs::path& path) {
  const fs::path files = path.parent_path();
  if (files.filename() != "files") return false;
  const fs::path trash = files.parent_path();
  const std::string name = trash.filename().native();
  return name == "Trash" || name.starts_with(".Trash-") || trash.parent_path().filename() == ".Trash";
}

// Whether Qt's trash records the item's path faithfully. Qt writes the path into the .trashinfo as it is,
// where readers of the Trash expect it percent-encoded: a line break then breaks the Path= line, a "%" is
// decoded by readers into another name, and bytes that are not UTF-8 do not survive Qt's strings at all.
bool qtRecordsPath(const std::string& path) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == '%') return false;
  }
  const QByteArray bytes = QByteArray::fromStdString(path);
  return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

// The freedesktop home trash written by hand: an info file claimed exclusively, then a rename that never
// replaces. Only for items on the same file system as the home trash.
Result<fs::path> trashInHome(const fs::path& path, const fs::path& dataHome) {
  const fs::path trash = dataHome / "Trash";
  for (const fs::path& folder : {trash, trash / "files", trash / "info"})
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fileError(errno, u"no Trash"_s);
  FileInfo item;
  FileInfo home;
  if (!statAt(AT_FDCWD, path.c_str(), item) || !statAt(AT_FDCWD, trash.c_str(), home))
    return fileError(errno, u"no Trash"_s);
  if (item.id.device != home.id.device)
    return Error{Error::Kind::Io, EXDEV,
                 u"it is on another file system than the Trash, where its name (with control characters, \"%\" or "
                 u"bytes that are not UTF-8) cannot be recorded faithfully"_s};
  const fs::path absolute = fs::absolute(path).lexically_normal();
  const std::string info =
      "[Trash Info]\nPath=" + QByteArray::fromStdString(absolute.native()).toPercentEncoding("/").toStdString() +
      "\nDeletionDate=" + QDateTime::currentDateTime().toString(u"yyyy-MM-ddThh:mm:ss"_s).toStdString() + "\n";
  const std::string base = absolute.filename().native();
  for (int n = 0; n < 10000; ++n) {
    const std::string name = n == 0 ? base : base + "." + std::to_string(n);
    const fs::path infoPath = trash / "info" / (name + ".trashinfo");
    UniqueFd fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fileError(errno, u"no Trash"_s);
    }
    if (::write(fd.get(), info.data(), info.size()) != static_cast<ssize_t>(info.size())) {
      const int err = errno;
      ::unlink(infoPath.c_str());
      return fileError(err, u"no Trash"_s);
    }
    const fs::path target = trash / "files" / name;
    if (::renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    const int err = errno;
    ::unlink(infoPath.c_str());
    if (err != EEXIST) return fileError(err, u"no Trash"_s);
  }
  return fileError(EEXIST, u"no Trash"_s);
}

}  // namespace

QString displayPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

void DirListing::reserve(std::size_t entries) { entries_.reserve(entries); }

void DirListing::add(std::string_view name, const FileInfo& info) {
  entries_.push_back(Entry{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()), info});
  names_.append(name);
}

namespace {

// Reads the items of a listing with statx, on worker threads for a large folder, and hands them to the
// caller's thread in the listing's order while the workers go on: the caller's work on the items (rows
// made) overlaps the system calls. The workers run at most a few blocks ahead, so what waits is bounded.
class StatPipeline {
 public:
  using NameAt = std::function<const char*(std::size_t)>;
  using Take = std::function<void(std::size_t, const FileInfo&)>;

  StatPipeline(int dirFd, std::size_t count, NameAt nameAt)
      : dirFd_(dirFd), count_(count), nameAt_(std::move(nameAt)) {}

  void run(const Take& take) {
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t blocks = (count_ + kBlock - 1) / kBlock;
    std::vector<std::thread> workers;
    if (count_ >= kParallelFrom && cores >= 2) {
      slots_.resize(kSlots);
      const unsigned threads = std::min(cores - 1, kMaxWorkers);
      try {
        for (unsigned t = 0; t < threads; ++t) workers.emplace_back([this, blocks] { work(blocks); });
      } catch (const std::system_error&) {
        // No more threads to be had: those started do the work, or this thread alone.
      }
    }
    if (workers.empty()) {
      for (std::size_t i = 0; i < count_; ++i) {
        FileInfo info;
        if (stat(i, info)) take(i, info);
      }
      return;
    }
    for (std::size_t block = 0; block < blocks; ++block) {
      Slot& slot = slots_[block % kSlots];
      {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [&] { return slot.block == block + 1; });
      }
      const std::size_t first = block * kBlock;
      for (std::size_t i = 0; i < slot.items; ++i)
        if (slot.found[i]) take(first + i, slot.infos[i]);
      {
        const std::scoped_lock lock(mutex_);
        taken_ = block + 1;
      }
      freed_.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
  }

 private:
  static constexpr std::size_t kParallelFrom = 4096;
  static constexpr std::size_t kBlock = 512;
  static constexpr std::size_t kSlots = 8;
  static constexpr unsigned kMaxWorkers = 3;

  struct Slot {
    std::size_t block = 0;  // the block it holds, plus one; 0 while it holds none
    std::size_t items = 0;
    std::array<FileInfo, kBlock> infos;
    std::array<bool, kBlock> found{};
  };

  bool stat(std::size_t i, FileInfo& info) const {
    const char* name = nameAt_(i);
    if (statAt(dirFd_, name, info)) return true;
    // Gone since the folder was read, or unreadable: not listed.
    qCDebug(lcPlatform) << "skipping" << name << errnoText(errno);
    return false;
  }

  void work(std::size_t blocks) {
    for (;;) {
      const std::size_t block = next_.fetch_add(1);
      if (block >= blocks) return;
      Slot& slot = slots_[block % kSlots];
      {
        // The slot is free once the caller has taken the block that held it before.
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return block < taken_ + kSlots; });
      }
      const std::size_t first = block * kBlock;
      slot.items = std::min(kBlock, count_ - first);
      for (std::size_t i = 0; i < slot.items; ++i) slot.found[i] = stat(first + i, slot.infos[i]);
      {
        const std::scoped_lock lock(mutex_);
        slot.block = block + 1;
      }
      filled_.notify_all();
    }
  }

  const int dirFd_;
  const std::size_t count_;
  const NameAt nameAt_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable filled_;
  std::condition_variable freed_;
  std::size_t taken_ = 0;
};

}  // namespace

Result<std::vector<DirEntry>> FileOps::list(const fs::path& folder) {
  auto listed = listNames(folder);
  if (!listed) return listed.error();
  std::vector<DirEntry> entries;
  entries.reserve(listed->size());
  for (const DirListing::Entry& entry : listed->entries())
    entries.push_back({folder / listed->name(entry), entry.info});
  return entries;
}

Result<DirListing> FileOps::listNames(const fs::path& folder) {
  DirListing listing;
  const auto listed = listEach(
      folder, [&listing](std::size_t names) { listing.reserve(names); },
      [&listing](std::string_view name, const FileInfo& info) { listing.add(name, info); });
  if (!listed) return listed.error();
  return listing;
}

Result<void> FileOps::listEach(const fs::path& folder, const ItemCounted& counted, const EachItem& each) {
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fileError(errno, u"Unable to list "_s % quoted(folder));
  // Every visible name first, each ended by its NUL, side by side in one buffer.
  std::string names;
  std::vector<std::uint32_t> starts;
  {
    // Large reads: one system call brings a few thousand names.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      const long length = ::syscall(SYS_getdents64, dir.get(), buffer.data(), buffer.size());
      if (length < 0) {
        if (errno == EINTR) continue;
        return fileError(errno, u"Unable to list "_s % quoted(folder));
      }
      if (length == 0) break;
      for (long offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer.data() + offset);
        offset += entry->d_reclen;
        if (entry->d_name[0] == '.') continue;
        starts.push_back(static_cast<std::uint32_t>(names.size()));
        names.append(entry->d_name, std::strlen(entry->d_name) + 1);
      }
    }
  }
  if (counted) counted(starts.size());
  const auto nameAt = [&](std::size_t i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : names.size();
    return std::string_view(names.data() + starts[i], end - starts[i] - 1);
  };
  StatPipeline(dir.get(), starts.size(), [&](std::size_t i) {
    return names.data() + starts[i];
  }).run([&](std::size_t i, const FileInfo& info) { each(nameAt(i), info); });
  return {};
}

Result<std::vector<std::optional<FileInfo>>> FileOps::infoOfNames(const fs::path& folder,
                                                                  const std::vector<std::string>& names) {
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fileError(errno, u"Unable to list "_s % quoted(folder));
  std::vector<std::optional<FileInfo>> found;
  found.reserve(names.size());
  for (const std::string& name : names) {
    FileInfo info;
    const bool plain = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
    if (plain && statAt(dir.get(), name.c_str(), info))
      found.emplace_back(info);
    else
      found.emplace_back(std::nullopt);
  }
  return found;
}

Result<void> FileOps::checkListable(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fileError(errno, u"Unable to list "_s % quoted(folder));
  ::closedir(dir);
  return {};
}

Result<FileInfo> FileOps::info(const fs::path& path) {
  FileInfo info;
  if (!statAt(AT_FDCWD, path.c_str(), info)) return fileError(errno, u"Unable to read "_s % quoted(path));
  return info;
}

Result<FileId> FileOps::identity(const fs::path& path) {
  auto found = info(path);
  if (!found) return found.error();
  return found->id;
}

bool FileOps::exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void FileOps::markArrived(const fs::path& path) const {
  if (ownChanges_) ownChanges_->arrived(path);
}

void FileOps::markLeft(const fs::path& path) const {
  if (ownChanges_) ownChanges_->left(path);
}

namespace {

// A copy without the record and without naming the whole copy in its error.
Result<void> copyStaged(const fs::path& from, const fs::path& to, const CopyRun& run) {
  if (!FileOps::exists(from)) return plainError(ENOENT);
  std::error_code ec;
  const fs::path source = resolvedParent(from, ec);
  const fs::path target = ec ? fs::path() : resolvedParent(to, ec);
  if (ec) return plainError(ec.value());
  if (lexicallyInside(target, source))
    return Error{Error::Kind::InvalidInput, EINVAL, u"a folder cannot be copied into itself"_s};
  if (FileOps::exists(to)) return plainError(EEXIST);
  return copyItem(from, to, run);
}

// A move without the record; across file systems a copy, then what it copied removed from the original.
Result<void> moveStaged(const fs::path& from, const fs::path& to, CopyRun run, bool& copyInPlace) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  const QString what = u"Unable to move "_s % quoted(from) % u" to "_s % quoted(to);
  if (err == EXDEV) {
    if (FileOps::exists(to)) return fileError(EEXIST, what);
    std::vector<CopiedItem> copied;
    run.copied = &copied;
    if (auto made = copyStaged(from, to, run); !made)
      return Error{made.error().kind, made.error().code, what % u": "_s % made.error().description};
    // What arrived in the original or changed in it while it was copied is not in the copy: it stays.
    const Result<bool> removed = removeCopied(copied);
    copyInPlace = !removed || !*removed;
    if (!removed)
      return Error{Error::Kind::Io, removed.error().code,
                   what % u": the copy is in place, but the original could not be removed whole: "_s %
                       removed.error().description};
    if (!*removed)
      return Error{Error::Kind::Io, ENOTEMPTY,
                   what %
                       u": the copy is in place, but the original could not be removed whole: what changed "_s
                       u"or arrived in it while it was moved stays at "_s %
                       quoted(from)};
    return {};
  }
  if (err == EINVAL && FileOps::exists(from) && !FileOps::exists(to)) {
    // A file system without RENAME_NOREPLACE (some network and FUSE mounts). EINVAL also means a folder
    // moved into itself, which the plain rename refuses the same way.
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return fileError(errno, what);
  }
  return fileError(err, what);
}

}  // namespace

Result<void> FileOps::move(const fs::path& from, const fs::path& to, bool* copyInPlace) const {
  fs::path staged;
  bool inPlace = false;
  auto moved = moveStaged(from, to, CopyRun{inFlight_.get(), &itemCopied_, nullptr, &staged}, inPlace);
  if (copyInPlace) *copyInPlace = inPlace;
  if (!staged.empty() && (moved || inPlace)) {
    markArrived(staged);
    markLeft(staged);
  }
  if (moved && ownChanges_) ownChanges_->moved(from, to);
  // The copy arrived; the original's folder is listed again by whoever shows the error.
  if (inPlace) markArrived(to);
  return moved;
}

Result<void> FileOps::copy(const fs::path& from, const fs::path& to) const {
  const QString what = u"Unable to copy "_s % quoted(from) % u" to "_s % quoted(to);
  fs::path staged;
  if (auto copied = copyStaged(from, to, CopyRun{inFlight_.get(), &itemCopied_, nullptr, &staged}); !copied)
    return Error{copied.error().kind, copied.error().code, what % u": "_s % copied.error().description};
  if (!staged.empty()) {
    markArrived(staged);
    markLeft(staged);
  }
  markArrived(to);
  return {};
}

Result<void> FileOps::replace(const fs::path& from, const fs::path& to, bool keepOriginal, bool* newInPlace) const {
  const QString what = u"Unable to replace "_s % quoted(to) % u" with "_s % quoted(from);
  const auto source = info(from);
  if (!source) return fileError(source.error().code, what);
  const auto existing = info(to);
  if (!existing) {
    if (existing.error().kind != Error::Kind::NotFound) return fileError(existing.error().code, what);
    return keepOriginal ? copy(from, to) : move(from, to, newInPlace);
  }
  std::error_code ec;
  const fs::path sourcePath = resolvedParent(from, ec);
  const fs::path targetPath = ec ? fs::path() : resolvedParent(to, ec);
  if (ec) return fileError(ec.value(), what);
  // Removing the existing item would take the dropped one with it.
  if (source->id == existing->id || lexicallyInside(sourcePath, targetPath))
    return Error{Error::Kind::InvalidInput, EINVAL, what % u": it is that item, or lies inside it"_s};
  if (lexicallyInside(targetPath, sourcePath))
    return Error{Error::Kind::InvalidInput, EINVAL, what % u": a folder cannot be put inside itself"_s};

  // The new item first goes beside the old one, on its file system; the original of a move across file
  // systems stays until the end. A copy at the incoming name is in the journal of files in flight until it
  // took its place; so is the old item from then until it is removed. An original renamed to the
  // incoming name never is: it is the user's only copy.
  const fs::path incoming = stagingPath(to, "in");
  InFlightFiles* const inFlight = inFlight_.get();
  const auto record = [inFlight](const fs::path& path) {
    if (inFlight) inFlight->record(path);
  };
  const auto forget = [inFlight](const fs::path& path) {
    if (inFlight) inFlight->forget(path);
  };
  bool removeOriginal = false;
  Result<void> staged;
  fs::path written;  // where a file's bytes went before they took the incoming name
  std::vector<CopiedItem> copied;
  CopyRun run{inFlight_.get(), &itemCopied_, nullptr, &written};
  if (keepOriginal) {
    record(incoming);
    staged = copyStaged(from, incoming, run);
  } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, incoming.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EXDEV) return fileError(errno, what);
    record(incoming);
    run.copied = &copied;
    staged = copyStaged(from, incoming, run);
    removeOriginal = true;
  }
  const bool copies = keepOriginal || removeOriginal;
  if (!staged) {
    forget(incoming);
    return Error{staged.error().kind, staged.error().code, what % u": "_s % staged.error().description};
  }
  const auto unstage = [&] {
    if (copies) {
      (void)removeTree(incoming);
      forget(incoming);
    } else {
      (void)::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE);
    }
  };

  // The swap: afterwards the old item lies at `old`.
  fs::path old = incoming;
  if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
      unstage();
      return fileError(err, what);
    }
    // No exchange on this file system: the old item steps aside, and comes back when the new one cannot
    // take its place.
    old = stagingPath(to, "out");
    if (::rename(to.c_str(), old.c_str()) != 0) {
      const int aside = errno;
      unstage();
      return fileError(aside, what);
    }
    if (::rename(incoming.c_str(), to.c_str()) != 0) {
      const int in = errno;
      (void)::rename(old.c_str(), to.c_str());
      unstage();
      return fileError(in, what);
    }
    if (copies) forget(incoming);
    record(old);
    markArrived(old);
    markLeft(old);
  } else if (!copies) {
    record(old);
  }
  if (!written.empty()) {
    markArrived(written);
    markLeft(written);
  }
  markArrived(incoming);
  markLeft(incoming);
  markArrived(to);
  if (!keepOriginal) markLeft(from);
  const Result<void> removedOld = removeTree(old);
  forget(old);
  if (newInPlace) *newInPlace = !removedOld || removeOriginal;
  if (!removedOld)
    return Error{removedOld.error().kind, removedOld.error().code,
                 what % u": the new item is in place, but the old one could not be removed and is now at "_s %
                     quoted(old) % u": "_s % removedOld.error().description};
  if (removeOriginal) {
    // As for a move: what arrived in the original or changed in it while it was copied stays.
    const Result<bool> removed = removeCopied(copied);
    if (!removed)
      return Error{Error::Kind::Io, removed.error().code,
                   what % u": the new item is in place, but the original could not be removed: "_s %
                       removed.error().description};
    if (!*removed)
      return Error{Error::Kind::Io, ENOTEMPTY,
                   what %
                       u": the new item is in place, but the original could not be removed whole: what "_s
                       u"changed or arrived in it while it was moved stays at "_s %
                       quoted(from)};
  }
  return {};
}

Result<fs::path> FileOps::trash(const fs::path& path) const {
  const QString what = u"Unable to move "_s % quoted(path) % u" to the Trash"_s;
  if (!exists(path)) return fileError(ENOENT, what);
  // Without the data folder Qt reports success and writes files/ and info/ into the current folder.
  const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (dataHome.isEmpty() || !QDir().mkpath(dataHome))
    return Error{Error::Kind::Io, 0, what % u": the data folder cannot be created"_s};
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (ec) return fileError(ec.value(), what);
  const QString name = QFile::decodeName(QByteArray::fromStdString(path.native()));
  if (!qtRecordsPath(absolute.native())) {
    auto trashed = trashInHome(path, QFile::encodeName(dataHome).toStdString());
    if (!trashed)
      return Error{trashed.error().kind, trashed.error().code, what % u": "_s % trashed.error().description};
    markLeft(path);
    return trashed;
  }
  QString inTrash;
  if (!QFile::moveToTrash(name, &inTrash)) return Error{Error::Kind::Io, 0, what};
  const fs::path result = QFile::encodeName(inTrash).toStdString();
  if (!insideTrash(result)) {
    // Put it back rather than leave it where nobody will look.
    if (exists(result) && !exists(path)) (void)move(result, path);
    return Error{Error::Kind::Io, 0, what % u": the Trash is not available"_s};
  }
  markLeft(path);
  return result;
}

Result<void> FileOps::remove(const fs::path& path) const {
  if (!exists(path)) return fileError(ENOENT, u"Unable to remove "_s % quoted(path));
  auto removed = removeTree(path);
  if (removed) markLeft(path);
  return removed;
}

Result<void> FileOps::removeEmptyFolder(const fs::path& path) const {
  if (::rmdir(path.c_str()) != 0) return fileError(errno, u"Unable to remove the folder "_s % quoted(path));
  markLeft(path);
  return {};
}

Result<HiddenFile> FileOps::createHiddenBeside(const fs::path& to, unsigned mode, InFlightFiles* inFlight) {
  constexpr std::size_t kNameMax = 255;
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string name = to.filename().native();
  // A name too long to carry the original's gets a fixed one: any name that fits the file system can arrive.
  const std::string stem = name.size() + 13 <= kNameMax ? "." + name : ".pelmora";
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string random(6, 'x');
    for (char& c : random) c = kLetters[QRandomGenerator::system()->bounded(int(kLetters.size()))];
    fs::path candidate = to.parent_path() / (stem + "." + random + ".part");
    if (inFlight) inFlight->record(candidate);
    UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.valid()) return HiddenFile{std::move(fd), std::move(candidate)};
    err = errno;
    // Not made by this call: the name may be another's.
    if (inFlight) inFlight->forget(candidate);
  }
  return fileError(err, u"Unable to create a file beside "_s % quoted(to));
}

bool FileOps::makeFolders(const fs::path& path, unsigned mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (path.empty() || !path.has_relative_path()) return false;
  const fs::path parent = path.parent_path();
  if (parent != path && !makeFolders(parent, mode)) return false;
  return ::mkdir(path.c_str(), mode) == 0 ||
         (errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

Result<void> FileOps::removeAt(int dir, const std::string& name, const fs::path& shown) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return fileError(errno, u"Unable to remove "_s % quoted(shown));
  if (S_ISDIR(info.st_mode)) {
    // A folder that is read-only (a copy takes its original's mode once it is full) cannot be emptied as
    // it is; it goes all the same, so its owner may write to it first. Never through a link.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
      (void)::fchmodat(dir, name.c_str(), (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    const UniqueFd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return fileError(errno, u"Unable to remove "_s % quoted(shown));
    std::vector<std::string> names;
    {
      UniqueFd listed(::dup(folder.get()));
      DIR* stream = listed.valid() ? ::fdopendir(listed.get()) : nullptr;
      if (!stream) return fileError(errno, u"Unable to remove "_s % quoted(shown));
      // The stream closes it from now on.
      listed.release();
      ::rewinddir(stream);
      while (const dirent* entry = ::readdir(stream)) {
        const std::string_view child = entry->d_name;
        if (child != "." && child != "..") names.emplace_back(child);
      }
      ::closedir(stream);
    }
    for (const std::string& child : names)
      if (auto removed = removeAt(folder.get(), child, shown / child); !removed && removed.error().code != ENOENT)
        return removed;
  }
  if (::unlinkat(dir, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return fileError(errno, u"Unable to remove "_s % quoted(shown));
  return {};
}

Result<void> FileOps::createFolder(const fs::path& path) const {
  if (::mkdir(path.c_str(), 0777) != 0) return fileError(errno, u"Unable to create the folder "_s % quoted(path));
  markArrived(path);
  return {};
}

Result<void> FileOps::createFile(const fs::path& path) const {
  {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid()) return fileError(errno, u"Unable to create the file "_s % quoted(path));
  }
  markArrived(path);
  return {};
}

}  // namespace pelmora
