// What watching other programs' drags costs while one is under way: another process (this program started
// again as a drag source) drags two files for about ten seconds, moved by xdotool, while the drop pane is
// armed and the menu-bar window watches its tray icon. Each raw motion event is timed through the whole
// handling (the pointer query, the drop pane's and the tray icon's handlers). The baseline is the least any
// handler that needs the pointer's position pays: one pointer query to the X server, timed after each event.
// Also told: the data requests made to the dragging program per drag, and the pointer queries per event.
//
// Needs an X server: scripts/bench.sh runs it under Xvfb.

#include "Comparison.h"

#include "browser/AppMenuWindow.h"
#include "browser/WindowController.h"
#include "desktop/StatusItem.h"
#include "desktop/X11DragPasteboard.h"
#include "desktop/X11EventSource.h"
#include "elements/Defaults.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"
#include "shell/DragListener.h"
#include "shell/DropPaneWindowController.h"
#include "support/FakeModeHost.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <chrono>
#include <cstdio>
#include <fstream>

using namespace pelmora;
using namespace pelmora::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDragSteps = 1000;  // one step each 10 ms: ten seconds

// ---- The drag source: this program started with --drag-source FILE... ------------------------------

class DragSource final : public QWidget {
 public:
  explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
    resize(240, 240);
    move(60, 200);
  }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || started_) return;
    started_ = true;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(urls_);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  }
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(300, this, [this] {
      const QPoint at = mapToGlobal(rect().center());
      std::printf("ready %d %d\n", at.x(), at.y());
      std::fflush(stdout);
    });
  }

 private:
  QList<QUrl> urls_;
  bool started_ = false;
};

