/*
 * Implements the base row of the browser's tree: its identity, its name order, its children and
 * neutral answers for the verbs that account kinds override. An id lives in a union as two
 * integers or as text, and each change of it passes through changeId, which keeps the parent's
 * index in step. Name changes refresh what the sort order relies on, and sortChildren picks the
 * order from the account and walks down the expanded rows. Walks over children use a copy of the
 * list, because the calls they make may change it. Methods that change the id or the child list
 * assert the main thread.
 */
#include "FileElement.h"

#include "Account.h"
#include "GetInfoWindows.h"
#include "IconKeys.h"
#include "LoadingElement.h"
#include "Sort.h"
#include "elements/CoreContext.h"
#include "platform/MainThread.h"

#include <QImage>
#include <QUrl>

#include <algorithm>
#include <new>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// UTF-16 units reordered so that comparing them orders by Unicode scalar value: the units from U+E000 up
// move below the surrogates, which stand for the code points above U+FFFF.
char16_t inScalarOrder(char16_t unit) {
  // Surrogates D800 to DFFF move up to F800 to FFFF, and E000 to FFFF move down to D800 to F7FF.
  // So U+FF5E becomes F75E and sorts before the surrogate D83D, which becomes F83D. The mapping is
  // one to one, so different units stay different.
  if (unit < 0xD800) return unit;
  return unit >= 0xE000 ? static_cast<char16_t>(unit - 0x800) : static_cast<char16_t>(unit + 0x2000);
}

// Compares two strings by their Unicode scalar values, lexicographically. QString's own comparison
// orders UTF-16 units, which differs above U+FFFF.
int compareByScalarValue(const QString& a, const QString& b) {
  const QChar* pa = a.constData();
  const QChar* pb = b.constData();
  const qsizetype common = std::min(a.size(), b.size());
  // Only the first differing unit decides; when there is none within the common length, the
  // shorter string comes first.
  const auto [ia, ib] = std::mismatch(pa, pa + common, pb);
  if (ia != pa + common) return inScalarOrder(ia->unicode()) < inScalarOrder(ib->unicode()) ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool isAscii(const QString& text) {
  return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t asciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit; }

}  // namespace

// Orders two names by their sort keys; two ASCII names compare letter by letter, lowered, with no key made.
int compareNames(const FileElement& a, const FileElement& b) {
  // One name that is not ASCII sends both through their keys. The key of an ASCII name is its
  // lowered letters, so both paths give the same order and a mixed list sorts consistently.
  if (!a.asciiName_ || !b.asciiName_) return compareByScalarValue(a.sortKey(), b.sortKey());
  const char16_t* pa = reinterpret_cast<const char16_t*>(a.name_.constData());
  const char16_t* pb = reinterpret_cast<const char16_t*>(b.name_.constData());
  const qsizetype common = std::min(a.name_.size(), b.name_.size());
  for (qsizetype i = 0; i < common; ++i) {
    const char16_t ua = asciiLower(pa[i]);
    const char16_t ub = asciiLower(pb[i]);
    if (ua != ub) return ua < ub ? -1 : 1;
  }
  // Names that differ only in case, such as "Readme" and "README", compare as 0.
  return a.name_.size() == b.name_.size() ? 0 : (a.name_.size() < b.name_.size() ? -1 : 1);
}

FileElement::Extras::Extras(bool extended) : extended(extended) {}

// Defined here because the header only declares InfoWindow, and destroying a unique_ptr needs the
// complete type.
FileElement::Extras::~Extras() = default;

// Whatever this block held before is replaced. The window object itself does not move, so pointers
// to it stay valid. The sort key comes along unchecked, so both blocks must serve the same name.
void FileElement::Extras::takeFrom(Extras& other) {
  iconLink = std::move(other.iconLink);
  getInfoWindow = std::move(other.getInfoWindow);
  sortKey = std::move(other.sortKey);
}

