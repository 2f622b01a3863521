// Five expanded cloud roots of 1,000 rows each (three Dropbox roots, two Google Drive roots whose My Drive
// is open) going offline and back online: the time from the "back online" notice until the outline shows
// every row again, against the first listing of the same five roots into the outline. Dropbox lists its
// root again through its cursor; Google Drive takes its rows back without a request. The fakes answer on
// the same event loop, so their work is in both figures alike.

#include "browser/AccountSource.h"
#include "browser/OutlineModel.h"
#include "drive/DriveAccountElement.h"
#include "drive/GoogleDriveAccount.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "elements/CoreContext.h"
#include "fakes/FakeDrive.h"
#include "fakes/FakeDropbox.h"
#include "platform/CloudTransport.h"
#include "platform/DriveClient.h"
#include "platform/DropboxClient.h"
#include "platform/Network.h"
#include "platform/UserDefaults.h"
#include "support/FakeReachabilityMonitor.h"

#include "Comparison.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRows = 1000;
constexpr int kDropboxRoots = 3;
constexpr int kDriveRoots = 2;
using Clock = std::chrono::steady_clock;

// A fixed list that World fills directly. The changing operations do nothing, so the five accounts
// and their order stay as makeAccounts() left them.
class Source final : public AccountSource {
 public:
  Accounts accounts() const override { return list; }
  void moveAccount(qsizetype, qsizetype) override {}
  void storeAccounts() override {}
  void retryAccount(const std::shared_ptr<UninitializedAccount>&) override {}
  void removeAccount(const std::shared_ptr<Account>&) override {}
  void unregisterAccount(const QUuid&) override {}
  Accounts list;
};

// start() comes first and once; firstListing() then makes the accounts afresh on each call, and
// backOnline() works on the accounts the last firstListing() left listed.
struct World {
  FakeDropbox dropbox;
  FakeDrive drive;
  // Owned by `network`; this pointer is only for sending state changes and is valid as long as the
  // network lives.
  FakeReachabilityMonitor* monitor = nullptr;
  std::unique_ptr<Network> network;
  std::vector<std::shared_ptr<DropboxAccount>> dropboxAccounts;
  std::vector<std::shared_ptr<GoogleDriveAccount>> driveAccounts;
  Source source;
  std::unique_ptr<OutlineModel> model;
  bench::Comparison comparison;

  bool start(CoreContext& context) {
    // A start() that returns 0 counts as failure, and main then ends before any benchmark is
    // registered.
    if (dropbox.start() == 0 || drive.start() == 0) return false;
    for (int i = 0; i < kRows; ++i) {
      // Both fakes get the names "file 0000.txt" to "file 0999.txt". The accounts of one service
      // share its fake, so its 1,000 files appear under each of their roots.
      dropbox.addFile(u"/file %1.txt"_s.arg(i, 4, 10, QLatin1Char('0')), "x");
      drive.addFile(u"file %1.txt"_s.arg(i, 4, 10, QLatin1Char('0')), "x", u"root"_s, u"text/plain"_s);
    }
    drive.setDefaultPageSize(kRows);
    dropbox.http().setJournalLimit(100);
    drive.http().setJournalLimit(100);
    auto owned = std::make_unique<FakeReachabilityMonitor>();
    // Read before the move below, which leaves `owned` null.
    monitor = owned.get();
    network = std::make_unique<Network>(context, std::move(owned));
    return true;
  }