int runDragSource(int argc, char** argv) {
  QApplication app(argc, argv);
  QList<QUrl> urls;
  for (int i = 2; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
  DragSource source(std::move(urls));
  source.show();
  return app.exec();
}

// ---- The watching side ------------------------------------------------------------------------------

// Times the whole handling of each raw motion event that comes while the left button is down.
class MotionTimer final : public QAbstractNativeEventFilter {
 public:
  MotionTimer(X11EventSource& source, Comparison& comparison) : source_(source), comparison_(comparison) {}
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return false;
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
    if (generic->event_type != XCB_INPUT_RAW_MOTION || !timing) return false;
    const int before = source_.pointerQueries();
    const auto start = Clock::now();
    const bool handled = source_.nativeEventFilter(eventType, message, result);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Only motion that was a drag: motion with the button up costs nothing and is not counted.
    if (source_.pointerQueries() != before) {
      comparison_.add("drag/handler", seconds);
      ++events;
      if (shown) paneShown = paneShown || shown();
      // The baseline beside it, in the same moment: one pointer query on the same connection.
      const auto queryStart = Clock::now();
      std::free(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
      comparison_.add("drag/query", std::chrono::duration<double>(Clock::now() - queryStart).count());
    }
    return handled;
  }
  bool timing = false;
  int events = 0;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  std::function<bool()> shown;
  bool paneShown = false;

 private:
  X11EventSource& source_;
  Comparison& comparison_;
};

bool waitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && qstrcmp(argv[1], "--drag-source") == 0) return runDragSource(argc, argv);
  QApplication app(argc, argv);
  if (QGuiApplication::platformName() != "xcb"_L1) {
    std::fprintf(stderr, "DragWatchBench needs an X server (run it through scripts/bench.sh)\n");
    return 1;
  }
  Comparison comparison;
  AppContext context(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual);
  context.defaults().dropPaneLocation.setValue(DropPaneLocation::BottomRight);
  X11EventSource source(context);
  std::unique_ptr<X11DragPasteboard> pasteboard = X11DragPasteboard::create(context);
  if (!pasteboard) return 1;
  test::FakeModeHost host(context);
  host.realEvents = &source;
  host.pasteboard = pasteboard.get();
  AppMenuWindow mode(host);
  DragListener::Wiring wiring;
  wiring.events = &source;
  wiring.pasteboard = pasteboard.get();
  wiring.appUI = [&mode]() -> AppUI* { return &mode; };
  DragListener listener(context, std::move(wiring));
  MotionTimer timer(source, comparison);
  app.installNativeEventFilter(&timer);

  auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
  timer.connection = x11->connection();
  timer.root = xcb_setup_roots_iterator(xcb_get_setup(timer.connection)).data->root;
  timer.shown = [&listener] { return listener.dropPaneDisplayed(); };

  QTemporaryDir folder;
  for (const char* name : {"one.txt", "two.txt"})
    std::ofstream(QString(folder.path() + u'/' + QLatin1String(name)).toStdString()) << name;
  QProcess dragger;
  dragger.start(QCoreApplication::applicationFilePath(),
                {u"--drag-source"_s, folder.path() + u"/one.txt"_s, folder.path() + u"/two.txt"_s});
  QByteArray said;
  if (!waitFor([&] { return (said += dragger.readAllStandardOutput()).contains('\n'); }, 60)) return 1;
  const QList<QByteArray> ready = said.trimmed().split(' ');
  const QString x = QString::fromLatin1(ready.value(1));
  const QString y = QString::fromLatin1(ready.value(2));

  // A move on the bare screen first: the watchers learn the count as it stands.
  // Run while this program keeps handling its events, as it would beside a person's drag.
  QProcess primer;
  primer.start(u"xdotool"_s, {u"mousemove"_s, u"900"_s, u"900"_s, u"mousedown"_s, u"1"_s, u"mousemove_relative"_s,
                              u"--"_s, u"5"_s, u"0"_s, u"sleep"_s, u"0.2"_s, u"mouseup"_s, u"1"_s});
  waitFor([&] { return primer.state() == QProcess::NotRunning; }, 30);
  const int requestsBefore = pasteboard->dataRequests();
  const int queriesBefore = source.pointerQueries();
  QStringList steps{u"mousemove"_s, x, y, u"mousedown"_s, u"1"_s};
  for (int i = 0; i < kDragSteps; ++i) {
    // Back and forth over 200 px, away from the pane and the tray icon.
    const int dx = (i / 100) % 2 == 0 ? 2 : -2;
    steps << u"mousemove_relative"_s << u"--"_s << QString::number(dx) << u"0"_s << u"sleep"_s << u"0.01"_s;
  }
  steps << u"mouseup"_s << u"1"_s;
  QProcess mouse;
  timer.timing = true;
  mouse.start(u"xdotool"_s, steps);
  const auto dragStart = Clock::now();
  waitFor([&] { return mouse.state() == QProcess::NotRunning; }, 120);
  const double dragSeconds = std::chrono::duration<double>(Clock::now() - dragStart).count();
  timer.timing = false;
  waitFor([&] { return dragger.state() == QProcess::NotRunning; }, 30);
  const bool paneShown = timer.paneShown;

  comparison.compare({"one dragged event handled, median", "drag/handler", "drag/query", "us", 1e6, "", ""});
  comparison.print();
  std::printf("\ndrag of %.1f s: %d dragged events handled, pane shown: %s, files: %s\n", dragSeconds, timer.events,
              paneShown ? "yes" : "no", pasteboard->items().value_or(DragItems{}).bringsFiles ? "yes" : "no");
  std::printf("99th percentile of one dragged event: %.1f us (one pointer query: %.1f us)\n",
              comparison.percentile("drag/handler", 0.99) * 1e6, comparison.percentile("drag/query", 0.99) * 1e6);
  std::printf("data requests to the dragging program in this drag: %d\n", pasteboard->dataRequests() - requestsBefore);
  std::printf("pointer queries per dragged event: %.2f\n",
              timer.events > 0 ? double(source.pointerQueries() - queriesBefore) / timer.events : 0.0);
  return 0;
}
