#pragma once

#include <filesystem>

namespace pelmora {

class FileServiceDelegate;
class ThumbnailLoader;

// What a local row asks of the local-folder account it belongs to.
class LocalAccountPort {
 public:
  virtual ~LocalAccountPort() = default;

  // The browser delegate the rows tell of their changes; null while there is none.
  virtual FileServiceDelegate* rowDelegate() const = 0;
  // Whether the folder at `folder` is left out of the account's search.
  virtual bool isExcluded(const std::filesystem::path& folder) const = 0;
  // Leaves the folder at `folder` out of the account's search, or takes it in again; the set is stored.
  virtual void setExcluded(const std::filesystem::path& folder, bool excluded) = 0;
  // Called by the rows when folders were listed or moved, so the monitor watches the loaded ones.
  virtual void loadedFoldersChanged() = 0;
  // The item at `from` is now at `to`: the account's loaded rows follow it.
  virtual void rowsMoved(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Where the rows load their thumbnails; its reads end unobserved when the account goes.
  virtual ThumbnailLoader& thumbnails() = 0;

 protected:
  LocalAccountPort() = default;
  LocalAccountPort(const LocalAccountPort&) = default;
  LocalAccountPort& operator=(const LocalAccountPort&) = default;
};

}  // namespace pelmora
