/*
 * Plays HTTP/1.1 services on the loopback address for tests. Accepted sockets each get a
 * Connection, whose state machine assembles a request from whatever bytes have arrived and passes
 * it to handleRequest(). There the owning service is looked up, a matching scripted failure is
 * used up, the request is journaled, and the answer goes out whole, cut, late or in pieces.
 * respond() takes the same path without a socket. Services, failures, journal and held answers are
 * plain members without locks, so everything has to run on the server's own event loop.
 */
#include "FakeHttpServer.h"

#include "FakeDiskBacking.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

namespace {

// The plus signs are replaced before percent-decoding, so that an encoded plus survives: "a+b%2Bc"
// becomes "a b+c". The other order would turn both into blanks.
QString decodeComponent(QByteArray part) {
  part.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// The kinds that change how the service's normal answer goes out rather than what it says.
bool changesDelivery(FakeFailureKind kind) {
  switch (kind) {
    case FakeFailureKind::CutConnection:
    case FakeFailureKind::Slow:
    case FakeFailureKind::EmptyBody:
    case FakeFailureKind::Overlong:
    case FakeFailureKind::Trickle:
    case FakeFailureKind::Altered:
    case FakeFailureKind::AlteredDownload: return true;
    default: return false;
  }
}

bool pathMatches(const QString& pattern, const QString& path) {
  if (pattern.endsWith(u'*')) return path.startsWith(QStringView(pattern).chopped(1));
  return pattern == path;
}

}  // namespace

// Order and repeated names are kept, and empty pairs are skipped: "a=1&&b" gives a with "1" and b
// with a null string.
FakeParams parseFakeParams(QByteArrayView encoded) {
  FakeParams params;
  for (const QByteArray& pair : encoded.toByteArray().split('&')) {
    if (pair.isEmpty()) continue;
    // Only the first '=' separates, so "k=a=b" has the value "a=b". Splitting comes before
    // decoding, which keeps an encoded '&' or '=' inside its value.
    const qsizetype eq = pair.indexOf('=');
    if (eq < 0) {
      params.append({decodeComponent(pair), QString()});
    } else {
      params.append({decodeComponent(pair.left(eq)), decodeComponent(pair.mid(eq + 1))});
    }
  }
  return params;
}

// The first header of that name wins, whatever its case. A missing header gives an empty array,
// which startBody() relies on for requests without a Content-Length.
QByteArray FakeRequest::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

bool FakeRequest::hasQuery(const QString& name) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& item) { return item.first == name; });
}

// Returns the first value of a repeated name. A missing name and a name without '=' both give a
// null string; hasQuery() tells them apart.
QString FakeRequest::queryValue(const QString& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

bool FakeRequest::queryFlag(const QString& name) const {
  const QString value = queryValue(name);
  return value.compare(u"true"_s, Qt::CaseInsensitive) == 0 || value == u"1"_s;
}

FakeResponse FakeResponse::json(int status, const QJsonValue& value, QByteArray contentType) {
  FakeResponse response;
  response.status = status;
  // Only objects and arrays are serialised; any other value, a string or number included, goes out
  // as the literal null.
  if (value.isObject()) {
    response.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
  } else if (value.isArray()) {
    response.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  } else {
    response.body = "null";
  }
  response.headers.append({"Content-Type", contentType});
  return response;
}

FakeResponse FakeResponse::text(int status, const QByteArray& text, QByteArray contentType) {
  FakeResponse response;
  response.status = status;
  response.body = text;
  response.headers.append({"Content-Type", contentType});
  return response;
}

// Replaces the first header of that name in place and keeps its original spelling, so the
// Content-Type set by json() or text() can be overridden without sending two. Returns the response
// itself for chaining.
FakeResponse& FakeResponse::setHeader(const QByteArray& name, const QByteArray& value) {
  for (auto& [key, existing] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      existing = value;
      return *this;
    }
  }
  headers.append({name, value});
  return *this;
}

QByteArray FakeResponse::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

// server_ is null until addService() sets it, so a service that belongs to no server has an empty
// origin.
QString FakeService::origin() const { return server_ ? server_->origin() : QString(); }

