// The element tree at the size of a very large folder: building it, finding rows by id, and the
// A to Z and newest-first orders. Memory per element comes from the allocator's own count. A lookup by id
// should cost the same in a folder of 100,000 rows as in one of 1,000: the closing table sets the time
// per lookup at each size against the time at 1,000 rows, and beside it Qt's own hash with the same keys and
// the time of merely fetching each row once, in the same order.

#include "Comparison.h"
#include "elements/CoreContext.h"
#include "elements/FileElement.h"
#include "elements/UninitializedAccount.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QHash>
#include <QString>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kChildren = 100000;

std::unique_ptr<CoreContext> makeContext() {
  return std::make_unique<CoreContext>(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual);
}

size_t allocatedBytes() { return mallinfo2().uordblks; }

// Names like the ones people give files: mixed case, numbers, a few accents and symbols.
QString nameFor(int i, std::mt19937& random) {
  static constexpr const char16_t* stems[] = {u"Report", u"invoice", u"Photo", u"résumé", u"Notes", u"Übersicht",
                                              u"draft",  u"Budget",  u"scan",  u"Été",    u"Zebra", u"2024 plan"};
  const auto stem = QString::fromUtf16(stems[random() % std::size(stems)]);
  return stem + u' ' + QString::number(i) + u".pdf"_s;
}

