#include "SingleInstance.h"

#include "platform/Logging.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <iterator>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// A request is one line of JSON; the answer is this line, or a refusal: this prefix and the reason.
constexpr QByteArrayView kAcknowledgement = "ok\n";
constexpr QByteArrayView kRefusal = "refused ";
// Enough for tens of thousands of paths; a client that sends more without a newline is cut off.
constexpr qsizetype kMaxRequestBytes = 4 * 1024 * 1024;
constexpr int kConnectTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 10000;
// The first process may hold the lock a moment before it listens.
constexpr int kConnectAttempts = 25;
constexpr int kConnectRetryMs = 100;

constexpr QStringView kServiceWords[] = {u"copy", u"move"};

}  // namespace

QByteArray InstanceRequest::encode() const {
  QJsonObject object;
  if (service && *service < std::size(kServiceWords)) {
    object.insert(u"service"_s, kServiceWords[*service].toString());
    QJsonArray encoded;
    // Percent-encoded, so that a name that is not UTF-8 keeps its bytes.
    for (const QUrl& url : urls) encoded.append(QString::fromLatin1(url.toEncoded()));
    object.insert(u"urls"_s, encoded);
  } else if (paths.isEmpty())
    object.insert(u"reopen"_s, true);
  else
    object.insert(u"open"_s, QJsonArray::fromStringList(paths));
  return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<InstanceRequest> InstanceRequest::decode(const QByteArray& bytes) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  if (object.contains(u"service"_s)) {
    InstanceRequest request;
    const QString word = object.value(u"service"_s).toString();
    for (quint8 kind = 0; kind < std::size(kServiceWords); ++kind)
      if (word == kServiceWords[kind]) request.service = kind;
    const QJsonValue urls = object.value(u"urls"_s);
    if (!request.service || !urls.isArray()) return std::nullopt;
    for (const QJsonValue& value : urls.toArray()) {
      const QString text = value.toString();
      const bool printableAscii =
          std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
      if (!value.isString() || !printableAscii) return std::nullopt;
      const QUrl url = QUrl::fromEncoded(text.toLatin1(), QUrl::StrictMode);
      if (!url.isValid() || !url.isLocalFile() || url.hasQuery() || url.hasFragment()) return std::nullopt;
      request.urls.append(url);
    }
    return request;
  }
  if (object.value(u"reopen"_s).toBool()) return InstanceRequest{};
  const QJsonValue open = object.value(u"open"_s);
  if (!open.isArray()) return std::nullopt;
  InstanceRequest request;
  for (const QJsonValue& path : open.toArray()) {
    if (!path.isString() || path.toString().isEmpty()) return std::nullopt;
    request.paths.append(path.toString());
  }
  if (request.paths.isEmpty()) return std::nullopt;
  return request;
}

SingleInstance::SingleInstance(QString folder, QString name, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  // The socket goes before the lock, so a later start that takes the lock finds no stale socket.
  if (server_) server_->close();
  server_.reset();
}

QString SingleInstance::defaultFolder() { return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); }

QString SingleInstance::socketPath() const { return QDir(folder_).filePath(name_ + u".socket"_s); }

SingleInstance::Role SingleInstance::claim(const InstanceRequest& request) {
  error_.clear();
  if (folder_.isEmpty() || !QDir().mkpath(folder_)) {
    error_ = u"No runtime folder to hold the instance lock"_s;
    return Role::Failed;
  }
  lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(name_ + u".lock"_s));
  // The first process holds the lock for as long as it runs: its age says nothing.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) {
    if (listen()) return Role::Primary;
    lock_.reset();
    return Role::Failed;
  }
  const QLockFile::LockError lockError = lock_->error();
  lock_.reset();
  if (lockError != QLockFile::LockFailedError) {
    error_ = u"Unable to create the instance lock in %1"_s.arg(folder_);
    return Role::Failed;
  }
  return forward(request);
}

