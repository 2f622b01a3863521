// Uploads and downloads of 256 MiB through the Drive and Dropbox clients to the fake services, next to
// curl doing the same transfers to the same fake. The fake runs as a process of its own
// (pelmora-fakecloud), so the peak memory counted here is the client's alone.
// Each transfer runs five times, curl and the client taking turns; the ratios set the client's median time
// against curl's. curl sends Dropbox's session from one process on one connection. Afterwards every file
// that arrived, here or in the fake, is compared with the source byte for byte, and an upload whose peak
// memory reached 64 MiB fails the run. The
// fake's own CPU time is taken from /proc for every transfer: where it is close to the transfer's time, the
// fake itself is the bound, and the ratio says little about the client.
// PELMORA_BENCH_MIB sets the size in MiB; PELMORA_BENCH_DRIVE_CHUNK the bytes per resumable request.

#include "Comparison.h"
#include "FakeCloudProcess.h"
#include "TransferFiles.h"
#include "platform/DriveClient.h"
#include "platform/DropboxClient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include <unistd.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

using bench::resetPeak;
using bench::statusKiB;

constexpr double kMiB = 1024.0 * 1024.0;

struct Bench {
  const qint64 kSize = bench::largeFileSize();
  QTemporaryDir dir;
  bench::FakeCloudProcess fake;
  QString origin;
  std::filesystem::path source;
  Scheduler scheduler{Scheduler::Clock::Real};
  DriveClient drive{scheduler, std::make_shared<FixedTokenAuthorizer>("G")};
  DropboxClient dropbox{scheduler, std::make_shared<FixedTokenAuthorizer>("T")};
  QString driveId;
  QString curlDriveId;
  QStringList parts;
  bench::Comparison comparison;
  std::unique_ptr<bench::CurlUploadSession> curlSession;

  bool start() {
    if (!fake.start(QString(), 10000)) return false;
    origin = fake.origin();
    drive.setBase(QUrl(origin));
    if (qEnvironmentVariableIsSet("PELMORA_BENCH_DRIVE_CHUNK")) {
      drive.setUploadChunkSize(qEnvironmentVariableIntValue("PELMORA_BENCH_DRIVE_CHUNK"));
    }
    dropbox.setApiBase(QUrl(origin));
    dropbox.setContentBase(QUrl(origin));

    QFile file(dir.path() + u"/source.bin"_s);
    if (!file.open(QIODevice::WriteOnly)) return false;
    bench::writeBlocks(file, kSize);
    file.close();
    source = bench::nativePath(file.fileName());
    // curl sends the session's chunks from files of their own, cut here before anything is timed.
    parts = bench::cutIntoParts(file.fileName(), kSize, DropboxClient::kChunkSize, dir.path());
    curlSession = std::make_unique<bench::CurlUploadSession>(origin, dir.path());
    return !parts.isEmpty();
  }

  std::filesystem::path target(const QString& name) {
    QFile::remove(dir.path() + u'/' + name);
    return QString(dir.path() + u'/' + name).toStdString();
  }

  // Runs the event loop until `done` flips; returns false on a failed call.
  template <typename T>
  bool await(const std::function<CloudRequest(OnceCallback<void(CloudResult<T>)>)>& call, QString* error) {
    QEventLoop loop;
    bool ok = false;
    call([&](CloudResult<T> result) {
      ok = result.has_value();
      if (!ok) *error = result.error().description;
      loop.quit();
    });
    loop.exec();
    return ok;
  }

  QByteArray curl(const QStringList& arguments, bool* ok) { return bench::runCurl(arguments, ok); }

