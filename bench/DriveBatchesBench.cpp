// Google Drive changes in batches, against the same work done one request at a time, from the same fake:
// - trashing 500 rows through DriveService (5 batches of 100), against the same 500 rows trashed one
//   row per call (500 single PATCH requests, all started at once), until the browser has taken every
//   row out;
// - reading 1,000 changes (10 pages of 100) through DriveChangesService until every page's set of
//   changed folders is handed over (each page's lookups one batch), against the same pages with every
//   lookup sent alone; the feed read alone, without lookups, is shown beside them.
// The fake runs in this process on the same event loop, so both sides of each ratio include its time.
// Both sides run in every iteration, taking turns going first.

#include "Comparison.h"
#include "drive/DriveChangesService.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "drive/GoogleDriveAccount.h"
#include "elements/ChangesDelegate.h"
#include "elements/CoreContext.h"
#include "elements/FileServiceDelegate.h"
#include "fakes/FakeDrive.h"
#include "platform/DriveClient.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The sizes here depend on each other. kChanges / kFolders gives 20 files per folder and kChanges
// / kPage gives the 10 pages both readers wait for, so kChanges must stay a multiple of both.
// kPage is not sent with any request in this bench: it has to equal the page size the feed really
// delivers, or the waits for an exact page count run into their limit.
constexpr int kRows = 500;
constexpr int kChanges = 1000;
constexpr int kFolders = 50;
constexpr int kPage = 100;
using Clock = std::chrono::steady_clock;

// The browser in both roles: it counts the rows taken out and keeps the sets of changed folders.
class CountingBrowser final : public FileServiceDelegate, public ChangesDelegate {
 public:
  void refreshFiles(OnceCallback<void()>) override {}
  void reload() override {}
  // Takes each row out of its folder, then counts the whole list. A row whose parent is already
  // gone is counted as well, so the number follows what the service reports and not what the tree
  // still holds. trashOnce waits on this count.
  void removed(const ElementList& elements) override {
    for (const auto& element : elements)
      if (const auto parent = element->parent.lock()) parent->removeChild(*element);
    removedRows += elements.size();
  }
  void expand(const std::shared_ptr<FileElement>&) override {}
  void refreshCell(const std::shared_ptr<FileElement>&) override {}
  void deselect(const std::shared_ptr<FileElement>&) override {}
  void select(const std::shared_ptr<FileElement>&) override {}
  void reloadAndSelect(const ElementList&) override {}
  void confirmRemoval(const ElementList&, const QUuid&, bool, OnceCallback<void()>) override {}
  void reloadExpandedFolders(const QUuid&) override {}
  // One entry per call, even for an empty set, so the length of `sets` is the number of pages
  // handed over.
  void reloadChangedFolders(const QUuid&, const QSet<QString>& ids) override { sets << ids; }

  qsizetype removedRows = 0;
  QList<QSet<QString>> sets;
};

struct World {
  FakeDrive fake;
  CountingBrowser browser;
  std::shared_ptr<GoogleDriveAccount> account;
  bench::Comparison* comparison = nullptr;

  bool start() {
    if (fake.start() == 0) return false;
    fake.http().setJournalLimit(100);
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.sort = Sort::aZ;
    account = GoogleDriveAccount::make(config, u"bench@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    // Has to come before the first request, so that the client talks to the fake's origin.
    account->driveClient().setBase(QUrl(fake.origin()));
    account->setFileServiceDelegate(&browser);
    return true;
  }
  // The account holds a plain pointer to `browser`, so it is released here while the browser and
  // the fake still exist. Derived worlds drop their own elements before this runs.
  ~World() { account.reset(); }
};

// Trashing ------------------------------------------------------------------------------------------

struct TrashWorld : World {
  QString folderId;
  QStringList ids;
  std::shared_ptr<DriveFileElement> folder;

