#include "RedirectListener.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

RedirectListener::RedirectListener(Scheduler& scheduler, QString path, quint16 port, QObject* parent)
    : QObject(parent), scheduler_(scheduler), path_(std::move(path)), port_(port) {}

RedirectListener::~RedirectListener() = default;

bool RedirectListener::isListening() const { return server_ && server_->isListening(); }

Result<QString> RedirectListener::wait() {
  if (!isListening()) {
    if (!server_) {
      server_ = new QTcpServer(this);
      connect(server_, &QTcpServer::newConnection, this, &RedirectListener::accept);
    }
    if (!server_->listen(QHostAddress(QHostAddress::LocalHost), port_)) {
      return Error{Error::Kind::Network, 0,
                   port_ == 0 ? u"Unable to listen for the sign-in on 127.0.0.1"_s
                              : u"Unable to listen for the sign-in on 127.0.0.1 port %1"_s.arg(port_)};
    }
    QUrl address;
    address.setScheme(u"http"_s);
    address.setHost(u"127.0.0.1"_s);
    address.setPort(server_->serverPort());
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
  if (server_) server_->close();
}

void RedirectListener::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    socket->setReadBufferSize(kHeadLimit);
    Connection& connection = connections_[socket];
    connection.limit = scheduler_.after(kRequestLimit, [this, socket] {
      qCDebug(lcPlatform) << "sign-in listener: a connection sent no request in time";
      connections_.erase(socket);
      socket->abort();
      socket->deleteLater();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      connections_.erase(socket);
      socket->deleteLater();
    });
    read(socket);  // what came before the connection was taken
  }
}

void RedirectListener::read(QTcpSocket* socket) {
  const auto found = connections_.find(socket);
  if (found == connections_.end()) {
    socket->readAll();  // answered already: the rest is not read
    return;
  }
  QByteArray& head = found->second.head;
  head += socket->read(kHeadLimit + 1 - head.size());
  qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0) end = head.indexOf("\n\n");
  if (end < 0) {
    if (head.size() > kHeadLimit) {
      qCDebug(lcPlatform) << "sign-in listener: a request head passed" << kHeadLimit << "bytes";
      answer(socket, "431 Request Header Fields Too Large", {});
    }
    return;
  }
  const QList<QByteArray> line = head.left(head.indexOf('\n')).trimmed().split(' ');
  if (line.size() != 3 || line[0] != "GET" || !line[1].startsWith('/')) {
    answer(socket, "400 Bad Request", {});
    return;
  }
  const QUrl request(u"http://127.0.0.1"_s + QString::fromLatin1(line[1]));
  if (!request.isValid() || request.path() != path_) {
    answer(socket, "404 Not Found", {});
    return;
  }
  answer(socket, "200 OK",
         "<html><head><title>" + QCoreApplication::applicationName().toHtmlEscaped().toUtf8() +
             "</title></head><body>Pelmora has the answer of the sign-in. You can close this page.</body></html>");
  received(request);
}

void RedirectListener::answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& page) {
  connections_.erase(socket);
  socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  socket->disconnectFromHost();
}

void RedirectListener::received(const QUrl& request) {
  // A connection opened before the listening ended.
  if (!isListening()) return;
  // One value per name, the last one given, as the browser sent it.
  QMap<QString, QString> values;
  for (const auto& [name, value] : QUrlQuery(request.query()).queryItems()) values.insert(name, value);
  QUrl url(redirectUri_);
  QUrlQuery query;
  for (auto it = values.cbegin(); it != values.cend(); ++it) query.addQueryItem(it.key(), it.value());
  url.setQuery(query);
  if (arrived) arrived(url);
}

}  // namespace pelmora
