#pragma once

#include "elements/Account.h"
#include "elements/Defaults.h"
#include "local/LocalAccountPort.h"
#include "platform/FileEventFlag.h"
#include "platform/ThumbnailLoader.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pelmora {

class CoreContext;
class LocalAccountElement;
class LocalFileElement;

// The account of one local folder that the user added: its root row, the folders excluded from its
// search, and the browser delegate its rows use. Making one has no side effects: activate() registers
// it with the file-system monitor (and as the Downloads-folder account) once it has been added, so a
// folder whose add fails leaves nothing behind.
class LocalFolder final : public Account, public LocalAccountPort {
  struct MakeKey {
    explicit MakeKey() = default;
  };

 public:
  // `folder` is the chosen folder, already resolved from its bookmark.
  static std::shared_ptr<LocalFolder> make(const AccountConfig& config, const std::filesystem::path& folder);
  // The name an account of `folder` shows, also while the folder cannot be reached.
  static QString displayName(const std::filesystem::path& folder);
  // Lets the context's account service make local-folder accounts.
  static void installKind(CoreContext& context);
  LocalFolder(MakeKey, const AccountConfig& config, const std::filesystem::path& folder);
  ~LocalFolder() override;

  // Starts watching the folder and, for the Downloads folder, becomes the Downloads-folder account.
  void activate() override;
  // Stops both; the destructor does it too.
  void deactivate() override;

  // The loaded element for a path inside the folder: the root for the folder itself; none when the path
  // lies elsewhere or its row is not loaded.
  std::shared_ptr<LocalFileElement> elementForPath(const std::filesystem::path& path) const;
  // Every loaded row for the path: the folder's own (elementForPath) and those among or below the shown
  // search results.
  std::vector<std::shared_ptr<LocalFileElement>> loadedElementsAt(const std::filesystem::path& path) const;
  // The item at `from` is now at `to`: every loaded row at or below `from` (in the folder's rows, those set
  // aside by a search and the shown results) points at the same place below `to`. Nothing when `to` lies
  // outside the folder: its rows leave with the next listing.
  void rowsMoved(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // Finds the folder again through its bookmark after it moved or vanished: itemRenamed when found (the
  // root and its loaded rows follow it, and a disabled root is usable again), itemRemoved when not (the
  // root is disabled); none without a root.
  std::optional<FileEventFlag> reresolveBookmark();
  // Trashes (or removes, when permanent) the elements the user confirmed.
  void removeConfirmed(const ElementList& elements, bool permanent);

  void setFileServiceDelegate(FileServiceDelegate* delegate) override;
  void removeElements(const ElementList& elements, bool confirmed, bool permanent) override;
  void moveElements(const ElementList& elements, const std::shared_ptr<FileElement>& target) override;
  void sortChanged() override;

  std::shared_ptr<LocalAccountElement> localRoot() const;

  FileServiceDelegate* rowDelegate() const override { return fileServiceDelegate; }
  bool isExcluded(const std::filesystem::path& folder) const override;
  void setExcluded(const std::filesystem::path& folder, bool excluded) override;
  void loadedFoldersChanged() override;
  ThumbnailLoader& thumbnails() override { return thumbnails_; }

  // Whether `folder` is the user's Downloads folder.
  static bool isDownloadsFolder(const std::filesystem::path& folder);

  const bool isDownloadFolder;
  // Finished cloud downloads into this folder that wait for their file-system event.
  std::set<std::filesystem::path> pendingCompletedDownloads;
  std::filesystem::path folderUrl;
  FileServiceDelegate* fileServiceDelegate = nullptr;
  SetDefault excludedDirs;

 private:
  ThumbnailLoader thumbnails_;
  bool active_ = false;
};

}  // namespace pelmora
