/*
 * Feeds raw bytes to FakeHttpServer and checks how it cuts them into requests, what it passes to
 * its service and when it gives up on a connection. A service that echoes what it was given makes
 * the parsed request visible in the answer, and the server's journal shows the bodies. Writing raw
 * bytes allows split, joined and malformed requests that an HTTP client class would not send.
 */
#include "fakes/FakeHttpServer.h"

#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Answers every request with what the server read of it.
class EchoService : public FakeService {
 public:
  bool owns(const FakeRequest&) const override { return true; }
  // The path is echoed decoded but the query as received. The question mark and spaces are there
  // even when a part is empty, so a bare GET of /g gives "GET /g?  " with two spaces at the end.
  FakeResponse handle(const FakeRequest& request) override {
    return FakeResponse::text(200, request.method + ' ' + request.path.toUtf8() + '?' + request.rawQuery + ' ' +
                                       request.header("X-Tag") + ' ' + request.body);
  }
  FakeResponse failure(FakeFailureKind, const FakeFailure&, const FakeRequest&) override {
    return FakeResponse::text(500, "no\n");
  }
};

struct RawCase {
  const char* name;
  QByteArray sent;
  int piece;                      // bytes per write, so that a request arrives in parts; 0: all at once
  QList<QByteArray> bodies;       // the bodies the service saw, in order
  QList<QByteArray> answerParts;  // what the answers hold, in order
  bool closed = false;            // the server closed the connection
};

// Sends raw bytes on one connection and collects what comes back until the answers are in or the server
// closes.
QByteArray exchange(quint16 port, const RawCase& c, const std::function<bool(const QByteArray&)>& enough) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  if (!socket.waitForConnected(static_cast<int>(kRealWaitLimit.count()))) return "not connected";
  // With piece 0 the step is the whole length and mid(at, -1) takes everything, so the loop runs
  // once.
  for (qsizetype at = 0; at < c.sent.size(); at += c.piece > 0 ? c.piece : c.sent.size()) {
    socket.write(c.sent.mid(at, c.piece > 0 ? c.piece : -1));
    socket.flush();
    // Runs the event loop between writes, so that the server can read one piece before the next is
    // sent.
    QCoreApplication::processEvents();
  }
  QByteArray received;
  // The result is not checked: whatever has arrived is returned, and the caller's comparisons
  // decide.
  spinUntil([&] {
    received += socket.readAll();
    return enough(received) || socket.state() == QAbstractSocket::UnconnectedState;
  });
  return received;
}

TEST(FakeHttpServerTest, ReadsRequestsByLengthInChunksAndOneAfterAnother) {
  // The chunks of 4 and 5 bytes join to "wikipedia". The chunk extension and the trailer must be
  // read and dropped, or the next request on the connection would start in the wrong place.
  const QByteArray chunked =
      "POST /up?a=1%202 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4;note=x\r\nwiki\r\n5\r\npedia\r\n0\r\nX-Trailer: t\r\n\r\n";
  const QByteArray sized = "PUT /s%20p HTTP/1.1\r\nx-tag: seen\r\nContent-Length: 6\r\n\r\nworld!";
  const QByteArray bare = "GET /g HTTP/1.1\r\n\r\n";
  const RawCase cases[] = {
      {"three requests in one write", sized + chunked + bare, 0, {"world!", "wikipedia", ""},
       {"PUT /s p? seen world!", "POST /up?a=1%202  wikipedia", "GET /g?  "}},
      {"the same a few bytes at a time", sized + chunked + bare, 3, {"world!", "wikipedia", ""},
       {"PUT /s p? seen world!", "POST /up?a=1%202  wikipedia", "GET /g?  "}},
      {"a client that waits to be told to go on",
       "PUT /c HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok", 0, {"ok"},
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200", "PUT /c?  ok"}},
      {"not a request line", "hello there\r\n\r\nGET /g HTTP/1.1\r\n\r\n", 0, {}, {"HTTP/1.1 400"}, true},
      {"a length that is no number", "PUT /p HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 0, {}, {"HTTP/1.1 400"}, true},
      {"a chunk size that is no number", "PUT /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0, {},
       {"HTTP/1.1 400"}, true},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    EchoService echo;
    server.addService(&echo);
    ASSERT_NE(server.start(), 0);
    // When a close is expected this stays false, so the exchange waits for the server to hang up.
    // Otherwise it needs one 200 per body and the end of the last answer; a 100 Continue is not
    // counted.
    const QByteArray received = exchange(server.port(), c, [&](const QByteArray& got) {
      return !c.closed && got.count("HTTP/1.1 200") == c.bodies.size() && got.endsWith(c.answerParts.constLast());
    });
    QList<QByteArray> bodies;
    for (const FakeRequest& request : server.journal()) bodies << request.body;
    EXPECT_EQ(bodies, c.bodies);
    qsizetype from = 0;
    for (const QByteArray& part : c.answerParts) {
      const qsizetype at = received.indexOf(part, from);
      EXPECT_GE(at, 0) << part.toStdString() << " not in order in " << received.toStdString();
      // Searching on from the end of the last match is what enforces the order.
      from = at < 0 ? from : at + part.size();
    }
    if (c.closed) {
      // A single answer shows that the valid GET after the bad request line was not served.
      EXPECT_EQ(received.count("HTTP/1.1"), 1) << received.toStdString();
    }
  }
}

}  // namespace
