// Start-up to the first painted window, whole processes, as the user meets it: the real binary with 20
// stored local folder accounts, from its start until its browser window is first painted, against a bare
// Qt program (StartupBare, linking Qt Widgets alone) showing a QTreeView of 20 rows, started and timed the
// same way, in turns.
//
// The moment of the first paint comes from Qt's own log of each window's flush to the screen
// (qt.widgets.painting), which both programs write to their error output; this program notes when it reads
// the line, on its own clock, and ends the child.
#include "Comparison.h"
#include "elements/AccountDefault.h"
#include "elements/AccountService.h"
#include "platform/FolderBookmark.h"
#include "platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace pelmora;
using namespace pelmora::bench;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

constexpr int kAccounts = 20;
constexpr int kTurns = 10;

// The settings of an earlier run with kAccounts local folders, each with its bookmark, in the folder the
// binary reads its settings from.
bool storeSettings(const QString& home) {
  QJsonArray records;
  SettingsUserDefaults defaults(home + u"/config/Pelmora/Pelmora.ini"_s);
  for (int i = 0; i < kAccounts; ++i) {
    const fs::path folder = fs::path(QFile::encodeName(home).toStdString()) / ("folder-" + std::to_string(i));
    fs::create_directories(folder / "inside");
    AccountDefault record;
    record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.type = 3;
    record.sort = 1;
    records.append(record.toJson());
    defaults.setString(AccountService::bookmarkKey(QUuid::fromString(record.uuid)),
                       FolderBookmark::create(folder)->encode());
  }
  defaults.setString(u"accounts"_s, QString::fromUtf8(QJsonDocument(records).toJson()));
  defaults.setString(u"lastVersion"_s, u"1"_s);
  defaults.setValue(u"appType"_s, 2);
  defaults.flush();
  return QFile::exists(home + u"/config/Pelmora/Pelmora.ini"_s);
}

// Starts the program and returns the seconds until it flushed a painted window whose log line holds
// `window`; -1 when it did not within 20 s.
double untilFirstPaint(const QString& home, const QString& runtime, const QString& program,
                       const QStringList& arguments, const QString& window) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
  environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
  environment.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
  environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
  environment.insert(u"QT_LOGGING_RULES"_s, u"qt.widgets.painting.info=true"_s);
  environment.insert(u"QT_MESSAGE_PATTERN"_s, u"%{category} %{message}"_s);
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.setStandardOutputFile(QProcess::nullDevice());
  child.setReadChannel(QProcess::StandardError);
  QElapsedTimer timer;
  timer.start();
  child.start(program, arguments);
  double painted = -1;
  QByteArray pending;
  while (painted < 0 && timer.elapsed() < 20000 && child.state() != QProcess::NotRunning) {
    if (!child.waitForReadyRead(200)) continue;
    pending += child.readAllStandardError();
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const QByteArray line = pending.first(end);
      pending.remove(0, end + 1);
      if (line.contains("Flushing") && line.contains(window.toUtf8())) {
        painted = seconds(timer);
        break;
      }
    }
  }
  child.kill();
  child.waitForFinished(5000);
  return painted;
}

// A session's runtime folder, where the single instance keeps its lock and socket, is in memory
// (/run/user/…). A killed child leaves both behind, which a program that quits does not: each start gets an
// empty one.
QString freshRuntime(const QTemporaryDir& runtimes) {
  const QString folder = runtimes.filePath(u"runtime"_s);
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return folder;
}

void BM_StartupInTurns(benchmark::State& state, Comparison& comparison) {
  QTemporaryDir home;
  const QTemporaryDir runtimes(QFileInfo(u"/dev/shm"_s).isWritable() ? u"/dev/shm/OutlineStartupBench-XXXXXX"_s
                                                                     : QString());
  if (!storeSettings(home.path())) return state.SkipWithError("the settings were not written");
  const QString binary = QStringLiteral(PELMORA_BINARY);
  for (auto _ : state) {
    const double ours = untilFirstPaint(home.path(), freshRuntime(runtimes), binary, {}, u"MainWindow"_s);
    const double bare =
        untilFirstPaint(home.path(), freshRuntime(runtimes), QStringLiteral(PELMORA_BARE_BINARY), {}, u"QTreeView"_s);
    if (ours < 0) return state.SkipWithError("the browser window was not painted");
    if (bare < 0) return state.SkipWithError("the bare window was not painted");
    comparison.addTime(state, "startup/pelmora", ours);
    comparison.add("startup/bare", bare);
  }
  state.counters["median_ms"] = comparison.median("startup/pelmora") * 1e3;
  state.counters["bare_median_ms"] = comparison.median("startup/bare") * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  Comparison comparison;
  registerCompared(comparison, "BM_StartupInTurns", BM_StartupInTurns, benchmark::kMillisecond, kTurns);
  comparison.compare({"start of the binary with 20 local accounts until painted", "startup/pelmora", "startup/bare",
                      "ms", 1e3, "", "<= 1.5x a bare Qt program with a 20-row QTreeView"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
