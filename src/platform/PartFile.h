#pragma once

#include "platform/UniqueFd.h"

#include <QString>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace pelmora {

class InFlightFiles;

// A download's temporary file, written as the bytes arrive (no buffer of ours, so nothing to flush) and
// removed unless it was put in place.
class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { discard(); }

  // Creates it in `folder`, hidden; the error's text on failure. Its mode follows the umask: the rename
  // that puts it in place keeps it.
  std::optional<QString> create(const std::filesystem::path& folder, const std::filesystem::path& name);
  bool write(const char* data, size_t size);
  QString errorText() const;
  // Back to no bytes, for a download that starts over.
  bool truncate();
  // Closes it for putting in place; the error's text when the last bytes could not be written.
  std::optional<QString> close();
  const std::filesystem::path& path() const { return path_; }
  void keep() { forget(); }
  void discard();

 private:
  // The journal that names it while it is on its way, so that a killed run's part file goes at the next start.
  static InFlightFiles* inFlightFiles();
  void forget();

  UniqueFd fd_;
  int error_ = 0;
  std::filesystem::path path_;
};

}  // namespace pelmora
