// The parts of LocalFileElement that reach its local-folder account.
#include "LocalFileElement.h"

#include "local/LocalFolder.h"

namespace fs = std::filesystem;

namespace pelmora {

void LocalFileElement::loadedFoldersChanged() const {
  if (const auto folder = localFolder()) folder->loadedFoldersChanged();
}

std::shared_ptr<LocalFolder> LocalFileElement::localFolder() const {
  return std::dynamic_pointer_cast<LocalFolder>(account.lock());
}

FileServiceDelegate* LocalFileElement::fileServiceDelegate() const {
  const auto folder = localFolder();
  return folder ? folder->fileServiceDelegate : nullptr;
}

bool LocalFileElement::accountExcludes(const fs::path& path) const {
  const auto folder = localFolder();
  return folder && folder->isExcluded(path);
}

void LocalFileElement::startThumbnail(IconCallback completion) {
  const auto folder = localFolder();
  if (!folder) return;
  const std::weak_ptr<FileElement> weak = weak_from_this();
  folder->thumbnails().load(url(), thumbnailSide, [weak, completion = std::move(completion)](QImage thumbnail) mutable {
    const auto element = std::static_pointer_cast<LocalFileElement>(weak.lock());
    if (!element || thumbnail.isNull()) return;
    element->setCachedImage(thumbnail);
    if (completion) completion(thumbnail, element);
  });
}

}  // namespace pelmora
