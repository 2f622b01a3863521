// Uploads to the fake Drive through the rows, next to baselines against the same fake:
// - a local folder of 1,000 files of 16 KiB uploaded through its row with "concurrentTransfers" 3 (the
//   folder's creation, the queue, a row per file), against the DriveClient alone uploading the same files
//   three at a time without rows;
// - one 256 MiB file uploaded through its row, against curl opening the same resumable session and
//   sending the file in one PUT; the client alone beside them, and the peak memory each added.
// The fake runs as a process of its own (pelmora-fakecloud), so the memory counted here is ours alone, and
// its CPU time is read from /proc so that a fake that bounds the transfer shows.
// PELMORA_BENCH_MIB sets the size of the large file; PELMORA_BENCH_DRIVE_CHUNK the client's bytes per request.

#include "Comparison.h"
#include "FakeCloudProcess.h"
#include "TransferFiles.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "drive/GoogleDriveAccount.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "platform/DriveClient.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Each registered benchmark hands one upload closure to the timing function, which empties the
// destination, takes its readings, runs the closure and stores the figures under the benchmark's
// name. The shared fixture owns the temporary files, the fake's process, the account and the
// destination row, and it must have started before a closure runs. The same name strings are
// repeated where the comparisons and the closing medians are requested, so a renamed benchmark has
// to be renamed there too.
constexpr int kFiles = 1000;
// 16 << 10 is 16,384 bytes, so the 1,000 small files come to 16,384,000 bytes per run.
constexpr qint64 kSmall = 16 << 10;
using Clock = std::chrono::steady_clock;

using bench::resetPeak;
using bench::statusKiB;

using bench::nativePath;

// Members are destroyed in reverse order, so the temporary directory declared before the fake
// outlives it, along with the seed file and the uploaded files inside.
struct Bench {
  const qint64 kLarge = bench::largeFileSize();
  QTemporaryDir dir;
  bench::FakeCloudProcess fake;
  QString origin;
  std::shared_ptr<GoogleDriveAccount> account;
  std::shared_ptr<DriveFileElement> destination;
  QString destinationId;
  QString smallFolder;
  QStringList smallFiles;
  QString largeFile;
  // Holds seconds under the plain benchmark name, the fake's CPU seconds under "fake/" plus the
  // name, and added MiB under "growth/" plus the name.
  bench::Comparison comparison;

