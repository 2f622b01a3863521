#include "platform/NetworkModule.h"

#include "QtKeyringClient.h"
#include "QtReachabilitySource.h"
#include "QtWebClient.h"

namespace pelmora {

namespace {

class QtNetworkModule final : public NetworkModule {
 public:
  std::unique_ptr<WebClient> makeWebClient(ProxyChoice proxyFor) override {
    return std::make_unique<QtWebClient>(std::move(proxyFor));
  }
  std::unique_ptr<KeyringClient> makeKeyring(const QString& serviceName) override {
    return std::make_unique<QtKeyringClient>(serviceName);
  }
  std::unique_ptr<ReachabilitySource> makeReachabilitySource() override {
    return std::make_unique<QtReachabilitySource>();
  }
};

}  // namespace

}  // namespace pelmora

extern "C" __attribute__((visibility("default"))) pelmora::NetworkModule* pelmora_network_module() {
  return new pelmora::QtNetworkModule();
}

static_assert(std::is_same_v<decltype(pelmora_network_module), pelmora::NetworkModuleFactory>);
