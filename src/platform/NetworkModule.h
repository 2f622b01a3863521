#pragma once

#include "platform/ReachabilityMonitor.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// What the program reaches through the network module, a Qt plugin opened at its first use: Qt's network
// access, its network information and the keyring library are loaded with it, not at start. Everything
// here is inline or pure virtual, so the module needs nothing of the core to load.

namespace pelmora {

// A GET of a web address.
struct WebGetRequest {
  QUrl url;
  // Each redirect is offered to WebGetHandlers::redirected, which allows or aborts it; otherwise a
  // redirect is followed unless it leads from https to http.
  bool verifyRedirects = false;
  QList<QPair<QByteArray, QByteArray>> headers;
  // An answer that announces or brings more bytes than this ends the GET with tooLarge; negative: no cap.
  qint64 maxBytes = -1;
};

struct WebGetAnswer {
  bool ok = false;
  bool tooLarge = false;
  // The HTTP status, when one came, and its phrase.
  int httpStatus = 0;
  QString reasonPhrase;
  // Why the GET failed; empty when it did not.
  QString errorText;
  QByteArray body;
};

struct WebGetHandlers {
  std::function<void(const QUrl& target)> redirected;
  // Called once, on the main thread, never from inside get(). The GET may be destroyed from here.
  std::function<void(const WebGetAnswer& answer)> finished;
};

// A running GET. Destroying it ends it without a call of its handlers.
class WebGet {
 public:
  virtual ~WebGet() = default;
  // Ends it; `finished` follows with the failure.
  virtual void abort() = 0;
  // Follows the redirect offered to `redirected`.
  virtual void allowRedirect() = 0;
};

// The proxy a request to `target` goes through, as curl's proxy variables write it; empty: none.
using ProxyChoice = std::function<QByteArray(const QUrl& target)>;

// Qt's network access manager: made, used and destroyed on the main thread.
class WebClient {
 public:
  virtual ~WebClient() = default;
  virtual std::unique_ptr<WebGet> get(const WebGetRequest& request, WebGetHandlers handlers) = 0;
};

struct KeyringAnswer {
  // The keyring library's error code; 0 when the call succeeded.
  int error = 0;
  bool notFound = false;
  QString errorText;
  QByteArray secret;
};

// The desktop's keyring under one service name. Each call answers later on the main thread; destroying the
// client drops the answers of its running calls.
class KeyringClient {
 public:
  using Done = std::function<void(const KeyringAnswer& answer)>;
  virtual ~KeyringClient() = default;
  virtual void read(const QString& item, Done done) = 0;
  virtual void write(const QString& item, const QByteArray& secret, Done done) = 0;
  virtual void remove(const QString& item, Done done) = 0;
};

// The system's network information.
class ReachabilitySource {
 public:
  virtual ~ReachabilitySource() = default;
  // Starts watching, calling `changed` on the main thread after every change; false without a backend.
  virtual bool start(std::function<void()> changed) = 0;
  virtual ReachabilityMonitor::State state() const = 0;
};

// The plugin's root object implements it.
class NetworkModule {
 public:
  virtual ~NetworkModule() = default;
  // Each request, and each redirect it follows, goes through the proxy `proxyFor` names.
  virtual std::unique_ptr<WebClient> makeWebClient(ProxyChoice proxyFor) = 0;
  virtual std::unique_ptr<KeyringClient> makeKeyring(const QString& serviceName) = 0;
  virtual std::unique_ptr<ReachabilitySource> makeReachabilitySource() = 0;
};

}  // namespace pelmora

// The name the module's interface goes by: raise its number when the interface changes, so that a module of
// an older build is refused instead of called.
#define PELMORA_NETWORK_MODULE_IID "com.tamberlow.Pelmora.NetworkModule/1"
Q_DECLARE_INTERFACE(pelmora::NetworkModule, PELMORA_NETWORK_MODULE_IID)
