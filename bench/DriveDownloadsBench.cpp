// Downloads from the fake Drive through the rows, next to curl fetching the same bytes from the same fake:
// - a folder of 1,000 files of 16 KiB downloaded through its row with "concurrentTransfers" 3 (listing,
//   queue and every file, each checked against its listed md5), against curl fetching the same 1,000
//   files three at a time (xargs -P3, each curl keeping its connection). The folder's row is the one the
//   listing of My Drive made, as the user downloads it;
// - one 256 MiB file downloaded through its row, against one curl of it; the client alone beside them,
//   and the peak memory the row's download added.
// The fake runs as a process of its own (pelmora-fakecloud), so the memory counted here is ours alone;
// its CPU share of each run is printed beside it. After every run each file that arrived is compared
// with what the fake holds, byte for byte.
// PELMORA_BENCH_MIB sets the size of the large file.

#include "Comparison.h"
#include "FakeCloudProcess.h"
#include "TransferFiles.h"
#include "drive/DriveAccountElement.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "drive/GoogleDriveAccount.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "platform/CloudTransport.h"
#include "platform/DriveClient.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

using bench::resetPeak;
using bench::statusKiB;

constexpr int kFiles = 1000;
constexpr qint64 kSmall = 16 << 10;
using Clock = std::chrono::steady_clock;

using bench::nativePath;

struct Bench {
  const qint64 kLarge = bench::largeFileSize();
  QTemporaryDir dir;
  bench::FakeCloudProcess fake;
  QString origin;
  std::shared_ptr<GoogleDriveAccount> account;
  QString folderId;
  QString largeId;
  QStringList smallIds;
  std::shared_ptr<DriveFileElement> listedFolder;  // as the listing of My Drive made it
  bench::Comparison comparison;