  // Seeds the fake, writes the local files, then builds the account and the destination row.
  // Returns false as soon as a step fails, and the caller must not register or run anything after
  // that.
  bool start() {
    QFile seed(dir.path() + u"/seed.json"_s);
    if (!seed.open(QIODevice::WriteOnly)) return false;
    // The destination folder has to exist before any upload, so the fake is started with it
    // already in its data.
    const QJsonArray files{QJsonObject{
        {"id"_L1, u"uploads"_s}, {"name"_L1, u"Uploads"_s}, {"mimeType"_L1, u"application/vnd.google-apps.folder"_s}}};
    seed.write(QJsonDocument(QJsonObject{{"drive"_L1, QJsonObject{{"files"_L1, files}}}}).toJson());
    // Closing flushes the JSON to disk before the fake's process is given the file's name.
    seed.close();
    if (!fake.start(seed.fileName(), 20000)) return false;
    origin = fake.origin();

    smallFolder = dir.path() + u"/Small"_s;
    QDir().mkpath(smallFolder);
    const QByteArray small(kSmall, 'x');
    for (int i = 0; i < kFiles; ++i) {
      QFile file(smallFolder + u"/file %1.txt"_s.arg(i));
      if (!file.open(QIODevice::WriteOnly)) return false;
      file.write(small);
      // The client uploads this list while the row uploads the folder that holds the same files,
      // so both sides send equal bytes.
      smallFiles << file.fileName();
    }
    largeFile = dir.path() + u"/large.bin"_s;
    QFile large(largeFile);
    if (!large.open(QIODevice::WriteOnly)) return false;
    bench::writeBlocks(large, kLarge);
    // Flushes the buffered tail, so that curl, the row and the client all find the file at its
    // full size.
    large.close();

    // Matches the 3 passed to throughClient for the folder, so both sides may run equally many
    // uploads at once.
    CoreContext::current().defaults().concurrentTransfers.setValue(3);
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.sort = Sort::aZ;
    account = GoogleDriveAccount::make(config, u"bench@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    account->driveClient().setBase(QUrl(origin));
    if (qEnvironmentVariableIsSet("PELMORA_BENCH_DRIVE_CHUNK"))
      account->driveClient().setUploadChunkSize(qEnvironmentVariableIntValue("PELMORA_BENCH_DRIVE_CHUNK"));
    // value(0) gives an empty string when the lookup finds nothing or fails, and the return at the
    // end turns that into a failed start.
    destinationId = idsOf(u"name = 'Uploads'"_s).value(0);
    destination = DriveFileElement::make(account->uuid, account->driveService, destinationId, u"Uploads"_s, QString(),
                                         true, QString(DriveFileElement::folderMimeType));
    destination->account = account;
    return !destinationId.isEmpty();
  }

  // Runs the event loop until the listing answers. An error gives an empty list, the same as a
  // query without matches.
  QStringList idsOf(const QString& q) {
    QStringList ids;
    bool done = false;
    account->driveClient().listFiles(
        DriveCall::listFiles({{u"q"_s, q}, {u"pageSize"_s, u"1000"_s}, {u"fields"_s, u"nextPageToken,files(id)"_s}}),
        true, [&](CloudResult<DriveFileList> list) {
          if (list)
            for (const DriveFile& file : list->files) ids << file.id.value;
          done = true;
        });
    bench::processUntil([&] { return done; }, 60);
    return ids;
  }

  // Deletes what the last run put into the destination, so that the fake holds one run's bytes at most.
  void emptyDestination() {
    const QStringList ids = idsOf(u"'"_s + destinationId + u"' in parents"_s);
    // Counts the answers still to come. Failed deletes lower it too, so one refusal does not hold
    // up the wait.
    int left = static_cast<int>(ids.size());
    for (const QString& id : ids)
      account->driveClient().execute(DriveCall::deleteFile(id, {}), [&left](CloudResult<QJsonObject>) { --left; });
    bench::processUntil([&] { return left == 0; }, 60);
    // The deletes went straight through the client, so the destination's own rows are dropped here
    // by hand.
    destination->children.clear();
  }

  // This body runs before the members are destroyed, so the row and the account are let go while
  // the fake still exists.
  ~Bench() {
    destination.reset();
    account.reset();
  }

  // Adds the same bearer token the account's authorizer was made with, so curl's requests carry
  // the same authorization as the client's.
  QByteArray curl(const QStringList& arguments, bool* ok) {
    return bench::runCurl(QStringList{u"-H"_s, u"Authorization: Bearer G"_s} + arguments, ok);
  }

  // Uploads the local item through the destination's row and runs the event loop until it ends.
  bool throughRow(const QString& local, QString* error) {
    bool ended = false;
    bool complete = false;
    // A false return means the upload was not taken on, so there is nothing to wait for and the
    // event loop is not run.
    if (!destination->upload(nativePath(local), [&](const TransferInfo& info) {
          ended = true;
          // Whichever state is reported ends the wait, but only the complete state counts as
          // success.
          complete = info.state == TransferState::complete;
          if (info.error) *error = info.error->description();
        })) {
      *error = u"not uploadable"_s;
      return false;
    }
    if (!bench::processUntil([&] { return ended; }, 900)) *error = u"timed out"_s;
    return complete;
  }

  // The client alone: every file its own resumable upload, `parallel` at a time.
  bool throughClient(const QStringList& locals, int parallel, QString* error) {
    DriveClient& client = account->driveClient();
    qsizetype next = 0;
    int running = 0;
    int failed = 0;
    // The function captures itself by reference so that each answer can start the next file. With
    // 3 in parallel and 1,000 files, the first call starts files 0 to 2 and later answers start
    // the other 997.
    std::function<void()> startNext = [&] {
      while (running < parallel && next < locals.size()) {
        const QString local = locals[next++];
        ++running;
        client.uploadResumable(nativePath(local),
                               {{"name"_L1, QFileInfo(local).fileName()}, {"parents"_L1, QJsonArray{destinationId}}},
                               u"text/plain"_s, {{u"fields"_s, DriveService::newFileQueryFields}}, QString(), {},
                               [&](CloudResult<DriveFile> file) {
                                 // The slot is freed before startNext runs below; otherwise the
                                 // loop there would still see every slot taken and start nothing.
                                 --running;
                                 if (!file) {
                                   // A failure does not stop the queue. The remaining files are
                                   // still sent, and the last failure's description is the one
                                   // reported.
                                   ++failed;
                                   *error = file.error().description;
                                 }
                                 startNext();
                               });
      }
    };
    startNext();
    if (!bench::processUntil([&] { return running == 0 && next == locals.size(); }, 900)) *error = u"timed out"_s;
    return failed == 0 && running == 0;
  }
};

using Run = std::function<bool(QString*)>;

// Runs one upload per iteration and records its figures. Emptying the destination and reading
// memory and CPU time all stay outside the wall clock.
void timed(benchmark::State& state, Bench& bench, const std::string& name, bool memory, const Run& run) {
  for (auto _ : state) {
    bench.emptyDestination();
    resetPeak();
    // VmRSS is the resident memory now and VmHWM its peak. The peak is reset just before, so that
    // the later difference belongs to this run and not to an earlier, larger one.
    const qint64 baseKiB = statusKiB("VmRSS:");
    QString error;
    const double fakeBefore = bench.fake.cpuSeconds();
    const auto start = Clock::now();
    const bool ok = run(&error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double fakeCpu = bench.fake.cpuSeconds() - fakeBefore;
    // Returns before anything is recorded, so a failed run leaves no figure in the medians.
    if (!ok) {
      state.SkipWithError((name + ": " + error.toStdString()).c_str());
      return;
    }
    bench.comparison.addTime(state, name, seconds);
    bench.comparison.add("fake/" + name, fakeCpu);
    state.counters["fake_cpu_s"] = fakeCpu;
    // CPU seconds per wall second: 0.9 s of CPU in a 1.0 s run gives 0.9, meaning the fake was
    // busy for nearly the whole transfer.
    state.counters["fake_cpu_share"] = fakeCpu / seconds;
    if (memory) {
      // Both readings are in KiB: a base of 51,200 and a peak of 71,680 give 20 MiB.
      const double growth = double(statusKiB("VmHWM:") - baseKiB) / 1024.0;
      bench.comparison.add("growth/" + name, growth);
      state.counters["growth_MiB"] = growth;
    }
  }
}

// The closures keep a reference to the fixture, which therefore has to outlive the benchmark run.
void registerAll(Bench& b) {
  auto add = [&b](const std::string& name, bool memory, Run run) {
    // Each name is registered once per round with a single iteration, so three rounds give three
    // figures for its median.
    benchmark::RegisterBenchmark(
        name.c_str(), [&b, name, memory, run](benchmark::State& state) { timed(state, b, name, memory, run); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };

  // The baseline and the row take turns, so that both meet the machine in the same mood.
  for (int round = 0; round < 3; ++round) {
    add("client/folder_1000x16KiB", false, [&b](QString* error) { return b.throughClient(b.smallFiles, 3, error); });
    add("row/folder_1000x16KiB", false, [&b](QString* error) { return b.throughRow(b.smallFolder, error); });
  }
  for (int round = 0; round < 3; ++round) {
    // Opening the session is part of the timed run, as it is for a resumable upload by the client.
    // Memory is not measured, since curl works in a process of its own.
    add("curl/file_256MiB", false, [&b](QString* error) {
      bool ok = false;
      // "-D -" writes the response headers to standard output and "-o /dev/null" drops the body,
      // so only the headers come back.
      const QByteArray head = b.curl({u"-D"_s, u"-"_s, u"-o"_s, u"/dev/null"_s, u"-X"_s, u"POST"_s, u"-H"_s,
                                      u"Content-Type: application/json; charset=UTF-8"_s, u"-H"_s,
                                      u"X-Upload-Content-Type: application/octet-stream"_s, u"-H"_s,
                                      u"X-Upload-Content-Length: %1"_s.arg(b.kLarge), u"--data"_s,
                                      u"{\"name\":\"large.bin\",\"parents\":[\""_s + b.destinationId + u"\"]}"_s,
                                      b.origin + u"/upload/drive/v3/files?uploadType=resumable"_s},
                                     &ok);
      // The pattern ignores case and matches at the start of any header line; \S+ stops before the
      // carriage return that ends it.
      const QString session =
          QRegularExpression(u"(?im)^location:\\s*(\\S+)"_s).match(QString::fromUtf8(head)).captured(1);
      if (!ok || session.isEmpty()) {
        *error = u"no session"_s;
        return false;
      }
      // The range's end is inclusive: 256 MiB is sent as bytes 0-268435455/268435456.
      b.curl({u"-o"_s, u"/dev/null"_s, u"-X"_s, u"PUT"_s, u"-H"_s, u"Content-Type: application/octet-stream"_s, u"-H"_s,
              u"Content-Range: bytes 0-%1/%2"_s.arg(b.kLarge - 1).arg(b.kLarge), u"-T"_s, b.largeFile, session},
             &ok);
      if (!ok) *error = u"curl failed"_s;
      return ok;
    });
    add("row/file_256MiB", true, [&b](QString* error) { return b.throughRow(b.largeFile, error); });
    add("client/file_256MiB", true, [&b](QString* error) { return b.throughClient({b.largeFile}, 1, error); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Must exist before the fixture starts, which sets a default through CoreContext::current(). The
  // inner block then destroys the fixture before the context and the application.
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  {
    Bench bench;
    if (!bench.start()) {
      std::fprintf(stderr, "DriveUploadsBench: the fake service did not start (set PELMORA_FAKECLOUD)\n");
      return 1;
    }
    registerAll(bench);
    // The comparisons are named before any figure exists and printed after the run. The factor 1e3
    // turns seconds into milliseconds.
    bench.comparison.compare({"folder of 1,000 x 16 KiB, row vs client -P3", "row/folder_1000x16KiB",
                              "client/folder_1000x16KiB", "ms", 1e3, "", ""});
    bench.comparison.compare({"256 MiB file, row vs curl single PUT", "row/file_256MiB", "curl/file_256MiB", "ms", 1e3,
                              "", "ratio <= 1.11"});
    bench.comparison.compare(
        {"256 MiB file, client alone vs curl", "client/file_256MiB", "curl/file_256MiB", "ms", 1e3, "", ""});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench.comparison.print();
    std::printf(
        "\nthe fake's CPU time per run (median): folder row %.0f ms, folder client %.0f ms, "
        "256 MiB row %.0f ms, client %.0f ms, curl %.0f ms\n",
        bench.comparison.median("fake/row/folder_1000x16KiB") * 1e3,
        bench.comparison.median("fake/client/folder_1000x16KiB") * 1e3,
        bench.comparison.median("fake/row/file_256MiB") * 1e3, bench.comparison.median("fake/client/file_256MiB") * 1e3,
        bench.comparison.median("fake/curl/file_256MiB") * 1e3);
    std::printf("peak memory added by one 256 MiB upload (median): row %.1f MiB, client alone %.1f MiB\n",
                bench.comparison.median("growth/row/file_256MiB"),
                bench.comparison.median("growth/client/file_256MiB"));
  }
  return 0;
}
