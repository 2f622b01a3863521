// Searching a tree of 200,000 files by name: the worker-thread walk against `find DIR -iname '*q*'` on
// the same tree, both wall-clock with a warm cache. Set PELMORA_BENCH_DIR to keep the tree elsewhere.

#include "elements/CoreContext.h"
#include "platform/MetadataQuery.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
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

constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 100;

// 10 × 20 × 10 folders of 100 files; about one name in twenty has a q in it.
void makeTree(const fs::path& root) {
  std::mt19937 random(7);
  const char* words[] = {"report", "invoice", "photo",  "notes",   "draft",  "budget", "scan",
                         "plan",   "summary", "letter", "data",    "backup", "list",   "table",
                         "memo",   "image",   "chart",  "minutes", "quote",  "sheet"};
  for (int f = 0; f < kFolders; ++f) {
    const fs::path folder = root / ("top" + std::to_string(f / 200)) / ("mid" + std::to_string(f / 10 % 20)) /
                            ("leaf" + std::to_string(f % 10));
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const std::string name = std::string(words[random() % std::size(words)]) + " " + std::to_string(i) + ".txt";
      const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
}

void searchBench(benchmark::State& state, const fs::path& root) {
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  MetadataQuery query(context.scheduler());
  size_t found = 0;
  for (auto _ : state) {
    QEventLoop loop;
    query.start({root, u"q"_s, false, 0, static_cast<int>(state.range(0))}, [&](MetadataQuery::Results r) {
      found = r.size();
      loop.quit();
    });
    loop.exec();
  }
  state.counters["results"] = static_cast<double>(found);
}
void findBench(benchmark::State& state, const fs::path& root) {
  for (auto _ : state) {
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(u"find"_s, {QFile::decodeName(root.c_str()), u"-iname"_s, u"*q*"_s});
    find.waitForFinished(-1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir temporary(qEnvironmentVariable("PELMORA_BENCH_DIR", QDir::tempPath()) + u"/pelmora-search-XXXXXX"_s);
  const fs::path root = QFile::encodeName(temporary.path()).toStdString();
  makeTree(root);
  std::printf("tree: %d files in %d folders at %s\n", kFolders * kFilesPerFolder, kFolders, root.c_str());
  benchmark::RegisterBenchmark("BM_MetadataQuery", searchBench, root)
      ->Arg(0)
      ->Arg(250)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_FindIname", findBench, root)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
