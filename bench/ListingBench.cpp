// Listing one folder of 100,000 files with FileOps (names, identity, times: one statx each) against
// `find DIR -maxdepth 1` on the same folder, wall-clock with a warm cache.

#include "platform/FileOps.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;

void listBench(benchmark::State& state, const fs::path& folder) {
  size_t count = 0;
  for (auto _ : state) {
    auto listed = FileOps::list(folder);
    count = listed ? listed->size() : 0;
    benchmark::DoNotOptimize(listed);
  }
  state.counters["entries"] = static_cast<double>(count);
}
void findBench(benchmark::State& state, const fs::path& folder) {
  for (auto _ : state) {
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(u"find"_s, {QFile::decodeName(folder.c_str()), u"-maxdepth"_s, u"1"_s});
    find.waitForFinished(-1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir temporary(qEnvironmentVariable("PELMORA_BENCH_DIR", QDir::tempPath()) + u"/pelmora-listing-XXXXXX"_s);
  const fs::path folder = QFile::encodeName(temporary.path()).toStdString();
  for (int i = 0; i < kFiles; ++i) {
    const int fd =
        ::open((folder / ("file " + std::to_string(i) + ".txt")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  std::printf("folder: %d files at %s\n", kFiles, folder.c_str());
  benchmark::RegisterBenchmark("BM_FileOpsList", listBench, folder)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_FindMaxdepth1", findBench, folder)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
