// The browser's outline at the size of a very large folder, each measure beside its baseline from the same
// run, or against its goal where nothing else does the same. Every measure waits until the window has been
// exposed and painted, and counts the paints it timed.
//
// Open: a local folder account of 100,000 files (and of 1,000,000) listed and shown until the outline has
// painted its rows, against Qt's QFileSystemModel in a QTreeView on the same folder. Each opening runs in a
// fresh process of this program ("--open=outline", "--open=filesystemmodel", "--open=listing",
// "--open=nothing"; "-1M" after the way opens the folder of a million files), which first shows and paints
// a bare tree view, then times the opening and prints its time and its peak resident size (VmHWM); "over
// the bare window" is that peak less the peak of a process that only shows the bare window.
//
// Changes on disk, through the folder's watch, as the user meets them: a file created by another process
// ("--toucher", which notes the moment on the clock both processes share) in a watched folder of 100,000
// and of 1,000,000 files, until its row is painted, on the real clock with the reload's throttle; the same
// for a file written. Then the work alone of a reload (the manual clock skips the throttle's wait) after
// one file was written and after 1,000 files were added, against a bare QTreeView over a
// QStandardItemModel of the same size inserting one row.
//
// The repaint of one row by its tag, against the bare QTreeView repainting one changed row; the summary of
// 20,000 rows selected one by one in no order: its work, and what the user waits on the real clock.

#include "Painted.h"
#include "browser/AccountSource.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "elements/Account.h"
#include "elements/FileElement.h"
#include "local/FileSystemMonitor.h"
#include "local/LocalFolder.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QProcess>
#include <QStandardItemModel>
#include <QTreeView>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

using namespace pelmora;
using namespace pelmora::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kFiles = 100000;
constexpr int kMillion = 1000000;
constexpr int kRuns = 3;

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

QString benchFolder(int files = kFiles) {
  return QDir::tempPath() +
         (files == kFiles ? u"/pelmora-bench-100k"_s : u"/pelmora-bench-"_s + QString::number(files));
}

// A folder of `files` small files, made once and kept for later runs.
void ensureFolder(int files = kFiles) {
  const QString path = benchFolder(files);
  QDir dir(path);
  if (dir.exists()) {
    std::error_code error;
    qsizetype count = 0;
    for (auto it = std::filesystem::directory_iterator(path.toStdString(), error);
         it != std::filesystem::directory_iterator(); ++it)
      ++count;
    if (count == files) return;
  }
  dir.removeRecursively();
  QDir().mkpath(path);
  std::mt19937 random(7);
  static constexpr const char* stems[] = {"Report", "invoice", "Photo", "notes", "Budget", "scan", "draft"};
  static constexpr const char* suffixes[] = {".pdf", ".txt", ".jpg", ".odt", ".png", ".csv", ".zip"};
  for (int i = 0; i < files; ++i) {
    const std::string name = std::string(stems[random() % 7]) + " " + std::to_string(i) + suffixes[random() % 7];
    std::FILE* file = std::fopen((path.toStdString() + "/" + name).c_str(), "w");
    if (file) std::fclose(file);
  }
}

std::unique_ptr<AppContext> makeContext(Scheduler::Clock clock) {
  return std::make_unique<AppContext>(std::make_unique<MemoryUserDefaults>(), clock);
}

std::shared_ptr<LocalFolder> makeAccount(int files = kFiles) {
  AccountConfig config;
  config.uuid = QUuid::createUuid();
  config.brand = Brand::macOS;
  config.sort = Sort::aZ;
  return LocalFolder::make(config, std::filesystem::path(benchFolder(files).toStdString()));
}

// ---- The openings, each in a process of its own.

// A tree view with no rows, shown and painted: what each opening process does first, so that the
// toolkit's own start (fonts, style, the window) is neither timed nor counted as the opening's memory.
struct BareWindow {
  QTreeView view;
  BareWindow() {
    view.resize(400, 600);
    PaintCounter paints(view.viewport());
    if (!showExposed(view) || !processUntil([&] { return paints.paints > 0; }, 10)) std::_Exit(3);
  }
};

struct Opened {
  double seconds = 0;
  int paints = 0;
};

// Our outline over a local folder account, from nothing until its rows are painted.
// The time the slowest opening of `files` rows may take before it counts as failed.
double openingLimit(int files) { return files > kFiles ? 900 : 60; }

