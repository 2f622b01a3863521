#include "LocalFileElement.h"

#include "elements/Account.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/FileServiceDelegate.h"
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "elements/Sort.h"
#include "local/FileUtil.h"
#include "local/LocalAccountPort.h"
#include "local/RowBlocks.h"
#include "platform/FileNames.h"
#include "platform/FileOps.h"
#include "platform/ImageUtil.h"
#include "platform/MainThread.h"
#include "platform/ThumbnailLoader.h"
#include "platform/Workspace.h"

#include <QColor>
#include <QIcon>
#include <QUrl>

#include <QFile>

#include <algorithm>
#include <array>
#include <iterator>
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

// Whether two folder paths name the same place: the same text, or the same components.
bool samePath(const fs::path& a, const fs::path& b) { return a.native() == b.native() || a == b; }

// The key a listed item is indexed under.
IndexedArray::Key keyOf(const LocalFileElement::Fields& fields) {
  if (!fields.fileId.isNull()) return IndexedArray::Key::ofFile(fields.fileId.device, fields.fileId.inode);
  return IndexedArray::Key::of(fields.id);
}

// The rows a listing has taken already: a flat table of addresses, sized once for at most `count` rows.
class TakenRows {
 public:
  explicit TakenRows(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (count > 0) slots_.assign(capacity, nullptr);
  }
  // False when the row was taken before.
  bool take(const FileElement* row) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (reinterpret_cast<std::uintptr_t>(row) >> 4) * 0x9E3779B97F4A7C15ULL & mask;;
         i = (i + 1) & mask) {
      if (slots_[i] == row) return false;
      if (!slots_[i]) {
        slots_[i] = row;
        return true;
      }
    }
  }

 private:
  std::vector<const FileElement*> slots_;
};

// One listed item as the sort sees it: its order key, its folder flag and date, and the place of its row
// in the listing's order, which breaks ties so the sort is stable. The order key is the name lower-cased
// and in NFC, as UTF-8, whose byte order is the order of Unicode scalar values the rows compare by. Its
// first 16 bytes are kept in the item as two big-endian words, zero-padded, so that most comparisons are
// two integer ones; the bytes past them lie in a shared buffer.
struct Ordered {
  static constexpr std::size_t kHeadBytes = 16;

  std::int64_t date = 0;
  std::array<std::uint64_t, 2> head{};
  std::uint32_t tail = 0;
  std::uint32_t keyLength = 0;
  std::uint32_t row = 0;
  bool folder = false;
  bool dated = false;

