#pragma once

#include "platform/Result.h"
#include "platform/Scheduler.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace pelmora {

class SocketConnection;
class SocketListener;

// Where the browser sends a sign-in back: a small HTTP server on 127.0.0.1 that listens only while a
// sign-in waits for its redirect, and for at most kWaitLimit. Each redirect that arrives is handed on
// whole to `arrived`, which decides whose it is. Any local program can connect, so a connection gets
// kHeadLimit bytes and kRequestLimit of time to send its request, and is closed after its answer.
class RedirectListener final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::minutes kWaitLimit{10};
  static constexpr qsizetype kHeadLimit = 16 * 1024;
  static constexpr std::chrono::seconds kRequestLimit{30};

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
  void accept(int fd);
  void read(SocketConnection* socket);
  void answer(SocketConnection* socket, const QByteArray& status, const QByteArray& page);
  void received(const QUrl& request);

  Scheduler& scheduler_;
  QString path_;
  quint16 port_;
  std::unique_ptr<SocketListener> server_;
  // The connections not answered yet, with their time limits.
  std::map<SocketConnection*, ScheduledTask> connections_;
  QString redirectUri_;
  ScheduledTask limit_;
};

}  // namespace pelmora