// One client's connection: its requests one after another, the head line by line and the body straight
// into the request's array, sized by Content-Length or grown chunk by chunk.
class FakeHttpServer::Connection : public QObject {
 public:
  // The socket is the parent, so this object lives exactly as long as the socket does and needs no
  // owner of its own.
  Connection(FakeHttpServer* server, QTcpSocket* socket) : QObject(socket), server_(server), socket_(socket) {
    // A bounded buffer is reused from read to read, where an unbounded one takes fresh memory for every
    // burst of a large upload.
    socket->setReadBufferSize(kReadBuffer);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::read);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes may have arrived before readyRead was connected, and no further signal is certain to
    // announce them.
    if (socket->bytesAvailable() > 0) read();
  }

 private:
  enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Closed };
  static constexpr qint64 kHeadLimit = 64 << 10;
  static constexpr qint64 kReadBuffer = 1 << 20;

  void read() {
    // An answer may close the socket (a scripted cut): nothing more is read from it then.
    while (state_ != State::Closed && socket_->state() == QAbstractSocket::ConnectedState && step()) {
    }
  }

  // Takes what the socket holds for the current state; false when it has to wait for more bytes.
  bool step() {
    // True means that progress was made and read() should call again; false means that more bytes
    // are needed or the connection was refused. One readyRead can thus carry several small
    // requests through.
    switch (state_) {
      case State::Head: return headLine();
      case State::Body: return bodyBytes(length_);
      case State::ChunkSize: {
        QByteArray line;
        if (!takeLine(&line)) return false;
        const qsizetype extension = line.indexOf(';');
        bool ok = false;
        // The size is hexadecimal and anything after ';' is ignored: "1A;x=y" announces 26 bytes.
        const qint64 size = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) return refuse();
        if (size == 0) {
          state_ = State::Trailer;
          return true;
        }
        // length_ is the end of this chunk within the whole body, not the chunk's own size: chunks
        // of 4 and 3 bytes set it to 4, then 7, and got_ carries on from where the last chunk
        // stopped.
        length_ = got_ + size;
        // Growing to at least twice the capacity keeps the number of reallocations small when an
        // upload comes in many chunks.
        if (length_ > body_.capacity()) body_.reserve(std::max(length_, 2 * body_.capacity()));
        body_.resize(length_);
        state_ = State::ChunkData;
        return true;
      }
      case State::ChunkData: return bodyBytes(length_);
      case State::ChunkEnd: {
        QByteArray line;
        if (!takeLine(&line)) return false;
        // Chunk data has to be followed by a bare line end; anything else means that the announced
        // size and the data disagree.
        if (!line.isEmpty()) return refuse();
        state_ = State::ChunkSize;
        return true;
      }
      case State::Trailer: {
        QByteArray line;
        if (!takeLine(&line)) return false;
        // Trailer lines are read and dropped. The blank line after them ends the request, even
        // when there were none.
        if (line.isEmpty()) complete();
        return true;
      }
      case State::Closed: return false;
    }
    return false;
  }

  // One line without its line end; false while the line is incomplete.
  bool takeLine(QByteArray* line) {
    if (!socket_->canReadLine()) {
      // Without a line end in sight, more than kHeadLimit buffered bytes are refused rather than
      // waited on. The caller gets false either way, and the Closed state then stops read().
      if (socket_->bytesAvailable() > kHeadLimit) refuse();
      return false;
    }
    *line = socket_->readLine(kHeadLimit);
    while (line->endsWith('\n') || line->endsWith('\r')) line->chop(1);
    return true;
  }

  bool headLine() {
    QByteArray line;
    if (!takeLine(&line)) return false;
    // The limit covers the request line and all headers together, counted without their line ends.
    headBytes_ += line.size();
    if (headBytes_ > kHeadLimit) return refuse();
    if (!line.isEmpty()) {
      if (requestLine_.isEmpty()) {
        requestLine_ = line;
      } else {
        const qsizetype colon = line.indexOf(':');
        // A header line needs a name before its colon, so both "abc" and ":abc" are refused.
        if (colon <= 0) return refuse();
        request_.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
      }
      return true;
    }
    if (requestLine_.isEmpty()) return true;  // blank lines before a request are allowed
    return startBody();
  }

  // Runs once the blank line after the headers is read: fills in the request and picks the state
  // that reads the body, or completes at once when there is none. The request line has to split
  // into exactly three parts, so a doubled blank is refused.
  bool startBody() {
    const QList<QByteArray> parts = requestLine_.split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) return refuse();
    static constexpr const char* kMethods[] = {"GET", "PUT", "DELETE", "POST", "HEAD", "OPTIONS", "PATCH"};
    const bool known =
        std::any_of(std::begin(kMethods), std::end(kMethods), [&](const char* method) { return parts[0] == method; });
    // An unlisted method is not refused: the request goes on under the name UNKNOWN.
    request_.method = known ? parts[0] : QByteArray("UNKNOWN");
    const QUrl url = QUrl::fromEncoded(parts[1]);
    request_.path = url.path(QUrl::FullyDecoded);
    // The query stays encoded here because parseFakeParams() decodes it; decoding twice would turn
    // "%2525" into "%" instead of "%25".
    request_.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    request_.query = parseFakeParams(request_.rawQuery);

    got_ = 0;
    headBytes_ = 0;
    // Chunked encoding is checked first, so a Content-Length sent along with it is ignored.
    if (request_.header("Transfer-Encoding").trimmed().compare("chunked", Qt::CaseInsensitive) == 0) {
      state_ = State::ChunkSize;
    } else {
      const QByteArray lengthText = request_.header("Content-Length").trimmed();
      bool ok = lengthText.isEmpty();
      length_ = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
      if (!ok || length_ < 0) return refuse();
      if (length_ == 0) {
        complete();
        return true;
      }
      // The array gets its full size up front because bodyBytes() writes through data() and does
      // not grow it.
      body_.resize(length_);
      keepOnDisk(body_);
      state_ = State::Body;
    }
    // A client that sends this header may hold its body back until the interim answer arrives. A
    // request with an empty body has already been answered above.
    if (request_.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
      socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
  }

  // Reads body bytes up to `end` straight into the body.
  bool bodyBytes(qint64 end) {
    // Asks for no more than the bytes missing up to `end`, which leaves the next chunk line or the
    // next request in the socket.
    const qint64 read = socket_->read(body_.data() + got_, end - got_);
    if (read <= 0) return false;
    got_ += read;
    if (got_ < end) return true;
    if (state_ == State::ChunkData) {
      state_ = State::ChunkEnd;
    } else {
      complete();
    }
    return true;
  }

  // The parser is back in its initial state before the request is handed on, so the next request
  // on the same connection starts clean whatever the handler does with the socket.
  void complete() {
    body_.resize(got_);
    request_.body = std::move(body_);
    FakeRequest request = std::exchange(request_, {});
    body_ = {};
    requestLine_.clear();
    got_ = length_ = headBytes_ = 0;
    state_ = State::Head;
    server_->handleRequest(std::move(request), socket_);
  }

  // A request that is not HTTP as the fake knows it: answered 400, and the connection closed.
  bool refuse() {
    state_ = State::Closed;
    write(socket_, FakeResponse::text(400, "Bad Request\n"));
    socket_->disconnectFromHost();
    return false;
  }

  FakeHttpServer* server_;
  QTcpSocket* socket_;
  State state_ = State::Head;
  QByteArray requestLine_;
  FakeRequest request_;
  QByteArray body_;
  qint64 got_ = 0;
  qint64 length_ = 0;
  qint64 headBytes_ = 0;
};

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent) {}

