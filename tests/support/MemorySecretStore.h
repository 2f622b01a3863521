#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QStringList>

#include <optional>

namespace pelmora::test {

// A keyring in memory. Like the real one it answers on a later turn of the main queue (advance the
// manual clock to see the answer); `failing` makes every call fail with that error instead.
class MemorySecretStore final : public SecretStore {
 public:
  void read(const QString& item, OnceCallback<void(Result<QByteArray>)> completion) override;
  void write(const QString& item, const QByteArray& secret, OnceCallback<void(Result<void>)> completion) override;
  void remove(const QString& item, OnceCallback<void(Result<void>)> completion) override;

  QHash<QString, QByteArray> items;
  // Every call in order, as "read <item>", "write <item>" or "remove <item>".
  QStringList calls;
  std::optional<Error> failing;
};

}  // namespace pelmora::test
