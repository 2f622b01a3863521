/*
 * Builds the rows of Dropbox files and folders from listing entries and keeps their paths usable
 * as the tree changes. Each row holds the service strongly and reaches the client, the listing and
 * the browser's delegates through it, so the service must not be null. View requests go to a
 * delegate if one is set and otherwise do nothing. Parents are held weakly, while a folder's
 * children are held by its array. Paths may differ in letter case, which the key and the prefix
 * replacement allow for.
 */
#include "DropboxFileElement.h"

#include "DropboxService.h"
#include "DropboxUtil.h"
#include "elements/FileServiceDelegate.h"
#include "elements/IconKeys.h"
#include "elements/TransferDelegate.h"
#include "platform/DropboxClient.h"
#include "platform/DropboxRecords.h"
#include "platform/MainThread.h"

#include <QImage>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

DropboxFileElement::Ptr DropboxFileElement::make(const QUuid& accountId, std::shared_ptr<DropboxService> service,
                                                 const QString& id, const QString& name, const QString& iconLink,
                                                 bool isFolder, const QString& path) {
  return std::make_shared<DropboxFileElement>(MakeKey{}, accountId, std::move(service), id, name, iconLink, isFolder,
                                              path);
}

// The parent must not be null: it supplies the account, the service and the fallback path. The new
// row points to its parent but is not inserted into the parent's children; that is left to the
// caller.
DropboxFileElement::Ptr DropboxFileElement::fromMetadata(const DropboxMetadata& entry, const Ptr& parent) {
  const QString& name = entry.name.value;
  // Without a lower-cased path the name is joined as it stands, so "A.txt" under "/docs" gives
  // "/docs/A.txt" where the listing would have said "/docs/a.txt". Compare through pathKey(), not
  // with ==.
  const QString path = entry.pathLower.present() && !entry.pathLower.value.isEmpty() ? entry.pathLower.value
                                                                                     : joinPath(parent->path, name);
  Ptr element;
  switch (entry.kind) {
    case DropboxMetadata::Kind::File:
      element = std::make_shared<DropboxFileElement>(MakeKey{}, parent->accountId, parent->dropboxService,
                                                     entry.id.value, name, DropboxUtil::iconName(name), false, path,
                                                     entry.serverModified.optional(), entry.size.optional());
      element->readilyDownloadable = true;
      element->contentHash = entry.contentHash.value;
      // The transfer size is unsigned, so a negative size is raised to 0 first; -1 would otherwise
      // turn into a huge total.
      if (entry.size.present())
        element->transferStatus->size = static_cast<quint64>(std::max<qint64>(entry.size.value, 0));
      break;
    case DropboxMetadata::Kind::Folder:
      element = std::make_shared<DropboxFileElement>(
          MakeKey{}, parent->accountId, parent->dropboxService, entry.id.value, name,
          iconKey(entry.sharedFolderId.present() ? DropboxIcon::sharedFolder : DropboxIcon::folder), true, path);
      break;
    // A deleted entry has no id of its own to take, so every such row shares this fixed text; it
    // cannot serve to tell rows apart. The row also counts as a file, whatever the entry was
    // before.
    case DropboxMetadata::Kind::Deleted:
      element = std::make_shared<DropboxFileElement>(MakeKey{}, parent->accountId, parent->dropboxService, u"NO ID"_s,
                                                     name, DropboxUtil::iconName(name), false, path);
      break;
  }
  // Set for all three kinds, folders and deleted entries included; readilyDownloadable is what
  // this function sets for files alone.
  element->isDownloadable = true;
  element->parent = parent;
  element->account = parent->account;
  return element;
}

DropboxFileElement::DropboxFileElement(MakeKey key, const QUuid& accountId, std::shared_ptr<DropboxService> service,
                                       const QString& id, const QString& name, const QString& iconLink, bool isFolder,
                                       const QString& path, std::optional<Timestamp> lastModifiedDate,
                                       std::optional<qint64> size)
    : CloudFileElement(key, accountId, id, name, iconLink, isFolder, lastModifiedDate, std::nullopt, size),
      path(path),
      dropboxService(std::move(service)) {}

DropboxFileElement::~DropboxFileElement() = default;

QString DropboxFileElement::joinPath(const QString& folder, const QString& name) {
  const QString base = folder.isEmpty() ? u"/"_s : folder;
  if (base.endsWith(u'/')) return base + name;
  return base + u'/' + name;
}

