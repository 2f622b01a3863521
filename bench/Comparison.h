#pragma once

// What the benchmarks of one run share: the samples of each measure by name, their medians, and the
// lines that set a measure against its baseline from the same run, printed once everything has run.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <ctime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace pelmora::bench {

class Comparison {
 public:
  void add(const std::string& measure, double value) { samples_[measure].push_back(value); }
  // Adds the value as the iteration's time (in seconds) and as a sample of the measure.
  void addTime(benchmark::State& state, const std::string& measure, double seconds) {
    state.SetIterationTime(seconds);
    add(measure, seconds);
  }

  size_t count(const std::string& measure) const {
    const auto found = samples_.find(measure);
    return found == samples_.end() ? 0 : found->second.size();
  }
  double minimum(const std::string& measure) const {
    const auto found = samples_.find(measure);
    if (found == samples_.end() || found->second.empty()) return std::numeric_limits<double>::quiet_NaN();
    return *std::min_element(found->second.begin(), found->second.end());
  }
  // The value below which the fraction `p` of the samples lie.
  double percentile(const std::string& measure, double p) const {
    const auto found = samples_.find(measure);
    if (found == samples_.end() || found->second.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
  }
  double median(const std::string& measure) const {
    const auto found = samples_.find(measure);
    if (found == samples_.end() || found->second.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  }

  // A line of the closing table: the measure, its baseline and their ratio. `scale` turns the samples
  // into `unit` (1e3 for seconds shown as ms). `floor` is another measure shown beside them, such as the
  // least any program could do (`ls -f` beside find).
  struct Line {
    std::string title;
    std::string measure;
    std::string baseline;
    std::string unit = "ms";
    double scale = 1e3;
    std::string floor = {};
    std::string goal = {};
    // A goal in `unit` that a line without a baseline is set against: the ratio then says how far the
    // measure is from it (at most 1 meets it).
    double limit = std::numeric_limits<double>::quiet_NaN();
  };
  void compare(Line line) { lines_.push_back(std::move(line)); }

  // Prints every line whose measure ran, with "-" for a part that did not.
  void print() const {
    if (lines_.empty()) return;
    std::printf("\n%-58s %14s %14s %8s %12s  %s\n", "measure (medians)", "Pelmora", "baseline", "ratio", "beside",
                "goal");
    for (const Line& line : lines_) {
      if (!count(line.measure)) continue;
      const double measure = median(line.measure) * line.scale;
      const bool againstGoal = line.baseline.empty() && !std::isnan(line.limit);
      const double baseline = againstGoal ? line.limit : median(line.baseline) * line.scale;
      const double floor =
          line.floor.empty() ? std::numeric_limits<double>::quiet_NaN() : median(line.floor) * line.scale;
      std::printf("%-58s %11.2f %-2s %11s %-2s %8s %9s %-2s  %s\n", line.title.c_str(), measure, line.unit.c_str(),
                  text(baseline).c_str(), std::isnan(baseline) ? "" : line.unit.c_str(),
                  std::isnan(baseline) || baseline == 0 ? "-" : (text(measure / baseline) + "x").c_str(),
                  text(floor).c_str(), std::isnan(floor) ? "" : line.unit.c_str(),
                  (line.goal + (againstGoal ? " (baseline: the goal)" : "")).c_str());
      std::printf("%-58s %14zu %14s\n", "  samples", count(line.measure),
                  againstGoal ? "-" : std::to_string(count(line.baseline)).c_str());
    }
    std::fflush(stdout);
  }

 private:
  static std::string text(double value) {
    if (std::isnan(value)) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, value >= 100 ? "%.0f" : value >= 1 ? "%.2f" : "%.4f", value);
    return buffer;
  }

  std::map<std::string, std::vector<double>> samples_;
  std::vector<Line> lines_;
};

// Registers a benchmark that adds its samples to `comparison` and sets each iteration's time itself,
// shown in `unit` and run `runs` times.
inline benchmark::internal::Benchmark* registerCompared(Comparison& comparison, const char* name,
                                                        void (*function)(benchmark::State&, Comparison&),
                                                        benchmark::TimeUnit unit, int runs) {
  return benchmark::RegisterBenchmark(name,
                                      [&comparison, function](benchmark::State& state) { function(state, comparison); })
      ->UseManualTime()
      ->Unit(unit)
      ->Iterations(runs);
}

// Runs the event loop until `done` holds or `seconds` pass; false on the time limit.
template <typename Predicate>
bool processUntil(Predicate done, double seconds = 30) {
  QElapsedTimer timer;
  timer.start();
  // Sleeps between events: processEvents with a time limit drops WaitForMoreEvents and would spin, taking
  // a core from the work measured. The tick bounds each wait, for the time limit and for conditions that
  // change without an event.
  QTimer tick;
  tick.start(5);
  while (!done()) {
    if (timer.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

inline double seconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

// The CPU time of this thread so far: beside a wall-clock time, it shows what a loaded machine added.
inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A line of /proc/self/status in KiB ("VmHWM:", "VmRSS:"); 0 when it cannot be read.
inline qint64 statusKiB(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

// Resets the peak resident size, so that the next reading covers what runs from now on.
inline void resetPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// The peak resident size of this process so far, in MB, from /proc/self/status.
inline double peakResidentMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return -1;
}

}  // namespace pelmora::bench