Opened openOutline(int files) {
  QElapsedTimer timer;
  timer.start();
  auto context = makeContext(Scheduler::Clock::Real);
  Accounts accounts;
  accounts.list = {makeAccount(files)};
  ViewController browser(accounts);
  browser.resize(400, 600);
  PaintCounter paints(browser.outline().viewport());
  OutlineModel& model = browser.model();
  showExposed(browser);
  if (!processUntil([&] { return model.rowCount(model.index(0, 0)) == files; }, openingLimit(files))) std::_Exit(4);
  if (!paintNow(*browser.outline().viewport(), paints)) std::_Exit(5);
  return {seconds(timer), paints.paints};
}

Opened openFileSystemModel(int files) {
  QElapsedTimer timer;
  timer.start();
  QFileSystemModel model;
  QTreeView view;
  view.setUniformRowHeights(true);
  view.resize(400, 600);
  view.setModel(&model);
  PaintCounter paints(view.viewport());
  view.setRootIndex(model.setRootPath(benchFolder(files)));
  showExposed(view);
  // The rows arrive in batches; wait until all are in.
  if (!processUntil([&] { return model.rowCount(view.rootIndex()) == files; }, openingLimit(files))) std::_Exit(4);
  if (!paintNow(*view.viewport(), paints)) std::_Exit(5);
  return {seconds(timer), paints.paints};
}

// The local folder listed into rows, with no window beyond the bare one.
Opened openListing() {
  QElapsedTimer timer;
  timer.start();
  auto context = makeContext(Scheduler::Clock::Manual);
  auto account = makeAccount();
  account->rootElement->loadChildren(true);
  if (account->rootElement->children.count() != kFiles) std::_Exit(4);
  return {seconds(timer), 0};
}

// The child's side: shows the bare window, opens one way, prints "seconds peakMB paints". A way that
// ends in "-1M" opens the folder of a million files.
int runOpening(std::string what, int argc, char** argv) {
  int files = kFiles;
  if (what.size() > 3 && what.compare(what.size() - 3, 3, "-1M") == 0) {
    files = kMillion;
    what.resize(what.size() - 3);
  }
  QApplication app(argc, argv);
  BareWindow bare;
  Opened opened;
  if (what == "outline") opened = openOutline(files);
  if (what == "filesystemmodel") opened = openFileSystemModel(files);
  if (what == "listing") opened = openListing();
  std::printf("%.6f %.3f %d\n", opened.seconds, peakResidentMegabytes(), opened.paints);
  return 0;
}

// Runs this program once to open the folder one way; records its time and its peak over the bare window.
void openInChild(benchmark::State& state, Comparison& comparison, const std::string& what) {
  double paints = 0;
  for (auto _ : state) {
    auto measure = [&](const std::string& way, double* megabytes) -> double {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      child.start(QCoreApplication::applicationFilePath(), {QString::fromStdString("--open=" + way)});
      if (!child.waitForFinished(1000000) || child.exitCode() != 0) return -1;
      const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
      *megabytes = fields.value(1).toDouble();
      paints = fields.value(2).toDouble();
      return fields.value(0).toDouble();
    };
    double bareMegabytes = 0;
    double megabytes = 0;
    if (measure("nothing", &bareMegabytes) < 0) {
      state.SkipWithError("the bare window did not paint");
      return;
    }
    const double time = measure(what, &megabytes);
    if (time < 0) {
      state.SkipWithError("the opening failed");
      return;
    }
    if (what != "listing" && paints < 1) state.SkipWithError("nothing was painted");
    comparison.addTime(state, "open/" + what, time);
    comparison.add("rss/" + what, megabytes - bareMegabytes);
    comparison.add("rss/bare", bareMegabytes);
  }
  state.counters["overBareMB"] = comparison.median("rss/" + what);
  state.counters["bareMB"] = comparison.median("rss/bare");
  state.counters["paints"] = paints;
  state.counters["median_ms"] = comparison.median("open/" + what) * 1e3;
}

// ---- An outline of the big folder, shown and painted.

