#pragma once

#include "local/FileAttributes.h"

#include <QtGlobal>

#include <filesystem>
#include <optional>

namespace pelmora {

// Small stateless operations on local files. Paths are bytes. The rules for names that every service
// shares are FileNames'.
class FileUtil final {
 public:
  FileUtil() = delete;

  // The user's Downloads folder (not created); none when the system names none.
  static std::optional<std::filesystem::path> downloadsDirectory();

  // Modification and creation dates, and the size of anything that is not a folder. Follows links.
  static FileAttributes attributes(const std::filesystem::path& path);
  // The size in bytes; none for a folder or when it cannot be read.
  static std::optional<qint64> fileSize(const std::filesystem::path& path);
};

}  // namespace pelmora
