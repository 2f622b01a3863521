// The selection summary of 20,000 rows picked one by one in no order among 40,000, as the window computes
// it: the selected rows read in the outline's order, each row's facts, and the summary of them. The work
// alone (the manual clock runs the throttled summary at once), against the goal; beside it the last step
// by itself over the same number of prebuilt rows.

#include "Comparison.h"
#include "ManyRowsOutline.h"
#include "elements/SelectionDetail.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>

#include <algorithm>
#include <random>
#include <vector>

using namespace pelmora;
using namespace pelmora::bench;

namespace {

constexpr int kRows = 40000;
constexpr int kSelected = 20000;

void BM_WindowSummary(benchmark::State& state, Comparison& comparison) {
  ManyRowsOutline outline(kRows);
  outline.browser().show();
  if (!outline.listRows()) return state.SkipWithError("the rows were not listed");
  OutlineModel& model = outline.browser().model();
  const QModelIndex folder = model.index(0, 0);
  std::vector<int> picked;
  for (int row = 0; row < kRows; row += kRows / kSelected) picked.push_back(row);
  std::shuffle(picked.begin(), picked.end(), std::mt19937(11));
  // One range each, in the order a person picked them.
  QItemSelection rows;
  for (int row : picked) rows.select(model.index(row, 0, folder), model.index(row, 0, folder));
  QItemSelectionModel* selection = outline.view().selectionModel();
  size_t summarized = 0;
  for (auto _ : state) {
    selection->clearSelection();
    outline.browser().flushSelectionDetail();
    selection->select(rows, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuSeconds();
    outline.browser().flushSelectionDetail();
    comparison.addTime(state, "summary", seconds(timer));
    comparison.add("summary/cpu", threadCpuSeconds() - cpuBefore);
    summarized = outline.browser().currentSelectionDetail().selectedElements.size();
  }
  if (summarized != picked.size()) state.SkipWithError("the summary missed rows");
  state.counters["rows"] = static_cast<double>(summarized);
  state.counters["cpu_median_ms"] = comparison.median("summary/cpu") * 1e3;
}

void BM_ComputeOnly(benchmark::State& state, Comparison& comparison) {
  const QUuid accounts[] = {QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
  std::vector<SelectionRow> rows(kSelected);
  for (int i = 0; i < kSelected; ++i) {
    SelectionRow& row = rows[static_cast<size_t>(i)];
    row.kind = static_cast<SelectionRow::Kind>(1 + i % 3);
    row.accountId = accounts[i % 3];
    row.isFolder = i % 7 == 0;
    row.isModifiable = row.canShowInfo = row.isDownloadable = true;
    row.transferState = static_cast<TransferState>(i % 7);
    row.starred = i % 2 == 0;
  }
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    SelectionDetail detail = SelectionDetail::compute(rows);
    benchmark::DoNotOptimize(detail);
    comparison.addTime(state, "compute", seconds(timer));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Comparison comparison;
  registerCompared(comparison, "BM_WindowSummary", BM_WindowSummary, benchmark::kMillisecond, 9);
  registerCompared(comparison, "BM_ComputeOnly", BM_ComputeOnly, benchmark::kMillisecond, 50);
  comparison.compare(
      {"work of the window's summary of 20,000 scattered rows", "summary", "", "ms", 1e3, "", "<= 10 ms", 10});
  comparison.compare({"  its CPU", "summary/cpu", "", "ms", 1e3, "", "<= 10 ms", 10});
  comparison.compare({"  of which the summary of prebuilt rows alone", "compute", "", "ms", 1e3, "", ""});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
