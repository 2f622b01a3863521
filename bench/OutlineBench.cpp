// The browser's outline at the size of a very large folder.
//
// Open: a local folder account of 100,000 files listed and shown until the outline has painted it, against
// Qt's own QFileSystemModel in a QTreeView on the same folder. Each is timed here (taking it down again is
// not counted), and its peak memory is taken from a fresh process that does one opening and nothing else
// (the baseline process only shows an empty tree view, so "over base" is what the opening itself cost;
// "listingOnly" is the local folder's listing without any outline).
//
// Reload: on an outline of 100,000 rows, the reload after one row changed and after 1,000 rows were
// added to the folder, with the model's reconcile and the view's relayout and paint reported apart; and
// the repaint of one row by its tag.
//
// Selection summary: the browser's summary of 20,000 rows selected one by one in no order, each row apart.

#include "browser/AccountSource.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "elements/Account.h"
#include "elements/AccountElement.h"
#include "elements/FileElement.h"
#include "local/LocalFolder.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QTreeView>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kFiles = 100000;

// ---- A local folder account, listed straight from the disk.

class DiskFolder final : public FileElement, public AccountElement {
 public:
  static std::shared_ptr<DiskFolder> make(const QUuid& accountId, const QString& path) {
    auto root = std::make_shared<DiskFolder>(MakeKey{}, accountId, path);
    return root;
  }
  DiskFolder(MakeKey key, const QUuid& accountId, const QString& path)
      : FileElement(key, accountId, u"root"_s, QDir(path).dirName(), QString(), true, std::nullopt, std::nullopt,
                    std::nullopt),
        path_(path) {}

  bool enabled() const override { return true; }
  bool listsDisk = true;
  void setDelegate(FileServiceDelegate* delegate) { delegate_ = delegate; }

  // Lists the folder and asks for the reload, as a local folder does.
  void loadChildren(bool) override {
    if (!listsDisk) return;
    std::vector<Ptr> rows;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_.toStdString(), error)) {
      const QString name = QFile::decodeName(entry.path().filename().c_str());
      auto row = FileElement::make(accountId, name, name, QString(), entry.is_directory(error));
      row->parent = weak_from_this();
      row->account = account;
      rows.push_back(std::move(row));
    }
    children.replaceAll(std::move(rows));
    sortChildren();
    if (delegate_) delegate_->refreshFiles();
  }

 private:
  QString path_;
  FileServiceDelegate* delegate_ = nullptr;
};

class DiskAccount final : public Account {
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::shared_ptr<DiskAccount> make(const QString& path) {
    const QUuid uuid = QUuid::createUuid();
    auto account = std::make_shared<DiskAccount>(Key{}, AccountConfig{uuid, Brand::macOS, Sort::aZ, true, std::nullopt},
                                                 DiskFolder::make(uuid, path));
    attachRoot(account);
    return account;
  }
  DiskAccount(Key, const AccountConfig& config, std::shared_ptr<FileElement> root)
      : Account(u"Bench"_s, config, std::move(root)) {}

  void setFileServiceDelegate(FileServiceDelegate* delegate) override {
    static_cast<DiskFolder&>(*rootElement).setDelegate(delegate);
  }
};

class Accounts final : public AccountSource {
 public:
  AccountSource::Accounts list;
  AccountSource::Accounts accounts() const override { return list; }
  void moveAccount(qsizetype, qsizetype) override {}
  void storeAccounts() override {}
  void retryAccount(const std::shared_ptr<UninitializedAccount>&) override {}
  void removeAccount(const std::shared_ptr<Account>&) override {}
  void unregisterAccount(const QUuid&) override {}
};

QString benchFolder() { return QDir::tempPath() + u"/pelmora-bench-100k"_s; }

