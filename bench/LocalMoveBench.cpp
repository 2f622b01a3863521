// Moving and copying into a local folder row, against mv(1) and cp(1) doing the same to the same trees:
// 10,000 small files dropped as URLs and one 2 GiB file, on one file system (a rename) and from another
// (a copy, and for a move the removal of the original). The row's own work (re-listing the target) is
// counted. Each case runs a few times; the medians and their ratio are printed at the end.
// The second file system is /dev/shm when it is one; without it those cases are skipped and say so.
#include "elements/CoreContext.h"
#include "local/LocalAccountElement.h"
#include "local/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace pelmora;
namespace fs = std::filesystem;

namespace {

// These sizes are repeated in the case names and in the message for a full disk, so a change here
// needs those texts changed too.
constexpr int kSmallFiles = 10000;
// The cast comes before the shift because 2 << 30 is 2,147,483,648, one more than a 32-bit int can
// hold.
constexpr std::int64_t kBigBytes = std::int64_t(2) << 30;
constexpr int kRepetitions = 3;

// Seconds of every run, by case name.
using Timings = std::map<std::string, std::vector<double>>;

// Empty when stat fails, so that a missing path is not mistaken for a device.
std::optional<dev_t> deviceOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

// A scratch folder on /tmp, or on the second file system.
fs::path scratch(bool otherFileSystem) {
  const fs::path base = otherFileSystem ? fs::path("/dev/shm") : fs::temp_directory_path();
  // mkdtemp writes the chosen name over the six X's, so the pattern is a string of its own and its
  // data is handed over mutable. The changed string is then the result; an empty path means that
  // no folder was made.
  std::string pattern = (base / "pelmora-move-bench-XXXXXX").native();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

bool secondFileSystem() {
  const auto shm = deviceOf("/dev/shm");
  const auto tmp = deviceOf(fs::temp_directory_path());
  // Different device numbers are what make a plain rename impossible between the two places. If
  // either path cannot be read, or /dev/shm cannot be written, there is no second file system for
  // these cases.
  return shm && tmp && *shm != *tmp && ::access("/dev/shm", W_OK) == 0;
}

void makeSmallFiles(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string text(200, 'x');
  for (int i = 0; i < kSmallFiles; ++i) {
    const fs::path file = folder / ("file-" + std::to_string(i) + ".txt");
    // Creating with O_TRUNC gives each file the same 200 bytes whether or not it was there before.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) continue;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }
}

bool makeBigFile(const fs::path& file) {
  fs::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(std::size_t(8) << 20, 'b');
  bool ok = true;
  // Blocks of 8 MiB reach 2 GiB after 256 writes. A short write counts as a failure, which is how
  // a file system that fills up ends the loop early.
  for (std::int64_t written = 0; ok && written < kBigBytes; written += std::int64_t(block.size()))
    ok = ::write(fd, block.data(), block.size()) == ssize_t(block.size());
  ::close(fd);
  return ok;
}

std::string quoted(const fs::path& path) { return "'" + path.native() + "'"; }

enum class Tool { pelmora, shell };
enum class Load { smallFiles, bigFile };

struct Case {
  // Names both the benchmark and its entry in the timings, where main looks it up again, so each
  // case needs a name of its own.
  const char* name;
  Load load;
  bool acrossFileSystems;
  bool copy;
  Tool tool;
};

// One timed run: the tree is made afresh (untimed), moved or copied (timed), then removed.
void runCase(benchmark::State& state, const Case& c, Timings& timings) {
  // Checked before any folder is made, so returning here leaves nothing to remove.
  if (c.acrossFileSystems && !secondFileSystem()) {
    state.SkipWithError("one file system only: /dev/shm is not a second one here");
    return;
  }
  CoreContext context{std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual};
  // Only the source changes file system; the target is on the temporary directory's in every case.
  const fs::path from = scratch(c.acrossFileSystems);
  const fs::path to = scratch(false);
  const fs::path source = from / "source";
  const fs::path target = to / "target";
  fs::create_directories(target);
  for (auto _ : state) {
    std::vector<fs::path> items;
    if (c.load == Load::smallFiles) {
      makeSmallFiles(source);
      // Listed before the clock starts, because a move empties the folder. The list also gives the
      // number of entries expected in the target afterwards.
      for (const auto& entry : fs::directory_iterator(source)) items.push_back(entry.path());
    } else if (makeBigFile(source / "big.bin")) {
      items.push_back(source / "big.bin");
    } else {
      state.SkipWithError("no room for the 2 GiB file");
      // Leaving the loop rather than the function lets the removal of both scratch folders below
      // still run, which also clears a partly written big file.
      break;
    }
    ::sync();
    auto account =
        LocalFolder::make(AccountConfig{QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt}, to);
    auto row = std::dynamic_pointer_cast<LocalFileElement>(account->rootElement);
    row->loadChildren(true);
    // The target folder is the only entry in the account's folder, so it is the first child. Both
    // listings are done before the clock starts.
    auto targetRow = std::dynamic_pointer_cast<LocalFileElement>(row->children.at(0));
    targetRow->loadChildren(true);
    QList<QUrl> urls;
    for (const fs::path& item : items) urls.append(QUrl::fromLocalFile(QFile::decodeName(item.c_str())));
    std::string command;
    if (c.load == Load::smallFiles)
      command =
          c.copy ? "cp -r " + quoted(source) + "/. " + quoted(target) : "mv " + quoted(source) + "/* " + quoted(target);
    else
      command = (c.copy ? "cp " : "mv ") + quoted(source / "big.bin") + " " + quoted(target);

    // The shell's time includes starting it and, when moving the small files, expanding the
    // pattern; the paths and URLs were prepared before this point.
    const auto start = std::chrono::steady_clock::now();
    if (c.tool == Tool::pelmora) {
      // The first argument is 0 for a copy and 1 for a move.
      targetRow->receiveUrls(c.copy ? 0 : 1, urls);
    } else if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the shell command failed");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The benchmarks are registered with manual time, so this value is what the library reports,
    // and making and removing the trees stays out of it.
    state.SetIterationTime(seconds);
    timings[c.name].push_back(seconds);
    // Counts the entries directly in the target: 10,000 for the small files, 1 for the big one.
    if (std::distance(fs::directory_iterator(target), {}) != static_cast<long>(items.size()))
      state.SkipWithError("not everything arrived");
    // The rows and their account are let go before the folders they were listed from are removed.
    targetRow.reset();
    row.reset();
    account.reset();
    // A copy leaves its source behind, and a move of the small files leaves the empty folder, so
    // both trees are removed and the next round starts from an empty target.
    fs::remove_all(source);
    fs::remove_all(target);
    fs::create_directories(target);
  }
  // One item is one file, so the rate reads as files per second.
  state.SetItemsProcessed(state.iterations() * (c.load == Load::smallFiles ? kSmallFiles : 1));
  fs::remove_all(from);
  fs::remove_all(to);
}

// Each Pelmora case and the shell's case it is compared with.
std::vector<std::pair<Case, Case>> cases() {
  return {
      {{"move 10k files, one fs", Load::smallFiles, false, false, Tool::pelmora},
       {"mv 10k files, one fs", Load::smallFiles, false, false, Tool::shell}},
      {{"move 2 GiB, one fs", Load::bigFile, false, false, Tool::pelmora},
       {"mv 2 GiB, one fs", Load::bigFile, false, false, Tool::shell}},
      {{"move 10k files, across fs", Load::smallFiles, true, false, Tool::pelmora},
       {"mv 10k files, across fs", Load::smallFiles, true, false, Tool::shell}},
      {{"copy 10k files, across fs", Load::smallFiles, true, true, Tool::pelmora},
       {"cp -r 10k files, across fs", Load::smallFiles, true, true, Tool::shell}},
      {{"move 2 GiB, across fs", Load::bigFile, true, false, Tool::pelmora},
       {"mv 2 GiB, across fs", Load::bigFile, true, false, Tool::shell}},
      {{"copy 2 GiB, across fs", Load::bigFile, true, true, Tool::pelmora},
       {"cp 2 GiB, across fs", Load::bigFile, true, true, Tool::shell}},
  };
}

// Takes a copy to sort, which leaves the recorded order alone. Three runs of 5, 1 and 3 give 3; an
// even count gives the mean of the middle two. The list must not be empty, which main checks
// first.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Timings timings;
  // The runs begin only after this loop has ended and its pairs are gone, so each lambda keeps its
  // own copy of the case. The timings are shared by reference and live until main returns.
  for (const auto& [ours, theirs] : cases())
    for (const Case& c : {ours, theirs})
      benchmark::RegisterBenchmark(c.name, [c, &timings](benchmark::State& state) { runCase(state, c, timings); })
          ->Iterations(1)
          ->Repetitions(kRepetitions)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-28s %12s %12s %8s\n", "case (median of runs)", "Pelmora ms", "shell ms", "ratio");
  for (const auto& [ours, theirs] : cases()) {
    const auto mine = timings.find(ours.name);
    const auto base = timings.find(theirs.name);
    // A case has no entry when it recorded no time, for instance when it was skipped or a
    // benchmark filter left it out. Both sides are needed for a ratio.
    if (mine == timings.end() || base == timings.end() || mine->second.empty() || base->second.empty()) {
      std::printf("%-28s skipped%s\n", ours.name, ours.acrossFileSystems ? " (one file system only)" : "");
      continue;
    }
    const double a = median(mine->second) * 1000;
    const double b = median(base->second) * 1000;
    // A ratio below 1 means the row was faster: 50 ms against 100 ms prints 0.50.
    std::printf("%-28s %12.1f %12.1f %8.2f\n", ours.name, a, b, a / b);
  }
  if (!secondFileSystem()) std::printf("Only one file system here: the cases across file systems were skipped.\n");
  return 0;
}
