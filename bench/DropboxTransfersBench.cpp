// Dropbox transfers through their rows and the account's queues, against the fake Dropbox running as a
// process of its own (pelmora-fakecloud), so that its work and memory are not counted here:
// - 1,000 files of 16 KiB downloaded at concurrentTransfers 3, against curl fetching the same files three
//   at a time (three curl processes, each keeping its connection);
// - 1,000 uploads of 16 KiB at the limit 3 (each checked against the content_hash the service answers),
//   against the same three keep-alive curl processes and against the limit 1; the files go onto a folder's
//   row as the listing of the account's root made it, a fresh folder each run;
// - one 256 MiB and one 1 GiB file downloaded through their rows, against curl fetching them from the
//   same fake, with the growth of this process's peak memory during each row download.
// Each measure runs five times in the same run, curl and the rows taking turns; the closing table sets
// medians against each other, with the fake's CPU share of each. After every run the bytes that arrived
// (here, or in the fake for uploads) are compared with what was sent.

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
#include <map>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

using bench::resetPeak;
using bench::statusKiB;

// Times curl and the account's own rows moving the same sizes of data to and from a fake service,
// and checks the bytes after the clock has stopped. Bench::start() seeds and launches the fake,
// makes two accounts that differ in their transfer limit, writes the source files and curl
// configs, and lists the folders whose rows are used later. registerRound() pairs a transfer with
// its check, and timed() runs the two in that order and files the figures by name in the shared
// Comparison. main() reads them back under the same names, so a renamed benchmark has to be
// renamed there too.
constexpr int kSmallFiles = 1000;
constexpr qint64 kSmallSize = 16 << 10;
constexpr int kUploads = 1000;
constexpr qint64 kUploadSize = 16 << 10;
constexpr qint64 kMiB = 1 << 20;
// Other places depend on these two entries: start() expects exactly two rows in the large folder,
// and the closing CPU table in main() spells out the 256MiB and 1024MiB names.
const qint64 kLargeSizes[] = {256 * kMiB, 1024 * kMiB};

using Clock = std::chrono::steady_clock;

// The number is padded to four digits: file 7 is f0007.bin.
QString smallName(int i) { return u"f%1.bin"_s.arg(i, 4, 10, QLatin1Char('0')); }
QString largeName(qint64 size) { return u"large-%1.bin"_s.arg(size / kMiB); }
QString uploadName(int i) { return u"u%1.bin"_s.arg(i, 4, 10, QLatin1Char('0')); }
// Each upload's bytes differ from the others', so that a mix-up shows.
QByteArray uploadBytes(int i) {
  QByteArray bytes(kUploadSize, 'u');
  // Upload 42 begins with "00000042", and the remaining 16,376 bytes stay 'u', so the size is the
  // same for every index.
  const QByteArray number = QByteArray::number(i).rightJustified(8, '0');
  bytes.replace(0, number.size(), number);
  return bytes;
}
constexpr int kCurls = 3;
// Empty folders in the seed, one for each run of uploads through rows.
constexpr int kUploadFolders = 24;

struct Bench {
  CoreContext& context;
  QTemporaryDir dir;
  bench::FakeCloudProcess fake;
  QString origin;
  std::shared_ptr<DropboxAccount> limit3;
  std::shared_ptr<DropboxAccount> limit1;
  DropboxFileElement::Ptr smallFolder;
  DropboxFileElement::Ptr largeFolder;
  // Keyed by the account's address, which stays valid because limit3 and limit1 own the accounts
  // for as long as the map is filled.
  std::map<const DropboxAccount*, DropboxFileElement::Ptr> roots;  // each account's root, listed
  std::vector<std::filesystem::path> uploadSources;
  QStringList curlDownloads;  // the config of each curl process
  QStringList curlUploads;
  QString lastUploadFolder;
  int round = 0;
  bench::Comparison comparison;

  explicit Bench(CoreContext& context) : context(context) {}
  // Lets go of the rows before the accounts they were made from. The fake process and the
  // temporary folder are members and go after this body has run.
  ~Bench() {
    roots.clear();
    smallFolder.reset();
    largeFolder.reset();
    limit3.reset();
    limit1.reset();
  }

