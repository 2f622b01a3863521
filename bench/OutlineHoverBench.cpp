// The pointer moving over an outline of 100,000 rows, each measure beside its baseline from the same run.
//
// Each move goes to the next row in view, so that the mark changes rows every time, and is timed from the
// move event until the outline has painted, and for the handling of the event alone; the paint's area says how many
// rows were repainted. Against a bare QTreeView over a QStandardItemModel of the same size with the stock hover (mouse
// tracking and WA_Hover), taking the same moves.

#include "Painted.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/RowDelegate.h"
#include "browser/ViewController.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QStandardItemModel>
#include <QTreeView>

#include <memory>
#include <vector>

using namespace pelmora;
using namespace pelmora::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRows = 100000;
constexpr int kMoves = 500;

// The browser with one account of kRows file rows, its root expanded.
class BigOutline {
 public:
  BigOutline()
      : context_(std::make_unique<AppContext>(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual)) {
    account_ = test::TestAccount::make(u"Home"_s, Brand::macOS);
    QStringList ids;
    ids.reserve(kRows);
    for (int i = 0; i < kRows; ++i) ids.append(u"file %1.txt"_s.arg(i, 6, 10, QChar(u'0')));
    test::setChildren(account_->rootElement, ids);
    accounts_.list = {account_};
    browser_ = std::make_unique<ViewController>(accounts_);
    browser_->resize(400, 600);
    paints_ = std::make_unique<RowPaints>(browser_->outline().viewport(), RowDelegate::rowHeight);
    ready_ = showExposed(*browser_);
    browser_->reload();
    ready_ = ready_ && browser_->model().rowCount(browser_->model().index(0, 0)) == kRows &&
             processUntil([&] { return paints_->paints > 0; }, 10);
  }
  ~BigOutline() {
    paints_.reset();
    browser_.reset();
    accounts_.list.clear();
  }

  bool ready() const { return ready_; }
  RowPaints& paints() { return *paints_; }
  QTreeView& view() { return browser_->outline(); }

 private:
  std::unique_ptr<AppContext> context_;
  test::FakeAccountSource accounts_;
  std::shared_ptr<test::TestAccount> account_;
  std::unique_ptr<ViewController> browser_;
  std::unique_ptr<RowPaints> paints_;
  bool ready_ = false;
};

// Qt's own: a QTreeView over a QStandardItemModel of the same rows, hover drawn by the style.
class BareOutline {
 public:
  BareOutline() {
    view.setUniformRowHeights(true);
    view.setMouseTracking(true);
    view.viewport()->setAttribute(Qt::WA_Hover);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int i = 0; i < kRows; ++i) model.appendRow(new QStandardItem(u"file %1.txt"_s.arg(i, 6, 10, QChar(u'0'))));
    view.setModel(&model);
    view.resize(400, 600);
    paints = std::make_unique<RowPaints>(view.viewport(), view.sizeHintForRow(0));
    ready = showExposed(view) && processUntil([&] { return paints->paints > 0; }, 10);
  }

  QStandardItemModel model;
  QTreeView view;
  std::unique_ptr<RowPaints> paints;
  bool ready = false;
};

// Moves the pointer to the next row in view kMoves times, each until painted.
void movesOverRows(benchmark::State& state, Comparison& comparison, const std::string& measure, QTreeView& view,
                   RowPaints& paints) {
  QWidget* viewport = view.viewport();
  const int rowHeight = view.visualRect(view.model()->index(0, 0)).height();
  const int rowsInView = viewport->height() / rowHeight - 1;
  int next = 1;
  const auto move = [&] {
    const QPoint at(viewport->width() / 2, (next++ % rowsInView) * rowHeight + rowHeight / 2);
    QMouseEvent event(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  // Unmeasured: the paints still pending from the window's first showing come with these.
  for (int i = 0; i < 3; ++i) {
    const int before = paints.paints;
    move();
    if (!processUntil([&] { return paints.paints > before; }, 10)) return state.SkipWithError("no paint");
  }
  double rows = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMoves; ++i) {
      const int before = paints.paints;
      const double rowsBefore = paints.rows;
      QElapsedTimer timer;
      timer.start();
      move();
      comparison.add(measure + "/event", seconds(timer));
      if (!processUntil([&] { return paints.paints > before; }, 10)) return state.SkipWithError("no paint");
      comparison.add(measure, seconds(timer));
      rows += paints.rows - rowsBefore;
    }
    state.SetIterationTime(comparison.median(measure));
  }
  const double perMove = rows / static_cast<double>(kMoves * state.iterations());
  comparison.add(measure + "/rows", perMove);
  state.counters["rows_per_move"] = perMove;
  state.counters["median_us"] = comparison.median(measure) * 1e6;
}

void BM_PointerOverOutline(benchmark::State& state, Comparison& comparison) {
  BigOutline outline;
  if (!outline.ready()) return state.SkipWithError("the outline was not painted");
  movesOverRows(state, comparison, "hover/outline", outline.view(), outline.paints());
}

void BM_PointerOverBareTreeView(benchmark::State& state, Comparison& comparison) {
  BareOutline bare;
  if (!bare.ready) return state.SkipWithError("the tree view was not painted");
  movesOverRows(state, comparison, "hover/bare", bare.view, *bare.paints);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Comparison comparison;
  const auto add = [&](const char* name, void (*function)(benchmark::State&, Comparison&)) {
    return benchmark::RegisterBenchmark(
               name, [&comparison, function](benchmark::State& state) { function(state, comparison); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(3);
  };
  add("BM_PointerOverBareTreeView", BM_PointerOverBareTreeView);
  add("BM_PointerOverOutline", BM_PointerOverOutline);
  comparison.compare(
      {"pointer moved to another row of 100k, until painted", "hover/outline", "hover/bare", "us", 1e6, "", ""});
  comparison.compare(
      {"  the move event alone (paint left pending)", "hover/outline/event", "hover/bare/event", "us", 1e6, "", ""});
  comparison.compare({"  rows repainted per move", "hover/outline/rows", "hover/bare/rows", "rows", 1, "", "<= 2"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
