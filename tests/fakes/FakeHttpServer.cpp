#include "FakeHttpServer.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

namespace {

QString decodeComponent(QByteArray part) {
  part.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

bool pathMatches(const QString& pattern, const QString& path) {
  if (pattern.endsWith(u'*')) return path.startsWith(QStringView(pattern).chopped(1));
  return pattern == path;
}

}  // namespace

FakeParams parseFakeParams(QByteArrayView encoded) {
  FakeParams params;
  for (const QByteArray& pair : encoded.toByteArray().split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype eq = pair.indexOf('=');
    if (eq < 0) {
      params.append({decodeComponent(pair), QString()});
    } else {
      params.append({decodeComponent(pair.left(eq)), decodeComponent(pair.mid(eq + 1))});
    }
  }
  return params;
}

QByteArray FakeRequest::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

bool FakeRequest::hasQuery(const QString& name) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& item) { return item.first == name; });
}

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

QString FakeService::origin() const { return server_ ? server_->origin() : QString(); }

FakeHttpServer::FakeHttpServer(QObject* parent) : QAbstractHttpServer(parent) {}

FakeHttpServer::~FakeHttpServer() = default;

void FakeHttpServer::addService(FakeService* service) {
  service->server_ = this;
  services_.push_back(service);
}

quint16 FakeHttpServer::start(quint16 port) {
  // Our own QTcpServer: QAbstractHttpServer::listen would also log a warning on failure.
  auto* tcp = new QTcpServer(this);
  if (!tcp->listen(QHostAddress(QHostAddress::LocalHost), port)) {
    delete tcp;
    return 0;
  }
  bind(tcp);
  port_ = tcp->serverPort();
  return port_;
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

void FakeHttpServer::record(const FakeRequest& request) {
  journal_.push_back(request);
  if (journalLimit_ > 0 && journal_.size() > size_t(journalLimit_)) {
    journal_.erase(journal_.begin(), journal_.begin() + qsizetype(journal_.size() - journalLimit_));
  }
}

std::optional<FakeFailure> FakeHttpServer::takeFailure(const FakeRequest& request) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (!it->method.isEmpty() && it->method != request.method) continue;
    if (!pathMatches(it->path, request.path)) continue;
    FakeFailure failure = *it;
    if (--it->times <= 0) failures_.erase(it);
    return failure;
  }
  return std::nullopt;
}

FakeService* FakeHttpServer::serviceFor(const FakeRequest& request) const {
  for (FakeService* service : services_) {
    if (service->owns(request)) return service;
  }
  return nullptr;
}

FakeResponse FakeHttpServer::answer(FakeService* service, const FakeRequest& request,
                                    const std::optional<FakeFailure>& failure) {
  if (!service) return FakeResponse::text(404, "Not Found\n");
  if (failure && failure->kind != FakeFailureKind::CutConnection && failure->kind != FakeFailureKind::Slow) {
    return service->failure(failure->kind, *failure, request);
  }
  return service->handle(request);
}

FakeResponse FakeHttpServer::respond(const FakeRequest& request) {
  record(request);
  return answer(serviceFor(request), request, takeFailure(request));
}

bool FakeHttpServer::handleRequest(const QHttpServerRequest& incoming, QTcpSocket* socket) {
  FakeRequest request;
  switch (incoming.method()) {
    case QHttpServerRequest::Method::Get: request.method = "GET"; break;
    case QHttpServerRequest::Method::Put: request.method = "PUT"; break;
    case QHttpServerRequest::Method::Delete: request.method = "DELETE"; break;
    case QHttpServerRequest::Method::Post: request.method = "POST"; break;
    case QHttpServerRequest::Method::Head: request.method = "HEAD"; break;
    case QHttpServerRequest::Method::Options: request.method = "OPTIONS"; break;
    case QHttpServerRequest::Method::Patch: request.method = "PATCH"; break;
    default: request.method = "UNKNOWN"; break;
  }
  const QUrl url = incoming.url();
  request.path = url.path(QUrl::FullyDecoded);
  request.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
  request.query = parseFakeParams(request.rawQuery);
  request.headers = incoming.headers();
  request.body = incoming.body();

  FakeService* service = serviceFor(request);
  const std::optional<FakeFailure> failure = takeFailure(request);
  const bool cut = failure && failure->kind == FakeFailureKind::CutConnection;
  if (cut && request.body.size() > failure->cutAfterBytes) {
    // The client's body broke off: only services that keep partial uploads see what arrived.
    request.body.truncate(failure->cutAfterBytes);
    request.bodyCut = true;
    record(request);
    if (service && service->keepsPartialBody(request)) service->handle(request);
    socket->abort();
    return true;
  }
  record(request);
  const FakeResponse response = answer(service, request, failure);
  if (failure && failure->kind == FakeFailureKind::Slow && failure->delayMs == FakeFailure::untilReleased) {
    held_.emplace_back(socket, response);
    return true;
  }
  if (failure && failure->kind == FakeFailureKind::Slow && failure->delayMs > 0) {
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(failure->delayMs, this, [guarded, response] {
      if (guarded) write(guarded, response);
    });
    return true;
  }
  write(socket, response, cut ? failure->cutAfterBytes : -1);
  return true;
}

int FakeHttpServer::releaseHeld() {
  const auto held = std::exchange(held_, {});
  for (const auto& [socket, response] : held)
    if (socket) write(socket, response);
  return static_cast<int>(held.size());
}

void FakeHttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
  write(socket, FakeResponse::text(404, "Not Found\n"));
}

void FakeHttpServer::write(QTcpSocket* socket, const FakeResponse& response, qint64 cutAfterBytes) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  socket->write(head);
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
