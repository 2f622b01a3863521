// Listing one folder of 100,000 files with FileOps (names, identity, times: one statx each) against
// find(1) printing each entry's size, date and link count (a stat each) on the same folder, with `ls -f`
// (names only) as the floor; wall-clock with a warm cache, medians of five.

#include "Comparison.h"
#include "platform/FileOps.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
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

using bench::seconds;

constexpr int kFiles = 100000;

// The entries counter comes from the last run alone, while the median draws on the times gathered
// in `comparison`.
void listBench(benchmark::State& state, bench::Comparison& comparison, const fs::path& folder) {
  size_t count = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    {
      // The result lives in this inner block, so freeing its entries falls inside the measured
      // time.
      auto listed = FileOps::list(folder);
      // A listing that fails counts as 0 entries.
      count = listed ? listed->size() : 0;
      benchmark::DoNotOptimize(listed);
    }
    comparison.addTime(state, "list", seconds(timer));
  }
  state.counters["entries"] = static_cast<double>(count);
  state.counters["median_ms"] = comparison.median("list") * 1e3;
}
// The time covers starting the program as well as its work, up to its exit.
void programBench(benchmark::State& state, bench::Comparison& comparison, const std::string& measure,
                  const QString& program, const QStringList& arguments) {
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    // With the output sent to the null device, no time goes into reading it through a pipe.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) state.SkipWithError("the program failed");
    comparison.addTime(state, measure, seconds(timer));
  }
  state.counters["median_ms"] = comparison.median(measure) * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The folder and its files are removed when `temporary` goes out of scope, so it has to outlive
  // the runs.
  QTemporaryDir temporary(qEnvironmentVariable("PELMORA_BENCH_DIR", QDir::tempPath()) + u"/pelmora-listing-XXXXXX"_s);
  const fs::path folder = QFile::encodeName(temporary.path()).toStdString();
  for (int i = 0; i < kFiles; ++i) {
    const int fd =
        ::open((folder / ("file " + std::to_string(i) + ".txt")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // Closed at once, or the loop would run into the limit on open descriptors long before
    // 100,000.
    if (fd >= 0) ::close(fd);
  }
  std::printf("folder: %d files at %s\n", kFiles, folder.c_str());
  const QString path = QFile::decodeName(folder.c_str());
  bench::Comparison comparison;
  const auto add = [](const char* name, auto function) {
    // A fixed count keeps the library from making trial runs to choose one, which would add
    // samples of their own.
    benchmark::RegisterBenchmark(name, function)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
  };
  // This only registers the run; the captured references are used later, in
  // RunSpecifiedBenchmarks.
  add("BM_LsF", [&](benchmark::State& state) { programBench(state, comparison, "ls", u"ls"_s, {u"-f"_s, path}); });
  add("BM_FindPrintfStat", [&](benchmark::State& state) {
    // No shell is involved: find receives a backslash and an n, and makes the newline itself. It
    // prints the folder too, so 100,001 lines for 100,000 files.
    programBench(state, comparison, "find", u"find"_s, {path, u"-maxdepth"_s, u"1"_s, u"-printf"_s, u"%s%T@%n\\n"_s});
  });
  add("BM_FileOpsList", [&](benchmark::State& state) { listBench(state, comparison, folder); });
  // The names must match those the runs record under; 1e3 turns seconds into milliseconds.
  comparison.compare({"FileOps::list of 100k entries", "list", "find", "ms", 1e3, "ls", ""});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
