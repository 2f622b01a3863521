/*
 * Holds what every account shares, its identity, settings and root row, and gives the virtual
 * hooks harmless defaults, so a subclass overrides just those it needs.
 */
#include "Account.h"

#include "FileElement.h"
#include "elements/CoreContext.h"
#include "platform/MainThread.h"

namespace pelmora {

Account::Account(const QString& name, const AccountConfig& config, std::shared_ptr<FileElement> rootElement)
    : name(name),
      brand(config.brand),
      rootElement(std::move(rootElement)),
      uuid(config.uuid),
      altId(config.altId),
      sort(config.sort),
      open(config.open),
      live_(CoreContext::current().liveAccounts().token()) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Needs this->, because the parameter of the same name has been moved from and is null by now.
  Q_ASSERT(this->rootElement);
}

Account::~Account() = default;

// Cannot be done in the constructor: the root needs the shared_ptr, which exists only once the
// account is built.
void Account::attachRoot(const std::shared_ptr<Account>& account) { account->rootElement->account = account; }

AccountConfig Account::currentConfig() const { return AccountConfig{uuid, brand, sort, open, altId}; }

void Account::setFileServiceDelegate(FileServiceDelegate*) {}
void Account::setTransferDelegate(TransferDelegate*) {}
void Account::appVisibilityChanged(AppVisibility, AppVisibility) {}
void Account::removeElements(const ElementList&, bool, bool) {}
void Account::moveElements(const ElementList&, const std::shared_ptr<FileElement>&) {}
void Account::sortChanged() {}
void Account::activate() {}
void Account::deactivate() {}
// An override has to run done as well, since the caller waits for it.
void Account::finishBeforeQuit(OnceCallback<void()> done) { done(); }
void Account::cancelAll() {}

}  // namespace pelmora
