// Dropbox rows dragged out to another program: 20 files of 5 MiB, from the receiver's request (answered
// in this process through the drag's data) until the answer is there, against the Download command of the
// same rows from the same fake Dropbox, which runs as a process of its own (pelmora-fakecloud). Each
// iteration runs both, taking turns going first; the closing table sets their medians against each other.

#include "Comparison.h"
#include "FakeCloudProcess.h"
#include "browser/DragOutSession.h"
#include "browser/OutlineDragData.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "dropbox/DropboxFileElement.h"
#include "dropbox/DropboxService.h"
#include "elements/AccountConfig.h"
#include "elements/CoreContext.h"
#include "platform/DropboxClient.h"
#include "platform/DropboxRecords.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kFiles = 20;
// 5 << 20 is 5 x 1,048,576 = 5,242,880 bytes. The seed gives each file that many 'x' characters,
// one byte each in UTF-8, and whole() accepts a file only at exactly this size.
constexpr qint64 kSize = 5 << 20;
using Clock = std::chrono::steady_clock;

// Pads the number to two digits: 0 gives "f00.bin" and 19 gives "f19.bin".
QString fileName(int i) { return u"f%1.bin"_s.arg(i, 2, 10, QLatin1Char('0')); }

// The context is held by reference, so it has to outlive the Bench. start() must have returned
// true before dragOut() or download() is called, as both work on the rows it listed into `folder`.
struct Bench {
  CoreContext& context;
  QTemporaryDir dir;
  bench::FakeCloudProcess fake;
  std::shared_ptr<DropboxAccount> account;
  DropboxFileElement::Ptr folder;
  bench::Comparison comparison;
  int round = 0;

  explicit Bench(CoreContext& context) : context(context) {}
  // The folder row goes before its account, and both go while the fake process and the temporary
  // folder, destroyed after this body, are still there.
  ~Bench() {
    folder.reset();
    account.reset();
  }

  QString path(const QString& name) const { return dir.path() + u'/' + name; }

  bool start() {
    if (!dir.isValid()) return false;
    // HOME holds the Downloads folder of the Download command; TMPDIR the drag's promise folders.
    QDir().mkpath(path(u"home/Downloads"_s));
    QDir().mkpath(path(u"tmp"_s));
    // Set before the account is made and before either transfer looks up its folder. `dir` was
    // created with the Bench, under the earlier TMPDIR, so its own path does not move.
    qputenv("HOME", QFile::encodeName(path(u"home"_s)));
    qputenv("TMPDIR", QFile::encodeName(path(u"tmp"_s)));

    QJsonArray files;
    const QString content(kSize, u'x');
    for (int i = 0; i < kFiles; ++i)
      files.append(QJsonObject{{"path"_L1, QString(u"/Drag/"_s + fileName(i))}, {"content"_L1, content}});
    QFile seed(path(u"seed.json"_s));
    if (!seed.open(QIODevice::WriteOnly)) return false;
    seed.write(QJsonDocument(QJsonObject{{"dropbox"_L1, QJsonObject{{"files"_L1, files}}}}).toJson());
    // Closed before the process starts, so that the whole seed is on disk when the other process
    // reads it.
    seed.close();
    if (!fake.start(seed.fileName(), 120000)) return false;
    const QString origin = fake.origin();

    auto client = std::make_shared<DropboxClient>(context.scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    // API calls and file contents both go to the fake's one origin. The bases are set here because
    // `client` is moved into the account below and is empty afterwards.
    client->setApiBase(QUrl(origin));
    client->setContentBase(QUrl(origin));
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::dropbox;
    account = DropboxAccount::make(config, u"Dropbox"_s, std::move(client));
    // The folder row is built by hand instead of being listed from the root. Its path_lower is
    // "/drag" although the seed writes "/Drag/", as Dropbox gives that field in lower case.
    const QJsonObject entry{
        {".tag"_L1, u"folder"_s}, {"name"_L1, u"Drag"_s}, {"id"_L1, u"id:drag"_s}, {"path_lower"_L1, u"/drag"_s}};
    folder = DropboxFileElement::fromMetadata(DropboxMetadata::parse(entry, DropboxMetadata::Kind::Folder),
                                              account->dropboxRoot());
    bool ended = false;
    bool ok = false;
    // The answer comes through the callback, so the wait below runs events until `ended` is set.
    // `ok` tells a completed listing from a failed one.
    folder->dropboxService->listFolder(folder, nullptr, [&](const std::optional<CloudError>& error) {
      ended = true;
      ok = !error;
    });
    // A listing that succeeds but yields other than 20 rows also fails the setup, so no run
    // measures fewer files than the table claims.
    return bench::processUntil([&] { return ended; }, 120) && ok && folder->children.count() == kFiles;
  }

  // Both runs use these same elements, so the transfer state left by the previous run is cleared
  // first. Otherwise the next run would start from rows that already carry a result.
  QList<FileElement::Ptr> rows() const {
    QList<FileElement::Ptr> list;
    for (const auto& row : folder->children) {
      if (auto cloud = std::dynamic_pointer_cast<CloudFileElement>(row)) cloud->clearTransfer();
      list << row;
    }
    return list;
  }
  // Empties the folders the last run filled.
  void clean() {
    // whole() wants exactly 20 files, so files left from an earlier run could make a failed one
    // look complete or a good one look wrong.
    QDir(path(u"home/Downloads"_s)).removeRecursively();
    QDir().mkpath(path(u"home/Downloads"_s));
    QDir(path(u"tmp/com.tamberlow.Pelmora"_s)).removeRecursively();
  }
  // Checks number and size, not contents. A missing folder lists as empty and fails, and so does a
  // file that is still short of 5,242,880 bytes.
  bool whole(const QString& folderPath) const {
    const QFileInfoList found = QDir(folderPath).entryInfoList(QDir::Files);
    return found.size() == kFiles &&
           std::all_of(found.begin(), found.end(), [](const QFileInfo& file) { return file.size() == kSize; });
  }

  // The receiver's request through the drag's data, until its answer is there.
  double dragOut(QString* error) {
    clean();
    const QList<FileElement::Ptr> dragged = rows();
    // Emptying the folders and clearing the rows stay outside the time; making the session and its
    // data is inside it.
    const auto start = Clock::now();
    auto session = DragOutSession::make(dragged);
    OutlineDragData data(session);
    const QList<QUrl> urls = data.urls();
    // Taken as soon as urls() returns, so that the check of the files on disk does not count.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The tests run left to right: folder() is known to be set before its c_str() is read.
    if (urls.size() != kFiles || !session->folder() || !whole(QFile::decodeName(session->folder()->c_str()))) {
      *error = u"the drag did not hand out every file"_s;
      return -1;
    }
    // The session hears of the end of the drag only after whole() has looked into its folder.
    session->dragEnded(Qt::CopyAction);
    return seconds;
  }
  // The Download command of the same rows, until every one has arrived.
  double download(QString* error) {
    clean();
    const QList<FileElement::Ptr> dragged = rows();
    const auto start = Clock::now();
    // download() is only started here for all rows, and the wait below covers them together. The
    // unchecked cast relies on the rows coming from the listing of a Dropbox folder.
    for (const auto& row : dragged) std::static_pointer_cast<CloudFileElement>(row)->download();
    // Ends when no row is active, which does not say that each one succeeded; whole() decides that
    // afterwards. A wait of 600 seconds without an end fails the run.
    const bool ended = bench::processUntil(
        [&] {
          return std::all_of(dragged.begin(), dragged.end(), [](const FileElement::Ptr& row) {
            return !isActive(std::static_pointer_cast<CloudFileElement>(row)->transferStatus->transferState);
          });
        },
        600);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ended || !whole(path(u"home/Downloads"_s))) {
      *error = u"the downloads did not all arrive"_s;
      return -1;
    }
    return seconds;
  }
};

