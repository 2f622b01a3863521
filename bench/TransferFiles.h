#pragma once

// The local files of the transfer benchmarks: the large file's size, the bytes written, and the parts
// that curl sends one request each.

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/DropboxClient.h"

namespace pelmora::bench {

// 256 MiB unless PELMORA_BENCH_MIB says otherwise (to see that memory does not follow the size).
inline qint64 largeFileSize() {
  bool ok = false;
  const qint64 mib = qEnvironmentVariableIntValue("PELMORA_BENCH_MIB", &ok);
  return (ok && mib > 0 ? mib : 256) << 20;
}

inline std::filesystem::path nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Writes whole blocks of 1 MiB to `file`, open for writing, until it holds at least `size` bytes. The
// bytes vary, so that nothing on the way can shrink them.
inline void writeBlocks(QFile& file, qint64 size) {
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) % 251);
  for (qint64 written = 0; written < size; written += block.size()) file.write(block);
}

// Cuts the first `size` bytes of the file at `path` into files of `chunk` bytes in `folder` ("part0",
// "part1", …), then adds an empty file for the request that closes a session; their names in order, or
// none when a file could not be read or written.
inline QStringList cutIntoParts(const QString& path, qint64 size, qint64 chunk, const QString& folder) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList parts;
  for (qint64 offset = 0; offset < size; offset += chunk) {
    QFile out(folder + QStringLiteral("/part%1").arg(offset / chunk));
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(file.read(chunk));
    parts << out.fileName();
  }
  QFile empty(folder + QStringLiteral("/empty"));
  if (!empty.open(QIODevice::WriteOnly)) return {};
  parts << empty.fileName();
  return parts;
}

// Whether the files at `a` and `b` hold the same bytes, read 1 MiB at a time.
inline bool sameBytes(const QString& a, const QString& b) {
  QFile left(a);
  QFile right(b);
  if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size()) return false;
  while (!left.atEnd()) {
    if (left.read(1 << 20) != right.read(1 << 20)) return false;
  }
  return true;
}

// Whether the file at `path` holds exactly `bytes`.
inline bool holds(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.size() == bytes.size() && file.readAll() == bytes;
}

// One transfer of a curl config file: its options in order, e.g. {"url", …}, {"header", …}.
using CurlTransfer = QList<QPair<QString, QString>>;

// Writes `transfers` as one curl config file: one after another on one connection ("next" between
// them), the way a client keeps its connection.
inline bool writeCurlConfig(const QList<CurlTransfer>& transfers, const QString& configPath, QString* error) {
  auto quoted = [](QString value) -> QString {
    value.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + value + u'"';
  };
  QByteArray config = "silent\nshow-error\n";
  for (qsizetype i = 0; i < transfers.size(); ++i) {
    if (i > 0) config += "next\n";
    // Per transfer: fail on an HTTP error, and no "Expect: 100-continue" wait before a body.
    config += "fail\nheader = \"Expect:\"\n";
    for (const auto& [option, value] : transfers[i])
      config += (option + QStringLiteral(" = ") + quoted(value) + u'\n').toUtf8();
  }
  QFile file(configPath);
  if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
    *error = QStringLiteral("cannot write ") + configPath;
    return false;
  }
  return true;
}

// Runs one curl process per config file at once (curl -K); true when all ended well. What the first
// one printed goes to `output`.
inline bool runCurlConfigs(const QStringList& configPaths, QByteArray* output, QString* error) {
  std::vector<std::unique_ptr<QProcess>> processes;
  for (const QString& config : configPaths) {
    processes.push_back(std::make_unique<QProcess>());
    processes.back()->start(QStringLiteral("curl"), {QStringLiteral("-K"), config});
  }
  bool ok = true;
  for (const auto& curl : processes) {
    const bool ended =
        curl->waitForFinished(600000) && curl->exitStatus() == QProcess::NormalExit && curl->exitCode() == 0;
    if (!ended && ok) *error = QStringLiteral("curl failed: ") + QString::fromUtf8(curl->readAllStandardError());
    ok = ok && ended;
  }
  if (output && !processes.empty()) *output = processes.front()->readAllStandardOutput();
  return ok;
}

// Sends `transfers` from one curl process on one connection.
inline bool runCurlTransfers(const QList<CurlTransfer>& transfers, const QString& configPath, QByteArray* output,
                             QString* error) {
  return writeCurlConfig(transfers, configPath, error) && runCurlConfigs({configPath}, output, error);
}

