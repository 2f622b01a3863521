#pragma once

#include "OnceCallback.h"
#include "Result.h"

#include <QByteArray>
#include <QString>

namespace pelmora {

// The user's keyring: secrets stored under an item name. Every call answers later on the main thread;
// destroying the store drops the completions of its running calls uncalled.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret stored under `item`; an error of kind NotFound when there is none.
  virtual void read(const QString& item, OnceCallback<void(Result<QByteArray>)> completion) = 0;
  // Stores `secret` under `item`, replacing what was stored there.
  virtual void write(const QString& item, const QByteArray& secret, OnceCallback<void(Result<void>)> completion) = 0;
  // Deletes the item; deleting an item that does not exist succeeds, since nothing is left either way.
  virtual void remove(const QString& item, OnceCallback<void(Result<void>)> completion) = 0;
};

}  // namespace pelmora