class BigOutline {
 public:
  explicit BigOutline(Scheduler::Clock clock, int files = kFiles)
      : files_(files), context_(makeContext(clock)), account_(makeAccount(files)) {
    accounts_.list = {account_};
    account_->activate();  // the folder's watch
    browser_ = std::make_unique<ViewController>(accounts_);
    browser_->resize(400, 600);
    paints_ = std::make_unique<PaintCounter>(viewport());
    showExposed(*browser_);
    ready_ = processUntil(
        [&] {
          runDue();
          return model().rowCount(folder()) == files_;
        },
        files_ > kFiles ? 300 : 60);
    ready_ = ready_ && paintNow(*viewport(), *paints_);
    connect();
  }
  ~BigOutline() {
    paints_.reset();
    browser_.reset();
    account_->deactivate();
    accounts_.list.clear();
  }

  bool ready() const { return ready_; }
  int files() const { return files_; }
  ViewController& browser() { return *browser_; }
  OutlineModel& model() { return browser_->model(); }
  QWidget* viewport() { return browser_->outline().viewport(); }
  QModelIndex folder() { return model().index(0, 0); }
  int rows() { return model().rowCount(folder()); }
  int paints() const { return paints_->paints; }
  FileElement::Ptr row(int at) { return model().elementAt(model().index(at, 0, folder())); }
  // Runs what the manual clock has due (the reload a change asked for, a throttled summary); nothing on
  // the real clock, whose timers run in the event loop.
  void runDue() {
    if (context_->scheduler().isManual()) context_->scheduler().advance(Scheduler::Millis(1000));
  }
  bool paint() { return paintNow(*viewport(), *paints_); }
  // Runs the scheduled work and the event loop until `done` holds, then until a paint that comes after
  // it (asked for at that moment; one that was pending already is the same paint). Adds the time spent in
  // the scheduled work to `due`.
  template <typename Done>
  bool untilPainted(Done done, double limit, double* due = nullptr) {
    const bool reached = processUntil(
        [&] {
          QElapsedTimer work;
          work.start();
          runDue();
          if (due) *due += seconds(work);
          return done();
        },
        limit);
    return reached && paint();
  }
  // The monitor's batches handled since the last look.
  int batches = 0;

 private:
  void connect() {
    // After the monitor's own handler: the batch has been applied to the rows when this runs.
    QObject::connect(&FileSystemMonitor::of(*context_).watcher(), &DirWatcher::eventsReceived, browser_.get(),
                     [this] { ++batches; });
  }

  int files_;
  std::unique_ptr<AppContext> context_;
  Accounts accounts_;
  std::shared_ptr<LocalFolder> account_;
  std::unique_ptr<ViewController> browser_;
  std::unique_ptr<PaintCounter> paints_;
  bool ready_ = false;
};

// The same number of rows below one folder row in Qt's own item model and tree view.
class BareOutline {
 public:
  explicit BareOutline(int files = kFiles) {
    auto* top = new QStandardItem(u"folder"_s);
    QList<QStandardItem*> items;
    items.reserve(files);
    for (int i = 0; i < files; ++i) items.append(new QStandardItem(u"file %1.txt"_s.arg(i * 2, 7, 10, QChar(u'0'))));
    top->appendColumn(items);
    model.appendRow(top);
    view.setUniformRowHeights(true);
    view.setModel(&model);
    view.resize(400, 600);
    view.expand(model.index(0, 0));
    paints = std::make_unique<PaintCounter>(view.viewport());
    ready = showExposed(view) && paintNow(*view.viewport(), *paints);
  }
  QStandardItem* folder() { return model.item(0); }

  QStandardItemModel model;
  QTreeView view;
  std::unique_ptr<PaintCounter> paints;
  bool ready = false;
};

// A tree view over a model that keeps nothing per row: one folder whose rows are named by their number.
// Qt's tree view still lays out every row of an expanded folder when one is inserted, so its insert here is
// the least any item model paired with QTreeView could pay.
class NumberedRows : public QAbstractItemModel {
 public:
  explicit NumberedRows(int rows) : rows_(rows) {}
  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    return createIndex(row, column, quintptr(parent.isValid() ? 1 : 0));
  }
  QModelIndex parent(const QModelIndex& child) const override {
    return child.internalId() ? createIndex(0, 0, quintptr(0)) : QModelIndex();
  }
  int rowCount(const QModelIndex& parent) const override {
    if (!parent.isValid()) return 1;
    return parent.internalId() ? 0 : rows_;
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  bool hasChildren(const QModelIndex& parent) const override { return rowCount(parent) > 0; }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return index.internalId() ? flags | Qt::ItemNeverHasChildren : flags;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return index.internalId() ? u"file %1.txt"_s.arg(index.row() * 2, 7, 10, QChar(u'0')) : u"folder"_s;
  }
  void insertOne(int row) {
    beginInsertRows(index(0, 0, {}), row, row);
    ++rows_;
    endInsertRows();
  }
  void removeOne(int row) {
    beginRemoveRows(index(0, 0, {}), row, row);
    --rows_;
    endRemoveRows();
  }

 private:
  int rows_;
};

