// Moving 1,000 rows into a Dropbox folder (one move_batch_v2, its job checked until complete, then the
// rows moved), against the DropboxClient alone sending the same batch and the same checks on the same
// schedule. The items go back and forth between two folders. The fake Dropbox answers on the same event
// loop, so its own work is in both figures alike; so is the half second before the first check.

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

#include <QGuiApplication>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kItems = 1000;
using Clock = std::chrono::steady_clock;

struct Bench {
  test::FakeDropbox fake;
  std::shared_ptr<DropboxClient> client;
  std::shared_ptr<DropboxAccount> account;
  DropboxFileElement::Ptr here;
  DropboxFileElement::Ptr there;
  bench::Comparison comparison;
  // Where the items of the client's own moves are now: false in /one, true in /two.
  bool clientItemsInTwo = false;

  bool start(CoreContext& context) {
    if (fake.start() == 0) return false;
    client = std::make_shared<DropboxClient>(context.scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    client->setApiBase(QUrl(fake.origin()));
    client->setContentBase(QUrl(fake.origin()));
    fake.http().setJournalLimit(64);
    for (int i = 0; i < kItems; ++i) {
      const QString name = u"file %1.txt"_s.arg(i, 4, 10, QLatin1Char('0'));
      fake.addFile(u"/Here/"_s + name, "x");
      fake.addFile(u"/One/"_s + name, "x");
    }
    fake.addFolder(u"/There"_s);
    fake.addFolder(u"/Two"_s);
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::dropbox;
    account = DropboxAccount::make(config, u"Dropbox"_s, client);
    here = folder(u"Here"_s);
    there = folder(u"There"_s);
    there->children.clear();  // its Loading row: the folder counts as listed and empty
    // The rows of the items, as a listing of /Here makes them.
    bool listed = false;
    account->dropboxService->listFolder(
        here, [&](const IndexedArray&) { listed = client->transport().callsInFlight() == 0; });
    return bench::processUntil([&] { return listed; }) && here->children.count() == kItems;
  }

  DropboxFileElement::Ptr folder(const QString& name) const {
    const QJsonObject entry{{".tag"_L1, u"folder"_s},
                            {"name"_L1, name},
                            {"id"_L1, QString(u"id:"_s + name)},
                            {"path_lower"_L1, QString(u"/"_s + name.toLower())}};
    return DropboxFileElement::fromMetadata(DropboxMetadata::parse(entry, DropboxMetadata::Kind::Folder),
                                            account->dropboxRoot());
  }

  // Moves every row of `from` into `to` and waits until the rows have followed.
  bool moveRows(const DropboxFileElement::Ptr& from, const DropboxFileElement::Ptr& to) {
    const QList<FileElement::Ptr> rows(from->children.begin(), from->children.end());
    account->dropboxService->move(rows, to);
    return bench::processUntil([&] { return to->children.count() == kItems; }, 60);
  }

  // The client alone: the same batch, then checks after 0.5 s, the wait doubling up to 5 s.
  bool moveAlone() {
    const QString from = clientItemsInTwo ? u"/two/"_s : u"/one/"_s;
    const QString into = clientItemsInTwo ? u"/One/"_s : u"/Two/"_s;
    QList<QPair<QString, QString>> relocations;
    for (int i = 0; i < kItems; ++i) {
      const QString name = u"file %1.txt"_s.arg(i, 4, 10, QLatin1Char('0'));
      relocations.append({from + name, into + name});
    }
    bool done = false;
    bool ok = false;
    ScheduledTask timer;
    std::function<void(CloudResult<DropboxBatchJob>, QString, Scheduler::Millis)> follow =
        [&](CloudResult<DropboxBatchJob> answer, QString jobId, Scheduler::Millis wait) {
          if (!answer || answer->tag == u"complete"_s || answer->tag == u"failed"_s) {
            ok = answer && answer->tag == u"complete"_s;
            done = true;
            return;
          }
          if (!answer->asyncJobId.isEmpty()) jobId = answer->asyncJobId;
          timer = CoreContext::current().scheduler().after(wait, [&, jobId, wait] {
            client->moveBatchCheck(jobId, [&, jobId, wait](CloudResult<DropboxBatchJob> checked) {
              follow(std::move(checked), jobId, std::min(wait * 2, DropboxService::longestJobCheckWait));
            });
          });
        };
    client->moveBatch(relocations, false, [&](CloudResult<DropboxBatchJob> launched) {
      follow(std::move(launched), QString(), DropboxService::firstJobCheck);
    });
    if (!bench::processUntil([&] { return done; }, 60) || !ok) return false;
    clientItemsInTwo = !clientItemsInTwo;
    return true;
  }
};

Bench* state = nullptr;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void clientAlone(benchmark::State& s) {
  for (auto _ : s) {
    const auto start = Clock::now();
    if (!state->moveAlone()) s.SkipWithError("the client's move failed");
    state->comparison.addTime(s, "client", since(start));
  }
}

void rowsFollow(benchmark::State& s) {
  for (auto _ : s) {
    const bool forth = state->here->children.count() == kItems;
    const auto start = Clock::now();
    const bool ok = forth ? state->moveRows(state->here, state->there) : state->moveRows(state->there, state->here);
    if (!ok) s.SkipWithError("the rows did not follow");
    state->comparison.addTime(s, "rows", since(start));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  Bench bench;
  if (!bench.start(context)) return 1;
  state = &bench;
  benchmark::RegisterBenchmark("BM_DropboxClientMoveBatch1000", clientAlone)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(9);
  benchmark::RegisterBenchmark("BM_DropboxMoveRows1000", rowsFollow)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(9);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench.comparison.compare({"move 1,000 rows, job checked until complete", "rows", "client"});
  bench.comparison.print();
  state = nullptr;
  bench.here.reset();
  bench.there.reset();
  bench.account.reset();
  return 0;
}