std::vector<FileElement::Ptr> makeRows(const std::shared_ptr<Account>& account, int count) {
  std::mt19937 random(42);
  std::vector<FileElement::Ptr> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const bool folder = i % 10 == 0;
    // One row in twenty has no date; dates repeat, so the tie-breaks run.
    std::optional<Timestamp> date;
    if (i % 20 != 0) date = Timestamp::fromSecs(1.7e9 + static_cast<double>(random() % 50000) * 60.0);
    auto row = FileElement::make(account->uuid, u"id-"_s + QString::number(i), nameFor(i, random), QString(), folder,
                                 date, date, qint64(i));
    row->account = account;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::shared_ptr<UninitializedAccount> makeAccount(Sort sort) {
  return UninitializedAccount::make(AccountConfig{QUuid::createUuid(), Brand::macOS, sort, true, std::nullopt},
                                    AccountLoadingPhase::loading);
}

void BM_BuildFolder(benchmark::State& state) {
  const auto context = makeContext();
  double bytesPerElement = 0;
  for (auto _ : state) {
    const size_t before = allocatedBytes();
    const auto account = makeAccount(Sort::aZ);
    const auto& folder = account->rootElement;
    std::mt19937 random(42);
    for (int i = 0; i < kChildren; ++i) {
      auto row = FileElement::make(account->uuid, u"id-"_s + QString::number(i), nameFor(i, random), QString(), false,
                                   Timestamp::fromSecs(1.7e9 + i), std::nullopt, qint64(i));
      row->parent = folder;
      row->account = account;
      folder->appendChild(std::move(row));
    }
    state.PauseTiming();
    bytesPerElement = static_cast<double>(allocatedBytes() - before) / kChildren;
    state.ResumeTiming();
  }
  state.counters["bytes/element"] = bytesPerElement;
  state.counters["object bytes"] = sizeof(FileElement);
  state.counters["ns/element"] =
      benchmark::Counter(kChildren, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildFolder)->Unit(benchmark::kMillisecond);

// Looking every id up once, in a shuffled order. Each key is made in that order, as a caller's key is
// fresh from the listing or the change it came with; keys made in id order and read shuffled would add a
// miss of the benchmark's own to every lookup.
void BM_LookupIds(benchmark::State& state, bench::Comparison& comparison) {
  const auto context = makeContext();
  const int count = static_cast<int>(state.range(0));
  const auto account = makeAccount(Sort::aZ);
  const auto& folder = account->rootElement;
  folder->children.replaceAll(makeRows(account, count));
  std::vector<int> numbers(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = i;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
  QStringList ids;
  for (const int i : numbers) ids.append(u"id-"_s + QString::number(i));
  for (auto _ : state) {
    // The thread's own time: on a shared machine the wall clock adds whatever else ran.
    const double cpuBefore = bench::threadCpuSeconds();
    for (const QString& id : std::as_const(ids)) benchmark::DoNotOptimize(folder->children.lookup(id).get());
    comparison.add("lookup/" + std::to_string(count), (bench::threadCpuSeconds() - cpuBefore) / count);
  }
  state.counters["ns/lookup"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);

  // Beside it, in the same order: Qt's own hash from id to row, and the least any lookup that hands back a
  // row can cost, fetching each row's shared pointer once by its position. The rows of a large folder lie
  // all over memory, so that least grows with the folder too.
  QHash<QString, FileElement::Ptr> byId;
  byId.reserve(count);
  for (const FileElement::Ptr& row : folder->children) byId.insert(row->id(), row);
  std::vector<size_t> order(static_cast<size_t>(count));
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  const FileElement::Ptr* rows = folder->children.elements().data();
  for (int round = 0; round < std::max<int>(3, static_cast<int>(state.iterations())); ++round) {
    double cpuBefore = bench::threadCpuSeconds();
    for (const QString& id : std::as_const(ids)) benchmark::DoNotOptimize(byId.value(id).get());
    comparison.add("qhash/" + std::to_string(count), (bench::threadCpuSeconds() - cpuBefore) / count);
    cpuBefore = bench::threadCpuSeconds();
    for (const size_t at : order) benchmark::DoNotOptimize(FileElement::Ptr(rows[at]).get());
    comparison.add("fetch/" + std::to_string(count), (bench::threadCpuSeconds() - cpuBefore) / count);
  }
}

// A local folder's rows, which a local folder finds by their file identity (device and inode) straight
// from a stat, never by the text of an id: the same lookups with those keys.
void BM_LookupFileIds(benchmark::State& state, bench::Comparison& comparison) {
  const auto context = makeContext();
  const int count = static_cast<int>(state.range(0));
  const auto account = makeAccount(Sort::aZ);
  const auto& folder = account->rootElement;
  constexpr std::uint64_t kDevice = 2049;
  auto rows = makeRows(account, count);
  for (size_t i = 0; i < rows.size(); ++i) rows[i]->setFileId(kDevice, 5000000 + i);
  folder->children.replaceAll(std::move(rows));
  std::vector<int> numbers(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = i;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
  std::vector<IndexedArray::Key> keys;
  keys.reserve(numbers.size());
  for (const int i : numbers) keys.push_back(IndexedArray::Key::ofFile(kDevice, 5000000 + static_cast<std::uint64_t>(i)));
  for (auto _ : state) {
    const double cpuBefore = bench::threadCpuSeconds();
    for (const IndexedArray::Key& key : keys) benchmark::DoNotOptimize(folder->children.lookup(key).get());
    comparison.add("filelookup/" + std::to_string(count), (bench::threadCpuSeconds() - cpuBefore) / count);
  }
  state.counters["ns/lookup"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Sorting shuffled children. With a cold key every row computes its sort key (lower case, NFC) first;
// with a warm key the cached keys are reused, as on every sort after the first.
void sortBench(benchmark::State& state, Sort sort, bool coldKeys) {
  const auto context = makeContext();
  const auto account = makeAccount(sort);
  const auto& folder = account->rootElement;
  auto rows = makeRows(account, kChildren);
  std::mt19937 random(3);
  for (auto _ : state) {
    state.PauseTiming();
    std::shuffle(rows.begin(), rows.end(), random);
    if (coldKeys)
      for (const auto& row : rows) row->setName(QString(row->name()));
    folder->children.replaceAll(rows);
    state.ResumeTiming();
    folder->sortChildren();
  }
  state.counters["ns/element"] =
      benchmark::Counter(kChildren, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SortAToZColdKeys(benchmark::State& state) { sortBench(state, Sort::aZ, true); }
void BM_SortAToZ(benchmark::State& state) { sortBench(state, Sort::aZ, false); }
void BM_SortNewestFirst(benchmark::State& state) { sortBench(state, Sort::recent, false); }
BENCHMARK(BM_SortAToZColdKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortAToZ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortNewestFirst)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::Comparison comparison;
  benchmark::RegisterBenchmark("BM_LookupIds",
                               [&comparison](benchmark::State& state) { BM_LookupIds(state, comparison); })
      ->Arg(1000)
      ->Arg(10000)
      ->Arg(kChildren)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_LookupFileIds",
                               [&comparison](benchmark::State& state) { BM_LookupFileIds(state, comparison); })
      ->Arg(1000)
      ->Arg(10000)
      ->Arg(kChildren)
      ->Unit(benchmark::kMillisecond);
  comparison.compare(
      {"lookup by id (CPU), 10k rows against 1k", "lookup/10000", "lookup/1000", "ns", 1e9, "", "<= 2x (flat)"});
  comparison.compare(
      {"lookup by id (CPU), 100k rows against 1k", "lookup/100000", "lookup/1000", "ns", 1e9, "", "<= 2x (flat)"});
  for (const char* size : {"1000", "100000"}) {
    const std::string at = size;
    const std::string label = at == "1000" ? "1k" : "100k";
    comparison.compare({"  lookup by id, " + label + " rows, against QHash<QString, row>", "lookup/" + at,
                        "qhash/" + at, "ns", 1e9, "fetch/" + at, ""});
  }
  comparison.compare({"  beside: fetching each row once by position, 100k against 1k", "fetch/100000", "fetch/1000",
                      "ns", 1e9, "", ""});
  comparison.compare({"lookup by file identity, a local folder's key (CPU), 10k rows against 1k", "filelookup/10000",
                      "filelookup/1000", "ns", 1e9, "", "<= 2x (flat)"});
  comparison.compare({"lookup by file identity, a local folder's key (CPU), 100k rows against 1k", "filelookup/100000",
                      "filelookup/1000", "ns", 1e9, "", "<= 2x (flat)"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
