// Other programs' drags on a real X server: a Qt program and a program that holds the drag selection as GTK
// does drag while xdotool moves the pointer; the drop pane, the window on drag and the tray icon answer.
#include "shell/DragListener.h"

#include "HelperProcess.h"
#include "X11Session.h"
#include "browser/AppMenuWindow.h"
#include "browser/AppWindow.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "desktop/StatusItem.h"
#include "desktop/X11DragPasteboard.h"
#include "desktop/X11EventSource.h"
#include "elements/AccountService.h"
#include "elements/Defaults.h"
#include "platform/Notifications.h"
#include "shell/AppContext.h"
#include "shell/DropPaneViewController.h"
#include "shell/DropPaneWindowController.h"
#include "support/FakeModeHost.h"
#include "support/LocalFolderFixture.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <filesystem>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kSuper = 0x800000;

// A source of our own: a press and a move start a drag of one file's URL, as the outline's rows do.
class OwnDragSource final : public QWidget {
 public:
  explicit OwnDragSource(QUrl file) : file_(std::move(file)) {
    resize(200, 200);
    move(700, 200);
  }
  bool ended = false;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || started_) return;
    started_ = true;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls({file_});
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    ended = true;
  }

 private:
  QUrl file_;
  bool started_ = false;
};

class DragWatchOnX11 : public LocalFolderFixture {
 protected:
  DragWatchOnX11() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  void SetUp() override {
    if (!onX11()) GTEST_SKIP() << "needs an X server";
    pasteboard = X11DragPasteboard::create(context());
    ASSERT_NE(pasteboard, nullptr);
    // A drag source on a loaded machine can take longer than a person's desktop allows it to answer.
    pasteboard->setAnswerWait(std::chrono::seconds(10));
    host.realEvents = &source;
    host.pasteboard = pasteboard.get();
  }
  void TearDown() override {
    listener.reset();
    mode.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    context().accountService().accounts().clear();
    LocalFolderFixture::TearDown();
  }

  AppContext& context() { return static_cast<AppContext&>(LocalFolderFixture::context()); }

