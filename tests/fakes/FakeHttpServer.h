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
  // The misbehaviours of a hostile or broken server; each ends by itself or at the client's close.
  EmptyBody,        // the normal answer's head without its body (a range answer that brings nothing)
  Overlong,         // the normal answer without its length, then extraBytes more, then the connection closes
  Trickle,          // the normal answer's head and cutAfterBytes of its body, as many more at each releaseHeld()
  RepeatedPages,    // a page of a listing with no items, naming the same next page every time
  EndlessPages,     // a page of a listing with no items, naming a new next page every time
  Altered,          // one byte changed in transit: of the request's body when it has one (an upload), else of
                    // the answer's (a download)
  AlteredDownload,  // one byte changed in transit of the answer to a download of a file's content; the
                    // other requests that match pass untouched and do not use it up
  Overclaimed,      // a Drive upload session takes up to cutAfterBytes more bytes than the request brought
                    // (zeros, short of the end) and says it holds them, as if it had been sent them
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
  qint64 extraBytes = 0;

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
  // The service's own answer for a scripted failure: an error, or a listing page for RepeatedPages and
  // EndlessPages (never asked for the kinds that only change how the normal answer is delivered).
  virtual FakeResponse failure(FakeFailureKind kind, const FakeFailure& failure, const FakeRequest& request) = 0;
  // Whether a request whose body was cut keeps what arrived (resumable uploads do); others are dropped.
  virtual bool keepsPartialBody(const FakeRequest&) const { return false; }
  // Whether the request downloads a file's content (AlteredDownload changes only those).
  virtual bool isDownload(const FakeRequest&) const { return false; }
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
  // Filler bytes of Overlong answers handed to sockets so far: a client that stops reading gets few.
  qint64 fillerWritten() const { return fillerWritten_; }
  // Keeps only the newest `limit` requests (0: all), for long-running use.
  void setJournalLimit(int limit) { journalLimit_ = limit; }
  // Journaled requests keep their bodies only up to this size (-1: any size), for long-running use.
  void setJournalBodyLimit(qint64 limit) { journalBodyLimit_ = limit; }

  void scriptFailure(const FakeFailure& failure);
  void clearFailures() { failures_.clear(); }
  // Sends the answers held back so far to the connections still open, and the next piece of each trickled
  // one; answers how many were held.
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
  static QByteArray head(const FakeResponse& response, bool withLength);
  // Writes the answer without its length, then `extra` filler bytes as the socket takes them, then closes.
  void writeOverlong(QTcpSocket* socket, const FakeResponse& response, qint64 extra);

  QTcpServer* tcp_ = nullptr;
  std::vector<FakeService*> services_;
  std::vector<FakeRequest> journal_;
  std::vector<FakeFailure> failures_;
  struct Held {
    QPointer<QTcpSocket> socket;
    FakeResponse response;
    qint64 piece = 0;  // trickled: the body bytes per release; 0: the whole answer at once
    qint64 sent = 0;   // trickled: the body bytes sent so far
  };
  std::vector<Held> held_;
  int journalLimit_ = 0;
  qint64 journalBodyLimit_ = -1;
  int accepted_ = 0;
  qint64 fillerWritten_ = 0;
  quint16 port_ = 0;
};

}  // namespace pelmora::test