FileElement::Ptr FileElement::make(const QUuid& accountId, const QString& id, const QString& name,
                                   const QString& iconLink, bool isFolder, std::optional<Timestamp> lastModifiedDate,
                                   std::optional<Timestamp> createdDate, std::optional<qint64> size) {
  return std::make_shared<FileElement>(MakeKey{}, accountId, id, name, iconLink, isFolder, lastModifiedDate,
                                       createdDate, size);
}

FileElement::FileElement(MakeKey, const QUuid& accountId, const QString& id, const QString& name,
                         const QString& iconLink, bool isFolder, std::optional<Timestamp> lastModifiedDate,
                         std::optional<Timestamp> createdDate, std::optional<qint64> size)
    : accountId(accountId),
      lastModifiedDate(lastModifiedDate),
      createdDate(createdDate),
      size(size),
      name_(name),
      live_(CoreContext::current().liveElements().token()),
      tag(CoreContext::current().nextTag()),
      isFolder(isFolder),
      asciiName_(isAscii(name)) {
  PELMORA_ASSERT_MAIN_THREAD();
  // id_ starts out as file numbers with isFileId_ true, and storeId relies on that to know whether
  // a QString already lives in the union.
  storeId(id);
  if (!iconLink.isEmpty()) extras().iconLink = iconLink;
  if (isFolder) children.append(LoadingElement::make(accountId));
}