  // Sets the key to `key`, already lowered; its bytes past the head go to `tails`.
  void setKey(std::string_view key, std::string& tails) {
    keyLength = static_cast<std::uint32_t>(key.size());
    const std::size_t inHead = std::min(key.size(), kHeadBytes);
    for (std::size_t i = 0; i < inHead; ++i)
      head[i / 8] |= std::uint64_t(static_cast<unsigned char>(key[i])) << (56 - 8 * (i % 8));
    if (key.size() <= kHeadBytes) return;
    tail = static_cast<std::uint32_t>(tails.size());
    tails.append(key.substr(kHeadBytes));
  }
  // Sets the key of a name read from disk and shown as `shown`. ASCII names need only their letters lowered.
  void setKeyOfName(std::string_view bytes, const QString& shown, std::string& tails) {
    std::array<char, 256> lowered;  // a name on disk has at most 255 bytes
    if (!isAscii(bytes) || bytes.size() > lowered.size()) {
      setKey(shown.toLower().normalized(QString::NormalizationForm_C).toStdString(), tails);
      return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
      lowered[i] = bytes[i] >= 'A' && bytes[i] <= 'Z' ? static_cast<char>(bytes[i] - 'A' + 'a') : bytes[i];
    setKey(std::string_view(lowered.data(), bytes.size()), tails);
  }
  // Compares the keys as byte strings. No key holds a NUL byte, as no file name does, so equal padded
  // heads belong to equal keys or to keys that both go on past them.
  int compareKey(const Ordered& other, const std::string& tails) const {
    if (head[0] != other.head[0]) return head[0] < other.head[0] ? -1 : 1;
    if (head[1] != other.head[1]) return head[1] < other.head[1] ? -1 : 1;
    if (keyLength > kHeadBytes && other.keyLength > kHeadBytes) {
      const std::string_view mine(tails.data() + tail, keyLength - kHeadBytes);
      const std::string_view theirs(tails.data() + other.tail, other.keyLength - kHeadBytes);
      return mine.compare(theirs);
    }
    return keyLength == other.keyLength ? 0 : (keyLength < other.keyLength ? -1 : 1);
  }
};

// Puts the listing's records in the account's order, as FileElement's stable orders put the rows.
void putInOrder(std::vector<Ordered>& items, const std::string& tails, Sort sort) {
  switch (sort) {
    case Sort::aZ:
    case Sort::zA: {
      const bool reversed = sort == Sort::zA;
      std::sort(items.begin(), items.end(), [&](const Ordered& a, const Ordered& b) {
        if (a.folder != b.folder) return a.folder;
        const int order = a.compareKey(b, tails);
        if (order != 0) return reversed ? order > 0 : order < 0;
        return a.row < b.row;
      });
      break;
    }
    case Sort::recent:
    case Sort::recent10:
      std::sort(items.begin(), items.end(), [&](const Ordered& a, const Ordered& b) {
        if (a.dated != b.dated) return a.dated;
        if (a.dated && a.date != b.date) return a.date > b.date;
        if (!a.dated) {
          const int order = a.compareKey(b, tails);
          if (order != 0) return order < 0;
        }
        return a.row < b.row;
      });
      break;
  }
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
  auto element = std::make_shared<LocalFileElement>(MakeKey{}, fs::path(), parent->accountId, QString(), fields);
  element->parent = parent;
  element->account = parent->account;
  element->place(path);
  if (element->isFolder) element->excludedDir = element->accountExcludes(path);
  return element;
}

// Every listed item has one: kept so that it and its shared count fit one 240-byte block of the allocator.
static_assert(sizeof(LocalFileElement) <= 216);

LocalFileElement::Ptr LocalFileElement::makeListedChild(std::string_view name, const Fields& fields,
                                                        RowBlocks<LocalFileElement>* blocks, std::size_t upcoming) {
  auto element = blocks ? blocks->make(upcoming, MakeKey{}, fs::path(), accountId, QString(), fields)
                        : std::make_shared<LocalFileElement>(MakeKey{}, fs::path(), accountId, QString(), fields);
  element->parent = weak_from_this();
  element->account = account;
  element->folder_ = childFolder();
  if (!element->nameGivesBack(name)) element->keepName(std::string(name));
  if (element->isFolder) element->excludedDir = element->accountExcludes(element->url());
  return element;
}

LocalFileElement::LocalFileElement(MakeKey key, const fs::path& url, const QUuid& accountId, const QString& iconLink,
                                   const Fields& fields)
    : FileElement(key, accountId, fields.id, fields.name, iconLink, fields.isFolder, fields.attributes.lastModifiedDate,
                  fields.attributes.createdDate, fields.attributes.size) {
  if (!fields.fileId.isNull()) setFileId(fields.fileId.device, fields.fileId.inode);
  if (!url.empty()) place(url);
}

fs::path LocalFileElement::url() const {
  if (!folder_) return {};
  if (const std::string* kept = keptName()) return kept->empty() ? *folder_ : *folder_ / *kept;
  return *folder_ / QFile::encodeName(name()).toStdString();
}

bool LocalFileElement::nameGivesBack(std::string_view bytes) const {
  const QString& shown = name();
  // A name never has more UTF-16 units than its bytes, and an ASCII one exactly as many.
  if (shown.size() > static_cast<qsizetype>(bytes.size())) return false;
  if (isAscii(bytes)) {
    if (shown.size() != static_cast<qsizetype>(bytes.size())) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (shown[static_cast<qsizetype>(i)].unicode() != static_cast<unsigned char>(bytes[i])) return false;
    return true;
  }
  return QFile::encodeName(shown) == QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool LocalFileElement::hasDiskName(std::string_view name) const {
  const std::string* kept = keptName();
  if (!kept) return nameGivesBack(name);
  if (!kept->empty()) return *kept == name;
  return folder_ && folder_->filename().native() == name;
}

bool LocalFileElement::isAt(const fs::path& folder, std::string_view name) const {
  if (!folder_ || wholePath_) return false;
  return samePath(*folder_, folder) && hasDiskName(name);
}

void LocalFileElement::place(const fs::path& url) {
  diskNameChanged();
  if (FolderState* state = madeFolderState()) state->path.reset();
  if (wholePath_) {
    folder_ = std::make_shared<const fs::path>(url);
    keepName({});
    return;
  }
  const fs::path folder = url.parent_path();
  const auto up = std::dynamic_pointer_cast<LocalFileElement>(parent.lock());
  if (up && samePath(*up->childFolder(), folder))
    folder_ = up->childFolder();
  else
    folder_ = std::make_shared<const fs::path>(folder);
  const std::string name = url.filename().native();
  if (nameGivesBack(name))
    dropKeptName();
  else
    keepName(name);
}

void LocalFileElement::keepWholePath() {
  const fs::path path = url();
  wholePath_ = true;
  place(path);
}

void LocalFileElement::nameChanged(const QString& previous) {
  if (wholePath_) return;
  diskNameChanged();
  // The item stays where it is until it is moved: the old name's bytes are kept, unless the new name
  // gives back the ones already kept.
  if (const std::string* kept = keptName()) {
    if (nameGivesBack(*kept)) dropKeptName();
  } else {
    keepName(QFile::encodeName(previous).toStdString());
  }
}

void LocalFileElement::keepName(std::string name) { folderState().diskName = std::move(name); }

void LocalFileElement::dropKeptName() {
  if (FolderState* state = madeFolderState()) state->diskName.reset();
}

const std::shared_ptr<const fs::path>& LocalFileElement::childFolder() {
  FolderState& state = folderState();
  if (!state.path) state.path = std::make_shared<const fs::path>(url());
  return state.path;
}

LocalFileElement::FolderState& LocalFileElement::folderState() {
  if (FolderState* made = madeFolderState()) return *made;
  auto state = std::make_unique<FolderState>();
  // What the base kept before this row needed more (a root's icon link) moves into the larger block.
  if (Extras* base = madeExtras()) state->takeFrom(*base);
  FolderState& made = *state;
  setExtras(std::move(state));
  return made;
}

const OptionalImage& LocalFileElement::cachedImage() const {
  static const OptionalImage none;
  const FolderState* state = madeFolderState();
  return state ? state->cachedImage : none;
}

void LocalFileElement::setCachedImage(QImage image) { folderState().cachedImage = std::move(image); }

void LocalFileElement::dropCachedImage() {
  if (FolderState* state = madeFolderState()) state->cachedImage.reset();
}

LocalFileElement::~LocalFileElement() = default;

QString LocalFileElement::idFor(const FileId& id, const fs::path& path) {
  if (id.isNull()) return pathText(path);
  return IndexedArray::fileIdText(id.device, id.inode);
}

QString LocalFileElement::displayName(const fs::path& path) {
  const fs::path name = path.filename();
  return name.empty() ? pathText(path) : pathText(name);
}

LocalFileElement::Fields LocalFileElement::fieldsFor(const fs::path& path) {
  const auto info = FileOps::info(path);
  if (!info) return Fields{pathText(path), displayName(path), false, {}, {}};
  return fieldsFor(DirEntry{path, *info});
}

LocalFileElement::Fields LocalFileElement::fieldsFor(const fs::path& folder, std::string_view name,
                                                     const FileInfo& info) {
  if (info.kind == FileKind::Symlink || info.id.isNull()) return fieldsFor(DirEntry{folder / name, info});
  Fields fields{QString(), nameText(name), info.isDirectory(), {}, info.id};
  fields.attributes.lastModifiedDate = info.modified;
  fields.attributes.createdDate = info.created;
  if (!fields.isFolder) fields.attributes.size = info.size;
  return fields;
}

LocalFileElement::Fields LocalFileElement::fieldsFor(const DirEntry& entry) {
  const FileInfo& info = entry.info;
  Fields fields{info.id.isNull() ? pathText(entry.path) : QString(), displayName(entry.path), false, {}, info.id};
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

QUrl LocalFileElement::fileUrl() const { return FileNames::fileUrl(url()); }

void LocalFileElement::setUrl(const fs::path& url) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (url == this->url()) return;
  relocate(url);
  loadedFoldersChanged();
}

void LocalFileElement::relocate(const fs::path& url) {
  const fs::path from = this->url();
  place(url);
  rebaseChildUrls(from);
}

void LocalFileElement::rebaseChildUrls(const fs::path& from) { rebaseChildren(children, from, url()); }

void LocalFileElement::rebaseChildren(const IndexedArray& rows, const fs::path& from, const fs::path& to) {
  const IndexedArray::Elements current = rows.elements();
  for (const auto& row : current) {
    const auto child = std::dynamic_pointer_cast<LocalFileElement>(row);
    if (!child) continue;
    const fs::path at = child->url();
    const fs::path moved = rebased(at, from, to).value_or(to / at.filename());
    if (moved != at) child->relocate(moved);
  }
}

void LocalFileElement::repointRowsBelow(const fs::path& from, const fs::path& to) { repointRows(children, from, to); }

void LocalFileElement::repointRows(const IndexedArray& rows, const fs::path& from, const fs::path& to) {
  const IndexedArray::Elements current = rows.elements();
  for (const auto& row : current) {
    const auto child = std::dynamic_pointer_cast<LocalFileElement>(row);
    if (!child) continue;
    const fs::path at = child->url();
    const auto moved = rebased(at, from, to);
    if (!moved) {
      child->repointRowsBelow(from, to);
      continue;
    }
    if (*moved == at) continue;
    const bool itself = *moved == to;
    child->relocate(*moved);
    if (!itself) continue;
    child->setName(displayName(to));
    child->refreshRowView();
  }
}

LocalFileElement::Ptr LocalFileElement::findDescendant(const std::vector<fs::path>& components) const {
  if (components.empty()) return nullptr;
  const fs::path here = url();
  const std::string& wanted = components.front().native();
  for (const auto& row : listedChildren()) {
    const auto child = std::dynamic_pointer_cast<LocalFileElement>(row);
    if (!child || !child->isAt(here, wanted)) continue;
    if (components.size() == 1) return child;
    return child->findDescendant({components.begin() + 1, components.end()});
  }
  return nullptr;
}

void LocalFileElement::setExpanded(bool expanded) {
  FileElement::setExpanded(expanded);
  // A row never listed has no thumbnails below it to let go of.
  if (!madeFolderState() && (expanded || !childrenListed_)) return;
  FolderState& state = folderState();
  state.releaseCachedImage.cancel();
  if (expanded) return;
  const std::weak_ptr<FileElement> weak = weak_from_this();
  state.releaseCachedImage = CoreContext::current().scheduler().after(releaseCachedImageDelay, [weak] {
    const auto self = weak.lock();
    if (!self) return;
    const IndexedArray::Elements current = self->children.elements();
    for (const auto& row : current) {
      const auto child = std::dynamic_pointer_cast<LocalFileElement>(row);
      if (!child || !child->cachedImage()) continue;
      child->dropCachedImage();
      // The outline keeps the icon it was given: it lets go of it, and asks again when the row is drawn.
      child->refreshRowView();
    }
  });
}

void LocalFileElement::loadChildren(bool) {
  PELMORA_ASSERT_MAIN_THREAD();
  bool ordered = false;
  IndexedArray::Elements keptFolders;
  mergeListing(children, &ordered, &keptFolders);
  if (ordered) {
    // A row made by the listing was never expanded: only the folders kept can hold rows to sort.
    for (const FileElement::Ptr& child : keptFolders)
      if (child->isExpanded()) child->sortChildren();
  } else {
    sortChildren();
  }
  loadedFoldersChanged();
}

void LocalFileElement::listAgain() { loadChildren(false); }

bool LocalFileElement::mergeListing(IndexedArray& rows, bool* inOrderOut, IndexedArray::Elements* keptFolders) {
  childrenListed_ = true;
  if (inOrderOut) *inOrderOut = false;
  const std::shared_ptr<const fs::path> here = childFolder();
  const auto owner = account.lock();

  // The rows are made (or kept) as the items are read, in the directory's order, with an order record
  // each; the records are sorted side by side and the rows put in their order. Nothing else of the
  // listing is kept.
  IndexedArray::Elements made;
  std::vector<Ordered> order;
  std::string tails;
  qsizetype kept = 0;
  // Two names of one file (hard links, or an item renamed while the folder was read) share the id: a
  // row object stands for one of them only.
  TakenRows taken(static_cast<std::size_t>(rows.count()));
  // The new rows come a block at a time, as many as the items left outnumber the rows that may still be kept.
  RowBlocks<LocalFileElement> blocks;
  std::size_t itemsLeft = 0;
  const auto counted = [&](std::size_t names) {
    itemsLeft = names;
    made.reserve(names);
    if (owner) order.reserve(names);
  };
  const auto each = [&](std::string_view name, const FileInfo& info) {
    const Fields fields = fieldsFor(*here, name, info);
    auto existing = rows.isEmpty() ? nullptr : std::dynamic_pointer_cast<LocalFileElement>(rows.lookup(keyOf(fields)));
    if (existing && existing->isFolder == fields.isFolder && taken.take(existing.get())) {
      // The same item: kept with its expansion and loaded rows, whatever changed about it.
      existing->takeListing(here, name, fields);
      ++kept;
      if (keptFolders && existing->isFolder) keptFolders->push_back(existing);
    } else {
      const auto keepable = static_cast<std::size_t>(rows.count() - kept);
      existing = makeListedChild(name, fields, &blocks, itemsLeft > keepable ? itemsLeft - keepable : 0);
    }
    if (itemsLeft > 0) --itemsLeft;
    if (owner) {
      Ordered item;
      item.row = static_cast<std::uint32_t>(made.size());
      item.folder = fields.isFolder;
      item.dated = fields.attributes.lastModifiedDate.has_value();
      if (item.dated) item.date = fields.attributes.lastModifiedDate->nanos;
      item.setKeyOfName(name, fields.name, tails);
      order.push_back(item);
    }
    made.push_back(std::move(existing));
  };
  if (const auto listed = FileOps::listEach(*here, counted, each); !listed) {
    // Shows as empty, and the log says why.
    CoreContext::current().log(u"Local list error:\n"_s + listed.error().description);
    if (keptFolders) keptFolders->clear();
    made.clear();
    order.clear();
    kept = 0;
  }

  IndexedArray::Elements next;
  if (owner) {
    putInOrder(order, tails, owner->sort);
    std::string().swap(tails);
    next.reserve(IndexedArray::roomFor(made.size()));
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The rows are taken from all over the listing's order: each is fetched a few ahead.
      if (i + 16 < order.size()) __builtin_prefetch(&made[order[i + 16].row]);
      next.push_back(std::move(made[order[i].row]));
    }
    // Gone before the rows' index is made, which is when a large listing needs the most memory.
    IndexedArray::Elements().swap(made);
    std::vector<Ordered>().swap(order);
  } else {
    next = std::move(made);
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

// The rows of a folder by their names on disk: a table made in one pass over the rows when a name is first
// looked for, then told of each row taken out or put in. A folder keeps it from one change to the next, so
// that a change costs the change, for as long as nothing else changed its rows or their names.
class LocalFileElement::RowsByName {
 public:
  explicit RowsByName(const IndexedArray& rows) : rows_(rows) {}

  // Whether the table still tells these rows apart by name: nothing but the merges it was told of changed
  // the rows since it was settled, nor any row's name on disk (`namesStamp`).
  bool fits(const IndexedArray& rows, std::uint64_t namesStamp) const {
    return &rows == &rows_ && rows.generation() == generation_ && namesStamp == namesStamp_;
  }
  // Notes the rows and names as they are now, after a merge told the table of its changes.
  void settle(std::uint64_t namesStamp) {
    generation_ = rows_.generation();
    namesStamp_ = namesStamp;
  }

  LocalFileElement* find(std::string_view bytes) {
    if (slots_.empty()) build();
    const size_t hash = qHash(nameText(bytes));
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask; slots_[i].row; i = (i + 1) & mask)
      if (slots_[i].row != gone() && slots_[i].hash == hash && slots_[i].row->hasDiskName(bytes)) return slots_[i].row;
    return nullptr;
  }
  void remove(const LocalFileElement* row) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    for (size_t i = keyOf(*row) & mask; slots_[i].row; i = (i + 1) & mask)
      if (slots_[i].row == row) slots_[i].row = gone();
  }
  // `row` must be among the rows already.
  void add(LocalFileElement* row) {
    if (slots_.empty()) return;
    // Slots of rows taken out stay taken until the table is made again.
    if ((++used_) * 2 > slots_.size())
      build();
    else
      put(row);
  }

 private:
  struct Slot {
    size_t hash = 0;
    LocalFileElement* row = nullptr;
  };
  static LocalFileElement* gone() { return reinterpret_cast<LocalFileElement*>(alignof(LocalFileElement)); }
  // The hash of the name the row's bytes on disk decode to: its shown name, unless it keeps other bytes.
  static size_t keyOf(const LocalFileElement& row) {
    const std::string* kept = row.keptName();
    if (!kept) return qHash(row.name());
    return qHash(kept->empty() ? displayName(*row.folder_) : nameText(*kept));
  }
  void put(LocalFileElement* row) { putHashed(row, keyOf(*row)); }
  void putHashed(LocalFileElement* row, size_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].row && slots_[i].row != gone()) i = (i + 1) & mask;
    slots_[i] = Slot{hash, row};
  }
  void build() {
    used_ = static_cast<size_t>(rows_.count());
    size_t capacity = 16;
    while (capacity < used_ * 2 + 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    // A large folder's rows, their names and their slots lie all over memory. Each is fetched a few rows
    // ahead of its turn (the row, then its name, then its slot), so that the misses overlap instead of
    // coming one after another: on the first change in a folder of a million rows, this is most of it.
    const IndexedArray::Elements& rows = rows_.elements();
    const size_t count = rows.size();
    constexpr size_t kAhead = 8;
    std::array<Slot, kAhead> hashed{};  // rows hashed and waiting for their slot, by position % kAhead
    for (size_t j = 0; j < count + 3 * kAhead; ++j) {
      if (j < count) {
        const char* row = reinterpret_cast<const char*>(rows[j].get());
        for (int line = 0; line < 4; ++line) __builtin_prefetch(row + 64 * line);
      }
      if (j >= kAhead && j - kAhead < count) __builtin_prefetch(rows[j - kAhead]->name().constData());
      if (j >= 3 * kAhead) {
        const Slot& waiting = hashed[(j - 3 * kAhead) % kAhead];
        if (waiting.row) putHashed(waiting.row, waiting.hash);
      }
      if (j >= 2 * kAhead && j - 2 * kAhead < count) {
        Slot& next = hashed[(j - 2 * kAhead) % kAhead];
        next.row = dynamic_cast<LocalFileElement*>(rows[j - 2 * kAhead].get());
        if (next.row) {
          next.hash = keyOf(*next.row);
          __builtin_prefetch(&slots_[next.hash & (slots_.size() - 1)], 1);
        }
      }
    }
  }

  const IndexedArray& rows_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t namesStamp_ = 0;
};