  bool prepare() {
    if (!start()) return false;
    folderId = fake.addFolder(u"Work"_s);
    // ids[i] belongs to "file i.txt"; freshRows relies on this order to rebuild the same rows.
    for (int i = 0; i < kRows; ++i) ids << fake.addFile(u"file %1.txt"_s.arg(i), "x", folderId, u"text/plain"_s);
    folder = DriveFileElement::make(account->uuid, account->driveService, folderId, u"Work"_s, QString(), true,
                                    QString(DriveFileElement::folderMimeType));
    folder->account = account;
    return true;
  }
  // The folder's rows, all untrashed on the server.
  QList<std::shared_ptr<DriveFileElement>> freshRows() {
    QList<std::shared_ptr<DriveFileElement>> rows;
    // Rows left from an earlier run would otherwise stay beside the new ones, since each run
    // builds new elements for the same ids.
    folder->children.clear();
    for (int i = 0; i < kRows; ++i) {
      // The previous run trashed these files on the server, so they are restored before the rows
      // are used again.
      fake.modify(ids[i], [](FakeDrive::File& file) { file.trashed = false; });
      auto row = DriveFileElement::make(account->uuid, account->driveService, ids[i], u"file %1.txt"_s.arg(i),
                                        QString(), false, u"text/plain"_s);
      row->account = account;
      // CountingBrowser::removed finds the folder through this link; appendChild below gives it
      // the row to take out.
      row->parent = folder;
      folder->appendChild(row);
      rows << row;
    }
    // Without the reset, the last run's 500 would satisfy the wait in trashOnce at once.
    browser.removedRows = 0;
    return rows;
  }
  ~TrashWorld() { folder.reset(); }
};

double trashOnce(TrashWorld* world, bool batched) {
  const auto rows = world->freshRows();
  DriveService& service = *world->account->driveService;
  // The clock starts after freshRows, so restoring and rebuilding 500 rows is not part of the
  // measured time.
  const auto start = Clock::now();
  if (batched) {
    service.trash(rows, true, false);
  } else {
    // Nothing is awaited between the calls; the answers to all of them are collected by the one
    // wait below.
    for (const auto& row : rows) service.trash({row}, true, false);
  }
  // The result of the wait is not used: after a timeout a time is still returned, and the caller
  // detects the shortfall from removedRows.
  bench::processUntil([world] { return world->browser.removedRows == kRows; }, 120);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void trashing(benchmark::State& state, TrashWorld* world) {
  bool batchedFirst = true;
  for (auto _ : state) {
    double batched = 0;
    double single = 0;
    if (batchedFirst) {
      batched = trashOnce(world, true);
      // Checked before the second run because its freshRows sets removedRows back to zero.
      if (world->browser.removedRows != kRows) state.SkipWithError("not every row left in batches");
      single = trashOnce(world, false);
    } else {
      single = trashOnce(world, false);
      batched = trashOnce(world, true);
      if (world->browser.removedRows != kRows) state.SkipWithError("not every row left in batches");
    }
    // With 11 iterations the batches go first six times and the single requests five times.
    batchedFirst = !batchedFirst;
    if (world->browser.removedRows != kRows) state.SkipWithError("not every row left");
    world->comparison->add("trash/single", single);
    world->comparison->addTime(state, "trash/batches", batched);
  }
}

// Changes -------------------------------------------------------------------------------------------

struct ChangesWorld : World {
  QString token;
  QStringList folderIds;

  bool prepare() {
    if (!start()) return false;
    QStringList files;
    for (int f = 0; f < kFolders; ++f) {
      folderIds << fake.addFolder(u"folder %1"_s.arg(f));
      for (int i = 0; i < kChanges / kFolders; ++i)
        files << fake.addFile(u"file %1.txt"_s.arg(i), "x", folderIds.last(), u"text/plain"_s);
    }
    DriveChangesService& changes = *account->driveService->changesService;
    bool taken = false;
    // The token is taken after the files are created and before they are modified, so reading from
    // it yields the 1,000 modifications and not the creations.
    changes.fetchStartPageToken([&taken] { taken = true; });
    if (!bench::processUntil([&taken] { return taken; }, 30) || !changes.startPageToken) return false;
    token = *changes.startPageToken;
    // One modification per file, hence one change for each of the 50 x 20 files.
    for (const QString& id : files) fake.modify(id, [](FakeDrive::File& file) { file.content = "changed"; });
    return true;
  }
};

// Through the service: every page's lookups in one batch, a set handed over per page.
double changesThroughService(ChangesWorld* world, qsizetype& folders) {
  world->browser.sets.clear();
  const auto start = Clock::now();
  // Every run starts from the same stored token, so each one reads the same changes again.
  world->account->driveService->changesService->fetchChanges(world->token);
  bench::processUntil([world] { return world->browser.sets.size() == kChanges / kPage; }, 120);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  QSet<QString> all;
  // A union, so a folder that turns up in two pages counts once. It is built after the time is
  // taken.
  for (const auto& set : world->browser.sets) all += set;
  folders = all.size();
  return seconds;
}

// The same pages with each lookup sent alone; a page's set is whole once its last lookup has answered.
// Without lookups (`lookups` false) only the feed is read.
double changesOneByOne(ChangesWorld* world, bool lookups, qsizetype& folders) {
  DriveClient& client = world->account->driveClient();
  int pagesDone = 0;
  QSet<QString> all;
  // A named std::function, because the callback below has to call it again for the next page.
  std::function<void(const QString&)> readPage;
  readPage = [&](const QString& pageToken) {
    client.listChanges(DriveCall::listChanges({{u"pageToken"_s, pageToken},
                                               {u"includeItemsFromAllDrives"_s, u"true"_s},
                                               {u"supportsAllDrives"_s, u"true"_s}}),
                       [&](CloudResult<DriveChangeList> list) {
                         if (!list) return;
                         auto page = std::make_shared<QSet<QString>>();
                         // Shared by all lookups of one page: a page of 100 changes starts at 100,
                         // and each answer takes one off. Without lookups it starts at 0.
                         auto waiting = std::make_shared<int>(lookups ? int(list->changes.size()) : 0);
                         // A page with nothing to look up has no answer that could finish it, so
                         // it is counted here.
                         if (*waiting == 0) ++pagesDone;
                         if (lookups) {
                           for (const DriveChange& change : list->changes) {
                             // The query and the reading of its answer are the service's own
                             // functions, so both sides ask for and extract the same things.
                             client.execute(DriveChangesService::changedFileQuery(change.fileId.value),
                                            [&, page, waiting](CloudResult<QJsonObject> record) {
                                              if (record) DriveChangesService::addFolders(*record, *page);
                                              // A failed lookup adds no folders but still counts
                                              // down, so the page can finish; the missing folders
                                              // then show in the total.
                                              if (--*waiting == 0) {
                                                all += *page;
                                                ++pagesDone;
                                              }
                                            });
                           }
                         }
                         // The next page is requested while this page's lookups are still running,
                         // so pages overlap and may finish out of order. That is why the wait
                         // counts finished pages instead of watching for the last one. An empty
                         // token ends the feed.
                         if (!list->nextPageToken.isEmpty()) readPage(list->nextPageToken);
                       });
  };
  const auto start = Clock::now();
  readPage(world->token);
  bench::processUntil([&pagesDone] { return pagesDone == kChanges / kPage; }, 120);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Without lookups no folders are gathered, so this value is a constant and not a measurement.
  folders = lookups ? all.size() : kFolders;
  return seconds;
}

void changes(benchmark::State& state, ChangesWorld* world) {
  int turn = 0;
  for (auto _ : state) {
    double batched = 0;
    double single = 0;
    double feed = 0;
    qsizetype batchedFolders = 0;
    qsizetype singleFolders = 0;
    qsizetype feedFolders = 0;
    for (int step = 0; step < 3; ++step) {
      // Rotates the three readings: turn 0 runs 0, 1, 2, turn 1 runs 1, 2, 0 and turn 2 runs 2, 0,
      // 1, so none of them keeps the first place.
      switch ((turn + step) % 3) {
        case 0: batched = changesThroughService(world, batchedFolders); break;
        case 1: single = changesOneByOne(world, true, singleFolders); break;
        case 2: feed = changesOneByOne(world, false, feedFolders); break;
      }
    }
    ++turn;
    if (batchedFolders != kFolders || singleFolders != kFolders)
      state.SkipWithError("not every changed folder was handed over");
    world->comparison->add("changes/single", single);
    world->comparison->add("changes/feed", feed);
    world->comparison->addTime(state, "changes/batches", batched);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real);
  bench::Comparison comparison;
  {
    // The worlds live in an inner block so that their accounts are gone before the context and the
    // application. The registered benchmarks keep pointers to them, so the runs must also happen
    // inside this block.
    TrashWorld trash;
    ChangesWorld feed;
    trash.comparison = &comparison;
    feed.comparison = &comparison;
    if (!trash.prepare() || !feed.prepare()) {
      std::fprintf(stderr, "DriveBatchesBench: the fake Drive did not start\n");
      return 1;
    }
    benchmark::RegisterBenchmark("BM_Trash500RowsInBatchesBesideSingleRequests", trashing, &trash)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(11);
    benchmark::RegisterBenchmark("BM_Read1000ChangesToFolderSetsBesideSingleLookups", changes, &feed)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(11);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The series names must match those given to add and addTime above, and the comparison comes
    // after the runs that fill them.
    comparison.compare({"trash 500 rows: 5 batches vs 500 single PATCH", "trash/batches", "trash/single"});
    comparison.compare({"1,000 changes, 10 pages, to the folder sets: batched vs single lookups", "changes/batches",
                        "changes/single", "ms", 1e3, "changes/feed"});
    comparison.print();
  }
  return 0;
}
