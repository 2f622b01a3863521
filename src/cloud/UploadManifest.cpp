/*
 * Records the state of a file or folder tree before an upload, and afterwards removes from disk
 * what still matches that record. The walk in take fills a map keyed by path, where each folder
 * also holds the paths of its taken children. Removal starts at the noted item, follows those
 * child lists downwards and compares each item with a fresh look at the disk before touching it.
 * What differs or was not noted is reported as kept, and errors are collected while the rest goes
 * on.
 */
#include "UploadManifest.h"

#include "platform/UniqueFd.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

QString quoted(const fs::path& path) { return u"\""_s + displayPath(path) + u"\""_s; }

// ENOENT alone becomes NotFound, which removeNoted takes to mean already gone; other codes become
// Io, with the number kept in the error.
Error ioError(int err, const QString& what) {
  const Error::Kind kind = err == ENOENT ? Error::Kind::NotFound : Error::Kind::Io;
  return Error{kind, err, what + u": "_s + QString::fromUtf8(::strerrordesc_np(err))};
}

}  // namespace

std::optional<QString> UploadManifest::whyLeftOut(const fs::path& path, const FileInfo& info) {
  switch (info.kind) {
    case FileKind::File:
    case FileKind::Directory: return std::nullopt;
    case FileKind::Symlink: {
      if (info.brokenLink) return QString(quoted(path) + u" is a link to nothing"_s);
      if (info.linkToDirectory) return QString(quoted(path) + u" is a link to a folder, which uploads do not follow"_s);
      // stat follows the link, so the mode tested is the target's. A stat that fails does not
      // leave the link out.
      struct stat target {};
      if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
        return QString(quoted(path) + u" is a link to something that is neither a file nor a folder"_s);
      return std::nullopt;
    }
    case FileKind::Other: break;
  }
  return QString(quoted(path) + u" is neither a file nor a folder"_s);
}

namespace {

// Every name in a folder, hidden ones too.
Result<std::vector<fs::path>> allEntries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return ioError(errno, u"Unable to list "_s + quoted(folder));
  std::vector<fs::path> entries;
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (!entry) {
      err = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(folder / entry->d_name);
  }
  ::closedir(dir);
  // A listing that broke off midway is an error, not a short list: a caller could otherwise take a
  // folder for empty or whole.
  if (err != 0) return ioError(err, u"Unable to list "_s + quoted(folder));
  return entries;
}

}  // namespace

Result<std::vector<DirEntry>> UploadManifest::uploadableEntries(const fs::path& folder,
                                                                std::vector<DirEntry>* leftOut) {
  Result<std::vector<DirEntry>> listed = FileOps::list(folder);
  if (!listed) return listed.error();
  std::vector<DirEntry> taken;
  taken.reserve(listed->size());
  for (DirEntry& entry : *listed) {
    // The reason itself is dropped here; only whether there is one decides which list the entry
    // moves to.
    if (!whyLeftOut(entry.path, entry.info))
      taken.push_back(std::move(entry));
    else if (leftOut)
      leftOut->push_back(std::move(entry));
  }
  return taken;
}

Result<FileInfo> UploadManifest::checkUploadable(const fs::path& item) {
  Result<FileInfo> info = FileOps::info(item);
  if (!info) return info.error();
  if (std::optional<QString> why = whyLeftOut(item, *info)) return Error::invalid(*why);
  if (info->isDirectory()) {
    if (Result<void> listable = FileOps::checkListable(item); !listable) return listable.error();
    return info;
  }
  // Non-blocking, so that a link swapped for a pipe meanwhile cannot stall the check.
  if (!UniqueFd(::open(item.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)).valid())
    return ioError(errno, u"Unable to read "_s + quoted(item));
  return info;
}

UploadManifest UploadManifest::take(const fs::path& item) {
  UploadManifest manifest;
  manifest.item_ = item;
  Result<FileInfo> info = FileOps::info(item);
  if (!info) return manifest;
  // Folders still to be listed: a walk without recursion, however deep the tree.
  std::vector<fs::path> folders;
  manifest.note(item, *info);
  if (info->isDirectory()) folders.push_back(item);
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    Result<std::vector<DirEntry>> entries = uploadableEntries(folder);
    if (!entries) continue;
    // The folder was noted before it was pushed, so at() finds it. The reference survives the
    // insertions below, since an unordered_map keeps its elements in place when it rehashes.
    Noted& parent = manifest.noted_.at(folder.native());
    // Tells an empty folder from one whose listing failed: both have no children, but the latter
    // is never removed as a folder.
    parent.listed = true;
    for (const DirEntry& entry : *entries) {
      parent.children.push_back(entry.path);
      manifest.note(entry.path, entry.info);
      if (entry.info.isDirectory()) folders.push_back(entry.path);
    }
  }
  return manifest;
}

