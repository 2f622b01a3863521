#pragma once

#include "SecretStore.h"

#include <QObject>

namespace pelmora {

// The secrets in the desktop's keyring (the Secret Service over D-Bus, through qtkeychain), kept under the
// program's bundle identifier as service name. Without a keyring every call fails with its reason.
class KeychainSecretStore final : public SecretStore {
 public:
  KeychainSecretStore();
  ~KeychainSecretStore() override;

  void read(const QString& item, OnceCallback<void(Result<QByteArray>)> completion) override;
  void write(const QString& item, const QByteArray& secret, OnceCallback<void(Result<void>)> completion) override;
  void remove(const QString& item, OnceCallback<void(Result<void>)> completion) override;

 private:
  // Parent of the running jobs, so that they and their completions go with the store.
  QObject jobs_;
};

}  // namespace pelmora
