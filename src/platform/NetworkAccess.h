#pragma once

#include "platform/NetworkModule.h"

#include <memory>

namespace pelmora {

class NetworkModuleLibrary;
class Scheduler;

// Web GETs through Qt's network access manager in the network module, which is loaded at the first GET.
// They take their proxy from the environment as the cloud calls do (ProxyEnvironment). Main thread only.
class NetworkAccess final {
 public:
  NetworkAccess(Scheduler& scheduler, NetworkModuleLibrary& library);
  ~NetworkAccess();
  NetworkAccess(const NetworkAccess&) = delete;
  NetworkAccess& operator=(const NetworkAccess&) = delete;

  // Starts a GET; while the module cannot be loaded, one that fails on a later turn with the reason.
  std::unique_ptr<WebGet> get(const WebGetRequest& request, WebGetHandlers handlers);

 private:
  Scheduler& scheduler_;
  NetworkModuleLibrary& library_;
  std::unique_ptr<WebClient> client_;
};

}  // namespace pelmora
