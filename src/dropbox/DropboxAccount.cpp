/*
 * Ties a Dropbox account's client, service and root row together and passes the application's
 * calls on to them. The service is built first, because both the root row and the account need it,
 * and is linked back to the account at the end. Delegates, deletions and link revokes go to the
 * service, sorting goes to the root row, and a drop goes to the target row.
 */
#include "DropboxAccount.h"

#include "DropboxAccountElement.h"
#include "DropboxService.h"
#include "elements/ChangesDelegate.h"
#include "elements/CoreContext.h"
#include "elements/FileElement.h"
#include "elements/SearchField.h"
#include "platform/MainThread.h"

namespace pelmora {

std::shared_ptr<DropboxAccount> DropboxAccount::make(const AccountConfig& config, const QString& name,
                                                     std::shared_ptr<DropboxClient> client) {
  // The client is copied here, since the next statement moves the caller's pointer into the
  // account.
  std::shared_ptr<DropboxService> service = DropboxService::make(client, config.uuid);
  auto account = std::make_shared<DropboxAccount>(MakeKey{}, config, name, std::move(client), std::move(service));
  attachRoot(account);
  // The service can learn its account only now: there is no shared pointer to it before
  // make_shared returns.
  account->dropboxService->account = account;
  return account;
}

// The base class is initialised before the members, so the root row gets its copy of `service`
// before that pointer is moved into dropboxService.
DropboxAccount::DropboxAccount(MakeKey, const AccountConfig& config, const QString& name,
                               std::shared_ptr<DropboxClient> client, std::shared_ptr<DropboxService> service)
    : Account(name, config, DropboxAccountElement::make(config.uuid, service, name)),
      dropboxClient(std::move(client)),
      dropboxService(std::move(service)) {}

DropboxAccount::~DropboxAccount() { dropboxService->cancelAll(); }

void DropboxAccount::cancelAll() { dropboxService->cancelAll(); }

std::shared_ptr<DropboxAccountElement> DropboxAccount::dropboxRoot() const {
  // The unchecked cast relies on the constructor, which gives the base class a
  // DropboxAccountElement as its root.
  return std::static_pointer_cast<DropboxAccountElement>(rootElement);
}

void DropboxAccount::setFileServiceDelegate(FileServiceDelegate* delegate) {
  dropboxService->setFileServiceDelegate(delegate);
}

void DropboxAccount::setTransferDelegate(TransferDelegate* delegate) { dropboxService->setTransferDelegate(delegate); }

void DropboxAccount::appVisibilityChanged(AppVisibility now, AppVisibility) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (now != AppVisibility::front) return;
  ChangesDelegate* changes = dropboxService->changesDelegate();
  if (!changes || !SearchField::isEmpty(CoreContext::current())) return;
  changes->reloadExpandedFolders(dropboxService->accountId);
}

void DropboxAccount::finishBeforeQuit(OnceCallback<void()> done) {
  PELMORA_ASSERT_MAIN_THREAD();
  dropboxService->revokeWaitingLinksNow(std::move(done));
}

void DropboxAccount::sortChanged() {
  PELMORA_ASSERT_MAIN_THREAD();
  rootElement->sortChildren();
  rootElement->requestReload();
}

void DropboxAccount::removeElements(const ElementList& elements, bool confirmed, bool) {
  PELMORA_ASSERT_MAIN_THREAD();
  dropboxService->trash(elements, confirmed);
}

void DropboxAccount::moveElements(const ElementList& elements, const std::shared_ptr<FileElement>& target) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (target) target->moveElements(2, elements);
}

}  // namespace pelmora