  void makeListener(DropPaneLocation location, qint64 paneModifier = 0, qint64 appModifier = 0) {
    Defaults& defaults = context().defaults();
    defaults.dropPaneLocation.setValue(location);
    defaults.dropPaneModifier.setValue(paneModifier);
    defaults.dragShowsAppModifier.setValue(appModifier);
    DragListener::Wiring wiring;
    wiring.events = &source;
    wiring.pasteboard = pasteboard.get();
    wiring.appUI = [this]() -> AppUI* { return mode.get(); };
    listener = std::make_unique<DragListener>(context(), std::move(wiring));
  }
  // The menu-bar window under the tray icon, once the tray tells where the icon is.
  void makeTrayWindow() {
    ASSERT_TRUE(spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    auto menuWindow = std::make_unique<AppMenuWindow>(host);
    AppMenuWindow* made = menuWindow.get();
    mode = std::move(menuWindow);
    ASSERT_TRUE(test::waitForSettledTrayIcon([made] { return made->statusItem().geometry(); }));
  }
  AppMenuWindow& trayWindow() const { return static_cast<AppMenuWindow&>(*mode); }
  QWidget* window() const { return mode->windowController()->window(); }

  // Runs xdotool with `steps` while this program keeps answering the X server, and waits until it ends.
  void run(const QStringList& steps) {
    QProcess xdotool;
    xdotool.start(u"xdotool"_s, steps);
    ASSERT_TRUE(spinUntil([&] { return xdotool.state() == QProcess::NotRunning; }));
    ASSERT_EQ(xdotool.exitCode(), 0) << steps.join(u' ').toStdString();
    syncWithServer();
  }
  static QStringList moveTo(QPoint p) { return {u"mousemove"_s, QString::number(p.x()), QString::number(p.y())}; }
  // Relative moves in small steps from `from` to `to`: only those make raw motion.
  static QStringList glide(QPoint from, QPoint to, int steps = 6) {
    QStringList result;
    const QPoint by = to - from;
    for (int i = 1; i <= steps; ++i) {
      const QPoint step = by * i / steps - by * (i - 1) / steps;
      result << u"mousemove_relative"_s << u"--"_s << QString::number(step.x()) << QString::number(step.y())
             << u"sleep"_s << u"0.1"_s;
    }
    return result;
  }
  // A press, a move and a release on the bare screen, as a person clicks about before a drag: no drag for
  // the listener.
  void dragOnTheScreen() {
    run(moveTo({640, 900}) << u"mousedown"_s << u"1"_s << glide({640, 900}, {660, 900}, 2) << u"mouseup"_s << u"1"_s);
  }
  // Starts the Qt drag source with `arguments` and answers where its content is.
  QRect startDragSource(const QStringList& arguments) {
    sourceHelper.start(QString::fromUtf8(PELMORA_DRAG_SOURCE), arguments);
    EXPECT_TRUE(sourceHelper.waitFor("ready")) << "the drag source did not show";
    const QList<QByteArray> ready = sourceHelper.said("ready");
    if (ready.size() < 5) return {};
    return QRect(ready[1].toInt(), ready[2].toInt(), ready[3].toInt(), ready[4].toInt());
  }
  // Presses on the drag source and moves to `to`: the helper's drag is under way there. As a person's drag
  // does, it begins with a short move on the source, where the drag is asked about.
  void beginDrag(const QRect& from, QPoint to, const QStringList& before = {}) {
    const QPoint start = from.center();
    const QPoint begun = start + QPoint(20, 0);
    run(QStringList(before) << moveTo(start) << u"mousedown"_s << u"1"_s << glide(start, begun, 2) << u"sleep"_s
                            << u"0.3"_s << glide(begun, to));
  }
  bool paneShown() const {
    return listener->dropPaneDisplayed() && listener->dropPane() != nullptr && listener->dropPane()->isVisible();
  }
  std::filesystem::path makeFile(const std::string& name) const {
    write("outside/" + name, "bytes of " + name);
    return path("outside/" + name);
  }
  static xcb_atom_t atom(const char* name) {
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<quint16>(qstrlen(name)), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return value;
  }
  // The state the window manager gave `widget`'s window.
  static QList<xcb_atom_t> windowStates(QWidget* widget) {
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(widget->windowHandle()->winId()),
                         atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
        nullptr);
    QList<xcb_atom_t> states;
    if (reply != nullptr) {
      const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) states << values[i];
    }
    std::free(reply);
    return states;
  }
  static xcb_atom_t skipTaskbar() { return atom("_NET_WM_STATE_SKIP_TASKBAR"); }

  X11EventSource source{context()};
  std::unique_ptr<X11DragPasteboard> pasteboard;
  FakeModeHost host{context()};
  std::unique_ptr<AppUI> mode;
  std::unique_ptr<DragListener> listener;
  HelperProcess sourceHelper;
};

TEST_F(DragWatchOnX11, AQtProgramsFileDragShowsThePaneWhereItsSettingSaysAndIsAskedOnce) {
  makeListener(DropPaneLocation::BottomRight);
  dragOnTheScreen();
  const QRect from = startDragSource(
      {u"copy"_s, QFile::decodeName(makeFile("one.txt").c_str()), QFile::decodeName(makeFile("two.txt").c_str())});
  ASSERT_FALSE(from.isEmpty());
  ASSERT_NO_FATAL_FAILURE(beginDrag(from, from.center() + QPoint(300, 0)));
  ASSERT_TRUE(spinUntil([&] { return paneShown(); })) << sourceHelper.read().toStdString();

  DropPaneWindowController* pane = listener->dropPane();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(pane->frameGeometry().bottomRight(), screen.bottomRight());
  run({u"mouseup"_s, u"1"_s});
  ASSERT_TRUE(sourceHelper.waitFor("ended"));
  EXPECT_FALSE(listener->dropPaneDisplayed());
  EXPECT_TRUE(pane->isFading());
  EXPECT_EQ(sourceHelper.lines("request"), QList<QByteArray>{"text/uri-list"});
  EXPECT_EQ(pasteboard->dataRequests(), 1);
}

