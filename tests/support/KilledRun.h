#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pelmora::test {

// What the next start after a killed run should have removed, and did not: each path the journal of files
// in flight still names, and each item left in `emptyFolders` (the folders where the program's hidden
// copies, part files or temporary folders went). Empty when nothing is left; a folder that is gone holds
// nothing.
std::vector<std::string> leftInFlight(const std::filesystem::path& journal,
                                      const std::vector<std::filesystem::path>& emptyFolders);

// Every item at and below `root` by its path relative to it: its kind, its permission bits, and a file's
// size and a digest of its bytes or a link's target. Two equal trees hold the same items with the same
// contents, so an original compared before and after a killed transfer shows whether anything of it was
// lost.
std::map<std::string, std::string> treeOf(const std::filesystem::path& root);

}  // namespace pelmora::test
