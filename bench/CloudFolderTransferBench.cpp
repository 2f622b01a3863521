// A folder download of 10,000 files on the scripted cloud row: queueing every child (each picks a free
// local name, which checks the disk and the names held by the queued downloads), then every child ending
// one by one (each ending recomputes the folder's state), against one walk of the children's states.
// Counters: microseconds per queued name, milliseconds for all the endings, microseconds for one walk,
// and the endings as a multiple of one walk.

#include "cloud/CloudFileElement.h"
#include "elements/CoreContext.h"
#include "platform/UserDefaults.h"
#include "support/ScriptedCloudElement.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kChildren = 10000;

double microsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Counts the children that are no longer transferring: the work of one pass over the folder.
int walk(const FileElement& folder) {
  int ended = 0;
  for (const FileElement::Ptr& row : folder.children)
    if (const auto* child = dynamic_cast<const CloudFileElement*>(row.get()))
      ended += isActive(child->transferStatus->transferState) ? 0 : 1;
  return ended;
}

void BM_FolderOf10000Children(benchmark::State& state) {
  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual);
  double queueMicros = 0;
  double endingsMicros = 0;
  double walkMicros = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    const std::filesystem::path into(QFile::encodeName(dir.path()).toStdString());
    auto service = std::make_shared<ScriptedCloudService>();
    auto folder = ScriptedCloudElement::make(service, u"Folder"_s, true);
    // Drive folders may hold several items of one name: one in ten repeats its neighbour's.
    for (int i = 0; i < kChildren; ++i) folder->addListed(u"file %1.txt"_s.arg(i % 10 == 9 ? i - 1 : i));

    auto start = std::chrono::steady_clock::now();
    folder->beginDownload(TransferStatus::rootOfTransfer, into, std::nullopt, nullptr);
    folder->downloadFolder(nullptr);
    queueMicros += microsSince(start);

    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(walk(*folder));
    walkMicros += microsSince(start);

    start = std::chrono::steady_clock::now();
    for (const auto& child : folder->listing) child->downloadEnded(std::nullopt);
    endingsMicros += microsSince(start);
    if (folder->transferStatus->transferState != TransferState::none) state.SkipWithError("the folder did not end");
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["queue_us_per_name"] = queueMicros / runs / kChildren;
  state.counters["endings_ms"] = endingsMicros / runs / 1000.0;
  state.counters["walk_us"] = walkMicros / runs;
  state.counters["endings_per_walk"] = endingsMicros / walkMicros;
}
BENCHMARK(BM_FolderOf10000Children)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
