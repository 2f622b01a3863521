// Dropbox transfers through their rows and the account's queues, against the fake Dropbox running as a
// process of its own (pelmora-fakecloud), so that its work and memory are not counted here:
// - 1,000 files of 16 KiB downloaded at concurrentTransfers 3, against curl fetching the same files three
//   at a time (xargs -P3);
// - 500 uploads of 10 KiB at the limit 3, against the same at the limit 1;
// - one 256 MiB and one 1 GiB file downloaded through their rows, against curl fetching them from the
//   same fake, with the growth of this process's peak memory during each row download.
// Each measure runs three times in the same run; the closing table sets medians against each other.

#include "Comparison.h"
#include "FakeCloudProcess.h"
#include "TransferFiles.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "dropbox/DropboxFileElement.h"
#include "dropbox/DropboxService.h"
#include "elements/AccountConfig.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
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
#include <filesystem>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

using bench::statusKiB;
using bench::resetPeak;

constexpr int kSmallFiles = 1000;
constexpr qint64 kSmallSize = 16 << 10;
constexpr int kUploads = 500;
constexpr qint64 kUploadSize = 10 << 10;
constexpr qint64 kMiB = 1 << 20;
const qint64 kLargeSizes[] = {256 * kMiB, 1024 * kMiB};

using Clock = std::chrono::steady_clock;

QString smallName(int i) { return u"f%1.bin"_s.arg(i, 4, 10, QLatin1Char('0')); }
QString largeName(qint64 size) { return u"large-%1.bin"_s.arg(size / kMiB); }

struct Bench {
  CoreContext& context;
  QTemporaryDir dir;
  bench::FakeCloudProcess fake;
  QString origin;
  std::shared_ptr<DropboxAccount> limit3;
  std::shared_ptr<DropboxAccount> limit1;
  DropboxFileElement::Ptr smallFolder;
  DropboxFileElement::Ptr largeFolder;
  std::vector<std::filesystem::path> uploadSources;
  int round = 0;
  bench::Comparison comparison;

  explicit Bench(CoreContext& context) : context(context) {}
  ~Bench() {
    smallFolder.reset();
    largeFolder.reset();
    limit3.reset();
    limit1.reset();
  }

  QString path(const QString& name) const { return dir.path() + u'/' + name; }

  std::shared_ptr<DropboxAccount> makeAccount(int limit) {
    context.defaults().concurrentTransfers.setValue(limit);
    auto client = std::make_shared<DropboxClient>(context.network(), context.scheduler(),
                                                  std::make_shared<FixedTokenAuthorizer>("T"));
    client->setApiBase(QUrl(origin));
    client->setContentBase(QUrl(origin));
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::dropbox;
    return DropboxAccount::make(config, u"Dropbox"_s, std::move(client));
  }

  DropboxFileElement::Ptr folderRow(const DropboxAccount& account, const QString& name) const {
    const QJsonObject entry{{".tag"_L1, u"folder"_s},
                            {"name"_L1, name},
                            {"id"_L1, QString(u"id:"_s + name)},
                            {"path_lower"_L1, QString(u'/' + name.toLower())}};
    return DropboxFileElement::fromMetadata(DropboxMetadata::parse(entry, DropboxMetadata::Kind::Folder),
                                            account.dropboxRoot());
  }

  bool listWhole(const DropboxFileElement::Ptr& folder) {
    bool ended = false;
    bool ok = false;
    folder->dropboxService->listFolder(folder, nullptr, [&](const std::optional<CloudError>& error) {
      ended = true;
      ok = !error;
    });
    return bench::processUntil([&] { return ended; }, 120) && ok;
  }