void LocalFileElement::FolderState::ForgetRowsByName::operator()(RowsByName* table) const { delete table; }

void LocalFileElement::diskNameChanged() {
  const auto up = std::dynamic_pointer_cast<LocalFileElement>(parent.lock());
  if (!up) return;
  if (FolderState* state = up->madeFolderState()) ++state->namesStamp;
}

bool LocalFileElement::mergeNames(IndexedArray& rows, const std::vector<std::string>& names) {
  const std::shared_ptr<const fs::path> here = childFolder();
  auto found = FileOps::infoOfNames(*here, names);
  if (!found) {
    // The folder itself cannot be read: listed whole, which shows it empty and logs why.
    mergeListing(rows);
    return true;
  }
  const IndexedArray::Before order = childOrder();
  // The folder's own rows keep their table; rows set aside (beneath a search's results) get one for now.
  FolderState& state = folderState();
  std::unique_ptr<RowsByName> transient;
  if (&rows != &children)
    transient = std::make_unique<RowsByName>(rows);
  else if (!state.rowsByName || !state.rowsByName->fits(rows, state.namesStamp))
    state.rowsByName.reset(new RowsByName(rows));
  RowsByName& byName = transient ? *transient : *state.rowsByName;
  // New rows wait here when there are many, to be merged into the rows in one pass at the end.
  IndexedArray::Elements arrived;
  const bool gatherArrivals = order && names.size() > 16;
  std::unordered_set<std::string_view> seen;
  bool foldersChanged = false;
  // The items still there first, so that a row renamed here is found by its identity before its old
  // name counts as gone.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::optional<FileInfo>& info = (*found)[i];
    if (!info || name.empty() || name.front() == '.') continue;  // hidden items are never rows
    if (!seen.insert(name).second) continue;
    const Fields fields = fieldsFor(*here, name, *info);
    const auto existing = std::dynamic_pointer_cast<LocalFileElement>(rows.lookup(keyOf(fields)));
    // The row of the item under this name; the common change (a file written) finds it by its identity.
    LocalFileElement* named = existing && existing->isAt(*here, name) ? existing.get() : byName.find(name);
    // A row of the same item under another name was renamed here, unless that name still holds the item
    // too (a second hard link, which has a row of its own).
    const auto secondLink = [&] {
      const auto onDisk = FileOps::identity(existing->url());
      return onDisk && *onDisk == info->id;
    };
    const bool sameItem =
        existing && existing->isFolder == fields.isFolder && (existing.get() == named || !secondLink());
    if (sameItem) {
      if (named && named != existing.get()) {
        // Renamed over another item, which is gone.
        foldersChanged = foldersChanged || named->isFolder;
        byName.remove(named);
        rows.removeRow(named, order);
      }
      byName.remove(existing.get());
      existing->takeListing(here, name, fields);
      byName.add(existing.get());
      rows.reorder(existing.get(), order);
      continue;
    }
    const auto fresh = makeListedChild(name, fields);
    foldersChanged = foldersChanged || fresh->isFolder || (named && named->isFolder);
    if (named) byName.remove(named);
    if (named && rows.replaceRow(named, fresh, order)) {
      rows.reorder(fresh.get(), order);
    } else if (gatherArrivals) {
      arrived.push_back(fresh);
      continue;  // found by name only once merged; a name comes once per batch
    } else {
      rows.insertInOrder(fresh, order);
    }
    byName.add(fresh.get());
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if ((*found)[i] || names[i].empty() || names[i].front() == '.') continue;
    if (LocalFileElement* named = byName.find(names[i])) {
      foldersChanged = foldersChanged || named->isFolder;
      byName.remove(named);
      rows.removeRow(named, order);
    }
  }
  if (!arrived.empty()) {
    // One merge of the sorted arrivals into the rows, instead of a shift of every row per arrival.
    const auto less = [order](const FileElement::Ptr& a, const FileElement::Ptr& b) { return order(*a, *b); };
    std::stable_sort(arrived.begin(), arrived.end(), less);
    IndexedArray::Elements merged;
    merged.reserve(static_cast<std::size_t>(rows.count()) + arrived.size());
    std::merge(rows.begin(), rows.end(), arrived.begin(), arrived.end(), std::back_inserter(merged), less);
    rows.replaceAll(std::move(merged));
    for (const FileElement::Ptr& row : arrived) byName.add(static_cast<LocalFileElement*>(row.get()));
  }
  byName.settle(state.namesStamp);
  return foldersChanged;
}

