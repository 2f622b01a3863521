#include "QtWebClient.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace pelmora {

namespace {

// Qt's proxy for a proxy as curl's variables write it: "[scheme://][user[:password]@]host[:port]", http
// without a scheme, port 1080 without one.
QNetworkProxy qtProxy(const QByteArray& written) {
  const QUrl url = QUrl::fromEncoded(written.contains("://") ? written : "http://" + written);
  const QString scheme = url.scheme().toLower();
  const bool socks = scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h");
  QNetworkProxy proxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, url.host(),
                      quint16(url.port(1080)), url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
  QNetworkProxy::Capabilities capabilities = proxy.capabilities();
  // socks5 names the address, socks5h leaves the name to the proxy.
  if (scheme == QLatin1String("socks5")) capabilities.setFlag(QNetworkProxy::HostNameLookupCapability, false);
  // One Qt cannot use (https, socks4): a proxy that can carry nothing makes the request fail with "No
  // suitable proxy found", where connecting directly would pass by the proxy the user named.
  if ((!socks && scheme != QLatin1String("http")) || url.host().isEmpty()) capabilities = {};
  proxy.setCapabilities(capabilities);
  return proxy;
}

class ProxyFactory final : public QNetworkProxyFactory {
 public:
  explicit ProxyFactory(ProxyChoice proxyFor) : proxyFor_(std::move(proxyFor)) {}

  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    const QByteArray written = proxyFor_ ? proxyFor_(query.url()) : QByteArray();
    if (written.isEmpty()) return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return {qtProxy(written)};
  }

 private:
  ProxyChoice proxyFor_;
};

class QtWebGet final : public WebGet {
 public:
  QtWebGet(QNetworkReply* reply, qint64 maxBytes, WebGetHandlers handlers)
      : reply_(reply), maxBytes_(maxBytes), handlers_(std::move(handlers)) {
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] {
      const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
      if (length.isValid() && isTooLarge(length.toLongLong())) giveUpTooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] {
      body_ += reply_->readAll();
      if (isTooLarge(body_.size())) giveUpTooLarge();
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [this](const QUrl& target) {
      if (!handlers_.redirected) {
        reply_->abort();
        return;
      }
      // The handler may end this GET, and with it the handlers.
      const auto redirected = handlers_.redirected;
      redirected(target);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this] { finish(); });
  }

  ~QtWebGet() override {
    if (!reply_) return;
    reply_->disconnect();
    if (!reply_->isFinished()) reply_->abort();
    reply_->deleteLater();
  }

  void abort() override {
    if (reply_ && !reply_->isFinished()) reply_->abort();
  }

  void allowRedirect() override {
    if (reply_) emit reply_->redirectAllowed();
  }

 private:
  bool isTooLarge(qint64 bytes) const { return maxBytes_ >= 0 && bytes > maxBytes_; }

  void giveUpTooLarge() {
    tooLarge_ = true;
    reply_->abort();
  }

  void finish() {
    WebGetAnswer answer;
    // An aborted reply is closed: reading it would only warn.
    if (!tooLarge_ && reply_->error() == QNetworkReply::NoError) {
      body_ += reply_->readAll();
      tooLarge_ = isTooLarge(body_.size());
    }
    answer.tooLarge = tooLarge_;
    answer.ok = !tooLarge_ && reply_->error() == QNetworkReply::NoError;
    answer.httpStatus = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.reasonPhrase = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (!answer.ok) answer.errorText = tooLarge_ ? QStringLiteral("The answer is too large") : reply_->errorString();
    if (answer.ok) answer.body = std::move(body_);
    // The handler may destroy this GET: nothing of it is touched afterwards.
    const auto finished = std::move(handlers_.finished);
    handlers_ = {};
    if (finished) finished(answer);
  }

  QPointer<QNetworkReply> reply_;
  const qint64 maxBytes_;
  WebGetHandlers handlers_;
  QByteArray body_;
  bool tooLarge_ = false;
};

}  // namespace

QtWebClient::QtWebClient(ProxyChoice proxyFor) {
  // The manager owns its factory.
  manager_.setProxyFactory(new ProxyFactory(std::move(proxyFor)));
}

std::unique_ptr<WebGet> QtWebClient::get(const WebGetRequest& request, WebGetHandlers handlers) {
  QNetworkRequest call(request.url);
  call.setAttribute(QNetworkRequest::RedirectPolicyAttribute, request.verifyRedirects
                                                                  ? QNetworkRequest::UserVerifiedRedirectPolicy
                                                                  : QNetworkRequest::NoLessSafeRedirectPolicy);
  for (const auto& [name, value] : request.headers) call.setRawHeader(name, value);
  return std::make_unique<QtWebGet>(manager_.get(call), request.maxBytes, std::move(handlers));
}

}  // namespace pelmora