  bool start() {
    if (!dir.isValid()) return false;
    // The small files come with the fake's seed; the large ones are uploaded once, before anything is timed.
    QJsonArray files;
    const QString content(kSmallSize, u'x');
    for (int i = 0; i < kSmallFiles; ++i)
      files.append(QJsonObject{{"path"_L1, QString(u"/Small/"_s + smallName(i))}, {"content"_L1, content}});
    QFile seed(path(u"seed.json"_s));
    if (!seed.open(QIODevice::WriteOnly)) return false;
    seed.write(QJsonDocument(QJsonObject{{"dropbox"_L1, QJsonObject{{"files"_L1, files}}}}).toJson());
    seed.close();

    if (!fake.start(seed.fileName(), 60000)) return false;
    origin = fake.origin();

    limit3 = makeAccount(3);
    limit1 = makeAccount(1);
    if (limit3->dropboxService->numConcurrentTransfers != 3 || limit1->dropboxService->numConcurrentTransfers != 1)
      return false;

    for (const qint64 size : kLargeSizes) {
      QFile file(path(largeName(size)));
      if (!file.open(QIODevice::WriteOnly)) return false;
      bench::writeBlocks(file, size);
      file.close();
      bool done = false;
      bool ok = false;
      limit3->dropboxClient->uploadInSession(QFile::encodeName(file.fileName()).toStdString(),
                                             u"/Large/"_s + largeName(size), {DropboxClient::WriteMode::Overwrite}, {},
                                             [&](CloudResult<DropboxMetadata> answer) {
                                               done = true;
                                               ok = answer.has_value();
                                             });
      if (!bench::processUntil([&] { return done; }, 600) || !ok) return false;
      file.remove();
    }
    for (int i = 0; i < kUploads; ++i) {
      QFile file(path(u"up/u%1.bin"_s.arg(i, 3, 10, QLatin1Char('0'))));
      if (i == 0) QDir().mkpath(path(u"up"_s));
      if (!file.open(QIODevice::WriteOnly)) return false;
      file.write(QByteArray(kUploadSize, 'u'));
      uploadSources.push_back(QFile::encodeName(file.fileName()).toStdString());
    }

    smallFolder = folderRow(*limit3, u"Small"_s);
    largeFolder = folderRow(*limit3, u"Large"_s);
    return listWhole(smallFolder) && smallFolder->children.count() == kSmallFiles && listWhole(largeFolder) &&
           largeFolder->children.count() == 2;
  }

  // A fresh local folder for one run; the last run's goes first.
  QString freshTarget() {
    QDir(path(u"target"_s)).removeRecursively();
    QDir().mkpath(path(u"target"_s));
    return path(u"target"_s);
  }

  // Downloads `rows` through their rows' queue into `target`; false when any did not arrive.
  bool downloadRows(const std::vector<std::shared_ptr<DropboxFileElement>>& rows, const QString& target,
                    QString* error) {
    int ended = 0;
    int failed = 0;
    const std::filesystem::path into = QFile::encodeName(target).toStdString();
    for (const auto& row : rows) {
      row->clearTransfer();
      const bool begun = row->beginDownload(0, into, std::nullopt, [&](const TransferInfo& info) {
        ++ended;
        if (info.state != TransferState::complete) {
          ++failed;
          if (info.error) *error = info.error->description();
        }
      });
      if (!begun) return false;
    }
    for (const auto& row : rows) row->enqueueDownload();
    const bool finished = bench::processUntil([&] { return ended == int(rows.size()); }, 600);
    if (!finished) *error = u"timed out"_s;
    return finished && failed == 0;
  }

  bool uploadAll(DropboxAccount& account, QString* error) {
    auto folder = folderRow(account, u"Up%1"_s.arg(++round));
    int ended = 0;
    int failed = 0;
    for (const auto& source : uploadSources) {
      folder->uploadFile(source, [&](const TransferInfo& info) {
        ++ended;
        if (info.state != TransferState::complete) {
          ++failed;
          if (info.error) *error = info.error->description();
        }
      });
    }
    const bool finished = bench::processUntil([&] { return ended == kUploads; }, 600);
    if (!finished) *error = u"timed out"_s;
    return finished && failed == 0;
  }

  bool curlSmall(const QString& target) {
    QProcess xargs;
    xargs.start(u"xargs"_s,
                {u"-d"_s, u"\\n"_s, u"-P3"_s, u"-I{}"_s, u"curl"_s, u"-s"_s, u"-S"_s, u"-f"_s, u"-X"_s, u"POST"_s,
                 u"-H"_s, u"Authorization: Bearer T"_s, u"-H"_s, u"Dropbox-API-Arg: {\"path\":\"/small/{}\"}"_s,
                 u"-o"_s, QString(target + u"/{}"_s), QString(origin + u"/2/files/download"_s)});
    if (!xargs.waitForStarted()) return false;
    QByteArray names;
    for (int i = 0; i < kSmallFiles; ++i) names += smallName(i).toUtf8() + '\n';
    xargs.write(names);
    xargs.closeWriteChannel();
    return xargs.waitForFinished(600000) && xargs.exitCode() == 0 &&
           QDir(target).entryList(QDir::Files).size() == kSmallFiles;
  }

