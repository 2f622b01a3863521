#pragma once

#include "Result.h"
#include "UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace pelmora {

class InFlightFiles;

// The user's own folder for temporary files (moves between accounts, rows dragged out): only the user
// can enter it, so nobody else can read what passes through it, put a link into it or swap its folders.
// It is "com.tamberlow.Pelmora" in a folder of the user's own on disk (the cache folder; the runtime folder
// is RAM, too small for a large file) when that folder is private, else a folder made with mkdtemp in the
// system's temporary folder; a made folder that was cleaned away or no longer passes its checks is
// replaced by a new one. Before each use it is checked to be a folder, not a link, owned by the user and
// closed to everybody else; a folder that fails is not used. Removals inside it walk from the opened
// folder and never follow a link. The folders it makes stay in the journal of files in flight until they
// are removed, so that what a killed run left is removed at the next start.
class PrivateTempDir {
 public:
  // `ownFolder` is used when it is a folder of the user's own with mode 0700; `tempFolder` holds the
  // mkdtemp folder otherwise. `inFlight`, when given, records the folders made.
  PrivateTempDir(std::filesystem::path ownFolder, std::filesystem::path tempFolder, InFlightFiles* inFlight = nullptr);
  // Takes the mkdtemp folder away when nothing is left in it.
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  // Makes `path` with mode 0700 when it is missing, then checks it as the temporary folder is checked: a
  // folder, not a link, the user's own and closed to everybody else. The error says why it cannot be used.
  static Result<void> makePrivateFolder(const std::filesystem::path& path);

  // The folder, made when missing, after its checks; the error says why it cannot be used.
  Result<std::filesystem::path> root();
  // A new empty folder with mode 0700 right inside the root, named by a new UUID.
  Result<std::filesystem::path> makeFolder();
  // Removes `path`, a path below the root, with everything below it. A link is removed itself, never
  // what it points to; a path that leads through a link or out of the root is refused.
  Result<void> remove(const std::filesystem::path& path);
  // Removes `path`, a folder below the root, when it holds nothing; a folder that still holds something
  // stays, and that is no error.
  Result<void> removeIfEmpty(const std::filesystem::path& path);

 private:
  // The root opened without following links, after its checks, and its path.
  Result<std::pair<UniqueFd, std::filesystem::path>> openRoot();
  // The folder holding `path`, opened step by step from the root without following links, and the name
  // of `path` in it.
  Result<std::pair<UniqueFd, std::string>> openParent(const std::filesystem::path& path);

  std::filesystem::path ownFolder_;
  std::filesystem::path tempFolder_;
  InFlightFiles* inFlight_;
  std::optional<std::filesystem::path> madeRoot_;  // the mkdtemp folder, once made
};

}  // namespace pelmora
