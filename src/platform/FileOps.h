#pragma once

#include "Result.h"
#include "Timestamp.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pelmora {

class OwnChanges;

// The identity of a file: it survives renames and moves within a file system.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool isNull() const { return device == 0 && inode == 0; }
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    return std::hash<std::uint64_t>()(id.inode * 0x9E3779B97F4A7C15ULL ^ id.device);
  }
};

enum class FileKind { File, Directory, Symlink, Other };

// What statx tells about one item, without following a symlink at the item itself.
struct FileInfo {
  FileId id;
  FileKind kind = FileKind::Other;
  std::uint32_t mode = 0;  // permission bits and type, as st_mode
  std::int64_t size = 0;
  Timestamp modified;
  Timestamp changed;  // status change
  Timestamp accessed;
  std::optional<Timestamp> created;  // not every file system records it
  // For a symlink: whether it points at a folder, and whether it points at nothing at all.
  bool linkToDirectory = false;
  bool brokenLink = false;

  bool isDirectory() const { return kind == FileKind::Directory; }
};

struct DirEntry {
  std::filesystem::path path;
  FileInfo info;

  std::string name() const { return path.filename().native(); }
};

// Display form of a path held as bytes; undecodable bytes show as replacement characters.
QString displayPath(const std::filesystem::path& path);

// File operations on paths held as bytes. Every failure carries errno and a readable description.
// Changes that succeeded are recorded in the OwnChanges record (when one is given) so the directory
// watcher leaves their events out; a failed operation records nothing. Safe to call from worker threads.
class FileOps {
 public:
  explicit FileOps(OwnChanges* ownChanges = nullptr) : ownChanges_(ownChanges) {}

  // The visible items of a folder: names starting with "." are skipped, broken symlinks are kept, an item
  // that vanishes while the folder is read is left out. Symlinks are never followed into.
  static Result<std::vector<DirEntry>> list(const std::filesystem::path& folder);
  // Whether the folder can be listed: it is opened and closed again, nothing is read.
  static Result<void> checkListable(const std::filesystem::path& folder);
  // statx of the item itself (a symlink is described, not its target), nanosecond times.
  static Result<FileInfo> info(const std::filesystem::path& path);
  static Result<FileId> identity(const std::filesystem::path& path);
  static bool exists(const std::filesystem::path& path);

  // Renames or moves `from` to `to` and never replaces an existing `to`. Across file systems the item is
  // copied, then the original removed.
  Result<void> move(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Copies a file, a symlink (as a symlink) or a whole folder to `to`, which must not exist and must not
  // lie inside `from`. A copy that fails halfway is removed again; the original is never touched.
  Result<void> copy(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Puts the item at `from` in the place of the existing item at `to`, moved there or, with `keepOriginal`,
  // copied. The existing item is removed only once the new one stands at `to` (swapped in atomically where
  // the file system can); until then a failure leaves both as they were. Refused without touching
  // anything when `from` is `to` itself (also through another name of the same file) or lies inside it,
  // since removing `to` would take the only copy with it, and when `to` lies inside `from`. Without an item
  // at `to` it is a plain move or copy.
  Result<void> replace(const std::filesystem::path& from, const std::filesystem::path& to, bool keepOriginal) const;
  // Moves the item to the freedesktop trash and returns where it went.
  Result<std::filesystem::path> trash(const std::filesystem::path& path) const;
  // Removes the item; a folder with everything in it. Symlinks are removed, never followed.
  Result<void> remove(const std::filesystem::path& path) const;
  // Makes a new empty folder or file; fails with EEXIST when anything has that name already, so an
  // existing file is never emptied.
  Result<void> createFolder(const std::filesystem::path& path) const;
  Result<void> createFile(const std::filesystem::path& path) const;

 private:
  static Result<void> moveItem(const std::filesystem::path& from, const std::filesystem::path& to);
  void markArrived(const std::filesystem::path& path) const;
  void markLeft(const std::filesystem::path& path) const;

  OwnChanges* ownChanges_;
};

}  // namespace pelmora