void run(benchmark::State& state, Bench& bench) {
  for (auto _ : state) {
    QString error;
    // The counter lives in Bench and rises once per iteration: rounds 0, 2 and 4 start with the
    // drag, rounds 1, 3 and 5 with the download. Neither side then always gains from what the
    // other has warmed up.
    const bool dragFirst = bench.round++ % 2 == 0;
    // -1 stands for failed or not run. When the first run fails the second is left out, so `error`
    // keeps the first cause.
    double drag = -1;
    double download = -1;
    if (dragFirst) {
      drag = bench.dragOut(&error);
      if (drag >= 0) download = bench.download(&error);
    } else {
      download = bench.download(&error);
      if (download >= 0) drag = bench.dragOut(&error);
    }
    if (drag < 0 || download < 0) {
      state.SkipWithError(error.toStdString().c_str());
      return;
    }
    // Both figures are added only when both runs succeeded, so the two medians rest on the same
    // number of runs.
    bench.comparison.add("download", download);
    bench.comparison.addTime(state, "drag", drag);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which picks its platform plugin when constructed. A
  // value already set by the caller is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  auto bench = std::make_unique<Bench>(context);
  if (!bench->start()) {
    std::fprintf(stderr,
                 "OutlineDragOutBench: the fake service did not start or take the files (set PELMORA_FAKECLOUD)\n");
    return 1;
  }
  // The lambda refers to `bench`, so the benchmarks have to finish before the reset below. Six
  // iterations give each order three turns.
  benchmark::RegisterBenchmark("drag_out_20x5MiB_vs_download",
                               [&bench](benchmark::State& state) { run(state, *bench); })
      ->Iterations(6)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // "drag" and "download" must match the names run() adds under. Times are kept in seconds, and
  // 1e3 turns 0.25 into 250 ms.
  bench->comparison.compare(
      {"20 x 5 MiB Dropbox files: dragged out vs Download", "drag", "download", "ms", 1e3, "", "at most 1.10x"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench->comparison.print();
  // Drops the account and the fake process while the context and the application still exist.
  bench.reset();
  return 0;
}