// Sends a whole Dropbox upload session of `parts` (from cutIntoParts) to `path` from one curl process
// on one connection: start, an append per part, finish. curl cannot learn the session's id between its
// transfers, so an empty session is started first, untimed, and the fake's next id follows from it.
class CurlUploadSession {
 public:
  CurlUploadSession(QString origin, QString folder) : origin_(std::move(origin)), folder_(std::move(folder)) {}

  // Untimed: learns the id the next session will get.
  bool prepare(QString* error) {
    QByteArray answer;
    CurlTransfer start = transfer(QStringLiteral("upload_session/start"), {{QStringLiteral("close"), false}},
                                  folder_ + QStringLiteral("/empty"));
    start.removeLast();  // the answer, with the id, goes to `answer`
    if (!runCurlTransfers({start}, folder_ + QStringLiteral("/probe.curl"), &answer, error)) return false;
    const QString id = QJsonDocument::fromJson(answer).object().value(QStringLiteral("session_id")).toString();
    const qsizetype digits = id.size() - id.lastIndexOf(QStringLiteral("AAB")) - 3;
    bool ok = false;
    const qint64 number = id.right(digits).toLongLong(&ok);
    if (id.isEmpty() || !ok) {
      *error = QStringLiteral("unexpected session id ") + id;
      return false;
    }
    next_ = id.left(id.size() - digits) + QStringLiteral("%1").arg(number + 1, int(digits), 10, QLatin1Char('0'));
    return true;
  }

  bool send(const QStringList& parts, qint64 chunk, qint64 size, const QString& path, QString* error) {
    QList<CurlTransfer> transfers;
    transfers << transfer(QStringLiteral("upload_session/start"), {{QStringLiteral("close"), false}}, parts[0]);
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
      transfers << transfer(QStringLiteral("upload_session/append_v2"),
                            {{QStringLiteral("cursor"), cursor(i * chunk)}, {QStringLiteral("close"), false}},
                            parts[i]);
    }
    transfers << transfer(
        QStringLiteral("upload_session/finish"),
        {{QStringLiteral("cursor"), cursor(size)},
         {QStringLiteral("commit"),
          QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("mode"), QStringLiteral("overwrite")}}}},
        parts.last());
    return runCurlTransfers(transfers, folder_ + QStringLiteral("/session.curl"), nullptr, error);
  }

 private:
  QJsonObject cursor(qint64 offset) const {
    return {{QStringLiteral("session_id"), next_}, {QStringLiteral("offset"), double(offset)}};
  }
  CurlTransfer transfer(const QString& route, const QJsonObject& arg, const QString& file) const {
    return {{QStringLiteral("url"), origin_ + QStringLiteral("/2/files/") + route},
            {QStringLiteral("request"), QStringLiteral("POST")},
            {QStringLiteral("header"), QStringLiteral("Authorization: Bearer T")},
            {QStringLiteral("header"), QStringLiteral("Content-Type: application/octet-stream")},
            {QStringLiteral("header"),
             QStringLiteral("Dropbox-API-Arg: ") + QString::fromUtf8(DropboxClient::headerSafeJson(arg))},
            {QStringLiteral("upload-file"), file},
            {QStringLiteral("output"), QStringLiteral("/dev/null")}};
  }

  QString origin_;
  QString folder_;
  QString next_;
};

// Fetches Dropbox's `path` into `file` with curl, for comparing what arrived after the timed runs.
inline bool fetchDropboxFile(const QString& origin, const QString& path, const QString& file, QString* error) {
  const CurlTransfer fetch{{QStringLiteral("url"), origin + QStringLiteral("/2/files/download")},
                           {QStringLiteral("request"), QStringLiteral("POST")},
                           {QStringLiteral("header"), QStringLiteral("Authorization: Bearer T")},
                           {QStringLiteral("header"),
                            QStringLiteral("Dropbox-API-Arg: ") +
                                QString::fromUtf8(DropboxClient::headerSafeJson({{QStringLiteral("path"), path}}))},
                           {QStringLiteral("output"), file}};
  return runCurlTransfers({fetch}, file + QStringLiteral(".curl"), nullptr, error);
}

}  // namespace pelmora::bench