  // After the timed runs: every download that arrived and every upload the fake stored is the source.
  bool sameAsSource(QString* error) {
    const QString sourcePath = QString::fromStdString(source.string());
    QStringList arrived;
    for (const char* name : {"down.bin", "curl-down.bin"})
      if (QFile::exists(dir.path() + u'/' + QLatin1String(name))) arrived << dir.path() + u'/' + QLatin1String(name);
    // Only the uploads that ran (a filter may pick some) left a file in the fake.
    for (const auto& [path, ran] : {std::pair{u"/bench.bin"_s, comparison.count("client/dropbox_upload_session")},
                                    std::pair{u"/curl.bin"_s, comparison.count("curl/dropbox_upload_session")}}) {
      if (!ran) continue;
      const QString copy = dir.path() + u"/fetched"_s + QString::number(arrived.size());
      if (!bench::fetchDropboxFile(origin, path, copy, error)) return false;
      arrived << copy;
    }
    for (const QString& id : {driveId, curlDriveId}) {
      if (id.isEmpty()) continue;
      const QString copy = dir.path() + u"/fetched"_s + QString::number(arrived.size());
      bool ok = false;
      curl(
          {u"-H"_s, u"Authorization: Bearer G"_s, u"-o"_s, copy, origin + u"/drive/v3/files/"_s + id + u"?alt=media"_s},
          &ok);
      if (!ok) {
        *error = u"cannot fetch the Drive file "_s + id;
        return false;
      }
      arrived << copy;
    }
    for (const QString& file : arrived) {
      if (!bench::sameBytes(file, sourcePath)) {
        *error = file + u" differs from the source"_s;
        return false;
      }
    }
    return true;
  }
};

using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, Bench& bench, const std::string& name, double seconds, double fakeCpu, bool client,
            qint64 baseKiB) {
  bench.comparison.addTime(state, name, seconds);
  bench.comparison.add("fake/" + name, fakeCpu);
  bench.comparison.add("fakeShare/" + name, fakeCpu / seconds);
  state.counters["MiB/s"] = bench.kSize / kMiB / bench.comparison.median(name);
  state.counters["fake_cpu_s"] = bench.comparison.median("fake/" + name);
  state.counters["fake_cpu_share"] = bench.comparison.median("fakeShare/" + name);
  if (client) {
    state.counters["peakRSS_MiB"] = double(statusKiB("VmHWM:")) / 1024.0;
    state.counters["growth_MiB"] = double(statusKiB("VmHWM:") - baseKiB) / 1024.0;
    bench.comparison.add("peak/" + name, double(statusKiB("VmHWM:")) / 1024.0);
    bench.comparison.add("growth/" + name, double(statusKiB("VmHWM:") - baseKiB) / 1024.0);
  }
}

