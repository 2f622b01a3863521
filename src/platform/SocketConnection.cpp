/*
 * Drives a non-blocking socket from two notifiers: reading gathers input_ up to its limit, while
 * answer() turns reading into discarding and drains output_ before closing. Apart from
 * destruction, every ending passes through close(). The loops test fd_ because it is invalid from
 * then on.
 */
#include "SocketConnection.h"

#include "platform/Logging.h"

#include <QSocketNotifier>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelmora {

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;

}  // namespace

SocketConnection::SocketConnection(UniqueFd fd, qsizetype inputLimit, QObject* parent)
    : QObject(parent),
      fd_(std::move(fd)),
      inputLimit_(inputLimit),
      reader_(new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this)),
      writer_(new QSocketNotifier(fd_.get(), QSocketNotifier::Write, this)) {
  writer_->setEnabled(false);
  connect(reader_, &QSocketNotifier::activated, this, &SocketConnection::readPending);
  connect(writer_, &QSocketNotifier::activated, this, &SocketConnection::writePending);
}

// Destruction while open does not run closed. The notifiers stop here because fd_ is destroyed
// before QObject deletes its children.
SocketConnection::~SocketConnection() {
  if (!fd_.valid()) return;
  reader_->setEnabled(false);
  writer_->setEnabled(false);
}

void SocketConnection::ignoreInput() {
  ignoring_ = true;
  input_.clear();
  // A full buffer had stopped the reading.
  if (fd_.valid()) reader_->setEnabled(true);
}

// Only the first answer counts. Empty bytes close the socket at once, so closed may run before
// this returns.
void SocketConnection::answer(const QByteArray& bytes) {
  if (!fd_.valid() || answering_) return;
  answering_ = true;
  ignoreInput();
  output_ = bytes;
  writePending();
}

void SocketConnection::abort() { close(); }

void SocketConnection::readPending() {
  bool grew = false;
  bool ended = false;
  char discard[16 * 1024];
  while (fd_.valid()) {
    ssize_t length = 0;
    if (ignoring_) {
      length = ::recv(fd_.get(), discard, sizeof discard, 0);
    } else {
      // With a limit of 100000 and 65536 bytes held, room is 34464; once those arrive it is 0 and
      // reading pauses.
      const qsizetype room = std::min(kReadChunk, inputLimit_ - input_.size());
      if (room <= 0) {
        // Whoever reads the input decides what a full buffer means; until then nothing more is taken.
        reader_->setEnabled(false);
        break;
      }
      const qsizetype before = input_.size();
      input_.resize(before + room);
      length = ::recv(fd_.get(), input_.data() + before, static_cast<size_t>(room), 0);
      // Trims the unused room; a failed recv gives -1, which counts as 0 and restores the old
      // size.
      input_.resize(before + std::max<qsizetype>(length, 0));
      if (length > 0) grew = true;
    }
    if (length > 0) continue;
    if (length == 0) {
      ended = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    qCDebug(lcPlatform) << "connection failed while reading:" << ::strerrordesc_np(errno);
    close();
    return;
  }
  // Runs once per drained batch and before the end is handled, so a request sent just before the
  // peer closes can still be answered.
  if (grew && !ignoring_ && received) received();
  if (!ended || !fd_.valid()) return;
  // The peer sends no more; an answer still on its way is finished first.
  if (answering_)
    reader_->setEnabled(false);
  else
    close();
}

void SocketConnection::writePending() {
  while (fd_.valid() && !output_.isEmpty()) {
    const ssize_t length = ::send(fd_.get(), output_.constData(), static_cast<size_t>(output_.size()), MSG_NOSIGNAL);
    if (length >= 0) {
      output_.remove(0, length);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      writer_->setEnabled(true);
      return;
    }
    qCDebug(lcPlatform) << "connection failed while writing:" << ::strerrordesc_np(errno);
    close();
    return;
  }
  if (answering_) close();
}

void SocketConnection::close() {
  if (!fd_.valid()) return;
  reader_->setEnabled(false);
  writer_->setEnabled(false);
  fd_.reset();
  output_.clear();
  // Deletion is deferred because readPending() or writePending() may still be running on this
  // object.
  deleteLater();
  if (closed) closed();
}

}  // namespace pelmora

#include "moc_SocketConnection.cpp"
