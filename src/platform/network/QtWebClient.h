/*
 * Sends its GETs through one network manager, which gets its proxy factory at construction and
 * takes any remaining replies with it when the client goes.
 */
#pragma once

#include "platform/NetworkModule.h"

#include <QNetworkAccessManager>

namespace pelmora {

// WebClient on one QNetworkAccessManager.
class QtWebClient final : public WebClient {
 public:
  explicit QtWebClient(ProxyChoice proxyFor);
  std::unique_ptr<WebGet> get(const WebGetRequest& request, WebGetHandlers handlers) override;

 private:
  QNetworkAccessManager manager_;
};

}  // namespace pelmora