// A folder of kFiles small files, made once and kept for later runs.
void ensureFolder() {
  const QString path = benchFolder();
  QDir dir(path);
  if (dir.exists()) {
    std::error_code error;
    qsizetype count = 0;
    for (auto it = std::filesystem::directory_iterator(path.toStdString(), error);
         it != std::filesystem::directory_iterator(); ++it)
      ++count;
    if (count == kFiles) return;
  }
  dir.removeRecursively();
  QDir().mkpath(path);
  std::mt19937 random(7);
  static constexpr const char* stems[] = {"Report", "invoice", "Photo", "notes", "Budget", "scan", "draft"};
  static constexpr const char* suffixes[] = {".pdf", ".txt", ".jpg", ".odt", ".png", ".csv", ".zip"};
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::string(stems[random() % 7]) + " " + std::to_string(i) + suffixes[random() % 7];
    std::FILE* file = std::fopen((path.toStdString() + "/" + name).c_str(), "w");
    if (file) std::fclose(file);
  }
}

std::unique_ptr<AppContext> makeContext() {
  return std::make_unique<AppContext>(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual);
}

// ---- The two openings, each from nothing until painted.

// Our outline over a local folder account: list the folder, reconcile, expand and paint. Returns the
// time until painted, in seconds; taking it all down again is not counted.
double openOutline() {
  QElapsedTimer timer;
  timer.start();
  auto context = makeContext();
  Accounts accounts;
  AccountConfig config;
  config.uuid = QUuid::createUuid();
  config.brand = Brand::macOS;
  config.sort = Sort::aZ;
  auto account = LocalFolder::make(config, std::filesystem::path(benchFolder().toStdString()));
  accounts.list = {account};
  double painted = 0;
  {
    ViewController browser(accounts);
    browser.resize(400, 600);
    browser.show();
    context->scheduler().advance(Scheduler::Millis(0));  // the reload the listing asked for
    browser.outline().viewport()->repaint();
    painted = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (browser.model().rowCount(browser.model().index(0, 0)) != kFiles) std::abort();
  }
  accounts.list.clear();
  return painted;
}

double openFileSystemModel() {
  QElapsedTimer timer;
  timer.start();
  QFileSystemModel model;
  QTreeView view;
  view.setUniformRowHeights(true);
  view.resize(400, 600);
  view.setModel(&model);
  QEventLoop loop;
  const QString path = benchFolder();
  QObject::connect(&model, &QFileSystemModel::directoryLoaded, &loop, [&](const QString& loaded) {
    if (loaded == path) loop.quit();
  });
  view.setRootIndex(model.setRootPath(path));
  view.show();
  loop.exec();
  // The rows arrive in batches; wait until all are in.
  while (model.rowCount(view.rootIndex()) < kFiles) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  view.viewport()->repaint();
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double openNothing() {
  QTreeView view;
  view.resize(400, 600);
  view.show();
  view.viewport()->repaint();
  return 0;
}

// The peak memory, in MB, of a fresh run of this program that only opens the folder one way
// ("--open=outline", "--open=filesystemmodel", "--open=listing" or "--open=nothing"). A fresh program, not a fork, so
// that nothing of this process counts in the child's peak.
double childPeakMegabytes(const char* self, const char* what) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const std::string option = std::string("--open=") + what;
    execl(self, self, option.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in kB
}

struct Peaks {
  double base = 0;
  double listing = 0;  // the local folder listed, with no outline
  double outline = 0;
  double fileSystemModel = 0;
};

void timeOpening(benchmark::State& state, double (*open)(), double peak, double base) {
  for (auto _ : state) state.SetIterationTime(open());
  state.counters["peakMB"] = peak;
  state.counters["overBaseMB"] = peak - base;
}

// ---- Reloads on an outline of kFiles rows.

class BigOutline {
 public:
  BigOutline() : context_(makeContext()) {
    account_ = DiskAccount::make(u"/nonexistent"_s);
    accounts_.list = {account_};
    root_ = account_->rootElement;
    static_cast<DiskFolder&>(*root_).listsDisk = false;
    std::vector<FileElement::Ptr> rows;
    rows.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) rows.push_back(makeRow(i * 2));
    root_->children.replaceAll(std::move(rows));
    browser_ = std::make_unique<ViewController>(accounts_);
    browser_->resize(400, 600);
    browser_->show();
    browser_->outline().expand(browser_->model().index(0, 0));
    browser_->reload();
    browser_->outline().viewport()->repaint();
    // A second mirror of the same tree with no view: its reconcile is the model's own part.
    bare_ = std::make_unique<OutlineModel>(accounts_);
    bare_->rowCount(bare_->index(0, 0));
  }
  ~BigOutline() {
    bare_.reset();
    browser_.reset();
    accounts_.list.clear();
  }

  FileElement::Ptr makeRow(int key) {
    // Zero-padded names keep the rows in name order, so new rows can go between old ones.
    const QString name = u"file %1.txt"_s.arg(key, 7, 10, QChar(u'0'));
    auto row = FileElement::make(account_->uuid, name, name, QString(), false);
    row->parent = root_;
    row->account = account_;
    return row;
  }

  // Times the model's reconcile, and apart from it what the view adds: its handling of the model's
  // signals, its relayout and its paint.
  std::pair<double, double> reload() {
    QElapsedTimer timer;
    timer.start();
    bare_->reconcile();
    const double model = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    browser_->model().reconcile();
    const double attached = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    // The view lays its rows out again on a zero timer, then paints.
    QCoreApplication::processEvents();
    browser_->outline().viewport()->repaint();
    const double painted = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double shown = attached + painted;
    return {model, std::max(0.0, shown - model)};
  }

  ViewController& browser() { return *browser_; }
  const FileElement::Ptr& root() const { return root_; }
  // Runs what the manual clock has due, such as a throttled selection summary.
  void runDue() { context_->scheduler().advance(Scheduler::Millis(1000)); }

 private:
  std::unique_ptr<AppContext> context_;
  Accounts accounts_;
  std::shared_ptr<DiskAccount> account_;
  FileElement::Ptr root_;
  std::unique_ptr<ViewController> browser_;
  std::unique_ptr<OutlineModel> bare_;
};