// The connections go first, while what they answer from is still whole.
FakeHttpServer::~FakeHttpServer() { delete tcp_; }

// Stores the pointer without taking ownership, so the service has to stay alive while the server
// answers requests.
void FakeHttpServer::addService(FakeService* service) {
  service->server_ = this;
  services_.push_back(service);
}

quint16 FakeHttpServer::start(quint16 port) {
  // A second call while listening ignores `port` and returns the port already in use.
  if (tcp_) return port_;
  auto* tcp = new QTcpServer(this);
  if (!tcp->listen(QHostAddress(QHostAddress::LocalHost), port)) {
    delete tcp;
    return 0;
  }
  tcp_ = tcp;
  connect(tcp_, &QTcpServer::newConnection, this, &FakeHttpServer::accept);
  port_ = tcp_->serverPort();
  return port_;
}

namespace {
// The middle byte, so that neither the first nor the last block of a checksum is the only one to see it.
void alterOneByte(QByteArray& bytes) {
  // XOR with a non-zero value makes the byte differ whatever it was. Five bytes change at index 2;
  // an empty array is left as it is.
  if (!bytes.isEmpty()) bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
}
}  // namespace

void FakeHttpServer::accept() {
  while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
    ++accepted_;
    // Not a leak: the new object is a child of the socket.
    new Connection(this, socket);
  }
}

