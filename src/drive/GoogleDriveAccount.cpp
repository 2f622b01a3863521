/*
 * Ties a signed-in user's Drive client, service and root row together and passes the account's
 * commands on to them. The client, the service and the account are built in that order, and the
 * service is then linked back to the account. After that, cancelling, delegates and removal go to
 * the service, sorting goes to the root row, and a drop goes to the row it landed on.
 */
#include "GoogleDriveAccount.h"

#include "drive/DriveAccountElement.h"
#include "drive/DriveChangesService.h"
#include "drive/DriveService.h"
#include "elements/CoreContext.h"
#include "platform/DriveClient.h"
#include "platform/MainThread.h"

namespace pelmora {

std::shared_ptr<GoogleDriveAccount> GoogleDriveAccount::make(const AccountConfig& config, const QString& email,
                                                             std::shared_ptr<Authorizer> authorizer) {
  PELMORA_ASSERT_MAIN_THREAD();
  CoreContext& context = CoreContext::current();
  auto client = std::make_shared<DriveClient>(context.scheduler(), std::move(authorizer));
  auto account = std::make_shared<GoogleDriveAccount>(MakeKey{}, config, email,
                                                      DriveService::make(std::move(client), config.uuid));
  // Both links take the finished shared pointer, which does not exist yet while the constructor
  // runs.
  attachRoot(account);
  account->driveService->account = account;
  return account;
}

// The base class is initialised before driveService, so the root row is made while `service` still
// holds its pointer; only then is it moved from.
GoogleDriveAccount::GoogleDriveAccount(MakeKey, const AccountConfig& config, const QString& email,
                                       std::shared_ptr<DriveService> service)
    : Account(email, config, DriveAccountElement::make(config.uuid, service, email)),
      driveService(std::move(service)) {}

GoogleDriveAccount::~GoogleDriveAccount() = default;

void GoogleDriveAccount::cancelAll() { driveService->cancelAll(); }

std::shared_ptr<DriveAccountElement> GoogleDriveAccount::driveRoot() const {
  return std::dynamic_pointer_cast<DriveAccountElement>(rootElement);
}

DriveClient& GoogleDriveAccount::driveClient() const { return *driveService->googleDriveService; }

void GoogleDriveAccount::setFileServiceDelegate(FileServiceDelegate* delegate) {
  driveService->setFileServiceDelegate(delegate);
}

void GoogleDriveAccount::setTransferDelegate(TransferDelegate* delegate) { driveService->transferDelegate = delegate; }

void GoogleDriveAccount::appVisibilityChanged(AppVisibility now, AppVisibility) {
  PELMORA_ASSERT_MAIN_THREAD();
  DriveChangesService& changes = *driveService->changesService;
  // Reading changes needs a token to start from, so coming to the front without one takes a token
  // instead.
  if (now == AppVisibility::front && changes.startPageToken)
    changes.fetchChanges(*changes.startPageToken);
  else
    changes.fetchStartPageToken();
}

void GoogleDriveAccount::removeElements(const ElementList& elements, bool confirmed, bool permanent) {
  PELMORA_ASSERT_MAIN_THREAD();
  QList<std::shared_ptr<DriveFileElement>> rows;
  // Elements that are not Drive rows fail the cast and are left out.
  for (const auto& element : elements)
    if (auto row = std::dynamic_pointer_cast<DriveFileElement>(element)) rows << std::move(row);
  driveService->trash(rows, confirmed, permanent);
}

void GoogleDriveAccount::sortChanged() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (const auto root = driveRoot()) {
    // Sorting only reorders rows already loaded, while recent10 changes which rows are loaded.
    if (sort == Sort::recent10)
      root->reloadExpandedSubtree();
    else
      root->sortChildren();
  }
  rootElement->requestReload();
}

void GoogleDriveAccount::moveElements(const ElementList& elements, const std::shared_ptr<FileElement>& target) {
  PELMORA_ASSERT_MAIN_THREAD();
  // The target's own override decides what the drop means; the Trash row, for one, trashes what it
  // is given. Without a target nothing happens.
  if (target) target->moveElements(2, elements);
}

}  // namespace pelmora
