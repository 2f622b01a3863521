/*
 * Swaps the rows under a Drive account between the virtual rows and search results. Typed text
 * runs through searchDebounced into quickSearch and Return into search; both call
 * showSearchLoading, which moves the virtual rows from children to cachedChildren, and then ask
 * DriveService for results. loadChildren goes the other way: it restores the set-aside rows, or
 * makes them when there are none yet. While cachedChildren holds a value, insertChild, removeChild
 * and removeChildNamed work on it, so a change that arrives during a search is still there
 * afterwards. The service is held weakly, and without it a search does nothing.
 */
#include "DriveAccountElement.h"

#include "drive/DriveService.h"
#include "drive/DriveVirtualFolders.h"
#include "elements/IconKeys.h"
#include "elements/LoadingElement.h"
#include "elements/TransferDelegate.h"
#include "platform/MainThread.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr Scheduler::Millis searchDelay{400};
// Typing asks for this many results; Show More or Return for all of them.
constexpr int quickSearchResults = 5;

}  // namespace

// The debouncer is set up after construction because its callback needs a weak pointer to the
// finished object, which the constructor cannot give. Creating the element any other way leaves
// debouncedSearch null, and searchDebounced and cancelSearch dereference it unchecked.
std::shared_ptr<DriveAccountElement> DriveAccountElement::make(const QUuid& accountId,
                                                               const std::shared_ptr<DriveService>& service,
                                                               const QString& name) {
  auto root = std::make_shared<DriveAccountElement>(MakeKey{}, accountId, service, name);
  const std::weak_ptr<DriveAccountElement> weakRoot = root;
  // The root owns the debouncer, so a strong pointer in its callback would form a cycle and the
  // root would never be freed.
  root->debouncedSearch = std::make_unique<Debounced<QString>>(searchDelay, [weakRoot](const QString& query) {
    if (const auto self = weakRoot.lock()) self->quickSearch(query);
  });
  return root;
}

DriveAccountElement::DriveAccountElement(MakeKey key, const QUuid& accountId,
                                         const std::shared_ptr<DriveService>& service, const QString& name)
    : DriveFileElement(key, accountId, service, u"root"_s, name, iconKey(GeneralIcon::driveGlyph), true,
                       QString(folderMimeType)) {}

void DriveAccountElement::loadChildren(bool) {
  PELMORA_ASSERT_MAIN_THREAD();
  // A search answer that came after this would put its results in place of the root's own rows.
  if (const std::shared_ptr<DriveService> service = driveService.lock()) service->cancelSearch();
  // replaceAll throws out the results and any Loading row along with them. The reset matters as
  // much: until then insertChild and removeChild would still address the set-aside copy.
  if (cachedChildren) {
    children.replaceAll(cachedChildren->elements());
    cachedChildren.reset();
  }
  // The first listing makes four rows, so more than one means they are in place. A count of 1 can
  // be a lone Loading row, which is removed below before the rows are made.
  if (children.count() > 1) return;
  if (!children.isEmpty() && dynamic_cast<const LoadingElement*>(children.last().get()))
    FileElement::removeChild(*children.last());

  const auto self = std::static_pointer_cast<DriveAccountElement>(shared_from_this());
  myDriveElement = DriveRootElement::make(*this);
  appendChild(myDriveElement);
  auto sharedWithMe = SharedWithMeDriveElement::make(*this);
  sharedWithMe->parent = self;
  appendChild(sharedWithMe);
  starredElement = StarredDriveElement::make(*this);
  starredElement->parent = self;
  appendChild(starredElement);
  trashElement = TrashDriveElement::make(*this);
  trashElement->parent = self;
  appendChild(trashElement);

  // The shared drives are asked for after the four rows are in place, so those show without
  // waiting for the answer. No answer or an empty list leaves them as they are.
  if (const std::shared_ptr<DriveService> service = driveService.lock()) {
    const std::weak_ptr<DriveAccountElement> weakSelf = self;
    service->listSharedDrives([weakSelf](std::optional<QList<DriveDrive>> drives) {
      const auto root = weakSelf.lock();
      if (!root || !drives || drives->isEmpty()) return;
      auto row = DrivesDriveElement::make(*root, *drives);
      row->parent = root;
      // Right after My Drive; the rows may have been set aside meanwhile, and then the row goes to them.
      const qsizetype rows = root->cachedChildren ? root->cachedChildren->count() : root->children.count();
      // With four rows the index is 1, just below My Drive; with an empty list it is 0, which
      // keeps the insertion in range. The count comes from the same list that insertChild will
      // write to.
      root->insertChild(row, std::min<qsizetype>(1, rows));
      root->requestReload();
    });
  }
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current) child->account = account;
}

void DriveAccountElement::sortChildren() {
  PELMORA_ASSERT_MAIN_THREAD();
  // The loop runs over a copy, so it stays valid even if the root's list changes while a row sorts
  // itself.
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current) child->sortChildren();
}