void BM_ThinTreeViewInsertsOneRow1M(benchmark::State& state, Comparison& comparison) {
  NumberedRows model(kMillion);
  QTreeView view;
  view.setUniformRowHeights(true);
  view.setModel(&model);
  view.resize(400, 600);
  view.expand(model.index(0, 0, {}));
  PaintCounter paints(view.viewport());
  if (!showExposed(view) || !paintNow(*view.viewport(), paints))
    return state.SkipWithError("the tree view was not painted");
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const int before = paints.paints;
    model.insertOne(5);
    if (!processUntil([&] { return paints.paints > before; }, 10)) return state.SkipWithError("no paint");
    comparison.addTime(state, "thin/insert/1M", seconds(timer));
    state.PauseTiming();
    model.removeOne(5);
    paintNow(*view.viewport(), paints);
    state.ResumeTiming();
  }
  state.counters["median_ms"] = comparison.median("thin/insert/1M") * 1e3;
}

bool writeFile(const std::string& path, const char* bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes, std::strlen(bytes)) >= 0;
  ::close(fd);
  return written;
}

std::string pathIn(const QString& name, int files = kFiles) {
  return QFile::encodeName(benchFolder(files) + u'/' + name).toStdString();
}

std::int64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The toucher's side: for each path read from its input, appends a byte to the file (creating it when
// missing) and prints the moment it began, or -1 when it could not.
int runToucher() {
  std::string line;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    const std::int64_t at = monotonicNanos();
    const bool written = writeFile(line, "x");
    std::printf("%lld\n", written ? static_cast<long long>(at) : -1LL);
    std::fflush(stdout);
    line.clear();
  }
  return 0;
}

// Another process that changes files on request, so that the change reaches the folder's watch as any
// program's would, and tells when it made it.
class Toucher {
 public:
  Toucher() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QCoreApplication::applicationFilePath(), {u"--toucher"_s});
    ready_ = process_.waitForStarted(10000);
  }
  ~Toucher() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  bool ready() const { return ready_; }
  // Asks for the change and returns at once; the event loop runs on while the other process makes it.
  void change(const std::string& path) {
    process_.write(QByteArray::fromStdString(path + '\n'));
    process_.waitForBytesWritten(1000);
  }
  // The moment the change began, once the other process has told it; -1 when it failed.
  std::int64_t changedAt() {
    if (!processUntil([&] { return process_.canReadLine(); }, 10)) return -1;
    return process_.readLine().trimmed().toLongLong();
  }

 private:
  QProcess process_;
  bool ready_ = false;
};

// Reloads run at most once per refreshFilesDelayMs: a change in a folder that has been quiet that long
// shows on the next turn, one that follows the last reload closer waits out the rest of the delay. The
// user's case is the quiet folder, so each run waits that long after the previous change settled.
void waitQuiet() {
  processUntil([] { return false; }, 1.5 * ViewController::refreshFilesDelayMs / 1000.0);
}

