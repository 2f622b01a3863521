#pragma once

// The fake Drive and Dropbox run as a process of their own, so that their work and memory are not counted
// with ours; curl, the baseline of the transfer benchmarks, talks to the same process.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace pelmora::bench {

class FakeCloudProcess {
 public:
  ~FakeCloudProcess() {
    process_.kill();
    process_.waitForFinished();
  }

  // Starts pelmora-fakecloud (PELMORA_FAKECLOUD, else the test build's) on a free port, with `seed` when
  // given, and waits up to `waitMs` for the address it listens on.
  bool start(const QString& seed = QString(), int waitMs = 60000) {
    QString program = qEnvironmentVariable("PELMORA_FAKECLOUD");
    if (program.isEmpty())
      program = QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/pelmora-fakecloud");
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0")};
    if (!seed.isEmpty()) arguments << QStringLiteral("--seed") << seed;
    process_.start(program, arguments);
    if (!process_.waitForStarted() || !process_.waitForReadyRead(waitMs)) return false;
    origin_ = QString::fromUtf8(process_.readLine()).trimmed().section(u' ', -1);
    return !origin_.isEmpty();
  }

  // "http://127.0.0.1:PORT".
  const QString& origin() const { return origin_; }

  // The CPU time the fake has used so far, in seconds (user and system, from /proc/PID/stat).
  double cpuSeconds() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  // A line of the fake's /proc/PID/status in KiB ("VmHWM:", "RssAnon:"); 0 when it cannot be read.
  qint64 statusKiB(const char* key) const {
    QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return 0;
  }

 private:
  QProcess process_;
  QString origin_;
};

// Runs curl quietly, failing on HTTP errors and without "Expect: 100-continue"; its output, and in `ok`
// whether it ran to a good end.
inline QByteArray runCurl(const QStringList& arguments, bool* ok) {
  QProcess process;
  process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-f"),
                                                    QStringLiteral("-H"), QStringLiteral("Expect:")} +
                                            arguments);
  *ok = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  return process.readAllStandardOutput();
}

}  // namespace pelmora::bench
