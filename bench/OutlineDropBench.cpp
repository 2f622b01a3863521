// The check of a drop of the outline's own rows, which runs on every pointer move of the drag: 10,000
// dragged rows over a folder 20 levels deep. Against the same check scanning the dragged rows for each
// ancestor of the target, as a plain reading of the rule does, from the same run.

#include "Comparison.h"
#include "Painted.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineDragData.h"
#include "browser/OutlineDrop.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>

#include <algorithm>
#include <memory>

using namespace pelmora;
using namespace pelmora::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDragged = 10000;
constexpr int kDepth = 20;
constexpr int kMoves = 2000;

using Ptr = std::shared_ptr<FileElement>;

// One account: a folder "bulk" of kDragged files (the dragged rows) and a chain of kDepth folders, shown
// expanded down to the deepest, the target.
class DropWorld {
 public:
  DropWorld()
      : context_(std::make_unique<AppContext>(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual)) {
    account_ = test::TestAccount::make(u"Home"_s, Brand::macOS);
    const Ptr root = account_->rootElement;
    test::setChildren(root, {u"bulk"_s, u"d1"_s});
    const Ptr bulk = root->children.elements().front();
    QStringList ids;
    for (int i = 0; i < kDragged; ++i) ids.append(u"file %1.txt"_s.arg(i, 5, 10, QChar(u'0')));
    test::setChildren(bulk, ids);
    for (const Ptr& row : bulk->children) dragged.append(row);
    Ptr folder = root->children.elements().back();
    for (int level = 2; level <= kDepth; ++level) {
      test::setChildren(folder, {u"d%1"_s.arg(level)});
      folder = folder->children.elements().front();
    }
    target = folder;
    accounts_.list = {account_};
    browser = std::make_unique<ViewController>(accounts_);
    browser->resize(1200, 800);
    ready_ = showExposed(*browser);
    browser->reload();
    for (Ptr up = target; up; up = up->parent.lock()) browser->outline().expand(browser->model().indexForElement(up));
    data.setData(QString::fromLatin1(OutlineDragData::outlineItemType), {});
    browser->setDraggedItems(dragged);
    ready_ = ready_ && browser->model().indexForElement(target).isValid();
  }
  ~DropWorld() {
    browser.reset();
    accounts_.list.clear();
  }
  bool ready() const { return ready_; }

  QList<Ptr> dragged;
  Ptr target;
  QMimeData data;
  std::unique_ptr<ViewController> browser;

 private:
  std::unique_ptr<AppContext> context_;
  test::FakeAccountSource accounts_;
  std::shared_ptr<test::TestAccount> account_;
  bool ready_ = false;
};

// The rule read plainly: some dragged row is neither the target nor in it, and no dragged row is an
// ancestor of the target, each found by a scan of the dragged rows.
bool scanningCheck(const QList<Ptr>& dragged, const FileElement& target) {
  const bool movesAny = std::any_of(dragged.begin(), dragged.end(), [&](const Ptr& row) {
    const Ptr parent = row->parent.lock();
    return row->id() != target.id() && (!parent || parent->id() != target.id());
  });
  if (!movesAny) return false;
  for (Ptr up = target.parent.lock(); up; up = up->parent.lock())
    for (const Ptr& row : dragged)
      if (row->id() == up->id() && row->accountId == up->accountId) return false;
  return target.acceptsDrops();
}

void BM_ValidateIndexed(benchmark::State& state, Comparison& comparison) {
  DropWorld world;
  if (!world.ready()) return state.SkipWithError("the outline was not shown");
  OutlineDrop& drop = world.browser->drop();
  // The first check indexes the dragged rows, once per drag.
  QElapsedTimer first;
  first.start();
  if (drop.validate(&world.data, Qt::CopyAction | Qt::MoveAction, world.target, -1).action != Qt::MoveAction)
    return state.SkipWithError("the drop was refused");
  comparison.add("drop/index", seconds(first));
  for (auto _ : state) {
    for (int i = 0; i < kMoves; ++i) {
      QElapsedTimer timer;
      timer.start();
      const OutlineDrop::Verdict verdict =
          drop.validate(&world.data, Qt::CopyAction | Qt::MoveAction, world.target, -1);
      benchmark::DoNotOptimize(verdict.action);
      comparison.add("drop/indexed", seconds(timer));
    }
    state.SetIterationTime(comparison.median("drop/indexed"));
  }
}

void BM_ValidateScanning(benchmark::State& state, Comparison& comparison) {
  DropWorld world;
  if (!world.ready()) return state.SkipWithError("the outline was not shown");
  for (auto _ : state) {
    for (int i = 0; i < kMoves / 10; ++i) {
      QElapsedTimer timer;
      timer.start();
      benchmark::DoNotOptimize(scanningCheck(world.dragged, *world.target));
      comparison.add("drop/scanning", seconds(timer));
    }
    state.SetIterationTime(comparison.median("drop/scanning"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Comparison comparison;
  const auto add = [&](const char* name, void (*function)(benchmark::State&, Comparison&)) {
    return registerCompared(comparison, name, function, benchmark::kMicrosecond, 3);
  };
  add("BM_ValidateScanning", BM_ValidateScanning);
  add("BM_ValidateIndexed", BM_ValidateIndexed);
  comparison.compare({"own drop checked, 10k rows over a folder 20 deep", "drop/indexed", "drop/scanning", "us", 1e6,
                      "", "< 1000 us"});
  comparison.compare(
      {"  the whole move event over the target's row", "drop/event", "drop/scanning", "us", 1e6, "", "< 1000 us"});
  comparison.compare({"  indexing the dragged rows, once per drag", "drop/index", "drop/scanning", "us", 1e6, "", ""});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  return 0;
}