  // Five accounts made afresh, in the list, their roots open and not listed yet.
  void makeAccounts(CoreContext& context) {
    // The model was built over `source`, so it goes before the list under it is emptied. Clearing
    // the list and both vectors then releases the old accounts, and no rows of theirs can serve
    // the next listing.
    model.reset();
    source.list.clear();
    dropboxAccounts.clear();
    driveAccounts.clear();
    for (int i = 0; i < kDropboxRoots; ++i) {
      auto client = std::make_shared<DropboxClient>(context.scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
      client->setApiBase(QUrl(dropbox.origin()));
      client->setContentBase(QUrl(dropbox.origin()));
      AccountConfig config;
      config.uuid = QUuid::createUuid();
      config.brand = Brand::dropbox;
      config.sort = Sort::aZ;
      auto account = DropboxAccount::make(config, u"Dropbox %1"_s.arg(i), std::move(client));
      dropboxAccounts.push_back(account);
      // Dropbox accounts are appended before the Drive ones, giving top-level rows 0 to 2 to
      // Dropbox and 3 and 4 to Drive. outlineShowsEveryRow() tells them apart by that order alone.
      source.list.append(account);
    }
    for (int i = 0; i < kDriveRoots; ++i) {
      AccountConfig config;
      config.uuid = QUuid::createUuid();
      config.brand = Brand::googleDrive;
      config.sort = Sort::aZ;
      auto account = GoogleDriveAccount::make(config, u"drive%1@example.com"_s.arg(i),
                                              std::make_shared<FixedTokenAuthorizer>("G"));
      // The Drive client is reached through its account, so its base can be set only after the
      // account is made; it has to happen before activation and the first load, or requests would
      // not go to the fake.
      account->driveClient().setBase(QUrl(drive.origin()));
      driveAccounts.push_back(account);
      source.list.append(account);
    }
    for (const auto& account : std::as_const(source.list)) {
      account->activate();
      account->rootElement->setExpanded(true);
    }
    model = std::make_unique<OutlineModel>(source);
  }

  // Rows on show are not enough to stop the clock: after coming back online, a root may have its
  // rows while a request is still running. A single call in flight on one account keeps the wait
  // going.
  bool idle() const {
    for (const auto& account : dropboxAccounts)
      if (account->dropboxClient->transport().callsInFlight() != 0) return false;
    for (const auto& account : driveAccounts)
      if (account->driveClient().transport().callsInFlight() != 0) return false;
    return true;
  }
  // The rows the outline shows below each root (below My Drive for Google Drive), after a reconcile.
  bool outlineShowsEveryRow() {
    // Done on each look, so that the count is of what the model shows now. The wait asks idle()
    // first, so this work is skipped while calls are in flight, and it falls into both measured
    // times.
    model->reconcile();
    for (int row = 0; row < model->rowCount(); ++row) {
      QModelIndex index = model->index(row, 0);
      // Rows 3 and 4 go one level down before counting. Should that index be invalid, Qt takes it
      // as the top level, which has 5 rows; 5 is below 1,000, so the answer is still "not yet".
      if (row >= kDropboxRoots) index = model->index(0, 0, index);  // My Drive
      if (model->rowCount(index) < kRows) return false;
    }
    return true;
  }
  void waitUntilShown() {
    // A timeout ends the whole program without a table, since a time for an incomplete outline
    // could not be compared with the others.
    if (!bench::processUntil([&] { return idle() && outlineShowsEveryRow(); }, 120)) {
      std::fprintf(stderr, "the outline did not show every row within two minutes\n");
      std::exit(1);
    }
  }

  double firstListing(CoreContext& context) {
    makeAccounts(context);
    // Making the accounts and the model is left out of the time; the clock covers the requests and
    // the outline taking in their rows.
    const auto start = Clock::now();
    for (const auto& account : dropboxAccounts) account->rootElement->loadChildren(true);
    for (const auto& account : driveAccounts) {
      const auto root = account->driveRoot();
      root->loadChildren(true);
      // My Drive is a folder below the Drive root, so it is opened and loaded by itself. Loading
      // the root alone would not bring the 1,000 files that are counted.
      root->myDriveElement->setExpanded(true);
      root->myDriveElement->loadChildren(true);
    }
    waitUntilShown();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  double backOnline() {
    monitor->change(ReachabilityMonitor::State::disconnected);
    // The model takes in the offline state before the clock starts, so that this work is not
    // charged to coming back online.
    model->reconcile();
    // Started just before the notice, so whatever the accounts do while handling it is part of the
    // time.
    const auto start = Clock::now();
    monitor->change(ReachabilityMonitor::State::online);
    waitUntilShown();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// Registered benchmark functions receive only their state, so they reach the world and the context
// through these pointers. main sets both before the benchmarks run.
World* world = nullptr;
CoreContext* core = nullptr;

void firstListing(benchmark::State& state) {
  for (auto _ : state) world->comparison.addTime(state, "first", world->firstListing(*core));
}

void offlineAndBack(benchmark::State& state) {
  // Lists the roots so that there are rows to lose and regain. It is neither timed nor added under
  // "first", as only the value handed to addTime() counts.
  world->firstListing(*core);
  for (auto _ : state) world->comparison.addTime(state, "online", world->backOnline());
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  // Declared after the context, so it is destroyed before it on each way out of main, the early
  // return included.
  World state;
  if (!state.start(context)) return 1;
  world = &state;
  core = &context;
  // Both get one iteration and nine repetitions: each function is called nine times, giving nine
  // values to its median. The offline benchmark therefore starts each value from freshly made
  // accounts.
  for (const auto& [name, function] : {std::pair{"BM_FiveRootsFirstListing", &firstListing},
                                       std::pair{"BM_FiveRootsOfflineAndBackOnline", &offlineAndBack}})
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(9);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The names are those the two functions add under: "online" is measured against "first".
  state.comparison.compare({"5 roots x 1,000 rows shown again after coming back online", "online", "first"});
  state.comparison.print();
  // Taken down from the user to the used: the model, then the accounts in both vectors and the
  // list, then the network, all while the context still exists. Resetting the network also ends
  // the life of `monitor`.
  state.model.reset();
  state.dropboxAccounts.clear();
  state.driveAccounts.clear();
  state.source.list.clear();
  state.network.reset();
  world = nullptr;
  return 0;
}
