#pragma once

#include "platform/UniqueFd.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace pelmora {

// A listening stream socket on the event loop. Each connection it accepts is handed on non-blocking and
// close-on-exec, to whoever takes it.
class SocketListener final : public QObject {
  Q_OBJECT

 public:
  // Takes the listening, non-blocking descriptor `fd`.
  explicit SocketListener(UniqueFd fd, QObject* parent = nullptr);
  ~SocketListener() override;

  bool isListening() const { return fd_.valid(); }
  // Stops listening; connections already handed on are not touched.
  void close();

  std::function<void(UniqueFd fd)> accepted;

 private:
  void acceptPending();

  UniqueFd fd_;
  QSocketNotifier* notifier_;
};

}  // namespace pelmora