  bool curlLarge(qint64 size, const QString& target) {
    QProcess curl;
    curl.start(u"curl"_s, {u"-s"_s, u"-S"_s, u"-f"_s, u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer T"_s,
                           u"-H"_s, u"Dropbox-API-Arg: {\"path\":\"/large/%1\"}"_s.arg(largeName(size)), u"-o"_s,
                           QString(target + u'/' + largeName(size)), QString(origin + u"/2/files/download"_s)});
    return curl.waitForFinished(600000) && curl.exitCode() == 0 &&
           QFileInfo(target + u'/' + largeName(size)).size() == size;
  }

  std::shared_ptr<DropboxFileElement> largeRow(qint64 size) const {
    for (const auto& row : largeFolder->children)
      if (row->name() == largeName(size)) return std::dynamic_pointer_cast<DropboxFileElement>(row);
    return nullptr;
  }
};

template <typename Run>
void timed(benchmark::State& state, Bench& bench, const std::string& name, Run run) {
  for (auto _ : state) {
    QString error;
    const auto start = Clock::now();
    const bool ok = run(&error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      state.SkipWithError((error.isEmpty() ? u"failed"_s : error).toStdString().c_str());
      return;
    }
    bench.comparison.addTime(state, name, seconds);
  }
}

void registerAll(Bench& b) {
  auto add = [&](const std::string& name, std::function<bool(QString*)> run) {
    benchmark::RegisterBenchmark(name.c_str(), [&b, name, run](benchmark::State& state) { timed(state, b, name, run); })
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };

  add("curl/small_downloads_P3", [&b](QString* error) {
    const bool ok = b.curlSmall(b.freshTarget());
    if (!ok) *error = u"curl failed"_s;
    return ok;
  });
  add("rows/small_downloads_limit3", [&b](QString* error) {
    std::vector<std::shared_ptr<DropboxFileElement>> rows;
    for (const auto& row : b.smallFolder->children) rows.push_back(std::dynamic_pointer_cast<DropboxFileElement>(row));
    return b.downloadRows(rows, b.freshTarget(), error);
  });
  add("rows/uploads_limit1", [&b](QString* error) { return b.uploadAll(*b.limit1, error); });
  add("rows/uploads_limit3", [&b](QString* error) { return b.uploadAll(*b.limit3, error); });

  for (const qint64 size : kLargeSizes) {
    const std::string mib = std::to_string(size / kMiB);
    add("curl/download_" + mib + "MiB", [&b, size](QString* error) {
      const bool ok = b.curlLarge(size, b.freshTarget());
      if (!ok) *error = u"curl failed"_s;
      return ok;
    });
    add("rows/download_" + mib + "MiB", [&b, size, mib](QString* error) {
      const QString target = b.freshTarget();
      resetPeak();
      const qint64 before = statusKiB("VmRSS:");
      const bool ok = b.downloadRows({b.largeRow(size)}, target, error);
      b.comparison.add("growth/" + mib, double(statusKiB("VmHWM:") - before) / 1024.0);
      return ok && QFileInfo(target + u'/' + largeName(size)).size() == size;
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  auto bench = std::make_unique<Bench>(context);
  if (!bench->start()) {
    std::fprintf(stderr,
                 "DropboxTransfersBench: the fake service did not start or take the files "
                 "(set PELMORA_FAKECLOUD)\n");
    return 1;
  }
  registerAll(*bench);
  bench::Comparison& comparison = bench->comparison;
  comparison.compare({"1,000 x 16 KiB downloads, rows at limit 3 vs curl -P3", "rows/small_downloads_limit3",
                      "curl/small_downloads_P3"});
  comparison.compare({"500 x 10 KiB uploads, limit 3 vs limit 1", "rows/uploads_limit3", "rows/uploads_limit1"});
  for (const qint64 size : kLargeSizes) {
    const std::string mib = std::to_string(size / kMiB);
    comparison.compare({mib + " MiB download, row vs curl", "rows/download_" + mib + "MiB",
                        "curl/download_" + mib + "MiB", "ms", 1e3, "", "row at most 1.11x curl"});
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  std::printf("\npeak memory growth of this process during each row download (median):\n");
  for (const qint64 size : kLargeSizes) {
    const std::string mib = std::to_string(size / kMiB);
    if (comparison.count("growth/" + mib))
      std::printf("  %5s MiB file: %6.1f MiB\n", mib.c_str(), comparison.median("growth/" + mib));
  }
  bench.reset();
  return 0;
}
