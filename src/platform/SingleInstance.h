#pragma once

#include "platform/OnceCallback.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QLockFile;

namespace pelmora {

class SocketConnection;
class SocketListener;

// What a later start of the program asks of the one already running: open files, show the window, or
// run a file manager's copy or move action.
struct InstanceRequest {
  // The files to open, as file URLs made from their bytes; empty (and no service) asks for the window.
  QList<QUrl> files;
  // The file manager's action: 0 copy, 1 move, with the file URLs it was given (which may be none).
  std::optional<quint8> service = std::nullopt;
  QList<QUrl> urls = {};

  QByteArray encode() const;
  // None when the bytes are not a request.
  static std::optional<InstanceRequest> decode(const QByteArray& bytes);
};

// Keeps the program to one process per user and settings: the first process holds a lock file and
// listens on a local socket in the runtime folder; a later one hands its request to it and ends.
// The lock is held for the life of the first process, so two starts at the same moment cannot both
// become the first, and a lock left by a crashed process is taken over (QLockFile sees its owner gone).
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    Primary,    // this process runs the program
    Forwarded,  // the running process has taken the request; end this one
    Refused,    // the running process would not take the request; errorString() says why
    Failed,     // neither: the running process did not answer
  };
  // How the running process answers a request: none takes it, a text refuses it for that reason.
  using Answer = OnceCallback<void(std::optional<QString> refusal)>;
  using Gate = std::function<void(const InstanceRequest& request, Answer answer)>;

  // `folder` holds the lock file and the socket (the runtime folder); `name` tells programs apart.
  SingleInstance(QString folder, QString name, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The runtime folder of the current user (XDG_RUNTIME_DIR); without one, a private folder of the user's
  // own in the cache folder. Empty when neither can be used.
  static QString defaultFolder();

  // Becomes the running process, or hands `request` to it. On Refused and Failed, errorString() says why.
  Role claim(const InstanceRequest& request);
  // Asked about each request of a later start before it is acknowledged: a refused one is told to the later
  // start and not signalled. Without a gate every request is taken at once.
  void setGate(Gate gate) { gate_ = std::move(gate); }
  const QString& errorString() const { return error_; }

  QString socketPath() const;

 signals:
  // A later start asked for these; emitted once the request is acknowledged.
  void filesOpened(const QList<QUrl>& urls);
  void reopenRequested();
  // A file manager's action: `kind` 0 copy, 1 move; `urls` are file URLs.
  void serviceRequested(quint8 kind, const QList<QUrl>& urls);

 private:
  Role forward(const InstanceRequest& request);
  bool listen();
  void readRequest(SocketConnection& connection);
  void deliver(const InstanceRequest& request);

  QString folder_;
  QString name_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<SocketListener> server_;
  QString error_;
  Gate gate_;
};

}  // namespace pelmora
