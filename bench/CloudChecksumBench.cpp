// Checked transfers of 256 MiB and 1 GiB against the fake services, next to their baselines from the same
// run, each pair taking turns (PELMORA_BENCH_ROUNDS rounds, 5 unless set):
// - a Drive download through a row of a folder listing, with its md5Checksum, against the longer of curl
//   fetching the same file and md5sum of it;
// - a Dropbox download through a row of a folder listing, checked against its content_hash, against the
//   longer of curl fetching the same file and a reference hasher of Dropbox's 4 MiB blocks side by side;
// - a Drive upload onto the listed folder's row (one resumable PUT, its md5Checksum compared) against
//   curl's one PUT; what was uploaded is fetched back and compared, then removed from the fake;
// - a Dropbox upload onto the listed folder's row (a session of 8 MiB chunks, its content_hash compared)
//   against curl sending the same session on one connection; both stored files are fetched back and
//   compared, and the row's file is removed from the fake.
// While Pelmora transfers, a 1 ms timer on the main loop notes the longest time between its turns. Beside
// it, during every transfer (curl's too), a bare thread that does nothing but sleep 1 ms at a time notes
// its longest sleep: a stall of the machine itself (a timer fired late, a CPU taken away) shows there as
// well, and no main loop can turn faster than that thread wakes.
// A listed Drive row without its md5Checksum stops the benchmark: the download would go unchecked.
// PELMORA_BENCH_MIB picks one size instead of both.

#include "Comparison.h"
#include "FakeCloudProcess.h"
#include "TransferFiles.h"
#include "cloud/CloudFileElement.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "drive/GoogleDriveAccount.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "dropbox/DropboxFileElement.h"
#include "dropbox/DropboxService.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "platform/CryptoLibrary.h"
#include "platform/DriveClient.h"
#include "platform/DropboxClient.h"
#include "platform/PlatformContext.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kMiB = 1 << 20;
using Clock = std::chrono::steady_clock;

QList<qint64> sizes() {
  if (qEnvironmentVariableIsSet("PELMORA_BENCH_MIB")) return {bench::largeFileSize()};
  return {256 * kMiB, 1024 * kMiB};
}
QString largeName(qint64 size) { return u"large-%1.bin"_s.arg(size / kMiB); }
std::string label(const char* what, qint64 size) {
  return std::string(what) + "_" + std::to_string(size / kMiB) + "MiB";
}

// Dropbox's content_hash of a file, its 4 MiB blocks hashed side by side on every core: the reference a
// checked Dropbox download is set against.
QString referenceContentHash(const QString& path) {
  const CryptoFunctions* evp = PlatformContext::current().cryptoLibrary().functions();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (!evp || fd < 0) return {};
  const qint64 size = QFileInfo(path).size();
  const qint64 blocks = (size + 4 * kMiB - 1) / (4 * kMiB);
  std::vector<QByteArray> digests(size_t(blocks), QByteArray(32, '\0'));
  std::atomic<qint64> next{0};
  auto work = [&] {
    QByteArray buffer(4 * kMiB, Qt::Uninitialized);
    EVP_MD_CTX* context = evp->ctx_new();
    for (qint64 block = next++; block < blocks; block = next++) {
      const ssize_t got = ::pread(fd, buffer.data(), size_t(4 * kMiB), off_t(block * 4 * kMiB));
      unsigned int length = 0;
      evp->digest_init_ex(context, evp->sha256(), nullptr);
      evp->digest_update(context, buffer.constData(), size_t(std::max<ssize_t>(got, 0)));
      evp->digest_final_ex(context, reinterpret_cast<unsigned char*>(digests[size_t(block)].data()), &length);
    }
    evp->ctx_free(context);
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  ::close(fd);
  QByteArray all;
  for (const QByteArray& digest : digests) all += digest;
  EVP_MD_CTX* outer = evp->ctx_new();
  unsigned char digest[32];
  unsigned int length = 0;
  evp->digest_init_ex(outer, evp->sha256(), nullptr);
  evp->digest_update(outer, all.constData(), size_t(all.size()));
  evp->digest_final_ex(outer, digest, &length);
  evp->ctx_free(outer);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 32).toHex());
}