template <typename Fn>
void timed(benchmark::State& state, Bench& bench, const std::string& name, bool client, Fn run) {
  for (auto _ : state) {
    QString error;
    if (name == "curl/dropbox_upload_session" && !bench.curlSession->prepare(&error)) {
      state.SkipWithError(error.toStdString().c_str());
      return;
    }
    resetPeak();
    const qint64 baseKiB = statusKiB("VmRSS:");
    const double fakeBefore = bench.fake.cpuSeconds();
    const auto start = Clock::now();
    const bool ok = run(&error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double fakeCpu = bench.fake.cpuSeconds() - fakeBefore;
    if (!ok) {
      state.SkipWithError(error.toStdString().c_str());
      return;
    }
    report(state, bench, name, seconds, fakeCpu, client, baseKiB);
  }
}

// One round of every transfer, curl and the client taking turns.
void registerRound(Bench& b) {
  auto add = [&](const std::string& name, bool client, std::function<bool(QString*)> run) {
    benchmark::RegisterBenchmark(
        name.c_str(), [&b, name, client, run](benchmark::State& state) { timed(state, b, name, client, run); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };

  // Dropbox upload: 256 MiB is above the single-request limit, so both send the same session of
  // 8 MiB chunks (start, appends, finish).
  add("curl/dropbox_upload_session", false, [&b](QString* error) {
    return b.curlSession->send(b.parts, DropboxClient::kChunkSize, b.kSize, u"/curl.bin"_s, error);
  });
  add("client/dropbox_upload_session", true, [&b](QString* error) {
    return b.await<DropboxMetadata>(
        [&](auto done) {
          return b.dropbox.uploadInSession(b.source, u"/bench.bin"_s, {DropboxClient::WriteMode::Overwrite}, {},
                                           std::move(done));
        },
        error);
  });
  add("curl/dropbox_download", false, [&b](QString* error) {
    bool ok = false;
    b.curl({u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer T"_s, u"-H"_s,
            u"Content-Type: application/octet-stream"_s, u"-H"_s, u"Dropbox-API-Arg: {\"path\":\"/bench.bin\"}"_s,
            u"-o"_s, QString::fromStdString(b.target(u"curl-down.bin"_s).string()), b.origin + u"/2/files/download"_s},
           &ok);
    if (!ok) *error = u"curl failed"_s;
    return ok;
  });
  add("client/dropbox_download", true, [&b](QString* error) {
    return b.await<DropboxMetadata>(
        [&](auto done) {
          return b.dropbox.download(u"/bench.bin"_s, b.target(u"down.bin"_s), {}, std::move(done));
        },
        error);
  });

  // Drive upload: a resumable session, the whole file in one request after the session is opened.
  add("curl/drive_upload_resumable", false, [&b](QString* error) {
    const qint64 kSize = b.kSize;
    bool ok = false;
    const QByteArray head = b.curl(
        {u"-D"_s, u"-"_s, u"-o"_s, u"/dev/null"_s, u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer G"_s, u"-H"_s,
         u"Content-Type: application/json; charset=UTF-8"_s, u"-H"_s,
         u"X-Upload-Content-Type: application/octet-stream"_s, u"-H"_s, u"X-Upload-Content-Length: %1"_s.arg(kSize),
         u"--data"_s, u"{\"name\":\"curl.bin\"}"_s, b.origin + u"/upload/drive/v3/files?uploadType=resumable"_s},
        &ok);
    const QRegularExpression location(u"(?im)^location:\\s*(\\S+)"_s);
    const QString session = location.match(QString::fromUtf8(head)).captured(1);
    if (!ok || session.isEmpty()) {
      *error = u"no session"_s;
      return false;
    }
    const QByteArray created = b.curl(
        {u"-X"_s, u"PUT"_s, u"-H"_s, u"Authorization: Bearer G"_s, u"-H"_s, u"Content-Type: application/octet-stream"_s,
         u"-H"_s, u"Content-Range: bytes 0-%1/%2"_s.arg(kSize - 1).arg(kSize), u"-T"_s,
         QString::fromStdString(b.source.string()), session},
        &ok);
    b.curlDriveId = QJsonDocument::fromJson(created).object().value("id"_L1).toString();
    if (!ok) *error = u"curl failed"_s;
    return ok;
  });
  // The same session in 8 MiB requests, as the client sends it with PELMORA_BENCH_DRIVE_CHUNK=8388608.
  add("curl/drive_upload_chunked", false, [&b](QString* error) {
    const qint64 kSize = b.kSize;
    const qint64 chunk = DropboxClient::kChunkSize;
    bool ok = false;
    const QByteArray head = b.curl(
        {u"-D"_s, u"-"_s, u"-o"_s, u"/dev/null"_s, u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer G"_s, u"-H"_s,
         u"Content-Type: application/json; charset=UTF-8"_s, u"-H"_s,
         u"X-Upload-Content-Type: application/octet-stream"_s, u"-H"_s, u"X-Upload-Content-Length: %1"_s.arg(kSize),
         u"--data"_s, u"{\"name\":\"curl2.bin\"}"_s, b.origin + u"/upload/drive/v3/files?uploadType=resumable"_s},
        &ok);
    const QRegularExpression location(u"(?im)^location:\\s*(\\S+)"_s);
    const QString session = location.match(QString::fromUtf8(head)).captured(1);
    for (qsizetype i = 0; ok && i + 1 < b.parts.size(); ++i) {
      const qint64 first = i * chunk;
      const qint64 last = std::min(first + chunk, kSize) - 1;
      b.curl({u"-o"_s, u"/dev/null"_s, u"-X"_s, u"PUT"_s, u"-H"_s, u"Authorization: Bearer G"_s, u"-H"_s,
              u"Content-Type: application/octet-stream"_s, u"-H"_s,
              u"Content-Range: bytes %1-%2/%3"_s.arg(first).arg(last).arg(kSize), u"-T"_s, b.parts[i], session},
             &ok);
    }
    if (!ok) *error = u"curl failed"_s;
    return ok;
  });
  add("client/drive_upload_resumable", true, [&b](QString* error) {
    return b.await<DriveFile>(
        [&](auto done) {
          return b.drive.uploadResumable(b.source, {{"name"_L1, u"bench.bin"_s}}, u"application/octet-stream"_s,
                                         {{u"fields"_s, u"id,size"_s}}, {}, {},
                                         [&, done = std::move(done)](CloudResult<DriveFile> file) mutable {
                                           if (file) b.driveId = file->id.value;
                                           done(std::move(file));
                                         });
        },
        error);
  });
  add("curl/drive_download", false, [&b](QString* error) {
    bool ok = false;
    b.curl(
        {u"-H"_s, u"Authorization: Bearer G"_s, u"-o"_s, QString::fromStdString(b.target(u"curl-down.bin"_s).string()),
         b.origin + u"/drive/v3/files/"_s + b.driveId + u"?alt=media"_s},
        &ok);
    if (!ok) *error = u"curl failed"_s;
    return ok;
  });
  add("client/drive_download", true, [&b](QString* error) {
    return b.await<Done>(
        [&](auto done) {
          return b.drive.download(b.driveId, {}, b.target(u"down.bin"_s), b.kSize, {}, {}, std::move(done));
        },
        error);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Bench bench;
  if (!bench.start()) {
    std::fprintf(stderr, "CloudTransferBench: the fake service did not start (set PELMORA_FAKECLOUD)\n");
    return 1;
  }
  for (int round = 0; round < 5; ++round) registerRound(bench);
  for (const char* transfer :
       {"dropbox_upload_session", "dropbox_download", "drive_upload_resumable", "drive_download"}) {
    const std::string name = std::string("client/") + transfer;
    bench.comparison.compare({name + " (time)", name, std::string("curl/") + transfer, "ms", 1e3,
                              name == "client/drive_upload_resumable" ? "curl/drive_upload_chunked" : "", ""});
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench.comparison.print();
  std::printf("\nthe fake's own CPU time per transfer (median), and its share of the transfer's time:\n");
  for (const char* side : {"client/", "curl/"}) {
    for (const char* transfer : {"dropbox_upload_session", "dropbox_download", "drive_upload_resumable",
                                 "drive_upload_chunked", "drive_download"}) {
      const std::string name = std::string(side) + transfer;
      if (!bench.comparison.count(name)) continue;
      std::printf("  %-36s %8.0f ms of %8.0f ms  (%3.0f%%)\n", name.c_str(),
                  bench.comparison.median("fake/" + name) * 1e3, bench.comparison.median(name) * 1e3,
                  bench.comparison.median("fakeShare/" + name) * 100);
    }
  }
  std::printf("\nthe client's peak memory (median of its runs): ");
  for (const char* transfer :
       {"dropbox_upload_session", "dropbox_download", "drive_upload_resumable", "drive_download"}) {
    const std::string name = std::string("client/") + transfer;
    if (bench.comparison.count("peak/" + name))
      std::printf("%s %.1f MiB (grew %.1f)  ", transfer, bench.comparison.median("peak/" + name),
                  bench.comparison.median("growth/" + name));
  }
  std::printf("\n");
  QString error;
  if (!bench.sameAsSource(&error)) {
    std::fprintf(stderr, "CloudTransferBench: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("every file that arrived is byte for byte the source\n");
  // An upload streams from the file: its memory must not follow the file's size.
  for (const char* transfer : {"dropbox_upload_session", "drive_upload_resumable"}) {
    const std::string name = std::string("client/") + transfer;
    if (bench.comparison.count("peak/" + name) && bench.comparison.percentile("peak/" + name, 1.0) >= 64) {
      std::fprintf(stderr, "CloudTransferBench: %s took %.1f MiB at its peak, above 64 MiB\n", name.c_str(),
                   bench.comparison.percentile("peak/" + name, 1.0));
      return 1;
    }
  }
  return 0;
}
