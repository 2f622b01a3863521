// A 256 MiB upload session through DropboxChunkedUploadRequest (start, an append per 8 MiB chunk, finish),
// next to curl sending the same requests with the same chunks to the same fake. The fake runs as a process
// of its own (pelmora-fakecloud) and hashes each chunk as it arrives, so that neither side waits on a
// whole-file hash at the finish. The growth of this process's peak memory is taken for every upload: it
// must not follow the size of the file.
// Curl sends the whole session from one process on one connection. The sides take turns, five runs each;
// the ratio sets the request's median time against curl's. Afterwards both stored files are fetched back
// and compared with the source byte for byte.
// PELMORA_BENCH_MIB sets the size in MiB.

#include "Comparison.h"
#include "FakeCloudProcess.h"
#include "TransferFiles.h"
#include "dropbox/DropboxChunkedUploadRequest.h"
#include "platform/DropboxClient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

struct Bench {
  const qint64 kSize = bench::largeFileSize();
  QTemporaryDir dir;
  bench::FakeCloudProcess fake;
  std::filesystem::path source;
  QStringList parts;
  Scheduler scheduler{Scheduler::Clock::Real};
  DropboxClient dropbox{scheduler, std::make_shared<FixedTokenAuthorizer>("T")};
  bench::Comparison comparison;
  std::unique_ptr<bench::CurlUploadSession> curl;

  bool start() {
    if (!fake.start()) return false;
    dropbox.setApiBase(QUrl(fake.origin()));
    dropbox.setContentBase(QUrl(fake.origin()));

    QFile file(dir.path() + u"/source.bin"_s);
    if (!file.open(QIODevice::WriteOnly)) return false;
    bench::writeBlocks(file, kSize);
    file.close();
    source = bench::nativePath(file.fileName());
    // curl sends each chunk from a file of its own, cut here before anything is timed.
    parts = bench::cutIntoParts(file.fileName(), kSize, DropboxClient::kChunkSize, dir.path());
    curl = std::make_unique<bench::CurlUploadSession>(fake.origin(), dir.path());
    return !parts.isEmpty();
  }

  bool curlSession(QString* error) {
    return curl->send(parts, DropboxClient::kChunkSize, kSize, u"/curl.bin"_s, error);
  }

  // What both sides stored, fetched back after the timed runs and compared with the source.
  bool sameAsSource(const QString& path, QString* error) {
    const QString copy = dir.path() + u"/fetched.bin"_s;
    QFile::remove(copy);
    if (!bench::fetchDropboxFile(fake.origin(), path, copy, error)) return false;
    if (bench::sameBytes(copy, QString::fromStdString(source.string()))) return true;
    *error = path + u" differs from the source"_s;
    return false;
  }

  // The request commits with mode add: the same content at the same path again is answered as it is.
  bool requestSession(QString* error) {
    QEventLoop loop;
    bool ok = false;
    auto request = DropboxChunkedUploadRequest::make(dropbox, source, u"/request.bin"_s, kSize);
    request->progressHandler = [&](std::optional<TransferProgress>, std::optional<CloudError> failed) {
      if (!failed) return;
      *error = failed->description;
      loop.quit();
    };
    request->completionHandler = [&](CloudResult<DropboxMetadata> answer) {
      ok = answer.has_value() && answer->size.value == kSize;
      if (!answer) *error = answer.error().description;
      loop.quit();
    };
    request.reset();
    loop.exec();
    return ok;
  }
};

using Clock = std::chrono::steady_clock;

template <typename Fn>
void timed(benchmark::State& state, Bench& b, const std::string& name, Fn run) {
  for (auto _ : state) {
    QString error;
    if (name.starts_with("curl/") && !b.curl->prepare(&error)) {
      state.SkipWithError(error.toStdString().c_str());
      return;
    }
    bench::resetPeak();
    const qint64 baseKiB = bench::statusKiB("VmRSS:");
    const double fakeBefore = b.fake.cpuSeconds();
    const auto start = Clock::now();
    const bool ok = run(&error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      state.SkipWithError(error.toStdString().c_str());
      return;
    }
    b.comparison.addTime(state, name, seconds);
    b.comparison.add("fakeShare/" + name, (b.fake.cpuSeconds() - fakeBefore) / seconds);
    b.comparison.add("growth/" + name, double(bench::statusKiB("VmHWM:") - baseKiB) / 1024.0);
    state.counters["MiB/s"] = double(b.kSize) / kMiB / seconds;
    state.counters["growth_MiB"] = b.comparison.median("growth/" + name);
    state.counters["fake_cpu_share"] = b.comparison.median("fakeShare/" + name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Bench bench;
  if (!bench.start()) {
    std::fprintf(stderr, "DropboxUploadSessionBench: the fake service did not start (set PELMORA_FAKECLOUD)\n");
    return 1;
  }
  const auto add = [&bench](const std::string& name, std::function<bool(QString*)> run) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [&bench, name, run](benchmark::State& state) { timed(state, bench, name, run); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  // Curl and the request take turns, so that both meet the machine in the same mood.
  for (int round = 0; round < 5; ++round) {
    add("curl/dropbox_upload_session", [&bench](QString* error) { return bench.curlSession(error); });
    add("request/dropbox_upload_session", [&bench](QString* error) { return bench.requestSession(error); });
  }
  // Time against time: a ratio above 1 means the request took longer than curl.
  bench.comparison.compare(
      {"256 MiB session, request vs curl (time)", "request/dropbox_upload_session", "curl/dropbox_upload_session"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench.comparison.print();
  for (const QString& path : {u"/curl.bin"_s, u"/request.bin"_s}) {
    QString error;
    if (!bench.sameAsSource(path, &error)) {
      std::fprintf(stderr, "DropboxUploadSessionBench: %s\n", qPrintable(error));
      return 1;
    }
  }
  std::printf("\nboth stored files are byte for byte the source\n");
  for (const char* side : {"request/", "curl/"}) {
    const std::string name = std::string(side) + "dropbox_upload_session";
    if (!bench.comparison.count(name)) continue;
    std::printf("  %-34s %8.1f MiB/s  peak growth %6.1f MiB  fake CPU share %3.0f%%\n", name.c_str(),
                double(bench.kSize) / kMiB / bench.comparison.median(name), bench.comparison.median("growth/" + name),
                bench.comparison.median("fakeShare/" + name) * 100);
  }
  return 0;
}
