#pragma once

#include "platform/FileOps.h"
#include "platform/Result.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelmora {

// What an upload takes from the local disk, noted when the upload begins, so that a move removes
// afterwards exactly what was uploaded and nothing else.
//
// An upload takes visible files, links to files, and folders with what they hold by the same rule. It
// leaves out hidden items (local listings skip them), links to folders (one that points back up the tree
// would upload without end), broken links and items that are neither files nor folders (pipes, sockets,
// devices, whose reading may never end).
class UploadManifest {
 public:
  // The items of `folder` that an upload takes, in listing order; the visible items it leaves out go to
  // `leftOut` when one is given.
  static Result<std::vector<DirEntry>> uploadableEntries(const std::filesystem::path& folder,
                                                         std::vector<DirEntry>* leftOut = nullptr);
  // Why an upload leaves out the visible item at `path`; none when it takes it.
  static std::optional<QString> whyLeftOut(const std::filesystem::path& path, const FileInfo& info);
  // Whether an upload takes the item itself: it exists, is a file, a link to one or a folder, and can be
  // read. The error says why not; a missing item fails with Error::Kind::NotFound.
  static Result<FileInfo> checkUploadable(const std::filesystem::path& item);

  // Notes `item` and, for a folder, everything an upload takes from it. Nothing is noted for an item that
  // cannot be read.
  static UploadManifest take(const std::filesystem::path& item);

  const std::filesystem::path& item() const { return item_; }
  bool isEmpty() const { return noted_.empty(); }

  // What a removal did beyond removing.
  struct Removal {
    std::vector<Error> failures;
    // Items that stay because they were never uploaded or have changed since they were noted.
    std::vector<std::filesystem::path> kept;
    // The noted item itself is still there.
    bool itemStays = false;
  };
  // Deletes, or moves to the Trash, what was noted and is unchanged since: the file, or the folder's
  // uploaded items and then each folder that this leaves empty. A folder that holds anything else stays,
  // with that. In the Trash a folder that was uploaded whole goes as one item. Links are removed, never
  // what they point to.
  Removal removeUploaded(const FileOps& ops, bool deletes) const;

 private:
  struct Noted {
    FileInfo info;
    // For a folder: whether it could be listed, and the items an upload takes from it.
    bool listed = false;
    std::vector<std::filesystem::path> children;
  };

  void note(const std::filesystem::path& path, const FileInfo& info);
  const Noted* find(const std::filesystem::path& path) const;
  // Whether the item at `path` is still the one noted, with the same contents for a file.
  static bool unchanged(const Noted& noted, const FileInfo& now);
  // Whether the folder and everything in it are just what was noted, nothing more and nothing less.
  bool whole(const std::filesystem::path& path, const Noted& noted) const;
  // Removes what was noted at `path`; true when nothing is left there.
  bool removeNoted(const std::filesystem::path& path, const FileOps& ops, bool deletes, Removal& removal) const;

  std::filesystem::path item_;
  std::unordered_map<std::string, Noted> noted_;
};

}  // namespace pelmora
