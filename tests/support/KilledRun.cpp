/*
 * Inspects the disk after a killed run, in two ways: one lists leftovers from the journal and from
 * folders expected to be empty, the other turns a folder tree into a map of path to description
 * that tests can compare.
 */
#include "KilledRun.h"

#include "platform/InFlightFiles.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>

namespace fs = std::filesystem;

namespace pelmora::test {

namespace {

std::string describe(const fs::path& path) {
  struct stat info {};
  // lstat looks at a link itself, so a dangling link is still described as a link.
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  // Printed in decimal: mode 0644 appears as 420.
  const std::string mode = std::to_string(info.st_mode & 07777);
  if (S_ISLNK(info.st_mode)) return "link -> " + fs::read_symlink(path).native();
  if (S_ISDIR(info.st_mode)) return "folder " + mode;
  if (!S_ISREG(info.st_mode)) return "other " + mode;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // std::hash is only sure to repeat within one process, so compare digests there and don't store
  // them.
  return "file " + mode + " of " + std::to_string(bytes.size()) + " bytes, digest " +
         std::to_string(std::hash<std::string_view>{}(bytes));
}

}  // namespace

std::vector<std::string> leftInFlight(const fs::path& journal, const std::vector<fs::path>& emptyFolders) {
  std::vector<std::string> left;
  for (const fs::path& named : InFlightFiles(journal).recorded()) left.push_back("in the journal: " + named.native());
  for (const fs::path& folder : emptyFolders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      left.push_back("on disk: " + it->path().native());
  }
  return left;
}

std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree{{".", describe(root)}};
  std::error_code ec;
  // A root that is itself a link is described but not entered.
  if (!fs::is_directory(fs::symlink_status(root, ec))) return tree;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    tree[it->path().lexically_relative(root).native()] = describe(it->path());
  return tree;
}

}  // namespace pelmora::test
