#pragma once

#include "FileOps.h"
#include "Result.h"

#include <QString>

#include <filesystem>

namespace pelmora {

// A folder remembered by its path and its identity, the stored form of a chosen folder. It can find the
// folder again after a rename in place, and a folder put back or made again at its path; a move to another
// folder cannot be followed.
struct FolderBookmark {
  std::filesystem::path path;
  FileId id;

  // Records the folder as it is now; fails when it is not a reachable folder.
  static Result<FolderBookmark> create(const std::filesystem::path& folder);

  // The stored value: compact JSON with the path's bytes percent-encoded and the numbers as strings.
  QString encode() const;
  static Result<FolderBookmark> decode(const QString& value);

  // The folder as it is now, in this order: the recorded path while it still has this identity; else the
  // folder with this identity in the recorded parent folder (renamed in place); else the recorded path
  // when it holds a folder (put back, made again, or on a disk mounted again under another device
  // number), with that folder's identity. An error when none holds. A result that differs from this
  // bookmark is what should be stored from now on.
  Result<FolderBookmark> resolve() const;

  bool operator==(const FolderBookmark&) const = default;
};

}  // namespace pelmora
