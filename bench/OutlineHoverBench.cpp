// The pointer moving over an outline of 100,000 rows, each measure beside its baseline from the same run.
//
// Each move goes to the next row in view, so that the mark changes rows every time, and is timed from the
// move event until the outline has painted, and for the handling of the event alone; the paint's area says how many
// rows were repainted. Against a bare QTreeView over a QStandardItemModel of the same size with the stock hover (mouse
// tracking and WA_Hover), taking the same moves.

#include "ManyRowsOutline.h"
#include "Painted.h"
#include "browser/RowDelegate.h"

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

// The browser with one account of kRows file rows, its root expanded, shown and painted, its paints
// counted from the first.
class BigOutline {
 public:
  BigOutline()
      : outline_(kRows), paints_(std::make_unique<RowPaints>(outline_.view().viewport(), RowDelegate::rowHeight)) {
    ready_ = showExposed(outline_.browser()) && outline_.listRows() &&
             processUntil([&] { return paints_->paints > 0; }, 10);
  }

  bool ready() const { return ready_; }
  RowPaints& paints() { return *paints_; }
  QTreeView& view() { return outline_.view(); }

 private:
  ManyRowsOutline outline_;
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
    for (int i = 0; i < kRows; ++i) model.appendRow(new QStandardItem(fileRowName(i)));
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
    return registerCompared(comparison, name, function, benchmark::kMicrosecond, 3);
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
