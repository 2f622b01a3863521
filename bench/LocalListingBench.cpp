// Listing a folder of 100,000 files into rows with their sizes and dates, against find(1) printing the
// size, date and link count of each entry (a stat per entry, as the rows need), with `ls -f` (names only,
// no stat) as the floor; and listing it again unchanged (the merge that keeps every row). Freeing the rows
// is part of the listing's time: re-listing and removing an account pay it too.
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

#include <fstream>
#include <string>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

using bench::seconds;

constexpr int kFiles = 100000;
constexpr int kRuns = 7;

// A context and a folder of kFiles files of a few bytes each.
struct World {
  CoreContext context{std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual};
  QTemporaryDir dir{qEnvironmentVariable("PELMORA_BENCH_DIR", QDir::tempPath()) + u"/pelmora-listing-XXXXXX"_s};
  fs::path folder{fs::path(dir.path().toStdString()) / "big"};

  World() {
    fs::create_directories(folder);
    for (int i = 0; i < kFiles; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".txt")) << i;
  }
  std::shared_ptr<LocalFolder> makeAccount() const {
    return LocalFolder::make(AccountConfig{QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt}, folder);
  }
};

// Runs a program with its output thrown away; the time includes starting it, as a shell would.
double runProgram(const QString& program, const QStringList& arguments, bool& failed) {
  QElapsedTimer timer;
  timer.start();
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitCode() != 0) failed = true;
  return seconds(timer);
}

// Each run takes the four measures in turn, so that a change in the machine's load between them reaches
// every side alike.
void sideBySide(benchmark::State& state, bench::Comparison& comparison, const World& world) {
  const QString folder = QFile::decodeName(world.folder.c_str());
  auto kept = world.makeAccount();
  kept->rootElement->loadChildren(true);
  const auto first = kept->rootElement->children.at(0);
  bool failed = false;
  qsizetype rows = 0;
  for (auto _ : state) {
    comparison.add("ls", runProgram(u"ls"_s, {u"-f"_s, folder}, failed));
    comparison.add("find", runProgram(u"find"_s, {folder, u"-maxdepth"_s, u"1"_s, u"-printf"_s, u"%s%T@%n\\n"_s}, failed));
    QElapsedTimer timer;
    timer.start();
    auto account = world.makeAccount();
    account->rootElement->loadChildren(true);
    rows = account->rootElement->children.count();
    account.reset();
    comparison.addTime(state, "rows", seconds(timer));
    timer.start();
    kept->rootElement->loadChildren(false);
    comparison.add("relist", seconds(timer));
  }
  if (failed) state.SkipWithError("a program failed");
  if (rows != kFiles) state.SkipWithError("not every file became a row");
  if (kept->rootElement->children.at(0) != first) state.SkipWithError("a row was not kept");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["median_ms"] = comparison.median("rows") * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const World world;
  bench::Comparison comparison;
  benchmark::RegisterBenchmark("BM_Listing/lsFindRowsRelist", [&](benchmark::State& state) {
    sideBySide(state, comparison, world);
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
  comparison.compare({"list 100k files into rows (dates, sizes), rows freed", "rows", "find", "ms", 1e3, "ls",
                      "<= 1.0x find; floor: ls -f"});
  comparison.compare({"list 100k again, unchanged (merge keeps every row)", "relist", "find", "ms", 1e3, "ls", ""});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
