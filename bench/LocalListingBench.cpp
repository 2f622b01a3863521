// Listing a folder of 100,000 files, and one of 1,000,000, into rows with their sizes and dates, against
// find(1) printing the size, date and link count of each entry (a stat per entry, as the rows need), with
// `ls -f` (names only, no stat) as the floor; and listing it again unchanged (the merge that keeps every
// row). Freeing the rows is part of the listing's time: re-listing and removing an account pay it too.
// Each is timed on the wall clock and in CPU time: every thread of this process for the listing, the
// program's own for find.
#include "Comparison.h"
#include "elements/CoreContext.h"
#include "local/LocalAccountElement.h"
#include "local/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <string>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

using bench::seconds;

constexpr int kFiles = 100000;
constexpr int kMillion = 1000000;
constexpr int kRuns = 7;

// A context and a folder of `files` files of a few bytes each, made once and kept for later runs.
struct World {
  CoreContext context{std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual};
  int files;
  fs::path folder;

  explicit World(int files)
      : files(files),
        folder(fs::path(qEnvironmentVariable("PELMORA_BENCH_DIR", QDir::tempPath()).toStdString()) /
               ("pelmora-listing-" + std::to_string(files))) {
    std::error_code error;
    qsizetype found = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); ++it) ++found;
    if (found == files) return;
    fs::remove_all(folder, error);
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".txt")) << i;
  }
  std::shared_ptr<LocalFolder> makeAccount() const {
    return LocalFolder::make(AccountConfig{QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt}, folder);
  }
};

// The CPU time, user and system, of this process's threads (RUSAGE_SELF) or of its ended children.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Runs a program with its output thrown away; the time includes starting it, as a shell would. `cpu`
// takes the program's CPU time.
double runProgram(const QString& program, const QStringList& arguments, bool& failed, double* cpu = nullptr) {
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
  QElapsedTimer timer;
  timer.start();
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitCode() != 0) failed = true;
  if (cpu) *cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  return seconds(timer);
}

// Each run takes the four measures in turn, so that a change in the machine's load between them reaches
// every side alike. The measures' names end in the folder's size ("find/100k").
void sideBySide(benchmark::State& state, bench::Comparison& comparison, const World& world) {
  const std::string size = world.files == kMillion ? "/1M" : "/100k";
  const QString folder = QFile::decodeName(world.folder.c_str());
  auto kept = world.makeAccount();
  kept->rootElement->loadChildren(true);
  const auto first = kept->rootElement->children.at(0);
  bool failed = false;
  qsizetype rows = 0;
  for (auto _ : state) {
    comparison.add("ls" + size, runProgram(u"ls"_s, {u"-f"_s, folder}, failed));
    double findCpu = 0;
    comparison.add("find" + size, runProgram(u"find"_s, {folder, u"-maxdepth"_s, u"1"_s, u"-printf"_s, u"%s%T@%n\\n"_s},
                                             failed, &findCpu));
    comparison.add("find/cpu" + size, findCpu);
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    auto account = world.makeAccount();
    account->rootElement->loadChildren(true);
    rows = account->rootElement->children.count();
    account.reset();
    comparison.addTime(state, "rows" + size, seconds(timer));
    comparison.add("rows/cpu" + size, cpuSeconds(RUSAGE_SELF) - cpuBefore);
    timer.start();
    kept->rootElement->loadChildren(false);
    comparison.add("relist" + size, seconds(timer));
  }
  if (failed) state.SkipWithError("a program failed");
  if (rows != world.files) state.SkipWithError("not every file became a row");
  if (kept->rootElement->children.at(0) != first) state.SkipWithError("a row was not kept");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["median_ms"] = comparison.median("rows" + size) * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const World hundredThousand(kFiles);
  const World million(kMillion);
  bench::Comparison comparison;
  benchmark::RegisterBenchmark("BM_Listing/lsFindRowsRelist/100k", [&](benchmark::State& state) {
    sideBySide(state, comparison, hundredThousand);
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
  benchmark::RegisterBenchmark("BM_Listing/lsFindRowsRelist/1M", [&](benchmark::State& state) {
    sideBySide(state, comparison, million);
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
  for (const char* size : {"100k", "1M"}) {
    const std::string at = std::string("/") + size;
    const std::string files = std::string(size);
    comparison.compare({"list " + files + " files into rows (dates, sizes), rows freed", "rows" + at, "find" + at, "ms",
                        1e3, "ls" + at, "<= 1.0x find; floor: ls -f"});
    comparison.compare({"  the same in CPU time (every thread; find's own)", "rows/cpu" + at, "find/cpu" + at, "ms",
                        1e3, "", "<= 1.0x find"});
    comparison.compare({"list " + files + " again, unchanged (merge keeps every row)", "relist" + at, "find" + at, "ms",
                        1e3, "ls" + at, ""});
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
