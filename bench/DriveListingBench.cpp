// Listing a Google Drive folder of 10,000 files (pages of 1,000, every page fetched) into rows through
// the account's DriveService, against the DriveClient alone fetching the same pages from the same fake;
// and listing the same folder again unchanged (every row kept), against the first listing. The fake runs
// in this process on the same event loop, so both sides of each ratio include its time.
// The fake's own work dominates those wall times, so the merge of the same 10,000 records into rows is
// also timed alone: into a folder listed for the first time, and into one that keeps every row.
// Prints the medians of the runs and the ratios at the end.

#include "Comparison.h"
#include "drive/DriveFileElement.h"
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

constexpr int kFiles = 10000;
constexpr int kPageSize = 1000;
using Clock = std::chrono::steady_clock;

// A failed listing is caught by the row or file count that follows.
void waitFor(const bool& done) { bench::processUntil([&done] { return done; }, 300); }

struct World {
  FakeDrive fake;
  std::shared_ptr<GoogleDriveAccount> account;
  QString folderId;
  bench::Comparison seconds;

  bool start() {
    if (fake.start() == 0) return false;
    folderId = fake.addFolder(u"Big"_s);
    for (int i = 0; i < kFiles; ++i) fake.addFile(u"file %1.txt"_s.arg(i), "x", folderId, u"text/plain"_s);
    fake.setDefaultPageSize(kPageSize);
    fake.http().setJournalLimit(100);
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.sort = Sort::aZ;
    account = GoogleDriveAccount::make(config, u"bench@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    account->driveClient().setBase(QUrl(fake.origin()));
    return true;
  }
  std::shared_ptr<DriveFileElement> folderRow() const {
    auto folder = DriveFileElement::make(account->uuid, account->driveService, folderId, u"Big"_s, QString(), true,
                                         QString(DriveFileElement::folderMimeType));
    folder->account = account;
    return folder;
  }
  // One listing of every page into the folder's rows; seconds.
  double listInto(const std::shared_ptr<DriveFileElement>& folder) {
    bool done = false;
    const auto start = Clock::now();
    account->driveService->listChildren(folder, std::nullopt, false, true, nullptr,
                                        [&done](const IndexedArray&) { done = true; });
    waitFor(done);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

void clientAlone(benchmark::State& state, World* world) {
  const auto folder = world->folderRow();
  const DriveCall call = world->account->driveService->listQuery(*folder, std::nullopt, false);
  qsizetype files = 0;
  for (auto _ : state) {
    bool done = false;
    const auto start = Clock::now();
    world->account->driveClient().listFiles(call, true, [&done, &files](CloudResult<DriveFileList> list) {
      files = list ? list->files.size() : -1;
      done = true;
    });
    waitFor(done);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    world->seconds.add("client", took);
  }
  if (files != kFiles) state.SkipWithError("the client did not fetch every file");
}

void intoRows(benchmark::State& state, World* world) {
  for (auto _ : state) {
    const auto folder = world->folderRow();
    const double took = world->listInto(folder);
    state.SetIterationTime(took);
    world->seconds.add("rows", took);
    if (folder->children.count() != kFiles) state.SkipWithError("the rows are not all there");
  }
}

void relistUnchanged(benchmark::State& state, World* world) {
  const auto folder = world->folderRow();
  world->listInto(folder);
  const auto first = folder->children.at(0);
  for (auto _ : state) {
    const double took = world->listInto(folder);
    state.SetIterationTime(took);
    world->seconds.add("relist", took);
    if (folder->children.at(0) != first) state.SkipWithError("a row was not kept");
  }
}

// The merge alone, with the records fetched once beforehand.
void merge(benchmark::State& state, World* world, bool unchanged) {
  const auto probe = world->folderRow();
  DriveFileList records;
  bool fetched = false;
  world->account->driveClient().listFiles(world->account->driveService->listQuery(*probe, std::nullopt, false), true,
                                          [&records, &fetched](CloudResult<DriveFileList> list) {
                                            if (list) records = std::move(*list);
                                            fetched = true;
                                          });
  waitFor(fetched);
  DriveService& service = *world->account->driveService;
  const auto kept = world->folderRow();
  service.listCompleted(records, kept, true, std::nullopt, std::nullopt, nullptr, nullptr);
  for (auto _ : state) {
    const auto folder = unchanged ? kept : world->folderRow();
    const auto start = Clock::now();
    service.listCompleted(records, folder, true, std::nullopt, std::nullopt, nullptr, nullptr);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    world->seconds.add(unchanged ? "mergeKept" : "mergeNew", took);
    if (folder->children.count() != kFiles) state.SkipWithError("the rows are not all there");
  }
}
void mergeNew(benchmark::State& state, World* world) { merge(state, world, false); }
void mergeKept(benchmark::State& state, World* world) { merge(state, world, true); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  World world;
  if (!world.start()) {
    std::fprintf(stderr, "the fake Drive did not start\n");
    return 1;
  }
  for (const auto& [name, fn] :
       {std::pair{"BM_DriveClientAlone", &clientAlone}, std::pair{"BM_ListIntoRows", &intoRows},
        std::pair{"BM_RelistUnchanged", &relistUnchanged}}) {
    benchmark::RegisterBenchmark(name, fn, &world)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
  }
  for (const auto& [name, fn] :
       {std::pair{"BM_MergeIntoNewRows", &mergeNew}, std::pair{"BM_MergeKeepingRows", &mergeKept}})
    benchmark::RegisterBenchmark(name, fn, &world)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double client = world.seconds.median("client");
  const double rows = world.seconds.median("rows");
  const double relist = world.seconds.median("relist");
  std::printf("medians (ms): client alone %.1f, into rows %.1f, re-listing unchanged %.1f\n", client * 1e3, rows * 1e3,
              relist * 1e3);
  if (client > 0) std::printf("into rows / client alone: %.2f\n", rows / client);
  if (rows > 0) std::printf("re-listing unchanged / first listing: %.2f\n", relist / rows);
  const double mergeNew = world.seconds.median("mergeNew");
  const double mergeKept = world.seconds.median("mergeKept");
  std::printf("merge medians (ms): into new rows %.2f, keeping every row %.2f\n", mergeNew * 1e3, mergeKept * 1e3);
  if (client > 0) std::printf("merge into new rows / client alone: %.4f\n", mergeNew / client);
  if (mergeNew > 0) std::printf("merge keeping rows / merge into new rows: %.2f\n", mergeKept / mergeNew);
  world.account.reset();
  return 0;
}