void LocalFileElement::takeListing(const std::shared_ptr<const fs::path>& folder, std::string_view name,
                                   const Fields& fields) {
  bool redraw = false;
  // The name first, so that a move below keeps no bytes the new name gives back.
  if (this->name() != fields.name) {
    setName(fields.name);
    redraw = true;
  }
  // Its place may have changed with a parent's, or by a rename.
  if (!isAt(*folder, name))
    relocate(*folder / name);
  else if (folder_ != folder)
    folder_ = folder;
  if (lastModifiedDate != fields.attributes.lastModifiedDate) {
    lastModifiedDate = fields.attributes.lastModifiedDate;
    // A changed image gets a new thumbnail.
    dropCachedImage();
    redraw = true;
  }
  createdDate = fields.attributes.createdDate;
  if (size != fields.attributes.size) {
    size = fields.attributes.size;
    redraw = true;
  }
  if (redraw) refreshRowView();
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

void LocalFileElement::open() { CoreContext::current().workspace().open(url()); }

void LocalFileElement::loadThumbnail(bool large, ThumbnailCallback completion) {
  if (!ImageUtil::isImage(pathText(url()))) return;
  const QImage image = ThumbnailLoader::read(url(), large ? 1000 : 300);
  if (image.isNull()) return;
  completion(image);
}

QImage LocalFileElement::workspaceIcon() {
  IconService& icons = IconService::shared();
  if (const auto keyed = icons.cachedIcon(iconLink().isEmpty() ? pathText(url()) : iconLink())) return *keyed;
  const QIcon typeIcon = CoreContext::current().workspace().iconForFile(url());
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
  if (!settingOn(settings.localImageGenericIcon) && ImageUtil::isImage(pathText(url()))) {
    startThumbnail(std::move(completion));
    chosen = cachedImage() ? *cachedImage() : workspaceIcon();
  } else {
    chosen = workspaceIcon();
  }
  if (excludedDir && settingOn(settings.simpleLocalSearch)) chosen = ImageUtil::tint(chosen, QColor(Qt::red));
  return chosen;
}

QString LocalFileElement::displayPath() const {
  QStringList parts;
  for (const fs::path& part : url().relative_path())
    if (!part.empty()) parts.append(pathText(part));
  return parts.join(u" \u25B8 "_s);
}

std::shared_ptr<LocalAccountPort> LocalFileElement::localAccount() const {
  return std::dynamic_pointer_cast<LocalAccountPort>(account.lock());
}

void LocalFileElement::loadedFoldersChanged() const {
  if (const auto folder = localAccount()) folder->loadedFoldersChanged();
}

FileServiceDelegate* LocalFileElement::fileServiceDelegate() const {
  const auto folder = localAccount();
  return folder ? folder->rowDelegate() : nullptr;
}

bool LocalFileElement::accountExcludes(const fs::path& path) const {
  const auto folder = localAccount();
  return folder && folder->isExcluded(path);
}

void LocalFileElement::startThumbnail(IconCallback completion) {
  const auto folder = localAccount();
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
