/*
 * Builds the program's shared services and hands them out by reference. The constructor makes the
 * scheduler, notifications and file operations at once; most other services are made by their
 * getters on first call. Live contexts form a stack: the constructor puts the new one on top and
 * the destructor puts the previous one back, so they must be destroyed in reverse order of their
 * making.
 */
#include "AppContext.h"

#include "FileOps.h"
#include "KeychainSecretStore.h"
#include "Log.h"
#include "Logging.h"
#include "Notifications.h"
#include "OwnChanges.h"
#include "UserDefaults.h"
#include "Workspace.h"
#include "elements/AccountService.h"
#include "elements/Defaults.h"
#include "elements/IconService.h"
#include "elements/TransferTracking.h"
#include "local/FileSystemMonitor.h"

#include <QNetworkAccessManager>

#include <climits>

namespace pelmora {

namespace {
// The innermost live context. Contexts nest only in tests that make a second one on purpose.
AppContext* currentContext = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

// previous_ takes the old top here, before the body replaces it.
AppContext::AppContext(std::unique_ptr<UserDefaults> defaults, Scheduler::Clock clock)
    : defaults_(std::move(defaults)),
      scheduler_(std::make_unique<Scheduler>(clock)),
      notifications_(std::make_unique<Notifications>()),
      ownChanges_(std::make_unique<OwnChanges>()),
      fileOps_(std::make_unique<FileOps>(ownChanges_.get())),
      previous_(currentContext) {
  currentContext = this;
}

AppContext::~AppContext() {
  // Goes first, while current() still gives this context and the services that accounts use are
  // alive.
  accountService_.reset();
  // Icon fetches run on the network access manager.
  iconService_.reset();
  network_.reset();
  currentContext = previous_;
}

AppContext& AppContext::current() {
  Q_ASSERT(currentContext != nullptr);
  return *currentContext;
}

bool AppContext::exists() { return currentContext != nullptr; }

Defaults& AppContext::defaults() {
  // call_once builds the settings a single time even when several threads ask first together.
  std::call_once(settingsOnce_, [this] { settings_ = std::make_unique<Defaults>(*defaults_); });
  return *settings_;
}

SecretStore& AppContext::secretStore() {
  if (!secretStore_) secretStore_ = std::make_unique<KeychainSecretStore>();
  return *secretStore_;
}

AccountService& AppContext::accountService() {
  if (!accountService_) accountService_ = std::make_unique<AccountService>(*this);
  return *accountService_;
}

void AppContext::resetAccountService() { accountService_.reset(); }

// Passing null drops the store, and the next secretStore() call then makes a KeychainSecretStore.
void AppContext::setSecretStore(std::unique_ptr<SecretStore> store) { secretStore_ = std::move(store); }

QNetworkAccessManager& AppContext::network() {
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  return *network_;
}

IconService& AppContext::iconService() {
  if (!iconService_) iconService_ = std::make_unique<IconService>(*this);
  return *iconService_;
}

Workspace& AppContext::workspace() {
  // A workspace set from outside wins and is not owned; setting null brings the desktop one back.
  if (workspace_) return *workspace_;
  if (!desktopWorkspace_) desktopWorkspace_ = std::make_unique<DesktopWorkspace>();
  return *desktopWorkspace_;
}

FileSystemMonitor& AppContext::fileSystemMonitor() {
  if (!fileSystemMonitor_) fileSystemMonitor_ = std::make_unique<FileSystemMonitor>(*this);
  return *fileSystemMonitor_;
}

TransferTracking& AppContext::transferTracking() {
  if (!transferTracking_) transferTracking_ = std::make_unique<TransferTracking>();
  return *transferTracking_;
}

void AppContext::log(const QString& text) {
  qCInfo(lcLog).noquote() << text;
  if (logSink_) logSink_->log(text);
}

int AppContext::nextTag() {
  const int tag = nextTag_;
  // Compared before adding, so the int never overflows: INT_MAX - 1 is handed out, then 0, 1 and
  // so on, repeating earlier tags.
  nextTag_ = nextTag_ >= INT_MAX - 1 ? 0 : nextTag_ + 1;
  return tag;
}

qint64 AppContext::nextTransferId() {
  const qint64 id = nextTransferId_;
  nextTransferId_ = nextTransferId_ >= LLONG_MAX - 1 ? 0 : nextTransferId_ + 1;
  return id;
}

}  // namespace pelmora