// The longest time between two turns of the main loop while it lives, from a 1 ms timer: on the wall
// clock, and in the main thread's own CPU time, which leaves out the waits of a loaded machine.
class TurnWatch {
 public:
  TurnWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const double cpu = bench::threadCpuSeconds();
      longest_ = std::max(longest_, now - last_);
      longestCpu_ = std::max(longestCpu_, cpu - lastCpu_);
      last_ = now;
      lastCpu_ = cpu;
    });
    clock_.start();
    lastCpu_ = bench::threadCpuSeconds();
    timer_.start(1);
  }
  double longestMs() const { return double(longest_) / 1e6; }
  double longestCpuMs() const { return longestCpu_ * 1e3; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  double lastCpu_ = 0;
  double longestCpu_ = 0;
};

// The longest a thread that only sleeps 1 ms at a time took for one sleep while it lives.
class BareSleeper {
 public:
  BareSleeper()
      : thread_([this] {
          while (!stop_.load(std::memory_order_relaxed)) {
            const auto start = Clock::now();
            ::poll(nullptr, 0, 1);
            longest_ = std::max(longest_, std::chrono::duration<double>(Clock::now() - start).count());
          }
        }) {}
  ~BareSleeper() { stopped(); }
  BareSleeper(const BareSleeper&) = delete;
  BareSleeper& operator=(const BareSleeper&) = delete;
  // Ends the thread and gives its longest sleep, in seconds.
  double stopped() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_;
  }

 private:
  std::atomic<bool> stop_ = false;
  double longest_ = 0;  // written by the thread alone until it is joined
  std::thread thread_;
};

struct Bench {
  CoreContext& context;
  QTemporaryDir dir;
  bench::FakeCloudProcess fake;
  QString origin;
  std::shared_ptr<GoogleDriveAccount> drive;
  std::shared_ptr<DropboxAccount> dropbox;
  std::shared_ptr<DriveFileElement> driveFolder;
  DropboxFileElement::Ptr dropboxFolder;
  QMap<qint64, QStringList> parts;  // curl's chunks of each size's session
  std::unique_ptr<bench::CurlUploadSession> curlSession;
  bench::Comparison comparison;

  explicit Bench(CoreContext& context) : context(context) {}
  ~Bench() {
    driveFolder.reset();
    dropboxFolder.reset();
    drive.reset();
    dropbox.reset();
  }

  QString path(const QString& name) const { return dir.path() + u'/' + name; }
  QString source(qint64 size) const { return path(largeName(size)); }

  QByteArray curl(const QStringList& arguments, bool* ok) { return bench::runCurl(arguments, ok); }

