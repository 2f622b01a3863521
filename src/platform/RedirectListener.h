#pragma once

#include "platform/Result.h"
#include "platform/Scheduler.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace pelmora {

class SocketConnection;
class SocketListener;
class UniqueFd;

// Where the browser sends a sign-in back: a small HTTP server on 127.0.0.1 that listens only while a
// sign-in waits for its redirect, and for at most kWaitLimit. Each redirect that arrives is handed on
// whole to `arrived`, which decides whose it is. Any local program can connect, so a connection gets
// kHeadLimit bytes and kRequestLimit of time to send its request, and is closed after its answer; past
// kConnectionLimit connections held, the oldest one that has not sent its request is closed for the next.
class RedirectListener final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::minutes kWaitLimit{10};
  static constexpr qsizetype kHeadLimit = 16 * 1024;
  static constexpr std::chrono::seconds kRequestLimit{30};
  static constexpr std::size_t kConnectionLimit = 16;

  // `path` is the redirect's path ("/google"); `port` 0 takes any free port for each wait.
  RedirectListener(Scheduler& scheduler, QString path, quint16 port = 0, QObject* parent = nullptr);
  ~RedirectListener() override;

  // Listens for one sign-in and answers its redirect address. A wait already running goes on at the same
  // address, its time limit started again. An error says why nothing can listen.
  Result<QString> wait();
  // Stops listening; a redirect that comes later finds nobody.
  void stop();
  bool isListening() const;
  // The address of the running wait, or of the last one; empty before the first.
  QString redirectUri() const { return redirectUri_; }

  // Every redirect that arrives while listening, its query as the browser sent it.
  std::function<void(const QUrl&)> arrived;
  // Runs when a wait ran out of time.
  std::function<void()> expired;

 private:
  void accept(UniqueFd fd);
  void read(SocketConnection* socket);
  void answer(SocketConnection* socket, const QByteArray& status, const QByteArray& page);
  void received(const QUrl& request);
  struct Held;
  Held* held(SocketConnection* socket);
  void forget(SocketConnection* socket);

  Scheduler& scheduler_;
  QString path_;
  quint16 port_;
  std::unique_ptr<SocketListener> server_;
  // The connections held, oldest first: those not answered yet with their time limits, and those whose
  // answer is on its way.
  struct Held {
    SocketConnection* socket;
    ScheduledTask limit;
    bool answered = false;
  };
  std::vector<Held> connections_;
  QString redirectUri_;
  ScheduledTask limit_;
};

}  // namespace pelmora