bool SingleInstance::listen() {
  const QString path = socketPath();
  // Only a crashed process leaves a socket behind: we hold the lock.
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    error_ = u"Unable to listen on %1: %2"_s.arg(path, server_->errorString());
    server_.reset();
    return false;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
      if (socket->bytesAvailable() > 0) readRequest(socket);
    }
  });
  return true;
}

void SingleInstance::readRequest(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxRequestBytes) {
      qCWarning(lcPlatform) << "Dropping an oversized request from another instance";
      socket->abort();
    }
    return;
  }
  const QByteArray line = socket->readLine(kMaxRequestBytes);
  const std::optional<InstanceRequest> request = InstanceRequest::decode(line.trimmed());
  if (!request) {
    qCWarning(lcPlatform) << "Ignoring a malformed request from another instance";
    socket->disconnectFromServer();
    return;
  }
  // The later process ends as soon as it reads the answer; the work happens after.
  const auto answer = [](QLocalSocket* to, const std::optional<QString>& refusal) {
    if (refusal) {
      QString reason = *refusal;
      reason.replace(u'\n', u' ');
      to->write(QByteArray(kRefusal.toByteArray() + reason.toUtf8() + '\n'));
    } else {
      to->write(kAcknowledgement.data(), kAcknowledgement.size());
    }
    to->flush();
    to->disconnectFromServer();
  };
  if (!gate_) {
    answer(socket, std::nullopt);
    deliver(*request);
    return;
  }
  const QPointer<QLocalSocket> guarded(socket);
  const QPointer<SingleInstance> self(this);
  gate_(*request, [guarded, self, answer, taken = *request](std::optional<QString> refusal) {
    if (guarded) answer(guarded, refusal);
    if (refusal) {
      qCInfo(lcPlatform) << "Refused a request from another instance:" << *refusal;
      return;
    }
    if (self) self->deliver(taken);
  });
}

void SingleInstance::deliver(const InstanceRequest& request) {
  if (request.service) {
    qCInfo(lcPlatform) << "Service request from another instance:" << kServiceWords[*request.service]
                       << request.urls.size() << "files";
    emit serviceRequested(*request.service, request.urls);
    return;
  }
  qCInfo(lcPlatform) << "Request from another instance:" << request.paths.size() << "paths";
  if (request.paths.isEmpty())
    emit reopenRequested();
  else
    emit filesOpened(request.paths);
}

SingleInstance::Role SingleInstance::forward(const InstanceRequest& request) {
  QLocalSocket socket;
  bool connected = false;
  for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
    if (attempt > 0) QThread::msleep(kConnectRetryMs);
    socket.connectToServer(socketPath());
    connected = socket.waitForConnected(kConnectTimeoutMs);
    if (!connected) socket.abort();
  }
  if (!connected) {
    error_ = u"Pelmora is running but does not answer on %1"_s.arg(socketPath());
    return Role::Failed;
  }
  socket.write(request.encode());
  if (!socket.waitForBytesWritten(kAnswerTimeoutMs)) {
    error_ = u"Unable to hand the request to the running Pelmora: %1"_s.arg(socket.errorString());
    return Role::Failed;
  }
  // Success only once the running process has read the whole request.
  QByteArray answer;
  while (!answer.endsWith('\n')) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kAnswerTimeoutMs)) {
      answer += socket.readAll();
      break;
    }
    answer += socket.readAll();
  }
  if (answer.startsWith(kRefusal) && answer.endsWith('\n')) {
    error_ = QString::fromUtf8(answer.mid(kRefusal.size()).chopped(1));
    return Role::Refused;
  }
  if (answer != kAcknowledgement.toByteArray()) {
    error_ = u"The running Pelmora did not take the request"_s;
    return Role::Failed;
  }
  return Role::Forwarded;
}

}  // namespace pelmora

#include "moc_SingleInstance.cpp"
