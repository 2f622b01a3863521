// Start-up to the first painted outline: from the start of the application's start-up sequence, with 20
// stored local folder accounts, to the first paint of the free window's outline showing all 20 roots.
#include "Comparison.h"
#include "browser/FileOutlineView.h"
#include "elements/AccountDefault.h"
#include "elements/AccountService.h"
#include "local/LocalFolder.h"
#include "platform/FolderBookmark.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"
#include "shell/AppDelegate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

constexpr int kAccounts = 20;

// Notes the first paint of an outline that shows every account.
class PaintWatcher final : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted) {
      if (const auto* outline = qobject_cast<const FileOutlineView*>(watched->parent()))
        painted = outline->model() != nullptr && outline->model()->rowCount() == kAccounts;
    }
    return false;
  }
};

// A settings store with kAccounts local folders, each with its bookmark, from an earlier run.
std::unique_ptr<UserDefaults> storedSettings(const QTemporaryDir& dir) {
  auto defaults = std::make_unique<MemoryUserDefaults>();
  QJsonArray records;
  for (int i = 0; i < kAccounts; ++i) {
    const fs::path folder = fs::path(dir.path().toStdString()) / ("folder-" + std::to_string(i));
    fs::create_directories(folder / "inside");
    AccountDefault record;
    record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.type = 3;
    record.sort = 1;
    records.append(record.toJson());
    defaults->setString(AccountService::bookmarkKey(QUuid::fromString(record.uuid)),
                        FolderBookmark::create(folder)->encode());
  }
  defaults->setString(u"accounts"_s, QString::fromUtf8(QJsonDocument(records).toJson()));
  defaults->setString(u"lastVersion"_s, u"1"_s);
  defaults->setValue(u"appType"_s, 2);
  return defaults;
}

void BM_StartupToFirstPaintedOutline(benchmark::State& state) {
  QTemporaryDir dir;
  PaintWatcher watcher;
  qApp->installEventFilter(&watcher);
  for (auto _ : state) {
    auto context = std::make_unique<AppContext>(storedSettings(dir), Scheduler::Clock::Real);
    auto delegate = std::make_unique<AppDelegate>(*context);
    LocalFolder::installKind(*context);
    delegate->useAccountService(context->accountService());
    watcher.painted = false;
    QElapsedTimer timer;
    timer.start();
    delegate->applicationDidFinishLaunching();
    bench::processUntil([&] { return watcher.painted; }, 10);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!watcher.painted) state.SkipWithError("the outline was not painted with every account");
    state.SetIterationTime(seconds);
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    context.reset();
  }
  qApp->removeEventFilter(&watcher);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::RegisterBenchmark("BM_StartupToFirstPaintedOutline", BM_StartupToFirstPaintedOutline)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
