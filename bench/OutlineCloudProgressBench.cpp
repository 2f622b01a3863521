// Cloud rows reporting their transfers' progress, each measure beside its baseline from the same run.
//
// 1,000 cloud rows, all in view, each with a running download. One report (a row's fraction changes and
// the row is redrawn by its tag) is timed until the outline has painted, and the paint's area says how
// many rows were repainted; against the same report followed by a repaint of the whole outline (what a
// display that reloads or redraws everything would cost), and against a bare QTreeView over a
// QStandardItemModel of 1,000 rows repainting one changed row.
//
// Then the load itself: for one second every row reports ten times (10,000 reports, in rounds of 1,000
// every 100 ms), painted as they come; the main thread's CPU time per report, against the bare QTreeView
// taking the same rounds of changed rows.

#include "Painted.h"
#include "browser/AccountSource.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/RowDelegate.h"
#include "browser/ViewController.h"
#include "elements/IconKeys.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"
#include "support/ScriptedCloudElement.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QRegion>
#include <QStandardItemModel>
#include <QTreeView>

#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

using namespace pelmora;
using namespace pelmora::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRows = 1000;
constexpr int kReports = 300;
constexpr int kRoundsPerSecond = 10;
constexpr int kLoadRuns = 3;

// The browser with one account of kRows cloud rows, every one downloading, all in view.
class CloudOutline {
 public:
  CloudOutline()
      : context_(std::make_unique<AppContext>(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual)),
        service_(std::make_shared<test::ScriptedCloudService>()) {
    account_ = test::TestAccount::make(u"Drive"_s, Brand::googleDrive);
    std::vector<FileElement::Ptr> children;
    for (int i = 0; i < kRows; ++i) {
      auto row = test::ScriptedCloudElement::make(service_, u"file %1.bin"_s.arg(i, 4, 10, QChar(u'0')));
      // A cached icon, as a listed row has once its icon arrived.
      row->setIconLink(iconKey(GeneralIcon::uploadFile));
      row->parent = account_->rootElement;
      rows_.push_back(row);
      children.push_back(row);
    }
    account_->rootElement->children.replaceAll(children);
    accounts_.list = {account_};
    browser_ = std::make_unique<ViewController>(accounts_);
    service_->fileServiceDelegate = browser_.get();
    browser_->resize(400, (kRows + 2) * RowDelegate::rowHeight + 10);
    paints_ = std::make_unique<RowPaints>(browser_->outline().viewport(), RowDelegate::rowHeight);
    for (const auto& row : rows_) {
      row->beginDownload(TransferStatus::rootOfTransfer, std::filesystem::temp_directory_path(), std::nullopt, nullptr);
      row->enqueueDownload();
      row->start();
    }
    ready_ = showExposed(*browser_);
    context_->scheduler().advance(Scheduler::Millis(1000));
    browser_->reload();
    ready_ = ready_ && processUntil([&] { return paints_->paints > 0; }, 10);
    const QRect last = browser_->outline().visualRect(browser_->model().indexForElement(rows_.back()));
    ready_ = ready_ && last.isValid() && last.bottom() < browser_->outline().viewport()->height();
  }
  ~CloudOutline() {
    paints_.reset();
    service_->fileServiceDelegate = nullptr;
    browser_.reset();
    accounts_.list.clear();
    rows_.clear();
  }

  bool ready() const { return ready_; }
  RowPaints& paints() { return *paints_; }
  QWidget* viewport() { return browser_->outline().viewport(); }
  // The row's next report: its fraction moves on by a tenth, and the row is redrawn.
  void report(int row) {
    auto& element = *rows_[static_cast<size_t>(row % kRows)];
    element.progress(std::fmod(element.transferStatus->fractionCompleted.value_or(0) + 0.1, 1.0));
  }

 private:
  std::unique_ptr<AppContext> context_;
  test::FakeAccountSource accounts_;
  std::shared_ptr<test::ScriptedCloudService> service_;
  std::shared_ptr<test::TestAccount> account_;
  std::vector<test::ScriptedCloudElement::Ptr> rows_;
  std::unique_ptr<ViewController> browser_;
  std::unique_ptr<RowPaints> paints_;
  bool ready_ = false;
};

// Qt's own: a QTreeView over a QStandardItemModel of the same rows.
class BareOutline {
 public:
  BareOutline() {
    view.setUniformRowHeights(true);
    for (int i = 0; i < kRows; ++i) model.appendRow(new QStandardItem(u"file %1.bin"_s.arg(i, 4, 10, QChar(u'0'))));
    view.setModel(&model);
    view.resize(400, (kRows + 2) * 20 + 10);
    paints = std::make_unique<RowPaints>(view.viewport(), view.sizeHintForRow(0));
    ready = showExposed(view) && processUntil([&] { return paints->paints > 0; }, 10);
  }
  void report(int row) { model.item(row % kRows)->setData(++round, Qt::UserRole); }

  QStandardItemModel model;
  QTreeView view;
  std::unique_ptr<RowPaints> paints;
  int round = 0;
  bool ready = false;
};

