// Searching a tree of 200,000 files by name, every match found (no cap): the worker-thread walk against
// `find DIR -iname '*q*'` and, when it is installed, fd (`fdfind`, every file, case-insensitive) on the
// same tree, all wall-clock with a warm cache, in turns. Set PELMORA_BENCH_DIR to keep the tree elsewhere.

#include "Comparison.h"
#include "elements/CoreContext.h"
#include "platform/MetadataQuery.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// The tree's path arithmetic below relies on 2000 being 10 × 20 × 10; the two constants together
// give the 200,000 files.
constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 100;

// 10 × 20 × 10 folders of 100 files; about one name in twenty has a q in it.
void makeTree(const fs::path& root) {
  // The fixed seed gives the same names in every run. Of the twenty words only "quote" has a q, so
  // about 10,000 of the files match.
  std::mt19937 random(7);
  const char* words[] = {"report", "invoice", "photo",  "notes",   "draft",  "budget", "scan",
                         "plan",   "summary", "letter", "data",    "backup", "list",   "table",
                         "memo",   "image",   "chart",  "minutes", "quote",  "sheet"};
  for (int f = 0; f < kFolders; ++f) {
    // Splits the folder's number into three levels with no two alike: 1234 becomes
    // top6/mid3/leaf4, from 1234 / 200, 123 % 20 and 1234 % 10.
    const fs::path folder = root / ("top" + std::to_string(f / 200)) / ("mid" + std::to_string(f / 10 % 20)) /
                            ("leaf" + std::to_string(f % 10));
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      // The number keeps names apart within a folder, where the same word comes up several times.
      const std::string name = std::string(words[random() % std::size(words)]) + " " + std::to_string(i) + ".txt";
      // The files stay empty, since only their names are searched.
      const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
}

// Times one search from its start until its results have been handed over. The context and the
// query are made before the timer, so their setup is not counted.
void searchBench(benchmark::State& state, bench::Comparison& comparison, const fs::path& root) {
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  MetadataQuery query(context.scheduler());
  size_t found = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    // The search answers through the handler, which stores the count and ends the event loop
    // entered below. That wait also keeps the loop and the count alive for as long as the handler
    // needs them.
    query.start({root, u"q"_s, false, 0, 0}, [&](MetadataQuery::Results r) {
      found = r.size();
      loop.quit();
    });
    loop.exec();
    comparison.addTime(state, "search", bench::seconds(timer));
  }
  // Shown beside the time, so that the searches can be seen to find the same number of files.
  state.counters["results"] = static_cast<double>(found);
}

// Runs a program that prints one line per match; its time, and how many lines it printed.
void programBench(benchmark::State& state, bench::Comparison& comparison, const std::string& measure,
                  const QString& program, const QStringList& arguments) {
  // Counted from the newlines after the time has been taken; no name in the tree contains one, so
  // a line is a match.
  qsizetype found = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    // Started before the process, so launching the program is part of its time, as is reading all
    // it prints.
    timer.start();
    QProcess process;
    process.start(program, arguments);
    QByteArray output;
    while (process.waitForReadyRead(-1)) output += process.readAllStandardOutput();
    // Waits without a limit for the exit, so that the time covers the whole run.
    process.waitForFinished(-1);
    comparison.addTime(state, measure, bench::seconds(timer));
    found = output.count('\n');
  }
  state.counters["results"] = static_cast<double>(found);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The folder and its tree are removed when this object goes out of scope at the end of main, so
  // it has to outlive the runs.
  QTemporaryDir temporary(qEnvironmentVariable("PELMORA_BENCH_DIR", QDir::tempPath()) + u"/pelmora-search-XXXXXX"_s);
  const fs::path root = QFile::encodeName(temporary.path()).toStdString();
  makeTree(root);
  std::printf("tree: %d files in %d folders at %s\n", kFolders * kFilesPerFolder, kFolders, root.c_str());
  bench::Comparison comparison;
  // The path goes back from file name bytes to a QString, because the programs take their
  // arguments as Qt strings.
  const QString tree = QFile::decodeName(root.c_str());
  const QString fd = QStandardPaths::findExecutable(u"fdfind"_s);
  // Registering one run of each per turn makes the library alternate between them, so a slow spell
  // of the machine does not fall on one contender alone. The lambdas hold references to main's
  // locals, which last past the runs.
  for (int turn = 0; turn < 5; ++turn) {
    benchmark::RegisterBenchmark("BM_MetadataQuery",
                                 [&](benchmark::State& state) { searchBench(state, comparison, root); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FindIname",
                                 [&](benchmark::State& state) {
                                   // No shell is involved, so the pattern reaches find unexpanded.
                                   programBench(state, comparison, "find", u"find"_s, {tree, u"-iname"_s, u"*q*"_s});
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    if (!fd.isEmpty()) {
      benchmark::RegisterBenchmark("BM_Fd",
                                   [&](benchmark::State& state) {
                                     // By default fd passes over hidden and ignored files; these
                                     // options make it look at every file, as find does.
                                     programBench(state, comparison, "fd", fd,
                                                  {u"--hidden"_s, u"--no-ignore"_s, u"--ignore-case"_s, u"q"_s, tree});
                                   })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  // The measure names must be the ones the runs record their times under: "search", "find" and
  // "fd". Times are kept in seconds, and 1e3 turns them into milliseconds.
  comparison.compare(
      {"search 200k files by name, full walk, against find", "search", "find", "ms", 1e3, "", "below find"});
  comparison.compare({"search 200k files by name, full walk, against fd", "search", "fd", "ms", 1e3, "", "below fd"});
  if (fd.isEmpty()) std::printf("fd (fdfind) is not installed: no fd baseline\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the runs, since the times it reports are recorded during them.
  comparison.print();
  return 0;
}
