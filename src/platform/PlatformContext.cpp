#include "PlatformContext.h"

#include "CryptoLibrary.h"
#include "CurlLibrary.h"
#include "FileOps.h"
#include "InFlightFiles.h"
#include "KeychainSecretStore.h"
#include "Log.h"
#include "Logging.h"
#include "NetworkAccess.h"
#include "NetworkModuleLibrary.h"
#include "Notifications.h"
#include "OwnChanges.h"
#include "PrivateTempDir.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThreadPool>

namespace pelmora {

namespace {
// $XDG_CACHE_HOME/Pelmora: the program's own folder on disk for what it may lose (no settings).
std::filesystem::path ownCacheFolder() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) return {};
  return std::filesystem::path(QFile::encodeName(cache).toStdString()) / "Pelmora";
}

// The innermost live context. Contexts nest only in tests that make a second one on purpose.
PlatformContext* currentContext = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

PlatformContext::PlatformContext(std::unique_ptr<UserDefaults> defaults, Scheduler::Clock clock)
    : defaults_(std::move(defaults)),
      scheduler_(std::make_unique<Scheduler>(clock)),
      notifications_(std::make_unique<Notifications>()),
      curl_(std::make_unique<CurlLibrary>()),
      crypto_(std::make_unique<CryptoLibrary>()),
      ownNetworkModule_(std::make_unique<NetworkModuleLibrary>()),
      networkModule_(ownNetworkModule_.get()),
      ownChanges_(std::make_unique<OwnChanges>()),
      // What is in flight goes in a journal in the cache folder, so that the next start removes what a
      // killed run left.
      fileOps_(std::make_unique<FileOps>(ownChanges_.get(),
                                         std::make_shared<InFlightFiles>(ownCacheFolder() / "in-flight"))),
      previous_(currentContext) {
  currentContext = this;
}

PlatformContext::~PlatformContext() {
  // The checksums and files are gone with the transfers above; their threads end the block or two they
  // were on.
  checksumThreads_.reset();
  transferFileThreads_.reset();
  network_.reset();
  currentContext = previous_;
}

PlatformContext& PlatformContext::current() {
  Q_ASSERT(currentContext != nullptr);
  return *currentContext;
}

bool PlatformContext::exists() { return currentContext != nullptr; }

SecretStore& PlatformContext::secretStore() {
  if (!secretStore_) secretStore_ = std::make_unique<KeychainSecretStore>(*scheduler_, *networkModule_);
  return *secretStore_;
}

void PlatformContext::setSecretStore(std::unique_ptr<SecretStore> store) { secretStore_ = std::move(store); }

PrivateTempDir& PlatformContext::privateTemp() {
  if (!privateTemp_) {
    // On disk: the runtime folder is RAM, capped well below the files that pass through here.
    const std::filesystem::path own = ownCacheFolder();
    if (!own.empty()) FileOps::makeFolders(own, 0700);
    privateTemp_ =
        std::make_unique<PrivateTempDir>(own, QFile::encodeName(QDir::tempPath()).toStdString(), fileOps_->inFlight());
  }
  return *privateTemp_;
}

void PlatformContext::setPrivateTemp(std::unique_ptr<PrivateTempDir> folder) { privateTemp_ = std::move(folder); }

NetworkAccess& PlatformContext::network() {
  if (!network_) network_ = std::make_unique<NetworkAccess>(*scheduler_, *networkModule_);
  return *network_;
}

void PlatformContext::resetNetwork() { network_.reset(); }

Workspace& PlatformContext::workspace() {
  if (workspace_) return *workspace_;
  if (!desktopWorkspace_) desktopWorkspace_ = std::make_unique<DesktopWorkspace>();
  return *desktopWorkspace_;
}

QThreadPool& PlatformContext::checksumThreads() {
  if (!checksumThreads_) checksumThreads_ = std::make_unique<QThreadPool>();
  return *checksumThreads_;
}

QThreadPool& PlatformContext::transferFileThreads() {
  if (!transferFileThreads_) {
    transferFileThreads_ = std::make_unique<QThreadPool>();
    // Each transfer's file takes one thread at a time, which mostly waits on the disk: one for each of
    // the transfers that may run at once, however few the cores.
    transferFileThreads_->setMaxThreadCount(16);
  }
  return *transferFileThreads_;
}

void PlatformContext::log(const QString& text) {
  qCInfo(lcLog).noquote() << text;
  if (logSink_) logSink_->log(text);
}

}  // namespace pelmora