// One report at a time, each until painted.
template <typename Outline, typename Report>
void reportsOneByOne(benchmark::State& state, Comparison& comparison, const std::string& measure, Outline& outline,
                     RowPaints& paints, Report report) {
  double rows = 0;
  int painted = 0;
  int next = 0;
  // Unmeasured: the paints still pending from the window's first showing and layout come with these.
  for (int i = 0; i < 3; ++i) {
    const int before = paints.paints;
    report(outline, next++);
    if (!processUntil([&] { return paints.paints > before; }, 10)) return state.SkipWithError("no paint");
  }
  for (auto _ : state) {
    for (int i = 0; i < kReports; ++i) {
      const int before = paints.paints;
      const double rowsBefore = paints.rows;
      QElapsedTimer timer;
      timer.start();
      report(outline, next++);
      if (!processUntil([&] { return paints.paints > before; }, 10)) return state.SkipWithError("no paint");
      comparison.add(measure, seconds(timer));
      rows += paints.rows - rowsBefore;
      painted += paints.paints - before;
    }
    state.SetIterationTime(comparison.median(measure));
  }
  comparison.add(measure + "/rows", rows / static_cast<double>(kReports * state.iterations()));
  state.counters["rows_per_report"] = rows / static_cast<double>(kReports * state.iterations());
  state.counters["paints_per_report"] = painted / static_cast<double>(kReports * state.iterations());
  state.counters["median_us"] = comparison.median(measure) * 1e6;
}

void BM_ReportRepaintsItsRow(benchmark::State& state, Comparison& comparison) {
  CloudOutline outline;
  if (!outline.ready()) return state.SkipWithError("the outline did not show all rows");
  reportsOneByOne(state, comparison, "report/row", outline, outline.paints(),
                  [](CloudOutline& o, int row) { o.report(row); });
}

void BM_ReportRepaintsTheOutline(benchmark::State& state, Comparison& comparison) {
  CloudOutline outline;
  if (!outline.ready()) return state.SkipWithError("the outline did not show all rows");
  reportsOneByOne(state, comparison, "report/all", outline, outline.paints(), [](CloudOutline& o, int row) {
    o.report(row);
    o.viewport()->update();
  });
}

void BM_BareTreeViewRepaintsOneRow(benchmark::State& state, Comparison& comparison) {
  BareOutline bare;
  if (!bare.ready) return state.SkipWithError("the tree view was not painted");
  reportsOneByOne(state, comparison, "bare/row", bare, *bare.paints, [](BareOutline& b, int row) { b.report(row); });
}

// Ten rounds of kRows reports over one second of real time, painted as they come; the CPU time of the main
// thread per report.
template <typename Report>
void reportsForOneSecond(benchmark::State& state, Comparison& comparison, const std::string& measure, RowPaints& paints,
                         Report report) {
  for (auto _ : state) {
    const int before = paints.paints;
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < kRoundsPerSecond; ++round) {
      for (int row = 0; row < kRows; ++row) report(row);
      const qint64 due = (round + 1) * 1000 / kRoundsPerSecond;
      processUntil([&] { return clock.elapsed() >= due; });
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    comparison.addTime(state, measure, cpu / (kRows * kRoundsPerSecond));
    comparison.add(measure + "/load", cpu / seconds(clock));
    state.counters["paints"] = paints.paints - before;
  }
  state.counters["cpu_us_per_report"] = comparison.median(measure) * 1e6;
  state.counters["main_thread_load"] = comparison.median(measure + "/load");
}

void BM_TenReportsASecondPerRow(benchmark::State& state, Comparison& comparison) {
  CloudOutline outline;
  if (!outline.ready()) return state.SkipWithError("the outline did not show all rows");
  reportsForOneSecond(state, comparison, "load/rows", outline.paints(), [&](int row) { outline.report(row); });
}

void BM_BareTreeViewTenChangesASecondPerRow(benchmark::State& state, Comparison& comparison) {
  BareOutline bare;
  if (!bare.ready) return state.SkipWithError("the tree view was not painted");
  reportsForOneSecond(state, comparison, "load/bare", *bare.paints, [&](int row) { bare.report(row); });
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Comparison comparison;
  const auto add = [&](const char* name, void (*function)(benchmark::State&, Comparison&), int runs) {
    return registerCompared(comparison, name, function, benchmark::kMicrosecond, runs);
  };
  add("BM_BareTreeViewRepaintsOneRow", BM_BareTreeViewRepaintsOneRow, 3);
  add("BM_ReportRepaintsItsRow", BM_ReportRepaintsItsRow, 3);
  add("BM_ReportRepaintsTheOutline", BM_ReportRepaintsTheOutline, 1);
  add("BM_BareTreeViewTenChangesASecondPerRow", BM_BareTreeViewTenChangesASecondPerRow, kLoadRuns);
  add("BM_TenReportsASecondPerRow", BM_TenReportsASecondPerRow, kLoadRuns);

  comparison.compare(
      {"one report, until painted, vs bare QTreeView one row", "report/row", "bare/row", "us", 1e6, "", ""});
  comparison.compare(
      {"one report, until painted, vs repainting all 1,000 rows", "report/row", "report/all", "us", 1e6, "", ""});
  comparison.compare({"  rows repainted per report (ours; bare QTreeView beside)", "report/row/rows", "report/all/rows",
                      "rows", 1, "bare/row/rows", "1"});
  comparison.compare(
      {"10 reports/s on each of 1,000 rows: CPU per report", "load/rows", "load/bare", "us", 1e6, "", ""});
  comparison.compare({"  main thread load (share of one core)", "load/rows/load", "load/bare/load", "", 1, "", ""});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