QString FakeHttpServer::origin() const { return port_ ? u"http://127.0.0.1:%1"_s.arg(port_) : QString(); }

std::vector<FakeRequest> FakeHttpServer::requests(const QString& prefix, QByteArrayView method) const {
  std::vector<FakeRequest> found;
  for (const FakeRequest& request : journal_) {
    if (request.path.startsWith(prefix) && (method.isEmpty() || request.method == method)) found.push_back(request);
  }
  return found;
}

void FakeHttpServer::scriptFailure(const FakeFailure& failure) { failures_.push_back(failure); }

// Works on the journal's own copy, so dropping a body here leaves the request being answered
// intact. A body over the limit is removed entirely, not shortened.
void FakeHttpServer::record(const FakeRequest& request) {
  if (const FakeService* service = serviceFor(request); service && !service->journaled(request)) return;
  journal_.push_back(request);
  if (journalBodyLimit_ >= 0 && request.body.size() > journalBodyLimit_) journal_.back().body.clear();
  if (journalLimit_ > 0 && journal_.size() > size_t(journalLimit_)) {
    // The oldest entries go first: with a limit of 3 and 5 entries, the first 2 are erased. A
    // lowered limit takes effect with the next journaled request.
    journal_.erase(journal_.begin(), journal_.begin() + qsizetype(journal_.size() - journalLimit_));
  }
}

// The failure scripted first wins among those that match, and each call uses up one of its
// `times`. Entries that do not match keep their count and their place.
std::optional<FakeFailure> FakeHttpServer::takeFailure(const FakeRequest& request) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (!it->method.isEmpty() && it->method != request.method) continue;
    if (!pathMatches(it->path, request.path)) continue;
    if (it->kind == FakeFailureKind::AlteredDownload) {
      const FakeService* service = serviceFor(request);
      if (!service || !service->isDownload(request)) continue;
    }
    // Copied before the count drops, because erasing the entry invalidates the iterator.
    FakeFailure failure = *it;
    if (--it->times <= 0) failures_.erase(it);
    return failure;
  }
  return std::nullopt;
}

// Where two services own the same request, the one added first gets it.
FakeService* FakeHttpServer::serviceFor(const FakeRequest& request) const {
  for (FakeService* service : services_) {
    if (service->owns(request)) return service;
  }
  return nullptr;
}

FakeResponse FakeHttpServer::answer(FakeService* service, const FakeRequest& request,
                                    const std::optional<FakeFailure>& failure) {
  // A request without an owner gets 404 even if a scripted failure matched, and that failure has
  // been used up by then.
  if (!service) return FakeResponse::text(404, "Not Found\n");
  if (failure && !changesDelivery(failure->kind)) return service->failure(failure->kind, *failure, request);
  return service->handle(request);
}

// Delivery kinds are taken from the script here too, but without a socket they leave the normal
// answer unchanged.
FakeResponse FakeHttpServer::respond(const FakeRequest& request) {
  record(request);
  return answer(serviceFor(request), request, takeFailure(request));
}

void FakeHttpServer::handleRequest(FakeRequest request, QTcpSocket* socket) {
  FakeService* service = serviceFor(request);
  const std::optional<FakeFailure> failure = takeFailure(request);
  const bool cut = failure && failure->kind == FakeFailureKind::CutConnection;
  // A cut hits the request only if its body is longer than cutAfterBytes. With 100, a 250-byte
  // upload is journaled with 100 bytes and gets no answer, while a request without a body is
  // handled normally and has its answer cut at 100 bytes.
  if (cut && request.body.size() > failure->cutAfterBytes) {
    // The client's body broke off: only services that keep partial uploads see what arrived.
    request.body.truncate(failure->cutAfterBytes);
    request.bodyCut = true;
    record(request);
    if (service && service->keepsPartialBody(request)) service->handle(request);
    socket->abort();
    return;
  }
  // Journaled before any byte is altered, so the journal shows what the client sent while the
  // service sees the changed body.
  record(request);
  const bool altered = failure && failure->kind == FakeFailureKind::Altered;
  if (altered && !request.body.isEmpty()) alterOneByte(request.body);
  FakeResponse response = answer(service, request, failure);
  if (altered && request.body.isEmpty()) alterOneByte(response.body);
  if (failure && failure->kind == FakeFailureKind::AlteredDownload) alterOneByte(response.body);
  if (failure && failure->kind == FakeFailureKind::Slow && failure->delayMs == FakeFailure::untilReleased) {
    // The service has already handled the request at this point; only the answer waits for
    // releaseHeld().
    held_.push_back({socket, response});
    return;
  }
  // Cleared before the head is built, so the client is told Content-Length: 0 and does not wait
  // for a body.
  if (failure && failure->kind == FakeFailureKind::EmptyBody) response.body.clear();
  if (failure && failure->kind == FakeFailureKind::Overlong) {
    writeOverlong(socket, response, failure->extraBytes);
    return;
  }
  if (failure && failure->kind == FakeFailureKind::Trickle) {
    // At least one byte per piece, since releaseHeld() reads a piece of 0 as an answer to send
    // whole. A 10-byte body with a piece of 4 goes out as 4 bytes now, then 4 and 2 at the next
    // two releases.
    const qint64 piece = std::max<qint64>(1, failure->cutAfterBytes);
    socket->write(head(response, true));
    socket->write(response.body.left(piece));
    if (response.body.size() > piece) held_.push_back({socket, response, piece, piece});
    return;
  }
  if (failure && failure->kind == FakeFailureKind::Slow && failure->delayMs > 0) {
    // The client may be gone before the timer fires; the guarded pointer is null once the socket
    // is deleted.
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(failure->delayMs, this, [guarded, response] {
      if (guarded) write(guarded, response);
    });
    return;
  }
  write(socket, response, cut ? failure->cutAfterBytes : -1);
}

