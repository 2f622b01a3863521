#include "SocketListener.h"

#include "platform/Logging.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelmora {

SocketListener::SocketListener(int fd, QObject* parent)
    : QObject(parent), fd_(fd), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, &SocketListener::acceptPending);
}

SocketListener::~SocketListener() { close(); }

void SocketListener::close() {
  if (fd_ < 0) return;
  notifier_->setEnabled(false);
  ::close(fd_);
  fd_ = -1;
}

void SocketListener::acceptPending() {
  while (fd_ >= 0) {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection >= 0) {
      if (accepted)
        accepted(connection);
      else
        ::close(connection);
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