void reportParts(benchmark::State& state, double modelMs, double viewMs) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["model_ms"] = modelMs / iterations;
  state.counters["view_ms"] = viewMs / iterations;
}

void BM_ReloadOneRowChanged(benchmark::State& state) {
  BigOutline outline;
  double modelMs = 0;
  double viewMs = 0;
  int round = 0;
  for (auto _ : state) {
    // One row in the middle becomes a new object for the same file.
    IndexedArray& children = outline.root()->children;
    std::vector<FileElement::Ptr> rows = children.elements();
    rows[kFiles / 2] = outline.makeRow(kFiles + 1 - (round++ % 2));
    children.replaceAll(std::move(rows));
    const auto [model, view] = outline.reload();
    modelMs += model;
    viewMs += view;
    state.SetIterationTime((model + view) / 1e3);
  }
  reportParts(state, modelMs, viewMs);
}

void BM_ReloadOneRowChangedInPlace(benchmark::State& state) {
  BigOutline outline;
  double modelMs = 0;
  double viewMs = 0;
  int round = 0;
  for (auto _ : state) {
    // One row in the middle keeps its object; its size and date change, and it asks to be drawn again.
    const FileElement::Ptr row = outline.root()->children.at(kFiles / 2);
    row->size = ++round;
    row->lastModifiedDate = Timestamp::fromSecs(round);
    outline.browser().refreshCell(row);
    const auto [model, view] = outline.reload();
    modelMs += model;
    viewMs += view;
    state.SetIterationTime((model + view) / 1e3);
  }
  reportParts(state, modelMs, viewMs);
}

