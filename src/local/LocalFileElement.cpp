#include "LocalFileElement.h"

#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/FileServiceDelegate.h"
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "local/FileSystemMonitor.h"
#include "local/FileUtil.h"
#include "local/LocalFolder.h"
#include "local/ThumbnailLoader.h"
#include "platform/FileOps.h"
#include "platform/ImageUtil.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"

#include <QColor>
#include <QIcon>
#include <QUrl>

#include <unordered_set>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

// A path at or below `base`, moved onto `replacement`; none when it lies elsewhere.
std::optional<fs::path> rebased(const fs::path& path, const fs::path& base, const fs::path& replacement) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  fs::path result = replacement;
  for (; p != path.end(); ++p) result /= *p;
  return result;
}

bool settingOn(const OptionalBoolDefault& setting) { return setting.enabled().value_or(false); }

// The display form of a path; the member displayPath() hides the free function inside the class.
QString pathText(const fs::path& path) { return displayPath(path); }

}  // namespace

LocalFileElement::Ptr LocalFileElement::make(const fs::path& path, const FileElement::Ptr& parent) {
  return makeChild(path, fieldsFor(path), parent);
}

LocalFileElement::Ptr LocalFileElement::make(const DirEntry& entry, const FileElement::Ptr& parent) {
  return makeChild(entry.path, fieldsFor(entry), parent);
}

LocalFileElement::Ptr LocalFileElement::makeChild(const fs::path& path, const Fields& fields,
                                                  const FileElement::Ptr& parent) {
  auto element = std::make_shared<LocalFileElement>(MakeKey{}, path, parent->accountId, pathText(path), fields);
  element->parent = parent;
  element->account = parent->account;
  if (element->isFolder)
    if (const auto folder = element->localFolder()) element->excludedDir = folder->isExcluded(path);
  return element;
}

LocalFileElement::LocalFileElement(MakeKey key, fs::path url, const QUuid& accountId, const QString& iconLink,
                                   const Fields& fields)
    : FileElement(key, accountId, fields.id, fields.name, iconLink, fields.isFolder, fields.attributes.lastModifiedDate,
                  fields.attributes.createdDate, fields.attributes.size),
      url_(std::move(url)) {}

LocalFileElement::~LocalFileElement() = default;

QString LocalFileElement::idFor(const FileId& id, const fs::path& path) {
  if (id.isNull()) return pathText(path);
  return u"file-id:"_s % QString::number(id.device) % u':' % QString::number(id.inode);
}

QString LocalFileElement::displayName(const fs::path& path) {
  const fs::path name = path.filename();
  return name.empty() ? pathText(path) : pathText(name);
}

LocalFileElement::Fields LocalFileElement::fieldsFor(const fs::path& path) {
  const auto info = FileOps::info(path);
  if (!info) return Fields{pathText(path), displayName(path), false, {}};
  return fieldsFor(DirEntry{path, *info});
}

LocalFileElement::Fields LocalFileElement::fieldsFor(const DirEntry& entry) {
  const FileInfo& info = entry.info;
  Fields fields{idFor(info.id, entry.path), displayName(entry.path), false, {}};
  if (info.kind == FileKind::Symlink) {
    // A link shows what it points at; a broken one has no dates.
    fields.isFolder = info.linkToDirectory;
    fields.attributes = FileUtil::attributes(entry.path);
    return fields;
  }
  fields.isFolder = info.isDirectory();
  fields.attributes.lastModifiedDate = info.modified;
  fields.attributes.createdDate = info.created;
  if (!fields.isFolder) fields.attributes.size = info.size;
  return fields;
}

QUrl LocalFileElement::fileUrl() const { return QUrl::fromLocalFile(pathText(url_)); }

void LocalFileElement::setUrl(const fs::path& url) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (url == url_) return;
  relocate(url);
  loadedFoldersChanged();
}

void LocalFileElement::relocate(const fs::path& url) {
  const fs::path from = std::exchange(url_, url);
  // Items use their path as icon key; the account root keeps its own.
  if (iconLink == pathText(from)) iconLink = pathText(url_);
  rebaseChildUrls(from);
}

