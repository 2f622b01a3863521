#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace pelmora {

// A listening stream socket on the event loop. Each connection it accepts is handed on non-blocking and
// close-on-exec; whoever takes it owns the descriptor.
class SocketListener final : public QObject {
  Q_OBJECT

 public:
  // Takes the listening, non-blocking descriptor `fd`.
  explicit SocketListener(int fd, QObject* parent = nullptr);
  ~SocketListener() override;

  bool isListening() const { return fd_ >= 0; }
  // Stops listening; connections already handed on are not touched.
  void close();

  std::function<void(int fd)> accepted;

 private:
  void acceptPending();

  int fd_;
  QSocketNotifier* notifier_;
};

}  // namespace pelmora