// A file made by another process in the watched folder, from the moment it was made until its row has
// been painted, on the real clock.
void fileCreatedUntilPainted(benchmark::State& state, Comparison& comparison, int files) {
  ensureFolder(files);
  BigOutline outline(Scheduler::Clock::Real, files);
  if (!outline.ready()) return state.SkipWithError("the outline was not painted");
  Toucher toucher;
  if (!toucher.ready()) return state.SkipWithError("the other process did not start");
  // Sorted A to Z, the new name comes first, in sight.
  const QString name = u"000 touched.txt"_s;
  const std::string path = pathIn(name, files);
  const auto shown = [&] {
    const FileElement::Ptr first = outline.row(0);
    return first && first->name() == name;
  };
  const std::string measure = "created/" + std::to_string(files);
  waitQuiet();
  int paints = 0;
  for (auto _ : state) {
    const int before = outline.paints();
    toucher.change(path);
    if (!outline.untilPainted(shown, 30)) return state.SkipWithError("the row did not show");
    const std::int64_t painted = monotonicNanos();
    const std::int64_t created = toucher.changedAt();
    if (created < 0) return state.SkipWithError("cannot write in the folder");
    comparison.addTime(state, measure, static_cast<double>(painted - created) / 1e9);
    // The first change after the folder opened also makes what later changes reuse.
    if (paints == 0) comparison.add("first-" + measure, static_cast<double>(painted - created) / 1e9);
    paints += outline.paints() - before;
    ::unlink(path.c_str());
    outline.untilPainted([&] { return !shown() && outline.rows() == files; }, 30);
    waitQuiet();
  }
  state.counters["paints"] = static_cast<double>(paints) / static_cast<double>(state.iterations());
  state.counters["median_ms"] = comparison.median(measure) * 1e3;
}

void BM_FileCreatedUntilRowPainted100k(benchmark::State& state, Comparison& comparison) {
  fileCreatedUntilPainted(state, comparison, kFiles);
}
void BM_FileCreatedUntilRowPainted1M(benchmark::State& state, Comparison& comparison) {
  fileCreatedUntilPainted(state, comparison, kMillion);
}

// A file in sight written by another process, until its row shows the new size painted, on the real clock.
void BM_FileWrittenUntilRowPainted(benchmark::State& state, Comparison& comparison) {
  BigOutline outline(Scheduler::Clock::Real);
  if (!outline.ready()) return state.SkipWithError("the outline was not painted");
  Toucher toucher;
  if (!toucher.ready()) return state.SkipWithError("the other process did not start");
  const QString name = outline.row(5)->name();
  const std::string path = pathIn(name);
  qint64 size = QFileInfo(QString::fromStdString(path)).size();
  waitQuiet();
  int paints = 0;
  for (auto _ : state) {
    const int before = outline.paints();
    ++size;
    toucher.change(path);
    const auto done = [&] {
      const FileElement::Ptr row = outline.row(5);
      return row && row->name() == name && row->size == size;
    };
    if (!outline.untilPainted(done, 30)) return state.SkipWithError("the change did not show");
    const std::int64_t painted = monotonicNanos();
    const std::int64_t written = toucher.changedAt();
    if (written < 0) return state.SkipWithError("cannot write in the folder");
    comparison.addTime(state, "written/real", static_cast<double>(painted - written) / 1e9);
    paints += outline.paints() - before;
    waitQuiet();
  }
  state.counters["paints"] = static_cast<double>(paints) / static_cast<double>(state.iterations());
  state.counters["median_ms"] = comparison.median("written/real") * 1e3;
}

// The parts of a reload after a change on disk, from the change to the painted row.
struct ReloadParts {
  double batch = 0;  // until the monitor's batch is applied to the rows
  double due = 0;    // the scheduled work it asked for: the model's reconcile, and whatever waits on a timer
  double paint = 0;  // the rest: the view's handling of the model's signals, its relayout and its paint
  int paints = 0;

  void add(const ReloadParts& other) {
    batch += other.batch;
    due += other.due;
    paint += other.paint;
    paints += other.paints;
  }
  double total() const { return batch + due + paint; }
};

// Makes the change, then runs the monitor's batch, the scheduled work and the event loop until the rows
// show the change (`done`) and have been painted since.
template <typename Change, typename Done>
bool reloadAfter(BigOutline& outline, Change change, Done done, ReloadParts& parts) {
  const int batches = outline.batches;
  const int paints = outline.paints();
  change();
  QElapsedTimer timer;
  timer.start();
  if (!processUntil([&] { return outline.batches > batches; }, 30)) return false;
  parts.batch = seconds(timer);
  timer.restart();
  if (!outline.untilPainted(done, 30, &parts.due)) return false;
  parts.paint = seconds(timer) - parts.due;
  parts.paints = outline.paints() - paints;
  return true;
}

void reportParts(benchmark::State& state, const ReloadParts& parts) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["batch_ms"] = parts.batch * 1e3 / iterations;
  state.counters["due_ms"] = parts.due * 1e3 / iterations;
  state.counters["paint_ms"] = parts.paint * 1e3 / iterations;
  state.counters["paints"] = parts.paints / iterations;
}

