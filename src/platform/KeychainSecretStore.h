#pragma once

#include "SecretStore.h"

#include <memory>

namespace pelmora {

class KeyringClient;
class NetworkModuleLibrary;
class Scheduler;

// The secrets in the desktop's keyring (the Secret Service over D-Bus, through qtkeychain in the network
// module), kept under the program's bundle identifier as service name. The module is loaded at the first
// call. Without a keyring, or without the module, every call fails with its reason.
class KeychainSecretStore final : public SecretStore {
 public:
  KeychainSecretStore(Scheduler& scheduler, NetworkModuleLibrary& library);
  ~KeychainSecretStore() override;

  void read(const QString& item, OnceCallback<void(Result<QByteArray>)> completion) override;
  void write(const QString& item, const QByteArray& secret, OnceCallback<void(Result<void>)> completion) override;
  void remove(const QString& item, OnceCallback<void(Result<void>)> completion) override;

 private:
  // The keyring, made at the first call; null while the module cannot be loaded.
  KeyringClient* keyring();
  // Answers `completion` with why the module cannot be loaded, on a later turn as the keyring would.
  template <typename T>
  void failLater(OnceCallback<void(Result<T>)> completion);

  Scheduler& scheduler_;
  NetworkModuleLibrary& library_;
  std::unique_ptr<KeyringClient> keyring_;
  // Answers still queued are dropped once the store is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace pelmora
