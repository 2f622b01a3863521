#include "SocketListener.h"

#include "platform/Logging.h"

#include <QSocketNotifier>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace pelmora {

SocketListener::SocketListener(UniqueFd fd, QObject* parent)
    : QObject(parent), fd_(std::move(fd)), notifier_(new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, &SocketListener::acceptPending);
}

SocketListener::~SocketListener() { close(); }

void SocketListener::close() {
  if (!fd_.valid()) return;
  notifier_->setEnabled(false);
  fd_.reset();
}

void SocketListener::acceptPending() {
  while (fd_.valid()) {
    UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (connection.valid()) {
      if (accepted) accepted(std::move(connection));
      continue;
    }
    // A connection the peer gave up before it was taken is no reason to stop.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // Out of descriptors or memory: retrying at once would only spin.
    qCWarning(lcPlatform) << "Stopped listening:" << ::strerrordesc_np(errno);
    close();
    return;
  }
}

}  // namespace pelmora

#include "moc_SocketListener.cpp"
