#pragma once

#include "platform/SharedLibrary.h"

#include <memory>

namespace pelmora {

class NetworkModule;

// The network module (libpelmora_network.so), loaded when the keyring, the network information or a web
// GET is first needed: a run with local folders only loads neither it nor QtNetwork and the keyring
// library behind it.
class NetworkModuleLibrary final : public SharedLibrary {
 public:
  // `fileName` as dlopen takes it; tests name one that does not exist.
  explicit NetworkModuleLibrary(QByteArray fileName);
  ~NetworkModuleLibrary() override;

  // The module, loading it on the first call; null when it could not be (failure() says why).
  NetworkModule* module();

  // The one the program uses: the module beside the running binary, else the one of the build tree.
  static NetworkModuleLibrary& system();

 protected:
  QString bind() override;

 private:
  static QByteArray systemFileName();

  std::unique_ptr<NetworkModule> module_;
};

}  // namespace pelmora
