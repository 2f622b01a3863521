// Restoring 50 stored local-folder accounts at start: from the load to "accountsLoaded", bookmarks
// resolved, every account built and its folder watched.
#include "elements/AccountDefault.h"
#include "elements/AccountService.h"
#include "elements/CoreContext.h"
#include "local/LocalFolder.h"
#include "platform/FolderBookmark.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Times AccountService's load against an in-memory store that World fills before the first timed
// iteration. Each iteration loads the accounts, checks that the signal came and that the count
// matches, then resets the service with the clock paused, so only the load and its check are
// measured.
constexpr int kAccounts = 50;

// A context whose stored list holds kAccounts local folders, each with its bookmark.
struct World {
  CoreContext context{std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual};
  QTemporaryDir dir;

  World() {
    LocalFolder::installKind(context);
    QJsonArray records;
    for (int i = 0; i < kAccounts; ++i) {
      const fs::path folder = fs::path(dir.path().toStdString()) / ("folder-" + std::to_string(i));
      fs::create_directories(folder / "inside");
      AccountDefault record;
      record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
      record.type = 3;
      record.sort = 1;
      records.append(record.toJson());
      // The key is built from the uuid parsed back out of the record, so bookmark and record name
      // the same account; parsing accepts the form without braces and in upper case.
      context.userDefaults().setString(AccountService::bookmarkKey(QUuid::fromString(record.uuid)),
                                       FolderBookmark::create(folder)->encode());
    }
    context.userDefaults().setString(u"accounts"_s, QString::fromUtf8(QJsonDocument(records).toJson()));
  }
};

void BM_Restore50LocalFolders(benchmark::State& state) {
  World world;
  bool loaded = false;
  // Declared after the flag its lambda writes, so it is destroyed first and the connection ends
  // while the flag still exists.
  QObject observer;
  QObject::connect(&world.context.notifications(), &Notifications::accountsLoaded, &observer,
                   [&loaded] { loaded = true; });
  for (auto _ : state) {
    // Cleared on each pass, or the signal of an earlier load would pass for this one.
    loaded = false;
    AccountService::shared().loadAccounts();
    // Checked as soon as the call returns, with no event loop run between: the signal has to
    // arrive during loadAccounts itself.
    if (!loaded || AccountService::shared().accounts().size() != kAccounts) state.SkipWithError("load did not finish");
    state.PauseTiming();
    world.context.resetAccountService();
    state.ResumeTiming();
  }
  // Counts accounts, not loads: 10 iterations give 500 items, so the reported rate is accounts per
  // second.
  state.SetItemsProcessed(state.iterations() * kAccounts);
}
BENCHMARK(BM_Restore50LocalFolders)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The folder watcher needs an application object.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
