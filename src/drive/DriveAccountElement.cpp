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

std::shared_ptr<DriveAccountElement> DriveAccountElement::make(const QUuid& accountId,
                                                               const std::shared_ptr<DriveService>& service,
                                                               const QString& name) {
  return std::make_shared<DriveAccountElement>(MakeKey{}, accountId, service, name);
}

DriveAccountElement::DriveAccountElement(MakeKey key, const QUuid& accountId,
                                         const std::shared_ptr<DriveService>& service, const QString& name)
    : DriveFileElement(key, accountId, service, u"root"_s, name, iconKey(GeneralIcon::driveGlyph), true,
                       QString(folderMimeType)) {}

void DriveAccountElement::loadChildren(bool) {
  PELMORA_ASSERT_MAIN_THREAD();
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

  if (const std::shared_ptr<DriveService> service = driveService.lock()) {
    const std::weak_ptr<DriveAccountElement> weakSelf = self;
    service->listSharedDrives([weakSelf](std::optional<QList<DriveDrive>> drives) {
      const auto root = weakSelf.lock();
      if (!root || !drives || drives->isEmpty()) return;
      auto row = DrivesDriveElement::make(*root, *drives);
      row->parent = root;
      // Right after My Drive; the rows may have been set aside meanwhile.
      root->insertChild(row, std::min<qsizetype>(1, root->children.count()));
      root->requestReload();
    });
  }
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current) child->account = account;
}

void DriveAccountElement::sortChildren() {
  PELMORA_ASSERT_MAIN_THREAD();
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current) child->sortChildren();
}

void DriveAccountElement::reloadExpandedSubtree() {
  PELMORA_ASSERT_MAIN_THREAD();
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current)
    if (auto* drive = dynamic_cast<DriveFileElement*>(child.get())) drive->reloadExpandedSubtree();
}

void DriveAccountElement::reloadTransfers() {
  if (parent.expired()) return;
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (service && service->transferDelegate) service->transferDelegate->transferChanged();
}

}  // namespace pelmora
