#include "SingleInstance.h"

#include "platform/FileOps.h"
#include "platform/Logging.h"
#include "platform/PrivateTempDir.h"
#include "platform/SocketConnection.h"
#include "platform/SocketListener.h"
#include "platform/UniqueFd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// A request is one line of JSON; the answer is this line, or a refusal: this prefix and the reason.
constexpr QByteArrayView kAcknowledgement = "ok\n";
constexpr QByteArrayView kRefusal = "refused ";
// Enough for tens of thousands of paths; a client that sends more without a newline is refused.
constexpr qsizetype kMaxRequestBytes = 4 * 1024 * 1024;
constexpr QStringView kOversized = u"The request is too large for the running Pelmora";
constexpr int kConnectTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 10000;
// The first process may hold the lock a moment before it listens.
constexpr int kConnectAttempts = 25;
constexpr int kConnectRetryMs = 100;
// While the first process's queue of connections is full.
constexpr int kBusyRetryMs = 10;
constexpr int kBacklog = 50;
// An answer is "ok" or a one-line reason.
constexpr qsizetype kMaxAnswerBytes = 64 * 1024;

constexpr QStringView kServiceWords[] = {u"copy", u"move"};

// None when the path does not fit a local socket address.
std::optional<sockaddr_un> socketAddress(const QString& path) {
  const QByteArray encoded = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (encoded.isEmpty() || encoded.size() >= qsizetype(sizeof address.sun_path) || encoded.contains('\0'))
    return std::nullopt;
  std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
  return address;
}

// False with errno set when `fd` is not ready for `events` before the deadline.
bool waitFor(int fd, short events, QDeadlineTimer deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(deadline.remainingTime()));
    // An error or a hang-up counts as ready: the next call on the socket says which.
    if (ready > 0) return true;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// Invalid, with errno set, when nobody listens at `address` or its queue stays full until the deadline.
UniqueFd connectTo(const sockaddr_un& address, QDeadlineTimer deadline) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return socket;
  for (;;) {
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return socket;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || deadline.hasExpired()) break;
    QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 1, kBusyRetryMs)));
  }
  socket.reset();
  return socket;
}

// Writes all of `bytes`, waiting at most `idleMs` whenever the peer takes nothing; false with errno set.
bool sendAll(int fd, QByteArrayView bytes, int idleMs) {
  while (!bytes.isEmpty()) {
    const ssize_t sent = ::send(fd, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes = bytes.sliced(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!waitFor(fd, POLLOUT, QDeadlineTimer(idleMs))) return false;
  }
  return true;
}

// Reads until what came ends a line, the peer closes, or nothing comes for `idleMs`.
QByteArray receiveLine(int fd, int idleMs) {
  QByteArray received;
  char buffer[4096];
  while (!received.endsWith('\n') && received.size() <= kMaxAnswerBytes) {
    const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
    if (length > 0) {
      received.append(buffer, length);
      continue;
    }
    if (length == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!waitFor(fd, POLLIN, QDeadlineTimer(idleMs))) break;
  }
  return received;
}

// Percent-encoded, so that a name that is not UTF-8 keeps its bytes.
QJsonArray encodeUrls(const QList<QUrl>& urls) {
  QJsonArray encoded;
  for (const QUrl& url : urls) encoded.append(QString::fromLatin1(url.toEncoded()));
  return encoded;
}

// None unless every item is an absolute local file URL.
std::optional<QList<QUrl>> decodeUrls(const QJsonValue& value) {
  if (!value.isArray()) return std::nullopt;
  QList<QUrl> urls;
  for (const QJsonValue& item : value.toArray()) {
    const QString text = item.toString();
    const bool printableAscii =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
    if (!item.isString() || !printableAscii) return std::nullopt;
    const QUrl url = QUrl::fromEncoded(text.toLatin1(), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty() || !url.path().startsWith(u'/') ||
        url.hasQuery() || url.hasFragment())
      return std::nullopt;
    urls.append(url);
  }
  return urls;
}

}  // namespace

QByteArray InstanceRequest::encode() const {
  QJsonObject object;
  if (service && *service < std::size(kServiceWords)) {
    object.insert(u"service"_s, kServiceWords[*service].toString());
    object.insert(u"urls"_s, encodeUrls(urls));
  } else if (files.isEmpty())
    object.insert(u"reopen"_s, true);
  else
    object.insert(u"files"_s, encodeUrls(files));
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
    std::optional<QList<QUrl>> urls = decodeUrls(object.value(u"urls"_s));
    if (!request.service || !urls) return std::nullopt;
    request.urls = std::move(*urls);
    return request;
  }
  if (object.value(u"reopen"_s).toBool()) return InstanceRequest{};
  std::optional<QList<QUrl>> files = decodeUrls(object.value(u"files"_s));
  if (!files || files->isEmpty()) return std::nullopt;
  return InstanceRequest{std::move(*files)};
}

SingleInstance::SingleInstance(QString folder, QString name, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  // The socket goes before the lock, so a later start that takes the lock finds no stale socket.
  if (!server_) return;
  server_.reset();
  ::unlink(QFile::encodeName(socketPath()).constData());
}

