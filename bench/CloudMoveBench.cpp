// A move of 1,000 files of 16 KiB between two accounts of the scripted cloud service, whose downloads copy
// fixture files into the move's temporary folder and whose uploads copy those into the destination's
// storage: the time from the drop to the last temporary copy removed, against `cp` of the same files into
// one folder followed by `rm` of them, in the same run. Counters: the medians of the rounds in
// milliseconds and the move as a multiple of cp and rm.

#include "cloud/CloudFileElement.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "platform/UserDefaults.h"
#include "support/ScriptedCloudElement.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;
constexpr qsizetype kFileSize = 16 * 1024;

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString text(const fs::path& path) { return QFile::decodeName(QByteArray(path.c_str())); }

bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

size_t countIn(const fs::path& folder) {
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

void BM_MoveOf1000FilesBetweenAccounts(benchmark::State& state) {
  QTemporaryDir dir;
  const fs::path root(QFile::encodeName(dir.path()).toStdString());
  std::vector<fs::path> fixtures;
  for (int i = 0; i < kFiles; ++i) {
    QByteArray bytes(kFileSize, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), kFileSize / 4);
    fixtures.push_back(root / "fixtures" / ("file " + std::to_string(i) + ".bin"));
    fs::create_directories(fixtures.back().parent_path());
    std::ofstream(fixtures.back(), std::ios::binary).write(bytes.constData(), bytes.size());
  }
  // The moves' temporary folders go below the run's own folder.
  const QByteArray savedTmp = qgetenv("TMPDIR");
  fs::create_directories(root / "tmp");
  qputenv("TMPDIR", QByteArray(root.c_str()) + "/tmp");

  CoreContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual);
  context.defaults().transferAcrossCloudsOK.setEnabled(true);
  std::vector<double> moves;
  std::vector<double> copies;
  int round = 0;
  for (auto _ : state) {
    ++round;
    auto sourceAccount = std::make_shared<ScriptedCloudService>();
    auto destinationAccount = std::make_shared<ScriptedCloudService>();
    destinationAccount->uploadStore = root / ("store " + std::to_string(round));
    fs::create_directories(*destinationAccount->uploadStore);
    std::vector<ScriptedCloudElement::Ptr> sources;
    std::vector<std::shared_ptr<CloudFileElement>> dragged;
    for (int i = 0; i < kFiles; ++i) {
      sources.push_back(ScriptedCloudElement::make(sourceAccount, text(fixtures[size_t(i)].filename())));
      dragged.push_back(sources.back());
    }
    auto inbox = ScriptedCloudElement::make(destinationAccount, u"Inbox"_s, true);

    auto start = std::chrono::steady_clock::now();
    inbox->moveFromOtherAccount(dragged);
    // The two services run side by side: each download that arrives is followed by one upload.
    for (int i = 0; i < kFiles; ++i) {
      sources[size_t(i)]->arriveFrom(fixtures[size_t(i)]);
      for (const auto& upload : destinationAccount->queuedUploads()) upload->arriveUpload();
    }
    moves.push_back(millisSince(start));
    if (countIn(*destinationAccount->uploadStore) != size_t(kFiles) || countIn(root / "tmp") != 0)
      state.SkipWithError("the move did not bring every file over and clean up");

    const fs::path target = root / ("copy " + std::to_string(round));
    fs::create_directories(target);
    QStringList copyArguments{u"--"_s};
    QStringList removeArguments{u"--"_s};
    for (const fs::path& fixture : fixtures) {
      copyArguments.append(text(fixture));
      removeArguments.append(text(target / fixture.filename()));
    }
    copyArguments.append(text(target));
    start = std::chrono::steady_clock::now();
    const bool copied = run(u"cp"_s, copyArguments) && run(u"rm"_s, removeArguments);
    copies.push_back(millisSince(start));
    if (!copied) state.SkipWithError("cp or rm failed");
  }
  qputenv("TMPDIR", savedTmp);
  state.counters["move_ms"] = median(moves);
  state.counters["cp_rm_ms"] = median(copies);
  state.counters["move_per_cp_rm"] = median(moves) / median(copies);
}
BENCHMARK(BM_MoveOf1000FilesBetweenAccounts)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  // cp and rm run as processes of their own.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