// Nothing was dragged since the start, not even a press on the screen: the first drag shows the pane.
TEST_F(DragWatchOnX11, TheFirstDragAfterTheStartShowsThePane) {
  makeListener(DropPaneLocation::BottomRight);
  const QRect from = startDragSource({u"copy"_s, QFile::decodeName(makeFile("first.txt").c_str())});
  ASSERT_FALSE(from.isEmpty());
  ASSERT_NO_FATAL_FAILURE(beginDrag(from, from.center() + QPoint(300, 0)));
  EXPECT_TRUE(spinUntil([&] { return paneShown(); })) << sourceHelper.read().toStdString();
  run({u"mouseup"_s, u"1"_s});
  ASSERT_TRUE(sourceHelper.waitFor("ended"));
  EXPECT_EQ(pasteboard->dataRequests(), 1);
}

// With the pane set to "Never" and no key for the window on drag, nothing will use a drag's items: the
// dragging program is never asked for them, though the drag is seen.
TEST_F(DragWatchOnX11, WithThePaneNeverAGtkProgramsDragIsNeverAsked) {
  makeListener(DropPaneLocation::None);
  const qint64 before = pasteboard->changeCount();
  HelperProcess owner;
  owner.start(QString::fromUtf8(PELMORA_XDND_OWNER), {u"files"_s});
  ASSERT_TRUE(owner.waitFor("ready"));
  owner.write("own\n");
  ASSERT_TRUE(owner.waitFor("owned"));
  run(moveTo({400, 500}) << u"mousedown"_s << u"1"_s << glide({400, 500}, {600, 500}) << u"mouseup"_s << u"1"_s);
  // Any request would have gone out as the drag was seen, long before the owner lets go.
  EXPECT_TRUE(spinUntil([&] { return pasteboard->changeCount() != before; })) << "the drag was seen";
  owner.write("release\n");
  ASSERT_TRUE(owner.waitFor("released"));
  EXPECT_EQ(owner.lines("request"), QList<QByteArray>());
  EXPECT_EQ(pasteboard->dataRequests(), 0);
}

struct GtkDrag {
  const char* name;
  const char* mode;
  bool shows;
};

class GtkDragOnX11 : public DragWatchOnX11, public ::testing::WithParamInterface<GtkDrag> {};

TEST_P(GtkDragOnX11, ThePaneShowsOnlyForFileUris) {
  const GtkDrag& c = GetParam();
  makeListener(DropPaneLocation::BottomRight);
  dragOnTheScreen();
  HelperProcess owner;
  owner.start(QString::fromUtf8(PELMORA_XDND_OWNER), {QString::fromUtf8(c.mode)});
  ASSERT_TRUE(owner.waitFor("ready"));
  owner.write("own\n");
  ASSERT_TRUE(owner.waitFor("owned"));

  run(moveTo({400, 500}) << u"mousedown"_s << u"1"_s << glide({400, 500}, {600, 500}));
  ASSERT_TRUE(spinUntil([&] { return !owner.lines("request").isEmpty(); })) << "the owner was never asked";
  // The answer is read at once; a few more steps of the drag give the pane every chance to show.
  run(glide({600, 500}, {640, 520}, 2));
  EXPECT_EQ(paneShown(), c.shows);
  run({u"mouseup"_s, u"1"_s});
  owner.write("release\n");
  ASSERT_TRUE(owner.waitFor("released"));
  EXPECT_FALSE(listener->dropPaneDisplayed());
  EXPECT_EQ(owner.lines("request"), QList<QByteArray>{"text/uri-list"})
      << "one request per drag, never TARGETS or DELETE";
}