void LocalFileElement::rebaseChildUrls(const fs::path& from) { rebaseChildren(children, from, url_); }

void LocalFileElement::rebaseChildren(const IndexedArray& rows, const fs::path& from, const fs::path& to) {
  const IndexedArray::Elements current = rows.elements();
  for (const auto& row : current) {
    const auto child = std::dynamic_pointer_cast<LocalFileElement>(row);
    if (!child) continue;
    const fs::path moved = rebased(child->url_, from, to).value_or(to / child->url_.filename());
    if (moved != child->url_) child->relocate(moved);
  }
}

void LocalFileElement::repointRowsBelow(const fs::path& from, const fs::path& to) { repointRows(children, from, to); }

void LocalFileElement::repointRows(const IndexedArray& rows, const fs::path& from, const fs::path& to) {
  const IndexedArray::Elements current = rows.elements();
  for (const auto& row : current) {
    const auto child = std::dynamic_pointer_cast<LocalFileElement>(row);
    if (!child) continue;
    const auto moved = rebased(child->url_, from, to);
    if (!moved) {
      child->repointRowsBelow(from, to);
      continue;
    }
    if (*moved == child->url_) continue;
    const bool itself = *moved == to;
    child->relocate(*moved);
    if (!itself) continue;
    child->setName(displayName(to));
    child->refreshRowView();
  }
}

LocalFileElement::Ptr LocalFileElement::findDescendant(const std::vector<fs::path>& components) const {
  if (components.empty()) return nullptr;
  const fs::path wanted = url_ / components.front();
  for (const auto& row : listedChildren()) {
    const auto child = std::dynamic_pointer_cast<LocalFileElement>(row);
    if (!child || child->url_ != wanted) continue;
    if (components.size() == 1) return child;
    return child->findDescendant({components.begin() + 1, components.end()});
  }
  return nullptr;
}

void LocalFileElement::setExpanded(bool expanded) {
  FileElement::setExpanded(expanded);
  releaseCachedImageWorkItem_.cancel();
  if (expanded) return;
  const std::weak_ptr<FileElement> weak = weak_from_this();
  releaseCachedImageWorkItem_ = CoreContext::current().scheduler().after(releaseCachedImageDelay, [weak] {
    const auto self = weak.lock();
    if (!self) return;
    const IndexedArray::Elements current = self->children.elements();
    for (const auto& row : current) {
      const auto child = std::dynamic_pointer_cast<LocalFileElement>(row);
      if (!child || !child->cachedImage) continue;
      child->cachedImage.reset();
      // The outline keeps the icon it was given: it lets go of it, and asks again when the row is drawn.
      child->refreshRowView();
    }
  });
}

void LocalFileElement::loadChildren(bool) {
  PELMORA_ASSERT_MAIN_THREAD();
  mergeListing(children);
  sortChildren();
  loadedFoldersChanged();
}

void LocalFileElement::listAgain() { loadChildren(false); }

bool LocalFileElement::mergeListing(IndexedArray& rows) {
  childrenListed_ = true;
  auto listing = FileOps::list(url_);
  if (!listing) {
    // Shows as empty, and the log says why.
    CoreContext::current().log(u"Local list error:\n"_s + listing.error().description);
    listing = std::vector<DirEntry>();
  }
  IndexedArray::Elements next;
  next.reserve(listing->size());
  qsizetype kept = 0;
  // Two names of one file (hard links) share the id: a row object stands for one of them only.
  std::unordered_set<const FileElement*> taken;
  const FileElement::Ptr self = shared_from_this();
  for (const DirEntry& entry : *listing) {
    const Fields fields = fieldsFor(entry);
    const auto existing = std::dynamic_pointer_cast<LocalFileElement>(rows.lookup(fields.id));
    if (existing && existing->isFolder == fields.isFolder && taken.insert(existing.get()).second) {
      // The same item: kept with its expansion and loaded rows, whatever changed about it.
      existing->takeListing(entry.path, fields);
      next.push_back(existing);
      ++kept;
      continue;
    }
    next.push_back(makeChild(entry.path, fields, self));
  }
  // Every row kept and none gone: the rows stay as they are, so an outline mirror has nothing to reconcile.
  if (kept == rows.count() && kept == static_cast<qsizetype>(next.size())) return false;
  rows.replaceAll(std::move(next));
  return true;
}