void DriveAccountElement::reloadExpandedSubtree() {
  PELMORA_ASSERT_MAIN_THREAD();
  const IndexedArray::Elements current = children.elements();
  // Rows of another type, which have no subtree to reload, fail the cast and are passed over.
  for (const Ptr& child : current)
    if (auto* drive = dynamic_cast<DriveFileElement*>(child.get())) drive->reloadExpandedSubtree();
}

void DriveAccountElement::reloadTransfers() {
  if (parent.expired()) return;
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (service && service->transferDelegate) service->transferDelegate->transferChanged();
}

// shared_from_this needs an owning shared_ptr, so this must not be called from the constructor.
std::shared_ptr<DriveAccountElement> DriveAccountElement::rootSelf() {
  return std::static_pointer_cast<DriveAccountElement>(shared_from_this());
}

void DriveAccountElement::searchDebounced(const QString& query) {
  PELMORA_ASSERT_MAIN_THREAD();
  debouncedSearch->call(query);
}

void DriveAccountElement::quickSearch(const QString& query) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service) return;
  // The virtual rows are set aside before the request goes out, so that the answer cannot meet
  // them in the shown list.
  showSearchLoading();
  service->search(rootSelf(), query, std::nullopt, quickSearchResults, false, nullptr);
}

void DriveAccountElement::search(const QString& query) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service) return;
  showSearchLoading();
  // The request differs from that of quickSearch only in the flag before the callback, true here
  // and false there.
  service->search(rootSelf(), query, std::nullopt, quickSearchResults, true, nullptr);
}

// The rows are not set aside again and no Loading row is added here, so the results already shown
// stay. If the service is gone, nothing is sent and answered is not called.
void DriveAccountElement::searchMore(const QString& query, const std::optional<QString>& pageToken,
                                     OnceCallback<void()> answered) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service) return;
  service->search(rootSelf(), query, pageToken, quickSearchResults, true,
                  [answered = std::move(answered)](const IndexedArray&) mutable {
                    if (answered) answered();
                  });
}

void DriveAccountElement::cancelSearch() {
  PELMORA_ASSERT_MAIN_THREAD();
  // Only the search: a listing of Starred or Trash started during it goes on.
  if (const std::shared_ptr<DriveService> service = driveService.lock()) service->cancelSearch();
  // A text still waiting out its delay would otherwise start a new search after this one was
  // stopped.
  debouncedSearch->cancel();
}

void DriveAccountElement::showSearchLoading() {
  PELMORA_ASSERT_MAIN_THREAD();
  // A second search finds cachedChildren filled and must leave it alone: copying again would
  // overwrite the virtual rows with the first search's results, and loadChildren could no longer
  // restore them.
  if (!cachedChildren) {
    cachedChildren = IndexedArray();
    cachedChildren->replaceAll(children.elements());
    children.clear();
  }
  // Typing on while a search runs comes here repeatedly; the Loading row already at the end is
  // kept instead of adding another.
  if (!children.isEmpty() && dynamic_cast<const LoadingElement*>(children.last().get())) return;
  appendChild(LoadingElement::make(accountId));
}

void DriveAccountElement::removeLoadingElement() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!children.isEmpty() && dynamic_cast<const LoadingElement*>(children.last().get()))
    FileElement::removeChild(*children.last());
}

void DriveAccountElement::insertChild(Ptr element, qsizetype index) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!cachedChildren) {
    FileElement::insertChild(std::move(element), index);
    return;
  }
  // The index counts within the set-aside rows, not within the results on screen.
  cachedChildren->insert(std::move(element), index);
}

void DriveAccountElement::removeChild(const FileElement& element) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!cachedChildren) {
    FileElement::removeChild(element);
    return;
  }
  // The lists may hold the last references to the element. Without this one, the first remove
  // could destroy it and the second would read a dangling reference.
  const auto keep = element.shared_from_this();
  cachedChildren->remove(element);
  // A result of the search is a row of its own with the same id; it goes too.
  children.remove(element);
}

void DriveAccountElement::removeChildNamed(const QString& name) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!cachedChildren) {
    FileElement::removeChildNamed(name);
    return;
  }
  cachedChildren->removeNamed(name);
}

void DriveAccountElement::receiveUrls(quint8 mode, const QList<QUrl>& urls) {
  PELMORA_ASSERT_MAIN_THREAD();
  // My Drive exists only after loadChildren has made the rows; before that the urls are ignored.
  // The two moves below behave the same way.
  if (myDriveElement) myDriveElement->receiveUrls(mode, urls);
}

void DriveAccountElement::moveElements(quint8 mode, const QList<Ptr>& elements) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (myDriveElement) myDriveElement->moveElements(mode, elements);
}

void DriveAccountElement::moveFromOtherAccount(const std::vector<std::shared_ptr<CloudFileElement>>& elements) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (myDriveElement) myDriveElement->moveFromOtherAccount(elements);
}

}  // namespace pelmora
