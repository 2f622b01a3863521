#pragma once

#include "Scheduler.h"

#include <QString>

#include <memory>

class QThreadPool;

namespace pelmora {

class CryptoLibrary;
class CurlLibrary;
class FileOps;
class Log;
class NetworkAccess;
class NetworkModuleLibrary;
class Notifications;
class OwnChanges;
class PrivateTempDir;
class SecretStore;
class UserDefaults;
class Workspace;

// The platform's shared facilities: the queue, the settings store, notifications, the network manager, the
// file operations, the keyring and the workspace. Made once by main and once by each test fixture, as the
// base of the context of the layers above; there are no other globals.
class PlatformContext {
 public:
  PlatformContext(std::unique_ptr<UserDefaults> defaults, Scheduler::Clock clock);
  virtual ~PlatformContext();
  PlatformContext(const PlatformContext&) = delete;
  PlatformContext& operator=(const PlatformContext&) = delete;

  // The context made last and still alive.
  static PlatformContext& current();
  static bool exists();

  Scheduler& scheduler() { return *scheduler_; }
  UserDefaults& userDefaults() { return *defaults_; }
  Notifications& notifications() { return *notifications_; }
  // The one network access manager, made on first use; it loads the network module at its first GET.
  NetworkAccess& network();
  // The libraries opened at their first use, not at start: libcurl for the cloud calls, libcrypto for the
  // checksums of what they move, and the network module that the keyring, the network information and
  // network() load. Each stays loaded for the rest of the run.
  CurlLibrary& curlLibrary() { return *curl_; }
  CryptoLibrary& cryptoLibrary() { return *crypto_; }
  // The program's own module, unless a test has named another; set it before any of its users is made.
  NetworkModuleLibrary& networkModule() { return *networkModule_; }
  void setNetworkModule(NetworkModuleLibrary& library) { networkModule_ = &library; }
  // The user's keyring, made on first use; tests set an in-memory one.
  SecretStore& secretStore();
  void setSecretStore(std::unique_ptr<SecretStore> store);

  // The paths the program has just changed itself, and the file operations that record them there; the
  // directory watcher leaves those changes out.
  OwnChanges& ownChanges() { return *ownChanges_; }
  const FileOps& fileOps() const { return *fileOps_; }
  // The user's own folder for temporary files, made on first use from the environment unless a test
  // has set one.
  PrivateTempDir& privateTemp();
  void setPrivateTemp(std::unique_ptr<PrivateTempDir> folder);

  // What opens files and gives their type icons: the desktop's own, made on first use, unless a test has
  // set a double.
  Workspace& workspace();
  void setWorkspace(Workspace* workspace) { workspace_ = workspace; }

  // The threads that transfers' checksums are worked out on, made on first use: their own, so that no
  // other work (a search's walk takes every thread of Qt's shared pool) holds a checksum back.
  QThreadPool& checksumThreads();
  // The threads that transfers read and write their local files on, made on first use: a disk that keeps
  // a write waiting holds back that transfer, never the window.
  QThreadPool& transferFileThreads();

  // Writes a line of the user-visible log: to the log window while it is shown, and to pelmora.log.
  void log(const QString& text);
  void setLogSink(Log* sink) { logSink_ = sink; }
  Log* logSink() const { return logSink_; }

  // Whether the Internet can be reached; written by Network, true until it has read the first state.
  bool isReachable = true;

 protected:
  // Drops the network access manager, for the layers above once the users of it are gone.
  void resetNetwork();

 private:
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<Notifications> notifications_;
  std::unique_ptr<CurlLibrary> curl_;
  std::unique_ptr<CryptoLibrary> crypto_;
  std::unique_ptr<NetworkModuleLibrary> ownNetworkModule_;
  NetworkModuleLibrary* networkModule_;
  std::unique_ptr<NetworkAccess> network_;
  std::unique_ptr<OwnChanges> ownChanges_;
  std::unique_ptr<FileOps> fileOps_;
  std::unique_ptr<SecretStore> secretStore_;
  std::unique_ptr<PrivateTempDir> privateTemp_;
  Log* logSink_ = nullptr;
  Workspace* workspace_ = nullptr;
  std::unique_ptr<Workspace> desktopWorkspace_;
  std::unique_ptr<QThreadPool> checksumThreads_;
  std::unique_ptr<QThreadPool> transferFileThreads_;
  PlatformContext* previous_ = nullptr;
};

}  // namespace pelmora
