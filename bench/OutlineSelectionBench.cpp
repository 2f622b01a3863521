// Select All in an outline of 100,000 rows, each measure beside its baseline from the same run.
//
// Timed from the selection change until the selection summary is posted, and the building of the
// multi-selection menu for a right-click on a selected row (the summary brought up to date, the selection
// read, the items made and the 100,000 elements put into them). Against a bare QTreeView over a
// QStandardItemModel of the same size: Select All then the stock read of the selected rows, and that read
// with a menu of the same number of plain items.

#include "Comparison.h"
#include "ManyRowsOutline.h"
#include "platform/Notifications.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMenu>
#include <QStandardItemModel>
#include <QTreeView>

#include <memory>

using namespace pelmora;
using namespace pelmora::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 5;

// The browser with one account of kRows file rows, its root expanded, that notes when the summary of
// every row is posted.
class BigOutline {
 public:
  BigOutline() : outline_(kRows) {
    // Shown without waiting for the platform to expose it, so that the figures stay comparable with earlier
    // runs.
    outline_.browser().show();
    ready_ = outline_.listRows();
    QObject::connect(&outline_.context().notifications(), &Notifications::selectionUpdated, &browser(),
                     [this](const SelectionDetail& detail) {
                       if (static_cast<int>(detail.selectedElements.size()) == kRows) postedAt_ = timer_.nsecsElapsed();
                     });
  }

  bool ready() const { return ready_; }
  ViewController& browser() { return outline_.browser(); }
  Scheduler& scheduler() { return outline_.scheduler(); }

  // Selects every row and lets the summary's throttle run; the seconds until the summary was posted.
  double selectAll() {
    outline_.view().clearSelection();
    scheduler().advance(Scheduler::Millis(500));
    postedAt_ = -1;
    timer_.start();
    outline_.view().selectAll();
    scheduler().advance(Scheduler::Millis(0));
    if (postedAt_ < 0) scheduler().advance(Scheduler::Millis(200));
    return postedAt_ < 0 ? -1 : static_cast<double>(postedAt_) / 1e9;
  }

 private:
  bool ready_ = false;
  QElapsedTimer timer_;
  qint64 postedAt_ = -1;
  // Last, so that the window goes before what its summaries write to.
  ManyRowsOutline outline_;
};

class BareOutline {
 public:
  BareOutline() {
    view.setUniformRowHeights(true);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int i = 0; i < kRows; ++i) model.appendRow(new QStandardItem(fileRowName(i)));
    view.setModel(&model);
    view.resize(400, 600);
    view.show();
  }

  QStandardItemModel model;
  QTreeView view;
};

void BM_SelectAllSummary(benchmark::State& state, Comparison& comparison) {
  BigOutline outline;
  if (!outline.ready()) return state.SkipWithError("the outline has not its rows");
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const double posted = outline.selectAll();
      if (posted < 0) return state.SkipWithError("no summary of every row");
      comparison.add("select/summary", posted);

      const QModelIndex clicked = outline.browser().model().index(5, 0, outline.browser().model().index(0, 0));
      QElapsedTimer timer;
      timer.start();
      const std::unique_ptr<QMenu> menu = outline.browser().contextMenu(clicked);
      comparison.add("select/menu", seconds(timer));
      if (!menu || menu->actions().size() < 3) return state.SkipWithError("no multi-selection menu");
    }
    state.SetIterationTime(comparison.median("select/summary"));
  }
}

void BM_SelectAllBare(benchmark::State& state, Comparison& comparison) {
  BareOutline bare;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      bare.view.clearSelection();
      QElapsedTimer timer;
      timer.start();
      bare.view.selectAll();
      const QModelIndexList rows = bare.view.selectionModel()->selectedRows();
      comparison.add("select/bare", seconds(timer));
      if (rows.size() != kRows) return state.SkipWithError("not every row selected");

      timer.start();
      const QModelIndexList read = bare.view.selectionModel()->selectedRows();
      QMenu menu;
      for (int item = 0; item < 4; ++item) menu.addAction(new QAction(u"Item %1"_s.arg(item), &menu));
      comparison.add("select/bare-menu", seconds(timer));
      benchmark::DoNotOptimize(read.size());
    }
    state.SetIterationTime(comparison.median("select/bare"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Comparison comparison;
  const auto add = [&](const char* name, void (*function)(benchmark::State&, Comparison&)) {
    return registerCompared(comparison, name, function, benchmark::kMillisecond, 3);
  };
  add("BM_SelectAllBare", BM_SelectAllBare);
  add("BM_SelectAllSummary", BM_SelectAllSummary);
  comparison.compare({"work of select all of 100k rows until the summary is posted", "select/summary", "select/bare"});
  comparison.compare({"  multi-selection menu for a right-click on the selection", "select/menu", "select/bare-menu"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