void BM_ReloadOneFileWritten(benchmark::State& state, Comparison& comparison) {
  BigOutline outline(Scheduler::Clock::Manual);
  if (!outline.ready()) return state.SkipWithError("the outline was not painted");
  // A file in sight, its size growing by one byte each round.
  const QString name = outline.row(5)->name();
  const std::string path = pathIn(name);
  ReloadParts parts;
  qint64 size = QFileInfo(QString::fromStdString(path)).size();
  for (auto _ : state) {
    ReloadParts round;
    ++size;
    const auto change = [&] { writeFile(path, "x"); };
    const auto done = [&] {
      const FileElement::Ptr row = outline.row(5);
      return row && row->name() == name && row->size == size;
    };
    if (!reloadAfter(outline, change, done, round)) return state.SkipWithError("the change did not show");
    comparison.addTime(state, "reload/written", round.total());
    parts.add(round);
  }
  reportParts(state, parts);
  state.counters["median_ms"] = comparison.median("reload/written") * 1e3;
}

void BM_ReloadThousandFilesAdded(benchmark::State& state, Comparison& comparison) {
  BigOutline outline(Scheduler::Clock::Manual);
  if (!outline.ready()) return state.SkipWithError("the outline was not painted");
  std::vector<std::string> added;
  for (int i = 0; i < 1000; ++i) added.push_back(pathIn(u"Report %1.pdf"_s.arg(kFiles * 10 + i * 97)));
  ReloadParts parts;
  for (auto _ : state) {
    ReloadParts round;
    const auto change = [&] {
      for (const std::string& path : added) writeFile(path, "");
    };
    if (!reloadAfter(
            outline, change, [&] { return outline.rows() == kFiles + 1000; }, round))
      return state.SkipWithError("the new rows did not show");
    comparison.addTime(state, "reload/thousand", round.total());
    parts.add(round);
    state.PauseTiming();
    for (const std::string& path : added) ::unlink(path.c_str());
    outline.untilPainted([&] { return outline.rows() == kFiles; }, 60);
    state.ResumeTiming();
  }
  reportParts(state, parts);
  state.counters["median_ms"] = comparison.median("reload/thousand") * 1e3;
}

void bareInsert(benchmark::State& state, Comparison& comparison, int files) {
  const std::string measure = files == kFiles ? "bare/insert" : "bare/insert/1M";
  BareOutline bare(files);
  if (!bare.ready) return state.SkipWithError("the tree view was not painted");
  int paints = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const int before = bare.paints->paints;
    // Between two rows in sight.
    bare.folder()->insertRow(5, new QStandardItem(u"file 0000009a.txt"_s));
    if (!processUntil([&] { return bare.paints->paints > before; }, 10)) return state.SkipWithError("no paint");
    comparison.addTime(state, measure, seconds(timer));
    paints += bare.paints->paints - before;
    state.PauseTiming();
    bare.folder()->removeRow(5);
    paintNow(*bare.view.viewport(), *bare.paints);
    state.ResumeTiming();
  }
  state.counters["paints"] = static_cast<double>(paints) / static_cast<double>(state.iterations());
  state.counters["median_ms"] = comparison.median(measure) * 1e3;
}

void BM_BareTreeViewInsertsOneRow(benchmark::State& state, Comparison& comparison) {
  bareInsert(state, comparison, kFiles);
}
void BM_BareTreeViewInsertsOneRow1M(benchmark::State& state, Comparison& comparison) {
  bareInsert(state, comparison, kMillion);
}

void BM_RepaintOneRowByTag(benchmark::State& state, Comparison& comparison) {
  BigOutline outline(Scheduler::Clock::Manual);
  if (!outline.ready()) return state.SkipWithError("the outline was not painted");
  const FileElement::Ptr row = outline.row(5);
  int paints = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const int before = outline.paints();
    outline.browser().refreshCell(row);
    if (!processUntil([&] { return outline.paints() > before; }, 10)) return state.SkipWithError("no paint");
    comparison.addTime(state, "repaint/tag", seconds(timer));
    paints += outline.paints() - before;
  }
  state.counters["paints"] = static_cast<double>(paints) / static_cast<double>(state.iterations());
  state.counters["median_us"] = comparison.median("repaint/tag") * 1e6;
}