QString DropboxFileElement::parentPath(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  // Covers both a slash at index 0 ("/a") and no slash at all (-1); taking the text left of index
  // 0 would give an empty path instead of the root.
  return slash <= 0 ? u"/"_s : path.left(slash);
}

// Case folding is meant for comparing, so the result is a key and not a path to show.
QString DropboxFileElement::pathKey(const QString& path) { return path.toCaseFolded(); }

DropboxClient& DropboxFileElement::dropboxClient() const { return dropboxService->client(); }

std::shared_ptr<DropboxFileElement> DropboxFileElement::dropboxSelf() {
  // Needs a shared pointer to own the row already, so it cannot be called from the constructor.
  return std::static_pointer_cast<DropboxFileElement>(shared_from_this());
}

void DropboxFileElement::loadChildren(bool) {
  PELMORA_ASSERT_MAIN_THREAD();
  // The flag is ignored: expanding or not, the folder is listed the same way.
  dropboxService->listFolder(dropboxSelf(), dropboxService->refreshAfterListingCompletion());
}

void DropboxFileElement::requestReload() {
  if (FileServiceDelegate* delegate = dropboxService->fileServiceDelegate()) delegate->refreshFiles();
}

void DropboxFileElement::expandRow() {
  if (FileServiceDelegate* delegate = dropboxService->fileServiceDelegate()) delegate->expand(shared_from_this());
}

void DropboxFileElement::refreshRowView() {
  if (FileServiceDelegate* delegate = dropboxService->fileServiceDelegate()) delegate->refreshCell(shared_from_this());
}

void DropboxFileElement::reloadTransfers() {
  // A row without a living parent, such as a root or one whose tree has gone, reports no transfer
  // change.
  if (!parent.lock()) return;
  if (TransferDelegate* delegate = dropboxService->transferDelegate()) delegate->transferChanged();
}

void DropboxFileElement::loadThumbnail(bool large, ThumbnailCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DropboxService> service = dropboxService;
  // The call is tracked by the service, and its answer holds the service only weakly, so a waiting
  // thumbnail does not keep a removed account's service alive. If the service has gone by then,
  // the completion is dropped just as on a failed call.
  service->track(
      dropboxClient().thumbnail(path, u"jpeg"_s, large ? u"w960h640"_s : u"w128h128"_s, u"fitone_bestfit"_s,
                                [weak = std::weak_ptr<DropboxService>(service),
                                 completion = std::move(completion)](CloudResult<QByteArray> answer) mutable {
                                  if (!answer) return;
                                  const std::shared_ptr<DropboxService> owner = weak.lock();
                                  if (!owner) return;
                                  // The first function decodes the bytes and the second receives
                                  // the image. The first captures nothing but the bytes, so the
                                  // decoding does not depend on the row still existing.
                                  owner->thumbnails().run(
                                      [bytes = std::move(*answer)] {
                                        QImage image;
                                        image.loadFromData(bytes);
                                        return image;
                                      },
                                      [completion = std::move(completion)](QImage image) mutable {
                                        if (image.isNull())
                                          completion(std::nullopt);
                                        else
                                          completion(std::move(image));
                                      });
                                }));
}

// For a move from "/docs/a" to "/docs/b", a row at "/Docs/A/x.txt" becomes "/docs/b/x.txt". The
// match is on characters, not on path components: "/a" also matches "/ab". Start it at the row
// whose own path changed, so that it reaches only that row's subtree.
void DropboxFileElement::updatePathPrefix(const QString& oldPrefix, const QString& newPrefix) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (path.startsWith(oldPrefix, Qt::CaseInsensitive)) path = newPrefix + path.mid(oldPrefix.size());
  // The cursor belongs to the listing of the old path. Without it the next listing fetches the
  // folder in full, not just the changes. It is dropped even when this row's path did not match.
  if (isFolder) folderCursor.reset();
  // Iterates over a copy, which keeps the child rows alive and the loop valid should the array
  // change meanwhile.
  const IndexedArray::Elements current = children.elements();
  // Rows of other types are skipped along with whatever lies below them. The call is virtual, so a
  // subclass can also update rows it keeps elsewhere.
  for (const IndexedArray::Element& child : current)
    if (auto* row = dynamic_cast<DropboxFileElement*>(child.get())) row->updatePathPrefix(oldPrefix, newPrefix);
}

}  // namespace pelmora