int FakeHttpServer::releaseHeld() {
  // The list is emptied first, so trickled answers put back during the loop wait for the next
  // call. The returned count includes answers whose socket has gone.
  const auto held = std::exchange(held_, {});
  for (const Held& one : held) {
    if (!one.socket) continue;
    if (one.piece == 0) {
      write(one.socket, one.response);
      continue;
    }
    one.socket->write(one.response.body.mid(one.sent, one.piece));
    if (one.sent + one.piece < one.response.body.size())
      held_.push_back({one.socket, one.response, one.piece, one.sent + one.piece});
  }
  return static_cast<int>(held.size());
}

// With no length given, the client can find the end of the body only by the connection closing,
// hence the Connection header in that case.
QByteArray FakeHttpServer::head(const FakeResponse& response, bool withLength) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (withLength) {
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
  } else {
    head += "Connection: close\r\n";
  }
  return head + "\r\n";
}

// A body that ends only where the connection does: filler goes out a block at a time as the client takes it,
// so that the fake holds little however much is sent.
void FakeHttpServer::writeOverlong(QTcpSocket* socket, const FakeResponse& response, qint64 extra) {
  static constexpr qint64 kBlock = 1 << 20;
  socket->write(head(response, false));
  socket->write(response.body);
  auto left = std::make_shared<qint64>(extra);
  auto more = [this, socket, left] {
    // Another block is queued only while less than one block is waiting, which keeps the queued
    // filler under two blocks. An `extra` of 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    while (*left > 0 && socket->bytesToWrite() < kBlock) {
      const qint64 block = std::min(*left, kBlock);
      socket->write(QByteArray(block, 'x'));
      *left -= block;
      fillerWritten_ += block;
    }
    // The -1 marks the closing as done, since bytesWritten keeps firing while the rest drains.
    if (*left == 0) {
      *left = -1;
      socket->disconnectFromHost();  // once the filler has gone
    }
  };
  // The socket is the context object, so the lambda is disconnected when the socket is destroyed
  // and cannot run on a dead one.
  connect(socket, &QTcpSocket::bytesWritten, socket, more);
  more();
}

void FakeHttpServer::write(QTcpSocket* socket, const FakeResponse& response, qint64 cutAfterBytes) {
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  // The head gives the full body length even when the body is cut: 100 bytes cut at 10 are
  // announced as 100, which is how the client can tell that some are missing.
  socket->write(head(response, true));
  if (cutAfterBytes >= 0) {
    socket->write(response.body.left(cutAfterBytes));
    socket->flush();
    socket->disconnectFromHost();  // sends what was written, then closes: the client sees a short body
    return;
  }
  if (!response.body.isEmpty()) socket->write(response.body);  // shared, not copied, by the socket buffer
}

QByteArray FakeHttpServer::reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    // The wording used by resumable uploads, where 308 asks for the next part; in standard HTTP it
    // is Permanent Redirect.
    case 308: return "Resume Incomplete";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace pelmora::test

#include "moc_FakeHttpServer.cpp"