void BM_BareTreeViewRepaintsOneRow(benchmark::State& state, Comparison& comparison) {
  BareOutline bare;
  if (!bare.ready) return state.SkipWithError("the tree view was not painted");
  QStandardItem* item = bare.folder()->child(5);
  int paints = 0;
  int round = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const int before = bare.paints->paints;
    item->setData(++round, Qt::UserRole);
    if (!processUntil([&] { return bare.paints->paints > before; }, 10)) return state.SkipWithError("no paint");
    comparison.addTime(state, "bare/repaint", seconds(timer));
    paints += bare.paints->paints - before;
  }
  state.counters["paints"] = static_cast<double>(paints) / static_cast<double>(state.iterations());
  state.counters["median_us"] = comparison.median("bare/repaint") * 1e6;
}

void BM_SelectionSummary(benchmark::State& state, Comparison& comparison) {
  BigOutline outline(Scheduler::Clock::Manual);
  if (!outline.ready()) return state.SkipWithError("the outline was not painted");
  OutlineModel& model = outline.model();
  const QModelIndex folder = outline.folder();
  // Every other row of the first 40,000, picked in a shuffled order as clicks would pick them.
  std::vector<int> picked;
  for (int row = 0; row < 40000; row += 2) picked.push_back(row);
  std::shuffle(picked.begin(), picked.end(), std::mt19937(11));
  QItemSelection rows;
  for (int row : picked) rows.select(model.index(row, 0, folder), model.index(row, 0, folder));
  QItemSelectionModel* selection = outline.browser().outline().selectionModel();
  size_t summarized = 0;
  for (auto _ : state) {
    selection->clearSelection();
    outline.runDue();
    selection->select(rows, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuSeconds();
    outline.runDue();
    comparison.addTime(state, "summary", seconds(timer));
    comparison.add("summary/cpu", threadCpuSeconds() - cpuBefore);
    summarized = outline.browser().currentSelectionDetail().selectedElements.size();
  }
  if (summarized != picked.size()) state.SkipWithError("the summary missed rows");
  state.counters["rows"] = static_cast<double>(summarized);
  state.counters["median_ms"] = comparison.median("summary") * 1e3;
  state.counters["cpu_median_ms"] = comparison.median("summary/cpu") * 1e3;
  state.counters["cpu_least_ms"] = comparison.minimum("summary/cpu") * 1e3;
}

// The same selection made right after another change of the selection, as clicks come, on the real clock:
// from the selection until the summary has every row, the throttle's wait included.
void BM_SelectionSummaryRealClock(benchmark::State& state, Comparison& comparison) {
  BigOutline outline(Scheduler::Clock::Real);
  if (!outline.ready()) return state.SkipWithError("the outline was not painted");
  OutlineModel& model = outline.model();
  const QModelIndex folder = outline.folder();
  std::vector<int> picked;
  for (int row = 0; row < 40000; row += 2) picked.push_back(row);
  std::shuffle(picked.begin(), picked.end(), std::mt19937(11));
  QItemSelection rows;
  for (int row : picked) rows.select(model.index(row, 0, folder), model.index(row, 0, folder));
  QItemSelectionModel* selection = outline.browser().outline().selectionModel();
  const auto summarized = [&] { return outline.browser().currentSelectionDetail().selectedElements.size(); };
  for (auto _ : state) {
    selection->clearSelection();
    if (!processUntil([&] { return summarized() == 0; }, 10)) return state.SkipWithError("no summary");
    // Qt's own select of 20,000 separate ranges at once is no click of a person's: timed from its end.
    selection->select(rows, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QElapsedTimer timer;
    timer.start();
    if (!processUntil([&] { return summarized() == picked.size(); }, 10))
      return state.SkipWithError("the summary missed rows");
    comparison.addTime(state, "summary/real", seconds(timer));
    waitQuiet();
  }
  state.counters["median_ms"] = comparison.median("summary/real") * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 2 && std::string(argv[1]).rfind("--open=", 0) == 0)
    return runOpening(std::string(argv[1]).substr(7), argc, argv);
  if (argc == 2 && std::string(argv[1]) == "--toucher") return runToucher();
  ensureFolder();
  ensureFolder(kMillion);
  QApplication app(argc, argv);
  Comparison comparison;
  const auto add = [&](const char* name, void (*function)(benchmark::State&, Comparison&), int runs) {
    return registerCompared(comparison, name, function, benchmark::kMillisecond, runs);
  };
  for (const char* way : {"outline", "filesystemmodel", "listing", "outline-1M", "filesystemmodel-1M"}) {
    benchmark::RegisterBenchmark((std::string("BM_OpenFolder/") + way).c_str(),
                                 [&comparison, way](benchmark::State& state) { openInChild(state, comparison, way); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kRuns);
  }
  add("BM_FileCreatedUntilRowPainted/100k", BM_FileCreatedUntilRowPainted100k, 7);
  add("BM_FileCreatedUntilRowPainted/1M", BM_FileCreatedUntilRowPainted1M, 5);
  add("BM_FileWrittenUntilRowPainted", BM_FileWrittenUntilRowPainted, 7);
  add("BM_BareTreeViewInsertsOneRow", BM_BareTreeViewInsertsOneRow, 5);
  add("BM_BareTreeViewInsertsOneRow/1M", BM_BareTreeViewInsertsOneRow1M, 5);
  add("BM_ThinTreeViewInsertsOneRow/1M", BM_ThinTreeViewInsertsOneRow1M, 5);
  add("BM_ReloadOneFileWritten", BM_ReloadOneFileWritten, kRuns);
  add("BM_ReloadThousandFilesAdded", BM_ReloadThousandFilesAdded, kRuns);
  add("BM_BareTreeViewRepaintsOneRow", BM_BareTreeViewRepaintsOneRow, 200)->Unit(benchmark::kMicrosecond);
  add("BM_RepaintOneRowByTag", BM_RepaintOneRowByTag, 200)->Unit(benchmark::kMicrosecond);
  add("BM_SelectionSummary", BM_SelectionSummary, 5);
  add("BM_SelectionSummaryRealClock", BM_SelectionSummaryRealClock, 5);

  comparison.compare({"open 100k until painted: peak RSS over a bare window", "rss/outline", "rss/filesystemmodel",
                      "MB", 1, "", "<= 0.5x QFileSystemModel"});
  comparison.compare(
      {"  the listing alone (no outline): peak RSS over bare", "rss/listing", "rss/filesystemmodel", "MB", 1, "", ""});
  comparison.compare({"open 1M until painted: peak RSS over a bare window", "rss/outline-1M", "rss/filesystemmodel-1M",
                      "MB", 1, "", "<= 0.5x QFileSystemModel"});
  comparison.compare({"open 100k until painted: time", "open/outline", "open/filesystemmodel", "ms", 1e3, "",
                      "<= 0.2x QFileSystemModel"});
  comparison.compare({"file made by another process in 100k, until painted (real)", "created/100000", "", "ms", 1e3, "",
                      "<= 20 ms", 20});
  comparison.compare({"file made by another process in 1M, until painted (real)", "created/1000000", "", "ms", 1e3, "",
                      "<= 20 ms", 20});
  comparison.compare(
      {"  beside: a bare QTreeView inserting one row, 100k", "created/100000", "bare/insert", "ms", 1e3, "", ""});
  comparison.compare(
      {"  beside: a bare QTreeView inserting one row, 1M", "created/1000000", "bare/insert/1M", "ms", 1e3, "", ""});
  comparison.compare({"  beside: QTreeView over a model keeping nothing per row, 1M", "created/1000000",
                      "thin/insert/1M", "ms", 1e3, "", ""});
  comparison.compare(
      {"  the first new file after the folder opened, 1M (real)", "first-created/1000000", "", "ms", 1e3, "", ""});
  comparison.compare({"file written by another process in 100k, until painted (real)", "written/real", "bare/insert",
                      "ms", 1e3, "", ""});
  comparison.compare({"work of a reload after one file written in 100k rows", "reload/written", "bare/insert", "ms",
                      1e3, "", "<= 1.5x bare QTreeView inserting one row"});
  comparison.compare(
      {"work of a reload after 1,000 files added to 100k rows", "reload/thousand", "bare/insert", "ms", 1e3, "", ""});
  comparison.compare({"repaint one row by its tag", "repaint/tag", "bare/repaint", "us", 1e6, "", ""});
  comparison.compare({"work of the summary of 20,000 selected rows", "summary", "", "ms", 1e3, "", "<= 10 ms", 10});
  comparison.compare({"summary of 20,000 rows after another change (real)", "summary/real", "", "ms", 1e3, "",
                      "throttle (100 ms) + 10 ms", 110});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