void LocalFileElement::takeListing(const fs::path& url, const Fields& fields) {
  // Its place may have changed with a parent's, or by a rename.
  if (url_ != url) relocate(url);
  bool redraw = false;
  if (name() != fields.name) {
    setName(fields.name);
    redraw = true;
  }
  if (lastModifiedDate != fields.attributes.lastModifiedDate) {
    lastModifiedDate = fields.attributes.lastModifiedDate;
    // A changed image gets a new thumbnail.
    cachedImage.reset();
    redraw = true;
  }
  createdDate = fields.attributes.createdDate;
  size = fields.attributes.size;
  if (redraw) refreshRowView();
}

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

void LocalFileElement::requestReload() {
  if (FileServiceDelegate* delegate = fileServiceDelegate()) delegate->refreshFiles();
}

void LocalFileElement::expandRow() {
  if (FileServiceDelegate* delegate = fileServiceDelegate()) delegate->expand(shared_from_this());
}

void LocalFileElement::refreshRowView() {
  if (FileServiceDelegate* delegate = fileServiceDelegate()) delegate->refreshCell(shared_from_this());
}

void LocalFileElement::open() { CoreContext::current().workspace().open(url_); }

void LocalFileElement::loadThumbnail(bool large, ThumbnailCallback completion) {
  if (!ImageUtil::isImage(pathText(url_))) return;
  const QImage image = ThumbnailLoader::read(url_, large ? 1000 : 300);
  if (image.isNull()) return;
  completion(image);
}

QImage LocalFileElement::workspaceIcon() {
  IconService& icons = IconService::shared();
  if (const auto keyed = icons.cachedIcon(iconLink)) return *keyed;
  const QIcon typeIcon = CoreContext::current().workspace().iconForFile(url_);
  const QImage image = typeIcon.pixmap(static_cast<int>(thumbnailSide)).toImage();
  if (!image.isNull()) return image;
  // No icon of the type in the desktop's theme: our own generic one, never the placeholder of a row whose
  // icon is still on its way.
  return icons.cachedIcon(iconKey(isFolder ? DropboxIcon::folder : DropboxIcon::file)).value_or(QImage());
}

std::optional<QImage> LocalFileElement::infoIcon() { return workspaceIcon(); }

QImage LocalFileElement::icon(IconCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  Defaults& settings = CoreContext::current().defaults();
  QImage chosen;
  if (!settingOn(settings.localImageGenericIcon) && ImageUtil::isImage(pathText(url_))) {
    startThumbnail(std::move(completion));
    chosen = cachedImage ? *cachedImage : workspaceIcon();
  } else {
    chosen = workspaceIcon();
  }
  if (excludedDir && settingOn(settings.simpleLocalSearch)) chosen = ImageUtil::tint(chosen, QColor(Qt::red));
  return chosen;
}

void LocalFileElement::startThumbnail(IconCallback completion) {
  const auto folder = localFolder();
  if (!folder) return;
  const std::weak_ptr<FileElement> weak = weak_from_this();
  folder->thumbnails().load(url_, thumbnailSide, [weak, completion = std::move(completion)](QImage thumbnail) mutable {
    const auto element = std::static_pointer_cast<LocalFileElement>(weak.lock());
    if (!element || thumbnail.isNull()) return;
    element->cachedImage = thumbnail;
    if (completion) completion(thumbnail, element);
  });
}

QString LocalFileElement::displayPath() const {
  QStringList parts;
  for (const fs::path& part : url_.relative_path())
    if (!part.empty()) parts.append(pathText(part));
  return parts.join(u" \u25B8 "_s);
}

}  // namespace pelmora
