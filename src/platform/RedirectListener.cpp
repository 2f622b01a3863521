#include "RedirectListener.h"

#include "platform/Logging.h"

#include <QHostAddress>
#include <QOAuthHttpServerReplyHandler>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

RedirectListener::RedirectListener(Scheduler& scheduler, QString path, quint16 port, QObject* parent)
    : QObject(parent), scheduler_(scheduler), path_(std::move(path)), port_(port) {}

RedirectListener::~RedirectListener() = default;

bool RedirectListener::isListening() const { return handler_ && handler_->isListening(); }

Result<QString> RedirectListener::wait() {
  if (!isListening()) {
    if (!handler_) {
      // The three-argument form: the others listen on every interface.
      handler_ = new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), port_, this);
      handler_->setCallbackPath(path_);
      handler_->setCallbackText(u"Pelmora has the answer of the sign-in. You can close this page."_s);
      connect(handler_, &QOAuthHttpServerReplyHandler::callbackReceived, this, &RedirectListener::received);
    } else {
      handler_->listen(QHostAddress(QHostAddress::LocalHost), port_);
    }
    if (!handler_->isListening()) {
      return Error{Error::Kind::Network, 0,
                   port_ == 0 ? u"Unable to listen for the sign-in on 127.0.0.1"_s
                              : u"Unable to listen for the sign-in on 127.0.0.1 port %1"_s.arg(port_)};
    }
    QUrl address;
    address.setScheme(u"http"_s);
    address.setHost(u"127.0.0.1"_s);
    address.setPort(handler_->port());
    address.setPath(path_);
    redirectUri_ = address.toString();
  }
  limit_ = scheduler_.after(kWaitLimit, [this] {
    stop();
    if (expired) expired();
  });
  return redirectUri_;
}

void RedirectListener::stop() {
  limit_.cancel();
  // Only the listening ends: a browser being answered right now still gets its page.
  if (handler_) handler_->close();
}

void RedirectListener::received(const QVariantMap& values) {
  // A connection opened before the listening ended.
  if (!isListening()) return;
  QUrl url(redirectUri_);
  QUrlQuery query;
  for (auto it = values.cbegin(); it != values.cend(); ++it) query.addQueryItem(it.key(), it.value().toString());
  url.setQuery(query);
  if (arrived) arrived(url);
}

}  // namespace pelmora
