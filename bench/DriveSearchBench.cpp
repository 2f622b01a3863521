// A full search of a Google Drive account that finds 5,000 files (pages of 1,000, every page fetched),
// into the rows of the account's root through its DriveService, against the DriveClient alone fetching
// the same pages of the same search from the same fake. The fake runs in this process on the same event
// loop, so both sides of the ratio include its time. Prints the medians and their ratio at the end.

#include "Comparison.h"
#include "drive/DriveAccountElement.h"
#include "drive/DriveService.h"
#include "drive/GoogleDriveAccount.h"
#include "elements/CoreContext.h"
#include "elements/IndexedArray.h"
#include "fakes/FakeDrive.h"
#include "platform/DriveClient.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUrl>

#include <chrono>
#include <cstdio>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kResults = 5000;
constexpr int kPageSize = 1000;
const QString kText = u"match"_s;
using Clock = std::chrono::steady_clock;

struct World {
  FakeDrive fake;
  std::shared_ptr<GoogleDriveAccount> account;
  bench::Comparison comparison;

  bool start() {
    if (fake.start() == 0) return false;
    for (int i = 0; i < kResults; ++i) fake.addFile(u"match %1.txt"_s.arg(i), "x", u"root"_s, u"text/plain"_s);
    // Files the search does not find, so that the fake's matching has something to leave out.
    for (int i = 0; i < kResults / 5; ++i) fake.addFile(u"other %1.txt"_s.arg(i), "x", u"root"_s, u"text/plain"_s);
    fake.setDefaultPageSize(kPageSize);
    fake.http().setJournalLimit(100);
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.sort = Sort::aZ;
    account = GoogleDriveAccount::make(config, u"bench@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    account->driveClient().setBase(QUrl(fake.origin()));
    return true;
  }
};

// One search of the client alone; seconds.
double clientOnce(World* world, qsizetype& files) {
  const DriveCall call = DriveService::searchQuery(kText, std::nullopt, 5, true, true);
  bool done = false;
  const auto start = Clock::now();
  world->account->driveClient().listFiles(call, true, [&done, &files](CloudResult<DriveFileList> list) {
    files = list ? list->files.size() : -1;
    done = true;
  });
  bench::processUntil([&done] { return done; }, 120);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One full search into the root's rows, starting from the virtual rows as a search typed into a freshly
// browsed account does; seconds.
double rowsOnce(World* world) {
  const auto root = world->account->driveRoot();
  root->cancelSearch();
  root->loadChildren(true);
  bool done = false;
  const auto start = Clock::now();
  root->showSearchLoading();
  world->account->driveService->search(root, kText, std::nullopt, 5, true,
                                       [&done](const IndexedArray&) { done = true; });
  bench::processUntil([&done] { return done; }, 120);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both sides in every iteration, the one going first taking turns, so that a loaded machine and the
// fake's warming up weigh on both alike.
void sideBySide(benchmark::State& state, World* world) {
  world->account->driveRoot()->loadChildren(true);
  qsizetype files = 0;
  bool clientFirst = true;
  for (auto _ : state) {
    double client = 0;
    double rows = 0;
    if (clientFirst) {
      client = clientOnce(world, files);
      rows = rowsOnce(world);
    } else {
      rows = rowsOnce(world);
      client = clientOnce(world, files);
    }
    clientFirst = !clientFirst;
    world->comparison.add("client", client);
    world->comparison.addTime(state, "rows", rows);
    if (files != kResults) state.SkipWithError("the client did not fetch every result");
    if (world->account->driveRoot()->children.count() != kResults)
      state.SkipWithError("the results are not all in the root's rows");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  World world;
  if (!world.start()) {
    std::fprintf(stderr, "DriveSearchBench: the fake Drive did not start\n");
    return 1;
  }
  benchmark::RegisterBenchmark("BM_SearchIntoRootRowsBesideClientAlone", sideBySide, &world)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(11);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  world.comparison.compare({"full search, 5,000 results into the root's rows", "rows", "client"});
  world.comparison.print();
  world.account.reset();
  return 0;
}
