#include "LocalFileElement.h"

#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/FileServiceDelegate.h"
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "elements/Sort.h"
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

#include <QFile>

#include <algorithm>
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

bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name shown for a file name read from disk.
QString nameText(std::string_view bytes) {
  if (isAscii(bytes)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Whether the path's last component is `name`, without taking the path apart.
bool hasFileName(const fs::path& path, std::string_view name) {
  const std::string& text = path.native();
  return text.size() > name.size() && text.ends_with(name) && text[text.size() - name.size() - 1] == '/';
}

// Whether `path` is `folder` / `name`, without making either.
bool isAt(const fs::path& path, const fs::path& folder, std::string_view name) {
  const std::string& text = path.native();
  const std::string& base = folder.native();
  const bool slash = !base.empty() && base.back() == '/';
  const std::size_t separator = slash ? 0 : 1;
  return text.size() == base.size() + separator + name.size() && text.starts_with(base) &&
         (slash || text[base.size()] == '/') && text.ends_with(name);
}

// The order key of a name: lower-cased and in NFC, as UTF-8, whose byte order is the order of Unicode
// scalar values the rows compare by. ASCII names need only their letters lowered.
std::string orderKey(std::string_view bytes, const QString& shown) {
  if (isAscii(bytes)) {
    std::string key(bytes);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
  }
  return shown.toLower().normalized(QString::NormalizationForm_C).toStdString();
}

// One listed item as the sort sees it, side by side with the others.
struct Ordered {
  std::string key;
  std::optional<Timestamp> date;
  bool folder = false;
  std::uint32_t entry = 0;
};

// The listing's positions in the account's order, as FileElement's stable orders put the rows.
std::vector<Ordered> inOrder(std::vector<Ordered> items, Sort sort) {
  switch (sort) {
    case Sort::aZ:
      std::stable_sort(items.begin(), items.end(), [](const Ordered& a, const Ordered& b) {
        if (a.folder != b.folder) return a.folder;
        return a.key < b.key;
      });
      break;
    case Sort::zA:
      std::stable_sort(items.begin(), items.end(), [](const Ordered& a, const Ordered& b) {
        if (a.folder != b.folder) return a.folder;
        return b.key < a.key;
      });
      break;
    case Sort::recent:
    case Sort::recent10:
      std::stable_sort(items.begin(), items.end(), [](const Ordered& a, const Ordered& b) {
        if (a.date && b.date) return *a.date > *b.date;
        if (a.date || b.date) return a.date.has_value();
        return a.key < b.key;
      });
      break;
  }
  return items;
}

}  // namespace

LocalFileElement::Ptr LocalFileElement::make(const fs::path& path, const FileElement::Ptr& parent) {
  return makeChild(path, fieldsFor(path), parent);
}

LocalFileElement::Ptr LocalFileElement::make(const DirEntry& entry, const FileElement::Ptr& parent) {
  return makeChild(entry.path, fieldsFor(entry), parent);
}

LocalFileElement::Ptr LocalFileElement::makeChild(const fs::path& path, const Fields& fields,
                                                  const FileElement::Ptr& parent) {
  // An item's icon key is its path, made when the icon is asked for rather than kept with every row.
  auto element = std::make_shared<LocalFileElement>(MakeKey{}, path, parent->accountId, QString(), fields);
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

LocalFileElement::Fields LocalFileElement::fieldsFor(const fs::path& folder, std::string_view name,
                                                     const FileInfo& info) {
  if (info.kind == FileKind::Symlink || info.id.isNull()) return fieldsFor(DirEntry{folder / name, info});
  Fields fields{idFor(info.id, {}), nameText(name), info.isDirectory(), {}};
  fields.attributes.lastModifiedDate = info.modified;
  fields.attributes.createdDate = info.created;
  if (!fields.isFolder) fields.attributes.size = info.size;
  return fields;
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
  bool ordered = false;
  mergeListing(children, &ordered);
  if (ordered) {
    const IndexedArray::Elements current = children.elements();
    for (const FileElement::Ptr& child : current)
      if (child->isExpanded()) child->sortChildren();
  } else {
    sortChildren();
  }
  loadedFoldersChanged();
}

void LocalFileElement::listAgain() { loadChildren(false); }

bool LocalFileElement::mergeListing(IndexedArray& rows, bool* inOrderOut) {
  childrenListed_ = true;
  if (inOrderOut) *inOrderOut = false;
  auto listing = FileOps::listNames(url_);
  if (!listing) {
    // Shows as empty, and the log says why.
    CoreContext::current().log(u"Local list error:\n"_s + listing.error().description);
    listing = DirListing();
  }
  const std::size_t count = listing->size();
  std::vector<Fields> fields;
  fields.reserve(count);
  for (const DirListing::Entry& entry : listing->entries())
    fields.push_back(fieldsFor(url_, listing->name(entry), entry.info));

  // The rows are made in the account's order, from keys sorted side by side; a listing that keeps every
  // row is left to the stable sort, which keeps rows of equal keys where they were.
  std::vector<Ordered> order(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    order[i].entry = i;
    order[i].folder = fields[i].isFolder;
    order[i].date = fields[i].attributes.lastModifiedDate;
    order[i].key = orderKey(listing->name(i), fields[i].name);
  }
  const auto owner = account.lock();
  if (owner) order = inOrder(std::move(order), owner->sort);

  IndexedArray::Elements next;
  next.reserve(count);
  qsizetype kept = 0;
  // Two names of one file (hard links) share the id: a row object stands for one of them only.
  std::unordered_set<const FileElement*> taken;
  const FileElement::Ptr self = shared_from_this();
  for (const Ordered& item : order) {
    const Fields& itemFields = fields[item.entry];
    const std::string_view name = listing->name(item.entry);
    const auto existing = std::dynamic_pointer_cast<LocalFileElement>(rows.lookup(itemFields.id));
    if (existing && existing->isFolder == itemFields.isFolder && taken.insert(existing.get()).second) {
      // The same item: kept with its expansion and loaded rows, whatever changed about it.
      const bool samePlace = isAt(existing->url_, url_, name);
      existing->takeListing(samePlace ? existing->url_ : url_ / name, itemFields);
      next.push_back(existing);
      ++kept;
      continue;
    }
    next.push_back(makeChild(url_ / name, itemFields, self));
  }
  // Every row kept and none gone: the rows stay as they are, so an outline mirror has nothing to reconcile.
  if (kept == rows.count() && kept == static_cast<qsizetype>(next.size())) {
    // Already in the order the listing's keys give: nothing to sort, and no row needs a sort key.
    if (inOrderOut && owner && std::equal(next.begin(), next.end(), rows.begin())) *inOrderOut = true;
    return false;
  }
  rows.replaceAll(std::move(next));
  if (inOrderOut) *inOrderOut = owner != nullptr;
  return true;
}

void LocalFileElement::applyChanges(const std::vector<std::string>& names) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!childrenListed_) {
    listAgain();
    return;
  }
  if (mergeNames(children, names)) loadedFoldersChanged();
}