INSTANTIATE_TEST_SUITE_P(Owners, GtkDragOnX11,
                         ::testing::Values(GtkDrag{"Files", "files", true}, GtkDrag{"WebAddresses", "web", false},
                                           GtkDrag{"Refusing", "refuse", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DragWatchOnX11, OurOwnDragShowsNothingAndAsksNothing) {
  makeListener(DropPaneLocation::BottomRight);
  dragOnTheScreen();
  const qint64 before = pasteboard->changeCount();
  OwnDragSource own(QUrl::fromLocalFile(QFile::decodeName(makeFile("mine.txt").c_str())));
  own.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&own, static_cast<int>(kRealWaitLimit.count())));
  // Our drag runs its own loop here until the button goes up: the whole drag is one script in the
  // background, and what the listener did is watched meanwhile.
  bool shown = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] { shown = shown || listener->dropPaneDisplayed(); });
  watch.start(5);
  const QPoint start = contentOnScreen(&own) + QPoint(100, 100);
  QProcess mouse;
  mouse.start(u"xdotool"_s, moveTo(start) << u"mousedown"_s << u"1"_s << glide(start, {300, 600})
                                          << glide({300, 600}, {320, 620}, 2) << u"mouseup"_s << u"1"_s);
  ASSERT_TRUE(spinUntil([&] { return own.ended && mouse.state() == QProcess::NotRunning; }));
  syncWithServer();
  EXPECT_NE(pasteboard->changeCount(), before) << "the drag was seen";
  EXPECT_FALSE(shown);
  EXPECT_EQ(pasteboard->dataRequests(), 0);
}

TEST_F(DragWatchOnX11, FilesDroppedOnThePaneArriveAndThePaneThenFades) {
  mkdir("inbox");
  const auto account = makeAccount(path("inbox"));
  context().accountService().accounts().append(account);
  context().notifications().postAccountAdded(account);
  makeListener(DropPaneLocation::CenterRight);
  dragOnTheScreen();
  const std::filesystem::path file = makeFile("report.txt");
  const QRect from = startDragSource({u"copy"_s, QFile::decodeName(file.c_str())});
  ASSERT_NO_FATAL_FAILURE(beginDrag(from, from.center() + QPoint(200, 0)));
  ASSERT_TRUE(spinUntil([&] { return paneShown(); }));
  const std::vector<DropStackView*>& targets = listener->dropPane()->viewController().accountViews();
  ASSERT_EQ(targets.size(), 1u);
  const QPoint target = targets.front()->mapToGlobal(targets.front()->rect().center());
  run(glide(from.center() + QPoint(200, 0), target, 10));
  // The button goes up once the pane has taken the drag, and the source has had time to hear so.
  ASSERT_TRUE(spinUntil([&] { return targets.front()->isReceivingDrag(); }));
  run({u"sleep"_s, u"0.5"_s, u"mouseup"_s, u"1"_s});
  ASSERT_TRUE(sourceHelper.waitFor("ended"));
  EXPECT_EQ(sourceHelper.said("ended").value(1), "copy");
  EXPECT_TRUE(listener->dropPane()->isFading());
  ASSERT_TRUE(spinUntil([&] {
    advance(0.1);
    return std::filesystem::exists(path("inbox/report.txt"));
  }));
  EXPECT_TRUE(std::filesystem::exists(file)) << "a copy leaves the original";
}

