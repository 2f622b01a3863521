#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;

namespace pelmora::test {

// An HTTP forward proxy on 127.0.0.1 that notes every request passing through it. A request comes in
// absolute form ("GET http://host:port/path HTTP/1.1") and goes on to 127.0.0.1 at the URL's port whatever
// the host, so that names which resolve nowhere reach the fakes. Each connection carries one request and
// its answer, then closes; bodies are framed by Content-Length. Plain http only: no CONNECT.
class CountingProxy : public QObject {
  Q_OBJECT

 public:
  explicit CountingProxy(QObject* parent = nullptr);
  ~CountingProxy() override;

  // Listens on a free port; returns it, 0 on failure.
  quint16 start();
  // "127.0.0.1:port", as a proxy variable names it.
  QByteArray hostPort() const;

  // The request lines that passed, in order ("POST http://127.0.0.1:4711/2/files/upload").
  const QList<QByteArray>& requests() const { return requests_; }
  void clear() { requests_.clear(); }

 private:
  class Relay;
  void accept();

  QTcpServer* tcp_ = nullptr;
  quint16 port_ = 0;
  QList<QByteArray> requests_;
};

}  // namespace pelmora::test
