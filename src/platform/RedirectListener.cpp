#include "RedirectListener.h"

#include "platform/Logging.h"
#include "platform/SocketConnection.h"
#include "platform/SocketListener.h"
#include "platform/UniqueFd.h"

#include <QCoreApplication>
#include <QMap>
#include <QUrlQuery>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int kBacklog = 50;

struct Listening {
  UniqueFd fd;
  quint16 port;
};

// A non-blocking socket listening on 127.0.0.1 at `port` (0: any free one).
std::optional<Listening> listenOnLoopback(quint16 port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  // A fixed port is taken again at once, though the connections of the last wait linger in TIME_WAIT.
  const int reuse = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int fd = socket.get();
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, kBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::nullopt;
  return Listening{std::move(socket), ntohs(address.sin_port)};
}

}  // namespace

RedirectListener::RedirectListener(Scheduler& scheduler, QString path, quint16 port, QObject* parent)
    : QObject(parent), scheduler_(scheduler), path_(std::move(path)), port_(port) {}

RedirectListener::~RedirectListener() = default;

bool RedirectListener::isListening() const { return server_ && server_->isListening(); }

Result<QString> RedirectListener::wait() {
  if (!isListening()) {
    std::optional<Listening> listening = listenOnLoopback(port_);
    if (!listening) {
      return Error{Error::Kind::Network, 0,
                   port_ == 0 ? u"Unable to listen for the sign-in on 127.0.0.1"_s
                              : u"Unable to listen for the sign-in on 127.0.0.1 port %1"_s.arg(port_)};
    }
    server_ = std::make_unique<SocketListener>(std::move(listening->fd));
    server_->accepted = [this](UniqueFd fd) { accept(std::move(fd)); };
    QUrl address;
    address.setScheme(u"http"_s);
    address.setHost(u"127.0.0.1"_s);
    address.setPort(listening->port);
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

void RedirectListener::accept(UniqueFd fd) {
  if (connections_.size() >= kConnectionLimit) {
    // Any local program may open connections and send nothing; the browser sends its request as soon as
    // it is connected, so the oldest connection still waiting for its request goes first.
    const auto idle = std::find_if(connections_.begin(), connections_.end(), [](const Held& h) { return !h.answered; });
    SocketConnection* oldest = (idle != connections_.end() ? idle : connections_.begin())->socket;
    qCDebug(lcPlatform) << "sign-in listener: closed the oldest of" << connections_.size() << "connections";
    forget(oldest);
    oldest->abort();
  }
  // Connections are the listener's own children, not the listening socket's: they outlive a stop.
  auto* socket = new SocketConnection(std::move(fd), kHeadLimit + 1, this);
  connections_.push_back({socket, scheduler_.after(kRequestLimit, [this, socket] {
                            qCDebug(lcPlatform) << "sign-in listener: a connection sent no request in time";
                            socket->abort();
                          })});
  socket->received = [this, socket] { read(socket); };
  socket->closed = [this, socket] { forget(socket); };
}

RedirectListener::Held* RedirectListener::held(SocketConnection* socket) {
  const auto it =
      std::find_if(connections_.begin(), connections_.end(), [&](const Held& h) { return h.socket == socket; });
  return it == connections_.end() ? nullptr : &*it;
}

void RedirectListener::forget(SocketConnection* socket) {
  std::erase_if(connections_, [&](const Held& h) { return h.socket == socket; });
}

void RedirectListener::read(SocketConnection* socket) {
  // Answered already: what comes after is not read.
  const Held* connection = held(socket);
  if (!connection || connection->answered) return;
  const QByteArray& head = socket->input();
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

void RedirectListener::answer(SocketConnection* socket, const QByteArray& status, const QByteArray& page) {
  if (Held* connection = held(socket)) {
    connection->answered = true;
    connection->limit.cancel();
  }
  socket->answer("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                 QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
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