QString SingleInstance::defaultFolder() {
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return runtime;
  }
  // Without a usable runtime folder Qt falls back to $TMPDIR/runtime-$USER, a name anybody can take first
  // and so keep the program from starting: a private folder of the user's own in the cache folder instead,
  // one per machine, as a home may be shared.
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) return {};
  const QString folder = cache + u"/Pelmora/runtime-"_s + QSysInfo::machineHostName();
  const std::filesystem::path path = QFile::encodeName(folder).toStdString();
  FileOps::makeFolders(path.parent_path(), 0700);
  if (const Result<void> made = PrivateTempDir::makePrivateFolder(path); !made) {
    qCInfo(lcPlatform).noquote() << made.error().description;
    return {};
  }
  return folder;
}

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
  const std::optional<sockaddr_un> address = socketAddress(path);
  if (!address) {
    error_ = u"Unable to listen on %1: the path is too long for a local socket"_s.arg(path);
    return false;
  }
  // Only a crashed process leaves a socket behind: we hold the lock.
  ::unlink(address->sun_path);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    error_ = u"Unable to listen on %1: %2"_s.arg(path, errnoText(errno));
    return false;
  }
  // For the user only. Nobody can connect before the listening starts, so nobody gets in before this.
  if (::chmod(address->sun_path, S_IRWXU) != 0 || ::listen(socket.get(), kBacklog) != 0) {
    error_ = u"Unable to listen on %1: %2"_s.arg(path, errnoText(errno));
    ::unlink(address->sun_path);
    return false;
  }
  server_ = std::make_unique<SocketListener>(std::move(socket));
  server_->accepted = [this](UniqueFd fd) {
    // A child of the listener: connections still open go with it.
    auto* connection = new SocketConnection(std::move(fd), kMaxRequestBytes + 1, server_.get());
    connection->received = [this, connection] { readRequest(*connection); };
  };
  return true;
}

void SingleInstance::readRequest(SocketConnection& connection) {
  const qsizetype end = connection.input().indexOf('\n');
  if (end < 0) {
    if (connection.input().size() > kMaxRequestBytes) {
      qCWarning(lcPlatform) << "Dropping an oversized request from another instance";
      connection.answer(kRefusal.toByteArray() + kOversized.toUtf8() + '\n');
    }
    return;
  }
  // One request a connection: whatever follows it is not read.
  const QByteArray line = connection.input().left(end + 1);
  connection.ignoreInput();
  const std::optional<InstanceRequest> request = InstanceRequest::decode(line.trimmed());
  if (!request) {
    qCWarning(lcPlatform) << "Ignoring a malformed request from another instance";
    connection.answer({});
    return;
  }
  // The later process ends as soon as it reads the answer; the work happens after.
  const auto answer = [](SocketConnection& to, const std::optional<QString>& refusal) {
    if (refusal) {
      QString reason = *refusal;
      reason.replace(u'\n', u' ');
      to.answer(kRefusal.toByteArray() + reason.toUtf8() + '\n');
    } else {
      to.answer(kAcknowledgement.toByteArray());
    }
  };
  if (!gate_) {
    answer(connection, std::nullopt);
    deliver(*request);
    return;
  }
  const QPointer<SocketConnection> guarded(&connection);
  const QPointer<SingleInstance> self(this);
  gate_(*request, [guarded, self, answer, taken = *request](std::optional<QString> refusal) {
    if (guarded) answer(*guarded, refusal);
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
  qCInfo(lcPlatform) << "Request from another instance:" << request.files.size() << "paths";
  if (request.files.isEmpty())
    emit reopenRequested();
  else
    emit filesOpened(request.files);
}

SingleInstance::Role SingleInstance::forward(const InstanceRequest& request) {
  const std::optional<sockaddr_un> address = socketAddress(socketPath());
  if (!address) {
    error_ = u"Unable to reach the running Pelmora: the path %1 is too long for a local socket"_s.arg(socketPath());
    return Role::Failed;
  }
  UniqueFd socket;
  for (int attempt = 0; attempt < kConnectAttempts && !socket.valid(); ++attempt) {
    if (attempt > 0) QThread::msleep(kConnectRetryMs);
    socket = connectTo(*address, QDeadlineTimer(kConnectTimeoutMs));
  }
  if (!socket.valid()) {
    error_ = u"Pelmora is running but does not answer on %1"_s.arg(socketPath());
    return Role::Failed;
  }
  const bool sent = sendAll(socket.get(), request.encode(), kAnswerTimeoutMs);
  const int sendError = errno;
  // A running process that stops reading may have said why before it closed.
  const QByteArray answer = receiveLine(socket.get(), sent ? kAnswerTimeoutMs : 0);
  if (answer.startsWith(kRefusal) && answer.endsWith('\n')) {
    error_ = QString::fromUtf8(answer.mid(kRefusal.size()).chopped(1));
    return Role::Refused;
  }
  if (!sent) {
    error_ = u"Unable to hand the request to the running Pelmora: %1"_s.arg(errnoText(sendError));
    return Role::Failed;
  }
  // Success only once the running process has read the whole request.
  if (answer != kAcknowledgement.toByteArray()) {
    error_ = u"The running Pelmora did not take the request"_s;
    return Role::Failed;
  }
  return Role::Forwarded;
}

}  // namespace pelmora

#include "moc_SingleInstance.cpp"
