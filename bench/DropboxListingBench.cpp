// Listing a Dropbox folder of 10,000 files (pages of 2,000) into rows, against the DropboxClient alone
// fetching the same pages; and a listing that continues with 100 changes, against that first listing.
// The fake Dropbox answers on the same event loop, so its own work is in both figures alike.

#include "Comparison.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "dropbox/DropboxFileElement.h"
#include "dropbox/DropboxService.h"
#include "elements/AccountConfig.h"
#include "elements/CoreContext.h"
#include "fakes/FakeDropbox.h"
#include "platform/DropboxClient.h"
#include "platform/DropboxRecords.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonObject>

#include <chrono>
#include <cstdio>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Each benchmark times one listing, of the client alone, into a new row, or into a row already
// listed, and stores the seconds under a key from which the closing medians and ratios are taken.
// One fixture holds the fake, the client and the account, and the client and row listings go
// through that same client object. The listings are asynchronous, so each helper runs an event
// loop of its own until the last page is in. The benchmark that adds files is registered last,
// because the fake keeps them.
constexpr int kFiles = 10000;
constexpr int kChanges = 100;
using Clock = std::chrono::steady_clock;

struct Bench {
  test::FakeDropbox fake;
  std::shared_ptr<DropboxClient> client;
  std::shared_ptr<DropboxAccount> account;
  bench::Comparison seconds;
  // Numbers the added files across repetitions, so that each one brings new names: 0 to 99 first,
  // then 100 to 199.
  int added = 0;

  bool start(CoreContext& context) {
    if (fake.start() == 0) return false;
    client = std::make_shared<DropboxClient>(context.scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    client->setApiBase(QUrl(fake.origin()));
    client->setContentBase(QUrl(fake.origin()));
    // Pads the number to five digits, so 42 becomes "file 00042.txt".
    for (int i = 0; i < kFiles; ++i) fake.addFile(u"/Big/file %1.txt"_s.arg(i, 5, 10, QLatin1Char('0')), "x");
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::dropbox;
    account = DropboxAccount::make(config, u"Dropbox"_s, client);
    return true;
  }

  // Builds the folder's row from hand-made metadata, without asking the fake. Each call gives a
  // new row, so a listing into it is a first listing; a continued one needs the same row passed
  // again.
  DropboxFileElement::Ptr folder() const {
    const QJsonObject entry{
        {".tag"_L1, u"folder"_s}, {"name"_L1, u"Big"_s}, {"id"_L1, u"id:big"_s}, {"path_lower"_L1, u"/big"_s}};
    return DropboxFileElement::fromMetadata(DropboxMetadata::parse(entry, DropboxMetadata::Kind::Folder),
                                            account->dropboxRoot());
  }

  // Lists `folder` through the service until its last page is merged; the rows it holds then.
  qsizetype listIntoRows(const DropboxFileElement::Ptr& folder) {
    QEventLoop loop;
    qsizetype rows = 0;
    account->dropboxService->listFolder(folder, [&](const IndexedArray& children) {
      rows = children.count();
      // The callback can come once per page. A call still in flight means more is on its way, so
      // the loop ends only when there is none, and the count kept is the last one.
      if (account->dropboxClient->transport().callsInFlight() == 0) loop.quit();
    });
    loop.exec();
    return rows;
  }

  // The client alone: list_folder and then continue while more pages come.
  qsizetype clientPages() {
    QEventLoop loop;
    qsizetype entries = 0;
    // Captures itself by reference to ask for the next page, so it has to stay alive until the
    // loop ends. At 2,000 entries a page, 10,000 files take one listFolder and four continues.
    std::function<void(CloudResult<DropboxListing>)> page = [&](CloudResult<DropboxListing> answer) {
      // An error ends the loop with the entries counted so far, which shows as a smaller "entries"
      // counter and not as a failed benchmark.
      if (!answer) {
        loop.quit();
        return;
      }
      entries += answer->entries.size();
      if (answer->hasMore)
        client->listFolderContinue(answer->cursor, [&](CloudResult<DropboxListing> next) { page(std::move(next)); });
      else
        loop.quit();
    };
    client->listFolder(u"/big"_s, [&](CloudResult<DropboxListing> answer) { page(std::move(answer)); });
    loop.exec();
    return entries;
  }
};

// The benchmark functions take only the state, so they reach the fixture through this pointer. It
// is set after a successful start and before the run.
Bench* world = nullptr;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void clientAlone(benchmark::State& state) {
  qsizetype entries = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    entries = world->clientPages();
    const double s = since(start);
    state.SetIterationTime(s);
    world->seconds.add("client", s);
  }
  state.counters["entries"] = double(entries);
}

// The new row is made before the clock starts, so only the listing and its merging are timed.
void intoRows(benchmark::State& state) {
  qsizetype rows = 0;
  for (auto _ : state) {
    auto folder = world->folder();
    const auto start = Clock::now();
    rows = world->listIntoRows(folder);
    const double s = since(start);
    state.SetIterationTime(s);
    world->seconds.add("rows", s);
  }
  state.counters["rows"] = double(rows);
}

// The first listing and the adding of files are left out of the time; only the second listing into
// the same row counts. The fake keeps earlier additions, so the rows come to 10,100 in the first
// repetition and 10,200 in the second.
void continueWithChanges(benchmark::State& state) {
  qsizetype rows = 0;
  for (auto _ : state) {
    auto folder = world->folder();
    world->listIntoRows(folder);
    for (int i = 0; i < kChanges; ++i) world->fake.addFile(u"/Big/new %1.txt"_s.arg(world->added++), "y");
    const auto start = Clock::now();
    rows = world->listIntoRows(folder);
    const double s = since(start);
    state.SetIterationTime(s);
    world->seconds.add("continue", s);
  }
  state.counters["rows"] = double(rows);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads the platform when the application object is made, so this has to come first. A value
  // already set is respected; otherwise no display is needed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  Bench state;
  if (!state.start(context)) return 1;
  world = &state;
  // One iteration repeated nine times calls the function anew each time, giving nine figures for
  // the median.
  benchmark::RegisterBenchmark("BM_DropboxClientPages", clientAlone)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(9);
  benchmark::RegisterBenchmark("BM_DropboxListIntoRows", intoRows)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(9);
  benchmark::RegisterBenchmark("BM_DropboxContinue100", continueWithChanges)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(9);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double client = state.seconds.median("client");
  const double rows = state.seconds.median("rows");
  const double next = state.seconds.median("continue");
  std::printf("medians: client alone %.1f ms, into rows %.1f ms, continue with %d changes %.2f ms\n", client * 1e3,
              rows * 1e3, kChanges, next * 1e3);
  // Both medians are divisors below, so the ratios are left out when either is zero.
  if (client > 0 && rows > 0)
    std::printf("into rows / client alone: %.2f; continue / first listing: %.3f\n", rows / client, next / rows);
  world = nullptr;
  state.account.reset();
  return 0;
}
