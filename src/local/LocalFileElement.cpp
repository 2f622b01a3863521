#include "LocalFileElement.h"

#include "elements/Defaults.h"
#include "elements/FileServiceDelegate.h"
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "local/FileSystemMonitor.h"
#include "local/FileUtil.h"
#include "local/LocalFolder.h"
#include "platform/AppContext.h"
#include "platform/FileOps.h"
#include "platform/ImageUtil.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"

#include <QColor>
#include <QFile>
#include <QIcon>
#include <QThreadPool>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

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

// The image in a file, read by its path's bytes; null when it is no image.
QImage readImage(const fs::path& path) {
  QFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {};
  }
  return QImage::fromData(file.readAll());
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
  releaseCachedImageWorkItem_ = AppContext::current().scheduler().after(releaseCachedImageDelay, [weak] {
    const auto self = weak.lock();
    if (!self) return;
    for (const auto& row : self->children)
      if (const auto child = std::dynamic_pointer_cast<LocalFileElement>(row)) child->cachedImage.reset();
  });
}

void LocalFileElement::loadChildren(bool) {
  PELMORA_ASSERT_MAIN_THREAD();
  mergeListing(children);
  sortChildren();
  loadedFoldersChanged();
}

bool LocalFileElement::mergeListing(IndexedArray& rows) {
  childrenListed_ = true;
  IndexedArray::Elements next;
  qsizetype kept = 0;
  // A folder that cannot be read (gone, no permission) simply shows nothing.
  if (auto listing = FileOps::list(url_)) {
    next.reserve(listing->size());
    const FileElement::Ptr self = shared_from_this();
    for (const DirEntry& entry : *listing) {
      const Fields fields = fieldsFor(entry);
      const auto existing = std::dynamic_pointer_cast<LocalFileElement>(rows.lookup(fields.id));
      if (existing && existing->name() == fields.name &&
          existing->lastModifiedDate == fields.attributes.lastModifiedDate) {
        // Kept with its loaded rows; its location may have changed with a parent's.
        if (existing->url_ != entry.path) existing->relocate(entry.path);
        next.push_back(existing);
        ++kept;
        continue;
      }
      auto fresh = makeChild(entry.path, fields, self);
      next.push_back(std::move(fresh));
    }
  }
  // Every row kept and none gone: the rows stay as they are, so an outline mirror has nothing to reconcile.
  if (kept == rows.count() && kept == static_cast<qsizetype>(next.size())) return false;
  rows.replaceAll(std::move(next));
  return true;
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

void LocalFileElement::open() { AppContext::current().workspace().open(url_); }

void LocalFileElement::loadThumbnail(bool large, ThumbnailCallback completion) {
  if (!ImageUtil::isImage(pathText(url_))) return;
  const QImage image = readImage(url_);
  if (image.isNull()) return;
  completion(ImageUtil::resize(image, large ? 1000 : 300));
}

QImage LocalFileElement::workspaceIcon() {
  IconService& icons = IconService::shared();
  if (const auto keyed = icons.cachedIcon(iconLink)) return *keyed;
  const QIcon typeIcon = AppContext::current().workspace().iconForFile(url_);
  const QImage image = typeIcon.pixmap(static_cast<int>(thumbnailSide)).toImage();
  if (!image.isNull()) return image;
  // No icon of the type in the desktop's theme: our own generic one, never the placeholder of a row whose
  // icon is still on its way.
  return icons.cachedIcon(iconKey(isFolder ? DropboxIcon::folder : DropboxIcon::file)).value_or(QImage());
}

std::optional<QImage> LocalFileElement::infoIcon() { return workspaceIcon(); }

QImage LocalFileElement::icon(IconCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  Defaults& settings = AppContext::current().defaults();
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
  Scheduler* scheduler = &AppContext::current().scheduler();
  auto done = std::make_shared<IconCallback>(std::move(completion));
  const std::weak_ptr<FileElement> weak = weak_from_this();
  // The pool belongs to the account, which waits for it before the scheduler can go away.
  folder->thumbnailPool().start([path = url_, scheduler, weak, done] {
    const QImage thumbnail = ImageUtil::resize(readImage(path), thumbnailSide);
    scheduler->postFromAnyThread([thumbnail, weak, done] {
      const auto element = std::static_pointer_cast<LocalFileElement>(weak.lock());
      if (!element || thumbnail.isNull()) return;
      element->cachedImage = thumbnail;
      if (*done) (*done)(thumbnail, element);
    });
  });
}

QString LocalFileElement::displayPath() const {
  QStringList parts;
  for (const fs::path& part : url_.relative_path())
    if (!part.empty()) parts.append(pathText(part));
  return parts.join(u" \u25B8 "_s);
}

}  // namespace pelmora
