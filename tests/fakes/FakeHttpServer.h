#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QJsonObject;
class QTcpServer;
class QTcpSocket;

namespace pelmora::test {

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;
using FakeParams = QList<QPair<QString, QString>>;

// Parses a query string or a form body: '+' is a blank and every value is percent-decoded once.
FakeParams parseFakeParams(QByteArrayView encoded);

// One request as the fake saw it; the journal keeps these.
struct FakeRequest {
  QByteArray method;
  QString path;  // percent-decoded
  QByteArray rawQuery;
  FakeParams query;
  FakeHeaders headers;
  QByteArray body;
  bool inBatch = false;  // an inner request of a Drive batch
  bool bodyCut = false;  // the connection was cut before the whole body arrived

  QByteArray header(QByteArrayView name) const;
  bool hasQuery(const QString& name) const;
  QString queryValue(const QString& name) const;
  bool queryFlag(const QString& name) const;  // "true" (any case) or "1"
};

struct FakeResponse {
  int status = 200;
  FakeHeaders headers;
  QByteArray body;

  static FakeResponse json(int status, const QJsonValue& value, QByteArray contentType = "application/json");
  static FakeResponse text(int status, const QByteArray& text, QByteArray contentType = "text/plain; charset=utf-8");
  FakeResponse& setHeader(const QByteArray& name, const QByteArray& value);
  QByteArray header(QByteArrayView name) const;
};

enum class FakeFailureKind {
  ExpiredToken,   // 401
  Forbidden,      // 403
  NotFound,       // 404 on Drive, 409 not_found on Dropbox
  Conflict,       // 409
  RateLimited,    // 429 with Retry-After
  ServerError,    // 500
  CutConnection,  // the connection drops after cutAfterBytes bytes of the request or answer body
  Slow,           // the normal answer, delayMs late, or held until releaseHeld() with delayMs untilReleased
};

// A scripted failure: the next `times` requests whose method and path match get it instead of (or, for
// Slow, on top of) their normal answer. A path ending in '*' matches by prefix.
struct FakeFailure {
  QByteArray method;  // empty: any
  QString path;
  FakeFailureKind kind = FakeFailureKind::ServerError;
  int times = 1;
  int retryAfterSecs = 1;
  qint64 cutAfterBytes = 0;
  int delayMs = 0;

  // A Slow answer held back until the test releases it: a test never races a delay of real time.
  static constexpr int untilReleased = -1;
};

class FakeHttpServer;

// A fake web service: answers the requests whose paths it owns. Several may share one server.
class FakeService {
 public:
  virtual ~FakeService() = default;
  virtual bool owns(const FakeRequest& request) const = 0;
  virtual FakeResponse handle(const FakeRequest& request) = 0;
  // The service's own error answer for a scripted failure (never CutConnection or Slow).
  virtual FakeResponse failure(FakeFailureKind kind, const FakeFailure& failure, const FakeRequest& request) = 0;
  // Whether a request whose body was cut keeps what arrived (resumable uploads do); others are dropped.
  virtual bool keepsPartialBody(const FakeRequest&) const { return false; }
  // Whether the journal keeps the request: a route that only reads the fake's own state stays out, so
  // that reading the journal again and again does not push the requests it is read for out of it.
  virtual bool journaled(const FakeRequest&) const { return true; }

  FakeHttpServer* server() const { return server_; }
  // The origin clients use, e.g. http://127.0.0.1:4711 (empty before listening).
  QString origin() const;

 private:
  friend class FakeHttpServer;
  FakeHttpServer* server_ = nullptr;
};

// HTTP/1.1 server on 127.0.0.1 that runs on the caller's event loop, keeps a journal of every request and
// plays scripted failures. Answers are written straight to the socket, so any status line, a cut in the
// middle of a body and large bodies are possible. Request bodies are read straight into their final
// array, so that a large upload costs the fake one copy and the fake does not bound a transfer.
class FakeHttpServer : public QObject {
  Q_OBJECT

 public:
  explicit FakeHttpServer(QObject* parent = nullptr);
  ~FakeHttpServer() override;

  void addService(FakeService* service);
  // Listens on 127.0.0.1; port 0 picks a free one. Returns the port, 0 on failure.
  quint16 start(quint16 port = 0);
  quint16 port() const { return port_; }
  QString origin() const;

  const std::vector<FakeRequest>& journal() const { return journal_; }
  // Requests of the journal whose path starts with `prefix` (and whose method matches, when given).
  std::vector<FakeRequest> requests(const QString& prefix, QByteArrayView method = {}) const;
  void clearJournal() { journal_.clear(); }
  // Connections accepted so far: a client that keeps its connections opens few.
  int connectionsAccepted() const { return accepted_; }
  // Keeps only the newest `limit` requests (0: all), for long-running use.
  void setJournalLimit(int limit) { journalLimit_ = limit; }

  void scriptFailure(const FakeFailure& failure);
  void clearFailures() { failures_.clear(); }
  // Sends the answers held back so far to the connections still open; answers how many were held.
  int releaseHeld();

  // Answers one request without a socket: journal, scripted error answers, then the owning service.
  // Drive batches use it for their inner requests (cuts and delays do not apply there).
  FakeResponse respond(const FakeRequest& request);

  static QByteArray reasonPhrase(int status);

 private:
  class Connection;

  void accept();
  // Answers one request read from `socket`.
  void handleRequest(FakeRequest request, QTcpSocket* socket);
  void record(const FakeRequest& request);
  std::optional<FakeFailure> takeFailure(const FakeRequest& request);
  FakeService* serviceFor(const FakeRequest& request) const;
  FakeResponse answer(FakeService* service, const FakeRequest& request, const std::optional<FakeFailure>& failure);
  static void write(QTcpSocket* socket, const FakeResponse& response, qint64 cutAfterBytes = -1);

  QTcpServer* tcp_ = nullptr;
  std::vector<FakeService*> services_;
  std::vector<FakeRequest> journal_;
  std::vector<FakeFailure> failures_;
  std::vector<std::pair<QPointer<QTcpSocket>, FakeResponse>> held_;
  int journalLimit_ = 0;
  int accepted_ = 0;
  quint16 port_ = 0;
};

}  // namespace pelmora::test