  bool start() {
    // The folder comes with the seed; the large file is uploaded by curl, so the seed stays small.
    QJsonArray files{QJsonObject{
        {"id"_L1, u"folder"_s}, {"name"_L1, u"Folder"_s}, {"mimeType"_L1, u"application/vnd.google-apps.folder"_s}}};
    const QString content(kSmall, u'x');
    for (int i = 0; i < kFiles; ++i) {
      files.append(QJsonObject{{"name"_L1, u"file %1.txt"_s.arg(i)},
                               {"parent"_L1, u"folder"_s},
                               {"mimeType"_L1, u"text/plain"_s},
                               {"content"_L1, content}});
    }
    QFile seed(dir.path() + u"/seed.json"_s);
    if (!seed.open(QIODevice::WriteOnly)) return false;
    seed.write(QJsonDocument(QJsonObject{{"drive"_L1, QJsonObject{{"files"_L1, files}}}}).toJson());
    seed.close();

    if (!fake.start(seed.fileName(), 20000)) return false;
    origin = fake.origin();

    QFile large(dir.path() + u"/large.bin"_s);
    if (!large.open(QIODevice::WriteOnly)) return false;
    bench::writeBlocks(large, kLarge);
    large.close();
    bool ok = false;
    const QByteArray created = curl({u"-H"_s, u"Content-Type: application/octet-stream"_s, u"--data-binary"_s,
                                     u"@"_s + large.fileName(), origin + u"/upload/drive/v3/files?uploadType=media"_s},
                                    &ok);
    largeId = QJsonDocument::fromJson(created).object().value("id"_L1).toString();
    if (!ok || largeId.isEmpty()) return false;

    CoreContext::current().defaults().concurrentTransfers.setValue(3);
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.sort = Sort::aZ;
    account = GoogleDriveAccount::make(config, u"bench@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    account->driveClient().setBase(QUrl(origin));
    // The fake gives its own ids: curl learns them from a listing made before anything is timed.
    folderId = idsOf(u"name = 'Folder'"_s).value(0);
    const auto listed = Clock::now();
    smallIds = idsOf(u"'"_s + folderId + u"' in parents"_s);
    std::printf("listing the folder's 1,000 ids in one page: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - listed).count());
    listedFolder = listedRow(u"Folder"_s);
    return !folderId.isEmpty() && smallIds.size() == kFiles && listedFolder && listedFolder->id() == folderId;
  }

  // Runs until every request of the account's client has been answered and handled.
  bool settle() {
    return bench::processUntil([&] { return account->driveClient().transport().callsInFlight() == 0; }, 60);
  }

  // The row of My Drive's item `name`, made by listing the account's root and then My Drive, as the
  // outline does when the user opens them.
  std::shared_ptr<DriveFileElement> listedRow(const QString& name) {
    account->driveRoot()->loadChildren(true);
    if (!settle() || !account->driveRoot()->myDriveElement) return nullptr;
    const std::shared_ptr<DriveFileElement> myDrive = account->driveRoot()->myDriveElement;
    myDrive->loadChildren(true);
    if (!settle()) return nullptr;
    for (const FileElement::Ptr& row : myDrive->children)
      if (row->name() == name) return std::dynamic_pointer_cast<DriveFileElement>(row);
    return nullptr;
  }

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

  ~Bench() {
    listedFolder.reset();
    account.reset();
  }

  QByteArray curl(const QStringList& arguments, bool* ok) {
    return bench::runCurl(QStringList{u"-H"_s, u"Authorization: Bearer G"_s} + arguments, ok);
  }

  // After each run, untimed: every file that arrived is what the fake holds, byte for byte.
  bool arrivedWhole(QString* error) const {
    const QByteArray small(kSmall, 'x');
    int files = 0;
    QDirIterator it(dir.path() + u"/into"_s, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      ++files;
      const bool whole = file.endsWith(u"/large.bin"_s) ? bench::sameBytes(file, dir.path() + u"/large.bin"_s)
                                                        : bench::holds(file, small);
      if (!whole) {
        *error = file + u" is not what the fake holds"_s;
        return false;
      }
    }
    if (files == 0) *error = u"nothing arrived"_s;
    return files > 0;
  }

  // Emptied before each run, untimed: removing the last run's files is no part of a transfer.
  QString target() const { return dir.path() + u"/into"_s; }
  void emptyTarget() const {
    QDir(target()).removeRecursively();
    QDir().mkpath(target());
  }

  std::shared_ptr<DriveFileElement> row(const QString& id, const QString& name, bool isFolder, qint64 size) {
    auto element =
        DriveFileElement::make(account->uuid, account->driveService, id, name, QString(), isFolder,
                               isFolder ? QString(DriveFileElement::folderMimeType) : u"application/octet-stream"_s);
    element->account = account;
    element->readilyDownloadable = !isFolder;
    element->isDownloadable = true;
    if (!isFolder) element->size = size;
    return element;
  }

  // Downloads the row into `target` and runs the event loop until its transfer ends; false on an error.
  bool throughRow(const std::shared_ptr<DriveFileElement>& element, const QString& target, QString* error) {
    element->clearTransfer();
    bool ended = false;
    bool complete = false;
    const bool begun = element->beginDownload(element->isFolder ? TransferStatus::rootOfTransfer : 0,
                                              nativePath(target), std::nullopt, [&](const TransferInfo& info) {
                                                ended = true;
                                                complete = info.state == TransferState::complete;
                                                if (info.error) *error = info.error->description();
                                              });
    if (!begun) return false;
    if (element->isFolder)
      element->downloadFolder(nullptr);
    else
      element->enqueueDownload();
    if (!bench::processUntil([&] { return ended; }, 600)) *error = u"timed out"_s;
    return complete;
  }
};

using Run = std::function<bool(QString*)>;

void timed(benchmark::State& state, Bench& bench, const std::string& name, bool memory, const Run& run) {
  for (auto _ : state) {
    resetPeak();
    const qint64 baseKiB = statusKiB("VmRSS:");
    QString error;
    bench.emptyTarget();
    const double fakeBefore = bench.fake.cpuSeconds();
    const auto start = Clock::now();
    const bool ok = run(&error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double fakeShare = (bench.fake.cpuSeconds() - fakeBefore) / seconds;
    state.counters["fake_cpu_share"] = fakeShare;
    if (!ok || !bench.arrivedWhole(&error)) {
      state.SkipWithError((name + ": " + error.toStdString()).c_str());
      return;
    }
    bench.comparison.addTime(state, name, seconds);
    bench.comparison.add("fakeShare/" + name, fakeShare);
    if (memory) {
      const double growth = double(statusKiB("VmHWM:") - baseKiB) / 1024.0;
      bench.comparison.add("growth/" + name, growth);
      state.counters["growth_MiB"] = growth;
    }
  }
}

void registerAll(Bench& b) {
  auto add = [&b](const std::string& name, bool memory, int iterations, Run run) {
    benchmark::RegisterBenchmark(
        name.c_str(), [&b, name, memory, run](benchmark::State& state) { timed(state, b, name, memory, run); })
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };

  // The folder: curl and the row take turns, so that both meet the machine in the same mood.
  for (int round = 0; round < 5; ++round) {
    add("curl/folder_1000x16KiB", false, 1, [&b](QString* error) {
      const QString target = b.target();
      QStringList urls;
      for (const QString& id : b.smallIds) urls << b.origin + u"/drive/v3/files/"_s + id + u"?alt=media"_s;
      QProcess xargs;
      xargs.start(u"xargs"_s,
                  {u"-P3"_s, u"-n"_s, QString::number((kFiles + 2) / 3), u"curl"_s, u"-s"_s, u"-S"_s, u"-f"_s, u"-H"_s,
                   u"Authorization: Bearer G"_s, u"--output-dir"_s, target, u"--remote-name-all"_s});
      xargs.write(urls.join(u'\n').toUtf8());
      xargs.closeWriteChannel();
      const bool ok = xargs.waitForFinished(600000) && xargs.exitCode() == 0 &&
                      QDir(target).entryList(QDir::Files).size() == kFiles;
      if (!ok) *error = u"curl failed: "_s + QString::fromUtf8(xargs.readAllStandardError());
      return ok;
    });
    add("row/folder_1000x16KiB", false, 1, [&b](QString* error) {
      const QString target = b.target();
      const bool ok = b.throughRow(b.listedFolder, target, error) &&
                      QDir(target + u"/Folder"_s).entryList(QDir::Files).size() == kFiles;
      if (!ok && error->isEmpty()) *error = u"not every file arrived"_s;
      return ok;
    });
  }
  for (int round = 0; round < 3; ++round) {
    add("curl/file_256MiB", false, 1, [&b](QString* error) {
      bool ok = false;
      b.curl({u"-o"_s, b.target() + u"/large.bin"_s, b.origin + u"/drive/v3/files/"_s + b.largeId + u"?alt=media"_s},
             &ok);
      if (!ok) *error = u"curl failed"_s;
      return ok;
    });
    add("row/file_256MiB", true, 1, [&b](QString* error) {
      const QString target = b.target();
      return b.throughRow(b.row(b.largeId, u"large.bin"_s, false, b.kLarge), target, error) &&
             QFileInfo(target + u"/large.bin"_s).size() == b.kLarge;
    });
    add("client/file_256MiB", true, 1, [&b](QString* error) {
      bool ended = false;
      bool ok = false;
      b.account->driveClient().download(b.largeId, {}, nativePath(b.target() + u"/large.bin"_s), b.kLarge, {}, {},
                                        [&](CloudResult<Done> result) {
                                          ended = true;
                                          ok = result.has_value();
                                          if (!ok) *error = result.error().description;
                                        });
      bench::processUntil([&] { return ended; }, 600);
      return ok;
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  {
    Bench bench;
    if (!bench.start()) {
      std::fprintf(stderr, "DriveDownloadsBench: the fake service did not start (set PELMORA_FAKECLOUD)\n");
      return 1;
    }
    registerAll(bench);
    bench.comparison.compare({"folder of 1,000 x 16 KiB, row vs curl -P3", "row/folder_1000x16KiB",
                              "curl/folder_1000x16KiB", "ms", 1e3, "", ""});
    bench.comparison.compare(
        {"256 MiB file, row vs curl", "row/file_256MiB", "curl/file_256MiB", "ms", 1e3, "", "ratio <= 1.11"});
    bench.comparison.compare(
        {"256 MiB file, client alone vs curl", "client/file_256MiB", "curl/file_256MiB", "ms", 1e3, "", ""});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench.comparison.print();
    std::printf("\nthe fake's CPU share of each transfer's time (median):\n");
    for (const char* name : {"curl/folder_1000x16KiB", "row/folder_1000x16KiB", "curl/file_256MiB", "row/file_256MiB",
                             "client/file_256MiB"}) {
      if (bench.comparison.count(name))
        std::printf("  %-28s %3.0f%%\n", name, bench.comparison.median(std::string("fakeShare/") + name) * 100);
    }
    std::printf("\npeak memory added by one 256 MiB download (median): row %.1f MiB, client alone %.1f MiB\n",
                bench.comparison.median("growth/row/file_256MiB"),
                bench.comparison.median("growth/client/file_256MiB"));
  }
  return 0;
}
