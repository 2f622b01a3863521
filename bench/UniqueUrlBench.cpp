/*
 * Measures how long FileNames::uniqueUrl takes to find a free name when a thousand candidates are
 * already taken.
 */
#include "platform/FileNames.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// A folder holding "report", "report (1)" ... "report (999)": the free name is the 1,001st candidate.
void BM_UniqueUrl(benchmark::State& state) {
  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  std::ofstream(folder / "report") << "x";
  for (int n = 1; n <= 999; ++n) std::ofstream(folder / ("report (" + std::to_string(n) + ")")) << "x";
  for (auto _ : state) {
    auto path = FileNames::uniqueUrl(u"report"_s, folder);
    // This holds on repeated passes only while uniqueUrl leaves the name uncreated: a file made
    // there would turn the next answer into "report (1001)".
    if (!path || path->filename() != "report (1000)") state.SkipWithError("wrong free name");
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_UniqueUrl)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