void BM_ReloadThousandRowsAdded(benchmark::State& state) {
  BigOutline outline;
  double modelMs = 0;
  double viewMs = 0;
  for (auto _ : state) {
    // 1,000 new rows fall between the old ones, as a sorted listing places them.
    IndexedArray& children = outline.root()->children;
    const std::vector<FileElement::Ptr> before = children.elements();
    std::vector<FileElement::Ptr> rows;
    rows.reserve(before.size() + 1000);
    for (size_t i = 0; i < before.size(); ++i) {
      rows.push_back(before[i]);
      if (i % 100 == 50) rows.push_back(outline.makeRow(static_cast<int>(i) * 2 + 1));
    }
    children.replaceAll(std::move(rows));
    const auto [model, view] = outline.reload();
    modelMs += model;
    viewMs += view;
    state.SetIterationTime((model + view) / 1e3);
    children.replaceAll(before);
    outline.reload();
  }
  reportParts(state, modelMs, viewMs);
}

void BM_RepaintOneRowByTag(benchmark::State& state) {
  BigOutline outline;
  const FileElement::Ptr row = outline.root()->children.at(5);
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    outline.browser().refreshCell(row);
    outline.browser().outline().viewport()->repaint(
        outline.browser().outline().visualRect(outline.browser().model().indexForElement(row)));
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
}

void BM_SelectionSummary(benchmark::State& state) {
  BigOutline outline;
  OutlineModel& model = outline.browser().model();
  const QModelIndex folder = model.index(0, 0);
  // Every other row of the first 40,000, picked in a shuffled order as clicks would pick them.
  std::vector<int> picked;
  for (int row = 0; row < 40000; row += 2) picked.push_back(row);
  std::shuffle(picked.begin(), picked.end(), std::mt19937(11));
  QItemSelection rows;
  for (int row : picked) rows.select(model.index(row, 0, folder), model.index(row, 0, folder));
  QItemSelectionModel* selection = outline.browser().outline().selectionModel();
  for (auto _ : state) {
    selection->clearSelection();
    outline.runDue();
    selection->select(rows, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QElapsedTimer timer;
    timer.start();
    outline.runDue();
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["rows"] = static_cast<double>(selection->selectedRows().size());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 2 && std::string(argv[1]).rfind("--open=", 0) == 0) {
    const std::string what = std::string(argv[1]).substr(7);
    QApplication app(argc, argv);
    if (what == "outline") openOutline();
    if (what == "filesystemmodel") openFileSystemModel();
    if (what == "nothing") openNothing();
    if (what == "listing") {
      auto context = makeContext();
      AccountConfig config;
      config.uuid = QUuid::createUuid();
      config.brand = Brand::macOS;
      auto account = LocalFolder::make(config, std::filesystem::path(benchFolder().toStdString()));
      account->rootElement->loadChildren(true);
    }
    return 0;
  }
  ensureFolder();
  Peaks peaks;
  peaks.base = childPeakMegabytes(argv[0], "nothing");
  peaks.outline = childPeakMegabytes(argv[0], "outline");
  peaks.fileSystemModel = childPeakMegabytes(argv[0], "filesystemmodel");
  peaks.listing = childPeakMegabytes(argv[0], "listing");

  QApplication app(argc, argv);
  benchmark::RegisterBenchmark("BM_OpenFolder/outline",
                               [peaks](benchmark::State& state) {
                                 timeOpening(state, openOutline, peaks.outline, peaks.base);
                                 state.counters["listingOnlyMB"] = peaks.listing - peaks.base;
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark(
      "BM_OpenFolder/QFileSystemModel",
      [peaks](benchmark::State& state) { timeOpening(state, openFileSystemModel, peaks.fileSystemModel, peaks.base); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_ReloadOneRowChanged", BM_ReloadOneRowChanged)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
  benchmark::RegisterBenchmark("BM_ReloadOneRowChangedInPlace", BM_ReloadOneRowChangedInPlace)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
  benchmark::RegisterBenchmark("BM_ReloadThousandRowsAdded", BM_ReloadThousandRowsAdded)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  benchmark::RegisterBenchmark("BM_SelectionSummary", BM_SelectionSummary)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_RepaintOneRowByTag", BM_RepaintOneRowByTag)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(200);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