  // A Drive resumable session by curl: its address, or empty.
  QString driveSession(const QString& name, qint64 size, const QString& parent) {
    bool ok = false;
    QJsonObject metadata{{"name"_L1, name}};
    if (!parent.isEmpty()) metadata.insert("parents"_L1, QJsonArray{parent});
    const QByteArray head =
        curl({u"-D"_s, u"-"_s, u"-o"_s, u"/dev/null"_s, u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer G"_s,
              u"-H"_s, u"Content-Type: application/json; charset=UTF-8"_s, u"-H"_s,
              u"X-Upload-Content-Type: application/octet-stream"_s, u"-H"_s, u"X-Upload-Content-Length: %1"_s.arg(size),
              u"--data"_s, QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact)),
              origin + u"/upload/drive/v3/files?uploadType=resumable"_s},
             &ok);
    return ok ? QRegularExpression(u"(?im)^location:\\s*(\\S+)"_s).match(QString::fromUtf8(head)).captured(1)
              : QString();
  }
  // curl's one PUT of the whole file into `session`: the new file's id, or empty.
  QString drivePut(const QString& session, qint64 size) {
    bool ok = false;
    const QByteArray created = curl(
        {u"-X"_s, u"PUT"_s, u"-H"_s, u"Authorization: Bearer G"_s, u"-H"_s, u"Content-Type: application/octet-stream"_s,
         u"-H"_s, u"Content-Range: bytes 0-%1/%2"_s.arg(size - 1).arg(size), u"-T"_s, source(size), session},
        &ok);
    return ok ? QJsonDocument::fromJson(created).object().value("id"_L1).toString() : QString();
  }
  // Untimed, after an upload: the Drive file is the source byte for byte; then it goes from the fake.
  bool driveHolds(const QString& id, qint64 size, QString* error) {
    bool ok = false;
    const QString copy = path(u"fetched.bin"_s);
    QFile::remove(copy);
    curl({u"-H"_s, u"Authorization: Bearer G"_s, u"-o"_s, copy, origin + u"/drive/v3/files/"_s + id + u"?alt=media"_s},
         &ok);
    const bool same = ok && bench::sameBytes(copy, source(size));
    QFile::remove(copy);
    curl({u"-X"_s, u"DELETE"_s, u"-H"_s, u"Authorization: Bearer G"_s, origin + u"/drive/v3/files/"_s + id}, &ok);
    if (!same) *error = u"the uploaded Drive file is not the source"_s;
    return same;
  }
  bool dropboxHolds(const QString& stored, qint64 size, QString* error) {
    const QString copy = path(u"fetched.bin"_s);
    QFile::remove(copy);
    const bool same = bench::fetchDropboxFile(origin, stored, copy, error) && bench::sameBytes(copy, source(size));
    QFile::remove(copy);
    if (!same && error->isEmpty()) *error = stored + u" is not the source"_s;
    return same;
  }

  static bool failed(const char* what) {
    std::fprintf(stderr, "CloudChecksumBench: setting up failed at %s\n", what);
    return false;
  }

  bool start() {
    if (!dir.isValid() || !fake.start(QString(), 20000)) return failed("starting the fake");
    origin = fake.origin();
    curlSession = std::make_unique<bench::CurlUploadSession>(origin, dir.path());
    QFile empty(path(u"empty"_s));  // the body of the session curl starts untimed to learn the next id
    if (!empty.open(QIODevice::WriteOnly)) return failed("writing an empty file");
    empty.close();

    AccountConfig driveConfig;
    driveConfig.uuid = QUuid::createUuid();
    driveConfig.sort = Sort::aZ;
    drive = GoogleDriveAccount::make(driveConfig, u"bench@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    drive->driveClient().setBase(QUrl(origin));
    auto dropboxClient =
        std::make_shared<DropboxClient>(context.scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    dropboxClient->setApiBase(QUrl(origin));
    dropboxClient->setContentBase(QUrl(origin));
    AccountConfig dropboxConfig;
    dropboxConfig.uuid = QUuid::createUuid();
    dropboxConfig.brand = Brand::dropbox;
    dropbox = DropboxAccount::make(dropboxConfig, u"Dropbox"_s, std::move(dropboxClient));

    // The Drive folder, made by curl; its id comes back in the answer.
    bool ok = false;
    const QByteArray folder =
        curl({u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer G"_s, u"-H"_s, u"Content-Type: application/json"_s,
              u"--data"_s, u"{\"name\":\"Checksums\",\"mimeType\":\"application/vnd.google-apps.folder\"}"_s,
              origin + u"/drive/v3/files"_s},
             &ok);
    const QString folderId = QJsonDocument::fromJson(folder).object().value("id"_L1).toString();
    if (!ok || folderId.isEmpty()) return failed("making the Drive folder");

    for (const qint64 size : sizes()) {
      QFile file(source(size));
      if (!file.open(QIODevice::WriteOnly)) return failed("writing the source");
      bench::writeBlocks(file, size);
      file.close();
      // The files the downloads fetch, put in place before anything is timed.
      if (drivePut(driveSession(largeName(size), size, folderId), size).isEmpty())
        return failed("putting the Drive file in place");
      bool done = false;
      dropbox->dropboxClient->uploadInSession(QFile::encodeName(source(size)).toStdString(),
                                              u"/Checksums/"_s + largeName(size), {DropboxClient::WriteMode::Overwrite},
                                              {}, [&](CloudResult<DropboxMetadata> answer) {
                                                done = true;
                                                ok = answer.has_value();
                                              });
      if (!bench::processUntil([&] { return done; }, 600) || !ok) return failed("putting the Dropbox file in place");
      const QString folderOfParts = path(u"parts-%1"_s.arg(size / kMiB));
      QDir().mkpath(folderOfParts);
      parts[size] = bench::cutIntoParts(source(size), size, DropboxClient::kChunkSize, folderOfParts);
      if (parts[size].isEmpty()) return failed("cutting the parts");
      if (::link(QFile::encodeName(source(size)).constData(), QFile::encodeName(uploadSource(size)).constData()) != 0)
        return failed("linking the upload's source");
    }

    // The rows, as a listing of each folder makes them.
    driveFolder = DriveFileElement::make(drive->uuid, drive->driveService, folderId, u"Checksums"_s, QString(), true,
                                         QString(DriveFileElement::folderMimeType));
    driveFolder->account = drive;
    driveFolder->loadChildren(false);
    const QJsonObject dropboxEntry{{".tag"_L1, u"folder"_s},
                                   {"name"_L1, u"Checksums"_s},
                                   {"id"_L1, u"id:checksums"_s},
                                   {"path_lower"_L1, u"/checksums"_s}};
    dropboxFolder = DropboxFileElement::fromMetadata(
        DropboxMetadata::parse(dropboxEntry, DropboxMetadata::Kind::Folder), dropbox->dropboxRoot());
    bool listed = false;
    dropboxFolder->dropboxService->listFolder(dropboxFolder, nullptr,
                                              [&](const std::optional<CloudError>&) { listed = true; });
    // A listing in flight shows a row of its own: the rows are there once each file's is.
    auto listedAll = [&] {
      for (const qint64 size : sizes())
        if (!driveRow(size) || !dropboxRow(size)) return false;
      return listed;
    };
    if (!bench::processUntil(listedAll, 120)) return failed("listing the folders");
    for (const qint64 size : sizes()) {
      const auto row = driveRow(size);
      if (!row || !row->file) return failed("finding the Drive row");
      if (!row->file->md5Checksum.present() || row->file->md5Checksum.value.isEmpty())
        return failed("the listed Drive row carries no md5Checksum");
    }
    return true;
  }

  // The name a size's upload goes under: a link to its source, so that it never meets the listed file.
  QString uploadSource(qint64 size) const { return path(u"up-"_s + largeName(size)); }

  // Uploads the source of `size` onto `folder`'s row through its upload queue, as a drop onto the row
  // does. The row the finished upload left in the folder (its upload row gave way to it) is taken out of
  // the folder, so that each run finds only its own; null unless the upload ended complete.
  template <typename Row>
  std::shared_ptr<Row> uploadOnto(CloudFileElement& folder, qint64 size, QString* error) const {
    bool ended = false;
    bool complete = false;
    const QString file = uploadSource(size);
    folder.uploadFile(bench::nativePath(file), [&](const TransferInfo& info) {
      ended = true;
      complete = info.state == TransferState::complete;
      if (info.error) *error = info.error->description();
    });
    if (!bench::processUntil([&] { return ended; }, 600)) *error = u"timed out"_s;
    if (!complete) return nullptr;
    const QString name = QFileInfo(file).fileName();
    for (const auto& child : folder.children) {
      if (auto row = std::dynamic_pointer_cast<Row>(child); row && row->name() == name) {
        folder.removeChild(*row);
        return row;
      }
    }
    *error = u"no row of the uploaded file"_s;
    return nullptr;
  }
  bool dropboxDelete(const QString& stored) {
    bool ok = false;
    curl(
        {u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer T"_s, u"-H"_s, u"Content-Type: application/json"_s,
         u"--data"_s, QString::fromUtf8(QJsonDocument(QJsonObject{{"path"_L1, stored}}).toJson(QJsonDocument::Compact)),
         origin + u"/2/files/delete_v2"_s},
        &ok);
    return ok;
  }

  std::shared_ptr<DriveFileElement> driveRow(qint64 size) const {
    for (const auto& row : driveFolder->children)
      if (row->name() == largeName(size)) return std::dynamic_pointer_cast<DriveFileElement>(row);
    return nullptr;
  }
  std::shared_ptr<DropboxFileElement> dropboxRow(qint64 size) const {
    for (const auto& row : dropboxFolder->children)
      if (row->name() == largeName(size)) return std::dynamic_pointer_cast<DropboxFileElement>(row);
    return nullptr;
  }

  // The folder downloads go into, emptied before each run, untimed: removing the last run's file is no
  // part of a transfer, and it would take a turn of Pelmora's main loop.
  QString target() const { return path(u"into"_s); }
  void emptyTarget() {
    QDir(target()).removeRecursively();
    QDir().mkpath(target());
  }

  // Downloads `row` into a fresh folder through its transfer queue; false unless it ended complete.
  bool throughRow(const std::shared_ptr<CloudFileElement>& row, QString* error) {
    bool ended = false;
    bool complete = false;
    row->clearTransfer();
    if (!row->beginDownload(0, bench::nativePath(target()), std::nullopt, [&](const TransferInfo& info) {
          ended = true;
          complete = info.state == TransferState::complete;
          if (info.error) *error = info.error->description();
        }))
      return false;
    if (auto driveRow = std::dynamic_pointer_cast<DriveFileElement>(row))
      driveRow->enqueueDownload();
    else
      std::dynamic_pointer_cast<DropboxFileElement>(row)->enqueueDownload();
    if (!bench::processUntil([&] { return ended; }, 600)) *error = u"timed out"_s;
    return complete;
  }
  bool arrived(qint64 size, QString* error) const {
    const bool same = bench::sameBytes(path(u"into/"_s) + largeName(size), source(size));
    if (!same) *error = largeName(size) + u" did not arrive as the source"_s;
    return same;
  }
};

using Run = std::function<bool(QString*)>;

// Times `run` (with the main loop watched when it is Pelmora's), then checks with `check`, untimed.
void timed(benchmark::State& state, Bench& bench, const std::string& name, bool watched, const Run& run,
           const Run& check) {
  for (auto _ : state) {
    bench.emptyTarget();
    QString error;
    std::optional<TurnWatch> watch;
    if (watched) watch.emplace();
    BareSleeper bare;
    const auto start = Clock::now();
    const bool ok = run(&error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double bareSleep = bare.stopped();
    bench.comparison.add("bareSleep/" + name, bareSleep);
    state.counters["bare_sleep_ms"] = bareSleep * 1e3;
    if (watched) {
      bench.comparison.add("turn/" + name, watch->longestMs() / 1e3);
      bench.comparison.add("turnCpu/" + name, watch->longestCpuMs() / 1e3);
      state.counters["longest_turn_ms"] = watch->longestMs();
      state.counters["longest_turn_cpu_ms"] = watch->longestCpuMs();
    }
    watch.reset();
    if (!ok || (check && !check(&error))) {
      state.SkipWithError((name + ": " + error.toStdString()).c_str());
      return;
    }
    bench.comparison.addTime(state, name, seconds);
  }
}

void registerRound(Bench& b, qint64 size) {
  auto add = [&b](const std::string& name, bool watched, Run run, Run check = {}) {
    benchmark::RegisterBenchmark(
        name.c_str(),
        [&b, name, watched, run, check](benchmark::State& state) { timed(state, b, name, watched, run, check); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  const QString name = largeName(size);

  add(
      label("curl/drive_download", size), false,
      [&b, size, name](QString* error) {
        bool ok = false;
        b.curl({u"-H"_s, u"Authorization: Bearer G"_s, u"-o"_s, b.target() + u'/' + name,
                b.origin + u"/drive/v3/files/"_s + b.driveRow(size)->file->id.value + u"?alt=media"_s},
               &ok);
        if (!ok) *error = u"curl failed"_s;
        return ok;
      },
      [&b, size](QString* error) { return b.arrived(size, error); });
  add(label("md5sum", size), false, [&b, size](QString* error) {
    QProcess md5sum;
    md5sum.start(u"md5sum"_s, {b.source(size)});
    const bool ok = md5sum.waitForFinished(600000) && md5sum.exitCode() == 0 &&
                    md5sum.readAllStandardOutput().startsWith(b.driveRow(size)->file->md5Checksum.value.toLatin1());
    if (!ok) *error = u"md5sum failed or differs"_s;
    return ok;
  });
  add(
      label("row/drive_download", size), true,
      [&b, size](QString* error) { return b.throughRow(b.driveRow(size), error); },
      [&b, size](QString* error) { return b.arrived(size, error); });

  add(
      label("curl/dropbox_download", size), false,
      [&b, size, name](QString* error) {
        QProcess curl;
        curl.start(u"curl"_s, {u"-s"_s, u"-S"_s, u"-f"_s, u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer T"_s,
                               u"-H"_s, u"Dropbox-API-Arg: {\"path\":\"/checksums/%1\"}"_s.arg(name), u"-o"_s,
                               b.target() + u'/' + name, b.origin + u"/2/files/download"_s});
        const bool ok = curl.waitForFinished(600000) && curl.exitCode() == 0;
        if (!ok) *error = u"curl failed"_s;
        return ok;
      },
      [&b, size](QString* error) { return b.arrived(size, error); });
  add(label("reference_content_hash", size), false, [&b, size](QString* error) {
    const QString hash = referenceContentHash(b.source(size));
    if (hash.isEmpty()) *error = u"the reference hash failed"_s;
    return !hash.isEmpty();
  });
  add(
      label("row/dropbox_download", size), true,
      [&b, size](QString* error) { return b.throughRow(b.dropboxRow(size), error); },
      [&b, size](QString* error) { return b.arrived(size, error); });

  auto driveId = std::make_shared<QString>();
  auto session = std::make_shared<QString>();
  add(
      label("curl/drive_upload", size), false,
      [&b, size, driveId, session](QString* error) {
        *session = b.driveSession(u"curl-up.bin"_s, size, {});
        *driveId = session->isEmpty() ? QString() : b.drivePut(*session, size);
        if (driveId->isEmpty()) *error = u"curl failed"_s;
        return !driveId->isEmpty();
      },
      [&b, size, driveId](QString* error) { return b.driveHolds(*driveId, size, error); });
  add(
      label("row/drive_upload", size), true,
      [&b, size, driveId](QString* error) {
        const auto row = b.uploadOnto<DriveFileElement>(*b.driveFolder, size, error);
        *driveId = row && row->file ? row->file->id.value : QString();
        if (row && driveId->isEmpty()) *error = u"the uploaded file's row has no id"_s;
        return !driveId->isEmpty();
      },
      [&b, size, driveId](QString* error) { return b.driveHolds(*driveId, size, error); });

  add(
      label("curl/dropbox_upload_session", size), false,
      [&b, size](QString* error) {
        return b.curlSession->prepare(error) &&
               b.curlSession->send(b.parts[size], DropboxClient::kChunkSize, size, u"/curl-up.bin"_s, error);
      },
      [&b, size](QString* error) { return b.dropboxHolds(u"/curl-up.bin"_s, size, error); });
  auto stored = std::make_shared<QString>();
  add(
      label("row/dropbox_upload_session", size), true,
      [&b, size, stored](QString* error) {
        const auto row = b.uploadOnto<DropboxFileElement>(*b.dropboxFolder, size, error);
        *stored = row ? row->path : QString();
        if (row && stored->isEmpty()) *error = u"the uploaded file's row has no path"_s;
        return !stored->isEmpty();
      },
      [&b, size, stored](QString* error) {
        const bool same = b.dropboxHolds(*stored, size, error);
        return b.dropboxDelete(*stored) && same;
      });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  {
    Bench bench(context);
    if (!bench.start()) {
      std::fprintf(stderr, "CloudChecksumBench: the fake service did not start or take the files\n");
      return 1;
    }
    const int rounds = qEnvironmentVariableIsSet("PELMORA_BENCH_ROUNDS")
                           ? std::max(1, qEnvironmentVariableIntValue("PELMORA_BENCH_ROUNDS"))
                           : 5;
    for (const qint64 size : sizes())
      for (int round = 0; round < rounds; ++round) registerRound(bench, size);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bench::Comparison& c = bench.comparison;
    for (const qint64 size : sizes()) {
      const std::string mib = std::to_string(size / kMiB) + " MiB";
      // The baseline of a checked download is the longer of its two parts' medians.
      for (const auto& [download, hasher] :
           {std::pair{"drive_download", "md5sum"}, std::pair{"dropbox_download", "reference_content_hash"}}) {
        const std::string curl = label((std::string("curl/") + download).c_str(), size);
        const std::string hash = label(hasher, size);
        const std::string longer = curl + "+" + hasher;
        if (c.count(curl) && c.count(hash)) c.add(longer, std::max(c.median(curl), c.median(hash)));
        c.compare({std::string(download) + " " + mib + " from a listed row, checked, vs longer of curl and " + hasher,
                   label((std::string("row/") + download).c_str(), size), longer, "ms", 1e3, "", "ratio <= 1.1"});
      }
      c.compare({"drive upload " + mib + " onto a listed row, checked, vs curl one PUT",
                 label("row/drive_upload", size), label("curl/drive_upload", size), "ms", 1e3, "",
                 "time ratio <= 1.11 (speed >= 0.9x)"});
      c.compare({"dropbox upload session " + mib + " onto a listed row, checked, vs curl one connection",
                 label("row/dropbox_upload_session", size), label("curl/dropbox_upload_session", size), "ms", 1e3, "",
                 "time ratio <= 1.11 (speed >= 0.9x)"});
      // Beside each turn: the longest 1 ms sleep of a bare thread in the same runs, the least any loop could do.
      for (const char* transfer :
           {"row/drive_download", "row/dropbox_download", "row/drive_upload", "row/dropbox_upload_session"}) {
        const std::string bare = "bareSleep/" + label(transfer, size);
        c.compare({"longest main-loop turn, " + std::string(transfer) + " " + mib, "turn/" + label(transfer, size), "",
                   "ms", 1e3, bare, "<= 20 ms; beside: a bare thread's longest 1 ms sleep", 20});
        c.compare({"  the same in the main thread's CPU time", "turnCpu/" + label(transfer, size), "", "ms", 1e3, "",
                   "<= 20 ms", 20});
      }
      for (const char* transfer :
           {"curl/drive_download", "curl/dropbox_download", "curl/drive_upload", "curl/dropbox_upload_session"})
        c.compare({"a bare thread's longest 1 ms sleep during " + std::string(transfer) + " " + mib,
                   "bareSleep/" + label(transfer, size), "", "ms", 1e3, "", "shown against 20 ms", 20});
    }
    c.print();
    std::printf("\nbaseline parts (medians): ");
    for (const qint64 size : sizes())
      for (const char* part : {"curl/drive_download", "md5sum", "curl/dropbox_download", "reference_content_hash"})
        std::printf("%s %.0f ms  ", label(part, size).c_str(), c.median(label(part, size)) * 1e3);
    std::printf("\nthe fake's memory at the end: %.0f MiB anonymous, %.0f MiB of mapped files (peak %.0f MiB)\n",
                double(bench.fake.statusKiB("RssAnon:")) / 1024, double(bench.fake.statusKiB("RssFile:")) / 1024,
                double(bench.fake.statusKiB("VmHWM:")) / 1024);
  }
  return 0;
}
