#pragma once

#include "platform/NetworkModule.h"

#include <QObject>

namespace pelmora {

// KeyringClient on qtkeychain (the Secret Service over D-Bus).
class QtKeyringClient final : public KeyringClient {
 public:
  explicit QtKeyringClient(QString serviceName) : serviceName_(std::move(serviceName)) {}

  void read(const QString& item, Done done) override;
  void write(const QString& item, const QByteArray& secret, Done done) override;
  void remove(const QString& item, Done done) override;

 private:
  QString serviceName_;
  // Parent of the running jobs, so that they and their answers go with the client.
  QObject jobs_;
};

}  // namespace pelmora