void UploadManifest::note(const fs::path& path, const FileInfo& info) { noted_[path.native()].info = info; }

const UploadManifest::Noted* UploadManifest::find(const fs::path& path) const {
  const auto found = noted_.find(path.native());
  return found == noted_.end() ? nullptr : &found->second;
}

bool UploadManifest::unchanged(const Noted& noted, const FileInfo& now) {
  if (now.id != noted.info.id || now.kind != noted.info.kind) return false;
  // A folder's own times change with what it holds, which is looked at item by item.
  if (now.isDirectory()) return true;
  // Contents are not compared: a file rewritten with the same size shows up only by its
  // modification time.
  return now.size == noted.info.size && now.modified == noted.info.modified;
}

bool UploadManifest::whole(const fs::path& path, const Noted& noted) const {
  Result<FileInfo> now = FileOps::info(path);
  if (!now || !unchanged(noted, *now)) return false;
  if (!now->isDirectory()) return true;
  if (!noted.listed) return false;
  Result<std::vector<fs::path>> present = allEntries(path);
  // Equal counts, plus each present entry being expected, make both sets the same. With a and b
  // noted but a and .x on disk, the counts match at 2 and .x fails the lookup below.
  if (!present || present->size() != noted.children.size()) return false;
  const std::set<fs::path> expected(noted.children.begin(), noted.children.end());
  for (const fs::path& entry : *present) {
    const Noted* child = find(entry);
    if (!expected.contains(entry) || !child || !whole(entry, *child)) return false;
  }
  return true;
}

bool UploadManifest::removeNoted(const fs::path& path, const FileOps& ops, bool deletes, Removal& removal) const {
  const Noted* noted = find(path);
  if (!noted) return false;
  Result<FileInfo> now = FileOps::info(path);
  if (!now) {
    if (now.error().kind == Error::Kind::NotFound) return true;  // gone already: nothing left to keep
    removal.failures.push_back(now.error());
    return false;
  }
  if (!unchanged(*noted, *now)) {
    removal.kept.push_back(path);
    return false;
  }
  // A folder goes in one step only to the Trash, and only when whole. Deleting takes the path
  // below, item by item, so that each one is compared just before it goes.
  if (!now->isDirectory() || (!deletes && whole(path, *noted))) {
    const Result<void> removed = deletes ? ops.remove(path) : [&]() -> Result<void> {
      Result<fs::path> trashed = ops.trash(path);
      if (!trashed) return trashed.error();
      return {};
    }();
    if (!removed) removal.failures.push_back(removed.error());
    return removed.has_value();
  }
  if (!noted->listed) {
    removal.kept.push_back(path);
    return false;
  }
  bool emptied = true;
  // The recursive call stands left of && so that it runs for each child, even after an earlier one
  // has stayed.
  for (const fs::path& child : noted->children) emptied = removeNoted(child, ops, deletes, removal) && emptied;
  // Listed again after the children are handled, hidden entries included. If a and b were noted
  // and .x lies beside them, removing both leaves .x, which is reported as kept, and the folder
  // stays.
  Result<std::vector<fs::path>> rest = allEntries(path);
  if (!rest) {
    removal.failures.push_back(rest.error());
    return false;
  }
  const std::set<fs::path> uploaded(noted->children.begin(), noted->children.end());
  for (const fs::path& entry : *rest) {
    if (uploaded.contains(entry)) continue;  // told about already
    removal.kept.push_back(entry);
  }
  if (!emptied || !rest->empty()) return false;
  const Result<void> removed = ops.removeEmptyFolder(path);
  // Exists is not recorded as a failure; the false result alone tells the caller that the folder
  // stays.
  if (!removed && removed.error().kind != Error::Kind::Exists) removal.failures.push_back(removed.error());
  return removed.has_value();
}

UploadManifest::Removal UploadManifest::removeUploaded(const FileOps& ops, bool deletes) const {
  Removal removal;
  if (isEmpty()) return removal;
  removal.itemStays = !removeNoted(item_, ops, deletes, removal);
  return removal;
}

}  // namespace pelmora