// Const because sortKey() fills its cache through it; extras_ is mutable for that reason.
FileElement::Extras& FileElement::extras() const {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

const QString& FileElement::iconLink() const {
  static const QString none;
  return extras_ ? extras_->iconLink : none;
}

void FileElement::setIconLink(const QString& link) {
  // Clearing the link of a row without a block would allocate one for nothing.
  if (link.isEmpty() && !extras_) return;
  extras().iconLink = link;
}

InfoWindow* FileElement::getInfoWindow() const { return extras_ ? extras_->getInfoWindow.get() : nullptr; }

void FileElement::setGetInfoWindow(std::unique_ptr<InfoWindow> window) { extras().getInfoWindow = std::move(window); }

FileElement::~FileElement() {
  // The union does not know which member is live, so the text must be destroyed by hand.
  if (!isFileId_) id_.text.~QString();
}

QString FileElement::id() const {
  return isFileId_ ? IndexedArray::fileIdText(id_.file.device, id_.file.inode) : id_.text;
}

// The order matters: the index entry is removed while the row still has its old id, then the id
// changes, then the row is indexed under the new one.
template <typename Change>
void FileElement::changeId(Change change) {
  // The parent's index keeps the hash of the old id beside this row: left there, it would outlive the row.
  const Ptr up = parent.lock();
  IndexedArray* rows = up ? up->rowsHolding(*this) : nullptr;
  // A row that had no index entry to remove must not gain one afterwards.
  if (rows && !rows->unindexRow(this)) rows = nullptr;
  change();
  if (rows) rows->indexRow(this);
}

void FileElement::setId(const QString& id) {
  PELMORA_ASSERT_MAIN_THREAD();
  changeId([&] { storeId(id); });
}

void FileElement::setFileId(std::uint64_t device, std::uint64_t inode) {
  PELMORA_ASSERT_MAIN_THREAD();
  changeId([&] { storeFileId(device, inode); });
}

void FileElement::storeId(const QString& id) {
  // Text that spells a file identity is stored as numbers, so setId and setFileId leave the same
  // state for the same file.
  const IndexedArray::Key key = IndexedArray::Key::of(id);
  if (key.isFile) {
    storeFileId(key.device, key.inode);
  } else if (isFileId_) {
    // No QString exists here while the union holds numbers, so one is constructed in place; plain
    // assignment would treat those numbers as a string.
    new (&id_.text) QString(id);
    isFileId_ = false;
  } else {
    id_.text = id;
  }
}

void FileElement::storeFileId(std::uint64_t device, std::uint64_t inode) {
  if (!isFileId_) {
    // The text is destroyed before the numbers overwrite its memory, or its buffer would leak.
    id_.text.~QString();
    isFileId_ = true;
  }
  id_.file = FileNumbers{device, inode};
}

IndexedArray* FileElement::rowsHolding(const FileElement& child) {
  return children.indexOf(&child) >= 0 ? &children : nullptr;
}

IndexedArray::Key FileElement::idKey() const {
  return isFileId_ ? IndexedArray::Key::ofFile(id_.file.device, id_.file.inode)
                   : IndexedArray::Key{false, 0, 0, id_.text};
}

bool FileElement::hasId(const IndexedArray::Key& key) const {
  // Ids of different kinds are never equal, and checking this first means that only the live union
  // member is read.
  if (key.isFile != isFileId_) return false;
  return isFileId_ ? id_.file.device == key.device && id_.file.inode == key.inode
                   : QStringView(id_.text) == key.text;
}

bool FileElement::sameId(const FileElement& other) const { return hasId(other.idKey()); }

void FileElement::setName(const QString& name) {
  if (name == name_) return;
  // The ASCII flag and the cached key are brought up to date before nameChanged runs, so an
  // override sees a consistent row.
  const QString previous = std::exchange(name_, name);
  asciiName_ = isAscii(name_);
  if (extras_) extras_->sortKey.reset();
  nameChanged(previous);
}

void FileElement::nameChanged(const QString&) {}

QString FileElement::sortKey() const {
  // An ASCII name only needs its letters lowered; Unicode lower-casing and NFC leave it so.
  if (asciiName_) return name_.toLower();
  std::unique_ptr<QString>& key = extras().sortKey;
  // Lowering comes before composing: "E" with a combining acute accent becomes "e" with the accent
  // and then the single "é", the same key that a precomposed "É" gets.
  if (!key) key = std::make_unique<QString>(name_.toLower().normalized(QString::NormalizationForm_C));
  return *key;
}

bool FileElement::aToZ(const FileElement& a, const FileElement& b) {
  if (a.isFolder != b.isFolder) return a.isFolder;
  return compareNames(a, b) < 0;
}

bool FileElement::zToA(const FileElement& a, const FileElement& b) {
  if (a.isFolder != b.isFolder) return a.isFolder;
  // The arguments are swapped rather than the result negated, so equal names give false both ways,
  // as a sort requires. Folders stay first in this direction too.
  return compareNames(b, a) < 0;
}

bool FileElement::newestFirst(const FileElement& a, const FileElement& b) {
  // Folders get no precedence here. Rows with a date come before rows without one, and two undated
  // rows fall back to their names.
  if (a.lastModifiedDate && b.lastModifiedDate) return *a.lastModifiedDate > *b.lastModifiedDate;
  if (a.lastModifiedDate) return true;
  if (b.lastModifiedDate) return false;
  return compareNames(a, b) < 0;
}

void FileElement::loadChildren(bool) {}

void FileElement::reloadExpanded() {
  // A collapsed row ends the walk, so expanded rows beneath it are not listed again.
  if (!isExpanded()) return;
  loadChildren(false);
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current) child->reloadExpanded();
}

void FileElement::loadMore(const std::optional<QString>&, OnceCallback<void()>) {}
void FileElement::search(const QString&) {}
void FileElement::searchMore(const QString&, const std::optional<QString>&, OnceCallback<void()>) {}
void FileElement::searchDebounced(const QString&) {}

void FileElement::removeLoadingElement() {
  if (children.isEmpty()) return;
  // The copied pointer keeps the row alive while removeChild works on a reference to it.
  const Ptr last = children.last();
  if (dynamic_cast<const LoadingElement*>(last.get())) removeChild(*last);
}

void FileElement::rename(const QString&) {}
void FileElement::trash(bool, bool) {}
void FileElement::createFolder(const QString&, ElementCallback) {}
void FileElement::createFile(const QString&, ElementCallback) {}
void FileElement::receiveUrl(quint8, const QUrl&) {}