bool LocalFileElement::mergeNames(IndexedArray& rows, const std::vector<std::string>& names) {
  auto found = FileOps::infoOfNames(url_, names);
  if (!found) {
    // The folder itself cannot be read: listed whole, which shows it empty and logs why.
    mergeListing(rows);
    return true;
  }
  const IndexedArray::Before order = childOrder();
  const FileElement::Ptr self = shared_from_this();
  const auto rowNamed = [&rows](std::string_view name) -> LocalFileElement* {
    for (const auto& row : rows) {
      auto* local = dynamic_cast<LocalFileElement*>(row.get());
      if (local && hasFileName(local->url_, name)) return local;
    }
    return nullptr;
  };
  bool foldersChanged = false;
  // The items still there first, so that a row renamed here is found by its identity before its old
  // name counts as gone.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::optional<FileInfo>& info = (*found)[i];
    if (!info || name.empty() || name.front() == '.') continue;  // hidden items are never rows
    LocalFileElement* named = rowNamed(name);
    const fs::path itemPath = url_ / name;
    const Fields fields = fieldsFor(url_, name, *info);
    const auto existing = std::dynamic_pointer_cast<LocalFileElement>(rows.lookup(fields.id));
    // A row of the same item under another name was renamed here, unless that name still holds the item
    // too (a second hard link, which has a row of its own).
    const auto secondLink = [&] {
      const auto onDisk = FileOps::identity(existing->url_);
      return onDisk && *onDisk == info->id;
    };
    const bool sameItem =
        existing && existing->isFolder == fields.isFolder && (existing.get() == named || !secondLink());
    if (sameItem) {
      if (named && named != existing.get()) {
        // Renamed over another item, which is gone.
        foldersChanged = foldersChanged || named->isFolder;
        rows.removeRow(named);
      }
      existing->takeListing(itemPath, fields);
      rows.reorder(existing.get(), order);
      continue;
    }
    const auto fresh = makeChild(itemPath, fields, self);
    foldersChanged = foldersChanged || fresh->isFolder || (named && named->isFolder);
    if (named && rows.replaceRow(named, fresh)) {
      rows.reorder(fresh.get(), order);
    } else {
      rows.insertInOrder(fresh, order);
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if ((*found)[i] || names[i].empty() || names[i].front() == '.') continue;
    if (LocalFileElement* named = rowNamed(names[i])) {
      foldersChanged = foldersChanged || named->isFolder;
      rows.removeRow(named);
    }
  }
  return foldersChanged;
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
  if (size != fields.attributes.size) {
    size = fields.attributes.size;
    redraw = true;
  }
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
  if (const auto keyed = icons.cachedIcon(iconLink.isEmpty() ? pathText(url_) : iconLink)) return *keyed;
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