TEST_F(DragWatchOnX11, WithTheModifierSetThePaneShowsWhileSuperIsHeldAndStaysUntilTheMouseUp) {
  makeListener(DropPaneLocation::BottomRight, kSuper);
  run({u"key"_s, u"Num_Lock"_s});
  dragOnTheScreen();
  const QRect from = startDragSource({u"copy"_s, QFile::decodeName(makeFile("one.txt").c_str())});
  // As a person's drag does, this one begins once the key is down and the pane has heard of it: a drag
  // begun before that is asked about only at its first move after, which a Qt program may already refuse.
  run({u"keydown"_s, u"super"_s});
  ASSERT_TRUE(spinUntil([&] { return listener->dropPane() != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(beginDrag(from, from.center() + QPoint(300, 0)));
  ASSERT_TRUE(spinUntil([&] { return paneShown(); }));
  run(QStringList{u"keyup"_s, u"super"_s} << glide(from.center() + QPoint(300, 0), from.center() + QPoint(340, 0), 2));
  EXPECT_TRUE(paneShown()) << "the pane on screen stays until the mouse goes up";
  run({u"mouseup"_s, u"1"_s});
  ASSERT_TRUE(sourceHelper.waitFor("ended"));
  EXPECT_FALSE(listener->dropPaneDisplayed());
  EXPECT_TRUE(listener->dropPane() == nullptr || listener->dropPane()->isFading());
}

TEST_F(DragWatchOnX11, WithSuperHeldADragOpensTheTrayWindowAndAMouseUpElsewhereClosesIt) {
  ASSERT_NO_FATAL_FAILURE(makeTrayWindow());
  makeListener(DropPaneLocation::None, 0, kSuper);
  // The watch begins as the key goes down; it learns the count at its first drag.
  run({u"keydown"_s, u"super"_s});
  dragOnTheScreen();
  const QRect from = startDragSource({u"copy"_s, QFile::decodeName(makeFile("one.txt").c_str())});
  ASSERT_NO_FATAL_FAILURE(beginDrag(from, {500, 700}));
  ASSERT_TRUE(spinUntil([&] { return mode->isWindowVisible(); }));
  EXPECT_TRUE(listener->appOpenedByDrag());
  run({u"mouseup"_s, u"1"_s, u"keyup"_s, u"super"_s});
  ASSERT_TRUE(sourceHelper.waitFor("ended"));
  EXPECT_FALSE(mode->isWindowVisible());
}

TEST_F(DragWatchOnX11, FilesDraggedOverTheTrayIconOpenTheWindowUntilReleasedElsewhere) {
  ASSERT_NO_FATAL_FAILURE(makeTrayWindow());
  const QPoint icon = trayWindow().statusItem().geometry().center();
  // Released away from the window: it closes again.
  {
    const QRect from = startDragSource({u"copy"_s, QFile::decodeName(makeFile("one.txt").c_str())});
    ASSERT_NO_FATAL_FAILURE(beginDrag(from, icon));
    ASSERT_TRUE(spinUntil([&] { return mode->isWindowVisible(); })) << sourceHelper.read().toStdString();
    EXPECT_TRUE(trayWindow().statusItem().isHighlighted());
    run(glide(icon, {300, 900}) << u"mouseup"_s << u"1"_s);
    ASSERT_TRUE(sourceHelper.waitFor("ended"));
    EXPECT_FALSE(mode->isWindowVisible());
    EXPECT_FALSE(trayWindow().statusItem().isHighlighted());
  }
  // Released on the browser: it stays for what was dropped there.
  sourceHelper.waitForFinished();
  sourceHelper.forget();
  const QRect from = startDragSource({u"copy"_s, QFile::decodeName(makeFile("two.txt").c_str())});
  ASSERT_NO_FATAL_FAILURE(beginDrag(from, icon));
  ASSERT_TRUE(spinUntil([&] { return mode->isWindowVisible(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), static_cast<int>(kRealWaitLimit.count())));
  QWidget* view = host.lastBrowser->widget();
  const QPoint onBrowser = view->mapToGlobal(view->rect().center());
  run(glide(icon, onBrowser, 10) << u"sleep"_s << u"0.5"_s << u"mouseup"_s << u"1"_s);
  ASSERT_TRUE(sourceHelper.waitFor("ended"));
  EXPECT_TRUE(mode->isWindowVisible());
}

TEST_F(DragWatchOnX11, TheTrayWindowAndThePaneStayOffTheTaskbarAndTheFreeWindowDoesNot) {
  ASSERT_NO_FATAL_FAILURE(makeTrayWindow());
  mode->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), static_cast<int>(kRealWaitLimit.count())));
  ASSERT_TRUE(spinUntil([&] { return windowStates(window()).contains(skipTaskbar()); }));

  makeListener(DropPaneLocation::BottomRight);
  DropPaneWindowController* pane = listener->dropPane();
  ASSERT_NE(pane, nullptr);
  pane->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane, static_cast<int>(kRealWaitLimit.count())));
  EXPECT_TRUE(spinUntil([&] { return windowStates(pane).contains(skipTaskbar()); }));

  mode.reset();
  AppWindow free(host);
  free.show();
  QWidget* freeWindow = free.windowController()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(freeWindow, static_cast<int>(kRealWaitLimit.count())));
  syncWithServer();
  EXPECT_FALSE(windowStates(freeWindow).contains(skipTaskbar()));
}

}  // namespace
