#pragma once

#include "Result.h"
#include "Timestamp.h"
#include "UniqueFd.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

class InFlightFiles;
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

// A folder's visible items as read straight from the directory: the names side by side in one buffer and
// what statx says of each, in the order the directory gave them. Nothing per entry is allocated.
class DirListing {
 public:
  struct Entry {
    std::uint32_t nameOffset = 0;
    std::uint32_t nameLength = 0;
    FileInfo info;
  };

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& at(std::size_t i) const { return entries_[i]; }
  std::string_view name(std::size_t i) const { return name(entries_[i]); }
  std::string_view name(const Entry& entry) const { return {names_.data() + entry.nameOffset, entry.nameLength}; }
  const std::vector<Entry>& entries() const { return entries_; }

  void reserve(std::size_t entries);
  void add(std::string_view name, const FileInfo& info);

 private:
  std::string names_;
  std::vector<Entry> entries_;
};

// A new file under a free hidden name, open for writing.
struct HiddenFile {
  UniqueFd fd;
  std::filesystem::path path;
};

// Display form of a path held as bytes; undecodable bytes show as replacement characters.
QString displayPath(const std::filesystem::path& path);

// File operations on paths held as bytes. Every failure carries errno and a readable description.
// Changes that succeeded are recorded in the OwnChanges record (when one is given) so the directory
// watcher leaves their events out; a failed operation records nothing. What a copy makes under a hidden
// name before it takes its place is in the journal of files in flight (when one is given) meanwhile.
// Safe to call from worker threads.
class FileOps {
 public:
  explicit FileOps(OwnChanges* ownChanges = nullptr, std::shared_ptr<InFlightFiles> inFlight = nullptr)
      : ownChanges_(ownChanges), inFlight_(std::move(inFlight)) {}

  // The journal of the program's files in flight that copies record in, when there is one.
  InFlightFiles* inFlight() const { return inFlight_.get(); }

  // Told of each item of an original once it has been copied, as a copy or a move across file systems goes.
  using ItemCopied = std::function<void(const std::filesystem::path& from)>;
  void setItemCopied(ItemCopied itemCopied) { itemCopied_ = std::move(itemCopied); }

  // The visible items of a folder: names starting with "." are skipped, broken symlinks are kept, an item
  // that vanishes while the folder is read is left out. Symlinks are never followed into.
  static Result<std::vector<DirEntry>> list(const std::filesystem::path& folder);
  // The same, read with getdents and statx relative to the folder's descriptor, without a path per entry.
  static Result<DirListing> listNames(const std::filesystem::path& folder);
  // The same items handed one by one to `each` on the calling thread, in the order the directory gave
  // them, with nothing kept: every name is read first, `counted` is told how many there are (at most
  // that many items follow), then each is read with statx. A folder that fails partway has handed some.
  using ItemCounted = std::function<void(std::size_t names)>;
  using EachItem = std::function<void(std::string_view name, const FileInfo& info)>;
  static Result<void> listEach(const std::filesystem::path& folder, const ItemCounted& counted, const EachItem& each);
  // statx of each name inside `folder`, relative to the folder's descriptor; none for a name that is not
  // there (or is unreadable). Fails only when the folder itself cannot be opened.
  static Result<std::vector<std::optional<FileInfo>>> infoOfNames(const std::filesystem::path& folder,
                                                                  const std::vector<std::string>& names);
  // Whether the folder can be listed: it is opened and closed again, nothing is read.
  static Result<void> checkListable(const std::filesystem::path& folder);
  // statx of the item itself (a symlink is described, not its target), nanosecond times.
  static Result<FileInfo> info(const std::filesystem::path& path);
  static Result<FileId> identity(const std::filesystem::path& path);
  static bool exists(const std::filesystem::path& path);

  // Renames or moves `from` to `to` and never replaces an existing `to`. Across file systems the item is
  // copied as copy() does, then what was copied is removed from the original: what arrived in it or
  // changed meanwhile stays, and the move then fails with `copyInPlace` (when given) set: the copy stands
  // at `to`, and the original could not be removed whole.
  Result<void> move(const std::filesystem::path& from, const std::filesystem::path& to,
                    bool* copyInPlace = nullptr) const;
  // Copies a file, a symlink (as a symlink) or a whole folder to `to`, which must not exist and must not
  // lie inside `from`. The copy is made under a hidden name beside `to` and renamed into place once whole,
  // so that nothing stands under the final name before it is complete. A copy that fails removes only
  // what it made itself; the original is never touched.
  Result<void> copy(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Puts the item at `from` in the place of the existing item at `to`, moved there or, with `keepOriginal`,
  // copied. The existing item is removed only once the new one stands at `to` (swapped in atomically where
  // the file system can); until then a failure leaves both as they were. Refused without touching
  // anything when `from` is `to` itself (also through another name of the same file) or lies inside it,
  // since removing `to` would take the only copy with it, and when `to` lies inside `from`. Without an item
  // at `to` it is a plain move or copy.
  // `newInPlace`, when given, is set on a failure that left the new item in place all the same.
  Result<void> replace(const std::filesystem::path& from, const std::filesystem::path& to, bool keepOriginal,
                       bool* newInPlace = nullptr) const;
  // Moves the item to the freedesktop trash and returns where it went.
  Result<std::filesystem::path> trash(const std::filesystem::path& path) const;
  // Removes the item; a folder with everything in it. Symlinks are removed, never followed.
  Result<void> remove(const std::filesystem::path& path) const;
  // Removes a folder only while it is empty: fails with ENOTEMPTY when anything, hidden or not, is in it,
  // so that nothing that arrived meanwhile is lost.
  Result<void> removeEmptyFolder(const std::filesystem::path& path) const;
  // Makes a file beside `to`, hidden from listings and named after it ("." + name + a random part +
  // ".part"), where its bytes arrive before a rename puts it in place: nothing under the final name looks
  // complete before it is. Made exclusively; its mode is `mode` less the umask, as for any new file. It is
  // recorded in `inFlight` (when given) before it is made; the caller strikes it off once it is in place or
  // removed.
  static Result<HiddenFile> createHiddenBeside(const std::filesystem::path& to, unsigned mode,
                                               InFlightFiles* inFlight = nullptr);
  // Makes `path` and the folders above it that are missing, each with `mode` less the umask; whether
  // `path` is a folder then.
  static bool makeFolders(const std::filesystem::path& path, unsigned mode);
  // Removes the item `name` of the opened folder `dir` itself: a folder with all it holds, walked from
  // descriptors, a link as the link; no link is ever followed. `shown` names it in the error.
  static Result<void> removeAt(int dir, const std::string& name, const std::filesystem::path& shown);
  // Makes a new empty folder or file; fails with EEXIST when anything has that name already, so an
  // existing file is never emptied.
  Result<void> createFolder(const std::filesystem::path& path) const;
  Result<void> createFile(const std::filesystem::path& path) const;

 private:
  void markArrived(const std::filesystem::path& path) const;
  void markLeft(const std::filesystem::path& path) const;

  OwnChanges* ownChanges_;
  std::shared_ptr<InFlightFiles> inFlight_;
  ItemCopied itemCopied_;
};

}  // namespace pelmora
