// Listing a folder of 100,000 files into rows, against find(1) reading the same folder, and listing it
// again unchanged (the merge that keeps every row).
#include "elements/CoreContext.h"
#include "local/LocalAccountElement.h"
#include "local/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace pelmora;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;

// A context and a folder of kFiles empty files.
struct World {
  CoreContext context{std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual};
  QTemporaryDir dir;
  fs::path folder{fs::path(dir.path().toStdString()) / "big"};

  World() {
    fs::create_directories(folder);
    for (int i = 0; i < kFiles; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".txt"));
  }
  std::shared_ptr<LocalFolder> makeAccount() const {
    return LocalFolder::make(AccountConfig{QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt}, folder);
  }
};

void BM_FindMaxDepth1(benchmark::State& state) {
  const World world;
  const std::string command = "find '" + world.folder.native() + "' -maxdepth 1 > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FindMaxDepth1)->Unit(benchmark::kMillisecond);

void BM_ListIntoElements(benchmark::State& state) {
  const World world;
  for (auto _ : state) {
    state.PauseTiming();
    auto account = world.makeAccount();
    state.ResumeTiming();
    account->rootElement->loadChildren(true);
    benchmark::DoNotOptimize(account->rootElement->children.count());
    state.PauseTiming();
    account.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ListIntoElements)->Unit(benchmark::kMillisecond);

void BM_RelistUnchanged(benchmark::State& state) {
  const World world;
  auto account = world.makeAccount();
  account->rootElement->loadChildren(true);
  const auto first = account->rootElement->children.at(0);
  for (auto _ : state) account->rootElement->loadChildren(false);
  if (account->rootElement->children.at(0) != first) state.SkipWithError("a row was not kept");
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_RelistUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