  QString path(const QString& name) const { return dir.path() + u'/' + name; }

  std::shared_ptr<DropboxAccount> makeAccount(int limit) {
    // The limit is a default of the whole context, not an argument of the account, so it has to be
    // set before the account is made. The second call overwrites the value for the first; start()
    // checks that the first account kept its own.
    context.defaults().concurrentTransfers.setValue(limit);
    auto client = std::make_shared<DropboxClient>(context.scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    client->setApiBase(QUrl(origin));
    client->setContentBase(QUrl(origin));
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::dropbox;
    return DropboxAccount::make(config, u"Dropbox"_s, std::move(client));
  }

  DropboxFileElement::Ptr folderRow(const DropboxAccount& account, const QString& name) const {
    // A hand-written metadata entry stands in for a listing, so no request is needed to get this
    // row. "Small" gives the id "id:Small" and the path "/small".
    const QJsonObject entry{{".tag"_L1, u"folder"_s},
                            {"name"_L1, name},
                            {"id"_L1, QString(u"id:"_s + name)},
                            {"path_lower"_L1, QString(u'/' + name.toLower())}};
    return DropboxFileElement::fromMetadata(DropboxMetadata::parse(entry, DropboxMetadata::Kind::Folder),
                                            account.dropboxRoot());
  }

  bool listWhole(const DropboxFileElement::Ptr& folder) {
    // The end callback sets both flags, and the wait watches only the first. That way a listing
    // that ends with an error returns false at once instead of using up the time limit.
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
    // One 'x' is one byte in the JSON text's UTF-8, so this makes a file of exactly kSmallSize
    // bytes. smallArrived() compares against the same content, and the two have to change
    // together.
    const QString content(kSmallSize, u'x');
    for (int i = 0; i < kSmallFiles; ++i)
      files.append(QJsonObject{{"path"_L1, QString(u"/Small/"_s + smallName(i))}, {"content"_L1, content}});
    for (int i = 1; i <= kUploadFolders; ++i)
      files.append(QJsonObject{{"path"_L1, u"/Up%1"_s.arg(i)}, {"folder"_L1, true}});
    QFile seed(path(u"seed.json"_s));
    if (!seed.open(QIODevice::WriteOnly)) return false;
    seed.write(QJsonDocument(QJsonObject{{"dropbox"_L1, QJsonObject{{"files"_L1, files}}}}).toJson());
    // Closing flushes the buffered JSON to disk before the other process is told to read it.
    seed.close();

    if (!fake.start(seed.fileName(), 60000)) return false;
    // The accounts' clients and the curl configs build their URLs from this, so it has to be set
    // before either is made.
    origin = fake.origin();

    limit3 = makeAccount(3);
    limit1 = makeAccount(1);
    // Read after both accounts exist, this shows that making the second one with limit 1 did not
    // change the first one's 3. Without it the limit comparison could measure two equal accounts.
    if (limit3->dropboxService->numConcurrentTransfers != 3 || limit1->dropboxService->numConcurrentTransfers != 1)
      return false;

    for (const qint64 size : kLargeSizes) {
      QFile file(path(largeName(size)));
      if (!file.open(QIODevice::WriteOnly)) return false;
      bench::writeBlocks(file, size);
      // Flushes the file before the upload opens it by path. The file stays on disk afterwards as
      // the original that the large downloads are compared with.
      file.close();
      bool done = false;
      bool ok = false;
      limit3->dropboxClient->uploadInSession(QFile::encodeName(file.fileName()).toStdString(),
                                             u"/Large/"_s + largeName(size), {DropboxClient::WriteMode::Overwrite}, {},
                                             [&](CloudResult<DropboxMetadata> answer) {
                                               done = true;
                                               ok = answer.has_value();
                                             });
      // Waiting inside the loop keeps the flags that the callback refers to alive until it has
      // run, and sends the large files one after the other.
      if (!bench::processUntil([&] { return done; }, 600) || !ok) return false;
    }
    QDir().mkpath(path(u"up"_s));
    for (int i = 0; i < kUploads; ++i) {
      QFile file(path(u"up/"_s + uploadName(i)));
      if (!file.open(QIODevice::WriteOnly)) return false;
      file.write(uploadBytes(i));
      // The position in this list is the upload's number: writeCurlConfigs() looks up source i for
      // uploadName(i). The list therefore has to be complete before the configs are written.
      uploadSources.push_back(QFile::encodeName(file.fileName()).toStdString());
    }
    if (!writeCurlConfigs()) return false;

    smallFolder = folderRow(*limit3, u"Small"_s);
    largeFolder = folderRow(*limit3, u"Large"_s);
    // Both accounts need a listed root, because the uploads at each limit look up their target
    // folder among that account's own rows.
    for (DropboxAccount* account : {limit3.get(), limit1.get()}) {
      DropboxFileElement::Ptr root = account->dropboxRoot();
      if (!listWhole(root)) return false;
      roots[account] = root;
    }
    // The counts catch a seed or an upload that the fake took only in part: 1,000 small rows and 2
    // large ones, or the benchmark does not start.
    return listWhole(smallFolder) && smallFolder->children.count() == kSmallFiles && listWhole(largeFolder) &&
           largeFolder->children.count() == 2;
  }

  // The row of the root's folder `name`, as the root's listing made it.
  DropboxFileElement::Ptr listedFolder(const DropboxAccount& account, const QString& name) const {
    const auto root = roots.find(&account);
    // An account whose root was never listed gives null, as does a name with no folder row;
    // uploadAll() turns that into an error message.
    if (root == roots.end()) return nullptr;
    for (const FileElement::Ptr& row : root->second->children)
      if (row->isFolder && row->name() == name) return std::dynamic_pointer_cast<DropboxFileElement>(row);
    return nullptr;
  }

  // The local folder downloads go into, emptied before each run, untimed: removing the last run's files is
  // no part of a transfer.
  QString target() const { return path(u"target"_s); }
  void emptyTarget() const {
    QDir(target()).removeRecursively();
    // The folder has to exist again before the run, as the output paths in the curl configs point
    // straight into it.
    QDir().mkpath(target());
  }

  // Downloads `rows` through their rows' queue into `target`; false when any did not arrive.
  bool downloadRows(const std::vector<std::shared_ptr<DropboxFileElement>>& rows, const QString& target,
                    QString* error) {
    int ended = 0;
    int failed = 0;
    const std::filesystem::path into = QFile::encodeName(target).toStdString();
    for (const auto& row : rows) {
      // The same rows are downloaded again in later rounds, so the state of the last transfer is
      // cleared before a new one begins.
      row->clearTransfer();
      const bool begun = row->beginDownload(0, into, std::nullopt, [&](const TransferInfo& info) {
        ++ended;
        // Any end state other than complete counts as a failure, but still counts as ended, so one
        // failed file does not hold up the wait. With several failures, the last one's description
        // is kept.
        if (info.state != TransferState::complete) {
          ++failed;
          if (info.error) *error = info.error->description();
        }
      });
      if (!begun) return false;
    }
    // Queued in a second pass, once every row has begun and has its callback in place.
    for (const auto& row : rows) row->enqueueDownload();
    const bool finished = bench::processUntil([&] { return ended == int(rows.size()); }, 600);
    if (!finished) *error = u"timed out"_s;
    return finished && failed == 0;
  }

  bool uploadAll(DropboxAccount& account, QString* error) {
    // Counts up on every call, whichever account is used, so two upload runs never share a folder:
    // the first goes to Up1, the next to Up2. Five rounds with two row uploads use 10 of the 24
    // seeded folders; a 25th run would find no row and fail. The lower-case path is the one
    // uploadsStored() fetches from.
    lastUploadFolder = u"/up%1"_s.arg(++round);
    const DropboxFileElement::Ptr folder = listedFolder(account, u"Up%1"_s.arg(round));
    if (!folder) {
      *error = u"no listed row of the folder Up%1"_s.arg(round);
      return false;
    }
    int ended = 0;
    int failed = 0;
    for (const auto& source : uploadSources) {
      // Hands over all 1,000 sources without waiting in between; how many run at once is left to
      // the account's service.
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

  // Builds the options common to a download and an upload. The JSON argument travels in a header,
  // which is why it goes through headerSafeJson(). Callers append the output file, and for uploads
  // the body and its content type.
  static bench::CurlTransfer dropboxCall(const QString& url, const QJsonObject& arg) {
    return {{u"url"_s, url},
            {u"request"_s, u"POST"_s},
            {u"header"_s, u"Authorization: Bearer T"_s},
            {u"header"_s, u"Dropbox-API-Arg: "_s + QString::fromUtf8(DropboxClient::headerSafeJson(arg))}};
  }

  // The three curl processes' configs, written before anything is timed: each takes every third file.
  bool writeCurlConfigs() {
    QString error;
    for (int curl = 0; curl < kCurls; ++curl) {
      QList<bench::CurlTransfer> downloads;
      QList<bench::CurlTransfer> uploads;
      // Starting at the process's own number and stepping by three deals the files out without
      // overlap: process 0 takes 0, 3, up to 999, which is 334 files, and the other two take 333
      // each.
      for (int i = curl; i < kSmallFiles; i += kCurls) {
        downloads << dropboxCall(origin + u"/2/files/download"_s,
                                 QJsonObject{{u"path"_s, QString(u"/small/"_s + smallName(i))}});
        downloads.last() << qMakePair(u"output"_s, path(u"target/"_s) + smallName(i));
      }
      for (int i = curl; i < kUploads; i += kCurls) {
        // These uploads go to the same /curlup paths in every round, so overwrite mode is needed
        // for the second round to replace the first.
        uploads << dropboxCall(
            origin + u"/2/files/upload"_s,
            QJsonObject{{u"path"_s, QString(u"/curlup/"_s + uploadName(i))}, {u"mode"_s, u"overwrite"_s}});
        // The body is the very file that the rows upload, and the service's answer is thrown away.
        uploads.last() << qMakePair(u"header"_s, u"Content-Type: application/octet-stream"_s)
                       << qMakePair(u"upload-file"_s, QFile::decodeName(uploadSources[size_t(i)].c_str()))
                       << qMakePair(u"output"_s, u"/dev/null"_s);
      }
      curlDownloads << path(u"down%1.curl"_s.arg(curl));
      curlUploads << path(u"up%1.curl"_s.arg(curl));
      if (!bench::writeCurlConfig(downloads, curlDownloads.last(), &error) ||
          !bench::writeCurlConfig(uploads, curlUploads.last(), &error))
        return false;
    }
    return true;
  }

  bool curlSmall(QString* error) { return bench::runCurlConfigs(curlDownloads, nullptr, error); }
  bool curlUploadAll(QString* error) { return bench::runCurlConfigs(curlUploads, nullptr, error); }

  // Every small file arrived in `target` whole.
  bool smallArrived(const QString& target, QString* error) const {
    const QByteArray content(kSmallSize, 'x');
    for (int i = 0; i < kSmallFiles; ++i) {
      if (!bench::holds(target + u'/' + smallName(i), content)) {
        *error = smallName(i) + u" did not arrive whole"_s;
        return false;
      }
    }
    return true;
  }

  // Every upload the fake stored in `folder` is what was sent: fetched back by three curl processes.
  bool uploadsStored(const QString& folder, QString* error) {
    const QString fetched = path(u"fetched"_s);
    // Emptied first, so that a file fetched in an earlier round cannot pass for one missing from
    // this folder.
    QDir(fetched).removeRecursively();
    QDir().mkpath(fetched);
    QStringList configs;
    for (int curl = 0; curl < kCurls; ++curl) {
      QList<bench::CurlTransfer> downloads;
      for (int i = curl; i < kUploads; i += kCurls) {
        downloads << dropboxCall(origin + u"/2/files/download"_s,
                                 QJsonObject{{u"path"_s, QString(folder + u'/' + uploadName(i))}});
        downloads.last() << qMakePair(u"output"_s, fetched + u'/' + uploadName(i));
      }
      configs << path(u"fetch%1.curl"_s.arg(curl));
      if (!bench::writeCurlConfig(downloads, configs.last(), error)) return false;
    }
    if (!bench::runCurlConfigs(configs, nullptr, error)) return false;
    for (int i = 0; i < kUploads; ++i) {
      // The expected bytes are made again from the index, so an upload stored under another one's
      // name is caught even though the sizes match.
      if (!bench::holds(fetched + u'/' + uploadName(i), uploadBytes(i))) {
        *error = folder + u'/' + uploadName(i) + u" is not what was sent"_s;
        return false;
      }
    }
    return true;
  }

  bool curlLarge(qint64 size, const QString& target) {
    QProcess curl;
    // With -f an HTTP error gives a non-zero exit code instead of a saved error page, and -S still
    // prints the reason although -s hides the progress.
    curl.start(u"curl"_s, {u"-s"_s, u"-S"_s, u"-f"_s, u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer T"_s,
                           u"-H"_s, u"Dropbox-API-Arg: {\"path\":\"/large/%1\"}"_s.arg(largeName(size)), u"-o"_s,
                           QString(target + u'/' + largeName(size)), QString(origin + u"/2/files/download"_s)});
    // Waits up to ten minutes (600,000 ms). The wait also returns false when curl could not be
    // started. The size test here is quick; the byte comparison follows in the untimed check.
    return curl.waitForFinished(600000) && curl.exitCode() == 0 &&
           QFileInfo(target + u'/' + largeName(size)).size() == size;
  }

  std::shared_ptr<DropboxFileElement> largeRow(qint64 size) const {
    for (const auto& row : largeFolder->children)
      if (row->name() == largeName(size)) return std::dynamic_pointer_cast<DropboxFileElement>(row);
    return nullptr;
  }
};

using Check = std::function<bool(QString*)>;

// Times `run`, then (untimed) checks what arrived with `check`.
void timed(benchmark::State& state, Bench& bench, const std::string& name, const std::function<bool(QString*)>& run,
           const Check& check) {
  for (auto _ : state) {
    QString error;
    // Emptied before the clock starts, which also keeps a file left by the previous run from
    // satisfying the check.
    bench.emptyTarget();
    const double fakeBefore = bench.fake.cpuSeconds();
    const auto start = Clock::now();
    const bool ok = run(&error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Read before the check runs, because checking uploads makes the fake serve all of them again,
    // and that work is no part of the transfer.
    const double fakeCpu = bench.fake.cpuSeconds() - fakeBefore;
    if (!ok || (check && !check(&error))) {
      state.SkipWithError((error.isEmpty() ? u"failed"_s : error).toStdString().c_str());
      return;
    }
    bench.comparison.addTime(state, name, seconds);
    // CPU seconds of the fake per second of transfer: 0.5 s of CPU in a 2 s run is 0.25, printed
    // as 25% at the end. A high share means the fake itself takes up much of the measured time.
    bench.comparison.add("fakeShare/" + name, fakeCpu / seconds);
    state.counters["fake_cpu_share"] = fakeCpu / seconds;
  }
}

void registerRound(Bench& b) {
  // Name, run and check are copied into the registered lambda, since it is called long after this
  // function has returned. The Bench is held by reference and has to outlive the benchmark run.
  auto add = [&](const std::string& name, std::function<bool(QString*)> run, Check check) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [&b, name, run, check](benchmark::State& state) { timed(state, b, name, run, check); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };

  add(
      "curl/small_downloads_P3", [&b](QString* error) { return b.curlSmall(error); },
      [&b](QString* error) { return b.smallArrived(b.target(), error); });
  add(
      "rows/small_downloads_limit3",
      [&b](QString* error) {
        // Collecting the rows happens inside the timed run; it sends no requests.
        std::vector<std::shared_ptr<DropboxFileElement>> rows;
        for (const auto& row : b.smallFolder->children)
          rows.push_back(std::dynamic_pointer_cast<DropboxFileElement>(row));
        return b.downloadRows(rows, b.target(), error);
      },
      [&b](QString* error) { return b.smallArrived(b.target(), error); });
  add(
      "curl/uploads_P3", [&b](QString* error) { return b.curlUploadAll(error); },
      [&b](QString* error) { return b.uploadsStored(u"/curlup"_s, error); });
  add(
      "rows/uploads_limit1", [&b](QString* error) { return b.uploadAll(*b.limit1, error); },
      [&b](QString* error) { return b.uploadsStored(b.lastUploadFolder, error); });
  add(
      "rows/uploads_limit3", [&b](QString* error) { return b.uploadAll(*b.limit3, error); },
      [&b](QString* error) { return b.uploadsStored(b.lastUploadFolder, error); });

  for (const qint64 size : kLargeSizes) {
    const std::string mib = std::to_string(size / kMiB);
    // Compares with the local file that start() wrote and uploaded, so a download with the right
    // size but wrong bytes fails.
    const Check same = [&b, size](QString* error) {
      if (bench::sameBytes(b.path(u"target/"_s) + largeName(size), b.path(largeName(size)))) return true;
      *error = largeName(size) + u" differs from the source"_s;
      return false;
    };
    add(
        "curl/download_" + mib + "MiB",
        [&b, size](QString* error) {
          const bool ok = b.curlLarge(size, b.target());
          if (!ok) *error = u"curl failed"_s;
          return ok;
        },
        same);
    add(
        "rows/download_" + mib + "MiB",
        [&b, size, mib](QString* error) {
          const QString target = b.target();
          // The peak is reset first, so that a higher mark from an earlier run does not hide this
          // one's. Growth is the peak resident size (VmHWM) less the resident size just before the
          // download (VmRSS). Both are in KiB: 204,800 before and a peak of 256,000 give 50 MiB.
          resetPeak();
          const qint64 before = statusKiB("VmRSS:");
          const bool ok = b.downloadRows({b.largeRow(size)}, target, error);
          b.comparison.add("growth/" + mib, double(statusKiB("VmHWM:") - before) / 1024.0);
          b.comparison.add("peak/" + mib, double(statusKiB("VmHWM:")) / 1024.0);
          return ok && QFileInfo(target + u'/' + largeName(size)).size() == size;
        },
        same);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the application object, which picks its platform plugin when constructed. A
  // value already set by the user is kept.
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
  // Registering the whole set five times, instead of asking for five repetitions, makes curl and
  // the rows take turns. Samples from all rounds gather under the same name, and the medians come
  // from them.
  for (int round = 0; round < 5; ++round) registerRound(*bench);
  bench::Comparison& comparison = bench->comparison;
  comparison.compare({"1,000 x 16 KiB downloads, rows at limit 3 vs curl -P3", "rows/small_downloads_limit3",
                      "curl/small_downloads_P3"});
  comparison.compare({"1,000 x 16 KiB uploads, rows at limit 3 vs curl -P3", "rows/uploads_limit3", "curl/uploads_P3"});
  comparison.compare({"1,000 x 16 KiB uploads, limit 3 vs limit 1", "rows/uploads_limit3", "rows/uploads_limit1"});
  for (const qint64 size : kLargeSizes) {
    const std::string mib = std::to_string(size / kMiB);
    // The keys have to match those built in registerRound(): 256 gives "rows/download_256MiB" on
    // both sides.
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
    // A run limited by a benchmark filter may have no sample for this size, and its line is then
    // left out.
    if (comparison.count("growth/" + mib))
      std::printf("  %5s MiB file: %6.1f MiB (peak %.1f MiB)\n", mib.c_str(), comparison.median("growth/" + mib),
                  comparison.median("peak/" + mib));
  }
  std::printf("\nthe fake's CPU share of each transfer's time (median):\n");
  for (const char* name : {"curl/small_downloads_P3", "rows/small_downloads_limit3", "curl/uploads_P3",
                           "rows/uploads_limit1", "rows/uploads_limit3", "curl/download_256MiB", "rows/download_256MiB",
                           "curl/download_1024MiB", "rows/download_1024MiB"}) {
    // timed() adds a time and a CPU share together, so a name that has a time also has a share to
    // take the median of.
    if (comparison.count(name))
      std::printf("  %-34s %3.0f%%\n", name, comparison.median(std::string("fakeShare/") + name) * 100);
  }
  // Ends the accounts, their rows and the fake process while the context they use and the
  // application object still exist.
  bench.reset();
  return 0;
}
