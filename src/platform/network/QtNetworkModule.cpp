/*
 * Builds the Qt versions of the web client, the keyring and the reachability source, as a Qt
 * plugin used through the NetworkModule interface. Each call makes a new object, which the caller
 * owns.
 */
#include "platform/NetworkModule.h"

#include "QtKeyringClient.h"
#include "QtReachabilitySource.h"
#include "QtWebClient.h"

namespace pelmora {

// QObject has to be the first base, as moc requires.
class QtNetworkModule final : public QObject, public NetworkModule {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID PELMORA_NETWORK_MODULE_IID)
  Q_INTERFACES(pelmora::NetworkModule)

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

}  // namespace pelmora

#include "QtNetworkModule.moc"
