#include "elements/SelectionDetail.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace pelmora;

namespace {

// 10,000 selected rows across three accounts: local files and folders, Drive files in every transfer
// state, Dropbox files.
std::vector<SelectionRow> mixedRows(int count) {
  const QUuid accounts[] = {QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
  std::vector<SelectionRow> rows(count);
  for (int i = 0; i < count; ++i) {
    SelectionRow& row = rows[i];
    row.kind = static_cast<SelectionRow::Kind>(1 + i % 3);
    row.accountId = accounts[i % 3];
    row.isFolder = i % 7 == 0;
    row.isModifiable = row.canShowInfo = row.isDownloadable = true;
    row.transferState = static_cast<TransferState>(i % 7);
    row.starred = i % 2 == 0;
  }
  return rows;
}

void BM_SelectionDetail(benchmark::State& state) {
  const std::vector<SelectionRow> rows = mixedRows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SelectionDetail detail = SelectionDetail::compute(rows);
    benchmark::DoNotOptimize(detail);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectionDetail)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
