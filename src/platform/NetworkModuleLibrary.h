#pragma once

#include <QString>

namespace pelmora {

class NetworkModule;

// The network module (libpelmora_network.so), a Qt plugin loaded when the keyring, the network information
// or a web GET is first needed: a run with local folders only loads neither it nor QtNetwork and the
// keyring library behind it. Once loaded it stays for the rest of the run. Main thread only.
class NetworkModuleLibrary final {
 public:
  // The program's own module, looked for where the program's run path leads: beside the program's
  // libraries once installed, where it was built in the build tree.
  NetworkModuleLibrary();
  // `fileName`: a path, or a name looked for as the program's own is; tests name one that does not exist.
  explicit NetworkModuleLibrary(QString fileName);
  NetworkModuleLibrary(const NetworkModuleLibrary&) = delete;
  NetworkModuleLibrary& operator=(const NetworkModuleLibrary&) = delete;

  // The module, loading it on the first call; null when it could not be (failure() says why, and the
  // failure is logged once).
  NetworkModule* module();
  QString failure() const { return failure_; }

 private:
  QString load();

  QString fileName_;
  bool tried_ = false;
  NetworkModule* module_ = nullptr;
  QString failure_;
};

}  // namespace pelmora
