#pragma once

#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace pelmora {

// A connected stream socket on the event loop. What arrives is gathered in input(), up to `inputLimit`
// bytes, and reported through `received`; an answer is written in the background and the socket closed
// once it is out. However it closes (the peer, an error, abort() or a sent answer), `closed` runs once and
// the object deletes itself later. Writing to a peer that has gone raises no SIGPIPE.
class SocketConnection final : public QObject {
  Q_OBJECT

 public:
  // Takes the connected, non-blocking descriptor `fd`.
  SocketConnection(UniqueFd fd, qsizetype inputLimit, QObject* parent = nullptr);
  ~SocketConnection() override;

  bool isOpen() const { return fd_.valid(); }
  QByteArray& input() { return input_; }

  // What arrives from now on is read and dropped; the peer closing its end still closes the socket.
  void ignoreInput();
  // Writes `bytes`, then closes. Nothing more is reported as received.
  void answer(const QByteArray& bytes);
  // Closes at once; nothing that is not written yet will be.
  void abort();

  std::function<void()> received;
  std::function<void()> closed;

 private:
  void readPending();
  void writePending();
  void close();

  UniqueFd fd_;
  qsizetype inputLimit_;
  QByteArray input_;
  QByteArray output_;
  bool ignoring_ = false;
  bool answering_ = false;
  QSocketNotifier* reader_;
  QSocketNotifier* writer_;
};

}  // namespace pelmora
