/*
 * Takes in client connections and gives each a Relay, which turns the absolute request line into a
 * path, notes the request and passes it to a port on this machine. The answer returns through the
 * same Relay, which counts the body bytes to know when to close. Everything after start() is
 * driven by socket signals, so an event loop must run. The relays share nothing but the proxy's
 * list of requests, and hostPort() names a usable port only once start() has succeeded.
 */
#include "CountingProxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <utility>

namespace pelmora::test {

namespace {

// Bounds what is buffered while the blank line that ends the request head has not come.
constexpr qsizetype kHeadLimit = 64 * 1024;

// The end of a message head in `bytes`, past its blank line; -1 while it has not all come.
qsizetype headEnd(const QByteArray& bytes) {
  const qsizetype end = bytes.indexOf("\r\n\r\n");
  // The 4 is the length of the blank-line mark: found at 20, it gives 24, where the body starts.
  return end < 0 ? -1 : end + 4;
}

// The header lines of a head (its first line left out) without those that are the proxy's own business,
// and the Content-Length they give (-1: none).
QByteArray passedHeaders(const QByteArray& head, qint64* length) {
  *length = -1;
  QByteArray kept;
  const QList<QByteArray> lines = head.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // Splitting at '\n' leaves a '\r' at the end, which trimmed() removes. The empty lines that
    // close the head have no colon and drop out below.
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    // The length is noted and the line is still passed on, since the receiver needs it too.
    if (name == "content-length") *length = line.mid(colon + 1).trimmed().toLongLong();
    // These headers concern a single connection. They give way to the "Connection: close" added at
    // the end, which holds both sides to one request per connection.
    if (name == "connection" || name == "proxy-connection" || name == "keep-alive" || name == "proxy-authorization")
      continue;
    kept += line + "\r\n";
  }
  return kept + "Connection: close\r\n";
}

}  // namespace

// One client connection: its request, sent on over a connection of its own, and the answer back.
class CountingProxy::Relay : public QObject {
 public:
  // The proxy owns the relay and the relay owns both sockets, so deleting either owner cleans up
  // what is below it.
  Relay(CountingProxy& proxy, QTcpSocket* client) : QObject(&proxy), proxy_(proxy), client_(client) {
    client_->setParent(this);
    connect(client_, &QTcpSocket::readyRead, this, [this] { fromClient(); });
    connect(client_, &QTcpSocket::disconnected, this, [this] { end(); });
  }

 private:
  void fromClient() {
    // Without an upstream socket the request head is still being collected; afterwards, whatever
    // the client sends is body and goes on unread.
    if (!upstream_) {
      pending_ += client_->readAll();
      const qsizetype headLength = headEnd(pending_);
      if (headLength < 0) {
        if (pending_.size() > kHeadLimit) refuse("431 Request Header Fields Too Large");
        return;
      }
      const QByteArray head = pending_.left(headLength);
      const QList<QByteArray> line = head.left(head.indexOf('\r')).split(' ');
      const QUrl target = line.size() == 3 ? QUrl::fromEncoded(line[1]) : QUrl();
      if (target.scheme() != QLatin1String("http") || target.port() <= 0) {
        refuse("400 Bad Request");
        return;
      }
      proxy_.requests_.append(line[0] + ' ' + line[1]);
      qint64 length = 0;
      QByteArray path = target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
      if (!path.startsWith('/')) path.prepend('/');
      const QByteArray forward = line[0] + ' ' + path + ' ' + line[2] + "\r\n" + passedHeaders(head, &length) + "\r\n";
      // From here on pending_ holds what waits for the upstream connection: the rewritten head,
      // then any body bytes that came along with the old one.
      pending_ = forward + pending_.mid(headLength);
      upstream_ = new QTcpSocket(this);
      connect(upstream_, &QTcpSocket::connected, this, [this] { upstream_->write(std::exchange(pending_, {})); });
      connect(upstream_, &QTcpSocket::readyRead, this, [this] { fromUpstream(); });
      connect(upstream_, &QTcpSocket::disconnected, this, [this] { end(); });
      connect(upstream_, &QTcpSocket::errorOccurred, this, [this] {
        // Once the answer's head has gone out, a second status line would land in its body, so a
        // later error just ends the relay through disconnected.
        if (!answerHeadSent_) refuse("502 Bad Gateway");
      });
      upstream_->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(target.port()));
      return;
    }
    // Until the connection stands, body bytes queue behind the head in pending_, which keeps them
    // in order.
    if (upstream_->state() == QAbstractSocket::ConnectedState)
      upstream_->write(client_->readAll());
    else
      pending_ += client_->readAll();
  }

  void fromUpstream() {
    QByteArray bytes = upstream_->readAll();
    if (!answerHeadSent_) {
      answerHead_ += bytes;
      const qsizetype end = headEnd(answerHead_);
      if (end < 0) return;
      const QByteArray head = answerHead_.left(end);
      qint64 length = -1;
      const QByteArray headers = passedHeaders(head, &length);
      client_->write(head.left(head.indexOf('\r')) + "\r\n" + headers + "\r\n");
      bytes = answerHead_.mid(end);
      answerHead_.clear();
      answerHeadSent_ = true;
      answerBodyLeft_ = length;
    }
    client_->write(bytes);
    if (answerBodyLeft_ >= 0) {
      // With Content-Length 10 and 4 bytes arriving along with the head, 6 are left; the next 6
      // bring it to 0 and end the relay. A length of 0 ends it at once.
      answerBodyLeft_ -= bytes.size();
      if (answerBodyLeft_ <= 0) end();
    }
  }

  void refuse(const QByteArray& status) {
    client_->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    end();
  }

  // What was written to the client still goes; then both sides close.
  void end() {
    // abort() and disconnectFromHost() below can emit disconnected, which leads back here, so the
    // flag is set before either is called.
    if (ended_) return;
    ended_ = true;
    if (upstream_) upstream_->abort();
    client_->disconnectFromHost();
    // A client that is already gone will send no further disconnected signal, so deletion is
    // arranged directly. It is deferred in both cases because this may run inside a signal of one
    // of the sockets.
    if (client_->state() == QAbstractSocket::UnconnectedState)
      deleteLater();
    else
      connect(client_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
  }

  CountingProxy& proxy_;
  QTcpSocket* client_;
  QTcpSocket* upstream_ = nullptr;
  QByteArray pending_;
  QByteArray answerHead_;
  bool answerHeadSent_ = false;
  // The answer's body bytes still to come; -1: until the service closes.
  qint64 answerBodyLeft_ = -1;
  bool ended_ = false;
};

CountingProxy::CountingProxy(QObject* parent) : QObject(parent) {}

CountingProxy::~CountingProxy() = default;

quint16 CountingProxy::start() {
  tcp_ = new QTcpServer(this);
  // Port 0 lets the system choose a free port, which is read back below.
  if (!tcp_->listen(QHostAddress(QHostAddress::LocalHost), 0)) return 0;
  connect(tcp_, &QTcpServer::newConnection, this, &CountingProxy::accept);
  port_ = tcp_->serverPort();
  return port_;
}

QByteArray CountingProxy::hostPort() const { return "127.0.0.1:" + QByteArray::number(port_); }

// One newConnection signal may stand for several waiting clients, so the queue is emptied.
void CountingProxy::accept() {
  while (QTcpSocket* client = tcp_->nextPendingConnection()) new Relay(*this, client);
}

}  // namespace pelmora::test

#include "moc_CountingProxy.cpp"