void FileElement::receiveUrls(quint8 mode, const QList<QUrl>& urls) {
  const QList<QUrl> copy = urls;
  for (const QUrl& url : copy) receiveUrl(mode, url);
}

void FileElement::moveElements(quint8, const QList<Ptr>&) {}

void FileElement::showInfo() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (GetInfoWindows* windows = CoreContext::current().getInfoWindows()) windows->showInfo(*this);
}

void FileElement::loadThumbnail(bool, ThumbnailCallback) {}

void FileElement::insertChild(Ptr element, qsizetype index) {
  PELMORA_ASSERT_MAIN_THREAD();
  children.insert(std::move(element), index);
}

void FileElement::removeChild(const FileElement& element) {
  PELMORA_ASSERT_MAIN_THREAD();
  children.remove(element);
}

void FileElement::removeChildNamed(const QString& name) {
  PELMORA_ASSERT_MAIN_THREAD();
  children.removeNamed(name);
}

void FileElement::restoreExpansion() {
  if (!isExpanded()) return;
  // Set before expandRow, so that the mark is already there if expanding reaches the will-expand
  // step at once.
  skipRefreshNextExpand = true;
  expandRow();
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current) child->restoreExpansion();
}

void FileElement::appendChild(Ptr element) {
  PELMORA_ASSERT_MAIN_THREAD();
  children.append(std::move(element));
}

void FileElement::writePromise(const QUrl&, ErrorCallback) {}
bool FileElement::downloadInto(const std::filesystem::path&, std::function<void(bool)>) { return false; }

IndexedArray::Before FileElement::childOrder() const {
  // The account is held only weakly, so a null order is a normal answer, which sortChildren takes
  // as leave everything as it is.
  const std::shared_ptr<Account> owner = account.lock();
  if (!owner) return nullptr;
  switch (owner->sort) {
    case Sort::aZ: return &FileElement::aToZ;
    case Sort::zA: return &FileElement::zToA;
    case Sort::recent:
    case Sort::recent10: return &FileElement::newestFirst;
  }
  return nullptr;
}

void FileElement::sortChildren() {
  PELMORA_ASSERT_MAIN_THREAD();
  const IndexedArray::Before order = childOrder();
  if (!order) return;
  // Stable, so rows that compare equal, such as two with the same date, keep their relative order.
  children.stableSort(order);
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current)
    if (child->isExpanded()) child->sortChildren();
}

std::optional<QImage> FileElement::infoIcon() { return icon(nullptr); }

QImage FileElement::icon(IconCallback) { return assetImage(assetName(GeneralIcon::threeDots)); }

QString FileElement::displayPathAppending(const std::optional<QString>& suffix) const {
  QString text = suffix ? name_ + u" \u25B8 "_s + *suffix : name_;
  // The text grows from the inside out: for c in b in a, it goes from "c" to "b ▸ c" to "a ▸ b ▸
  // c" as each ancestor takes it as its suffix.
  if (const Ptr up = parent.lock()) return up->displayPathAppending(text);
  return text;
}

quint8 FileElement::dropMode(Qt::DropActions actions) const {
  if (actions.testFlag(Qt::MoveAction)) return 1;
  if (actions.testFlag(Qt::CopyAction)) return 0;
  return 2;
}

void FileElement::answerRename(const std::optional<QString>& answer) {
  // An answer equal to the current name starts no rename.
  if (answer && *answer != name_) rename(*answer);
}

void FileElement::answerNewFolder(const std::optional<QString>& answer, ElementCallback completion) {
  // When the prompt was cancelled, the completion is dropped without being run.
  if (answer) createFolder(*answer, std::move(completion));
}

void FileElement::answerNewFile(const std::optional<QString>& answer, ElementCallback completion) {
  if (answer) createFile(*answer, std::move(completion));
}

}  // namespace pelmora
