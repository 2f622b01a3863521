// Drags between the browser's window and other programs on a real X server: a helper program drags a file,
// offering chosen actions, onto the outline's rows or onto the window, and a row of the outline is dragged
// onto another helper that reads what it gets.

#include "HelperProcess.h"
#include "X11Session.h"
#include "browser/BrowserPane.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/MainWindow.h"
#include "browser/OutlineModel.h"
#include "browser/ToolsView.h"
#include "browser/ViewController.h"
#include "dropbox/DropboxAccount.h"
#include "elements/TransferTracking.h"
#include "fakes/FakeDropbox.h"
#include "platform/DropboxClient.h"
#include "shell/AppContext.h"
#include "support/LocalFolderFixture.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QDropEvent>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <optional>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

using Ptr = std::shared_ptr<FileElement>;

// Notes every place on the screen where one of our widgets was told that a drag passed over it.
class DragMoveWatch final : public QObject {
 public:
  QList<QPoint> seen;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      if (auto* widget = qobject_cast<QWidget*>(object))
        seen.append(widget->mapToGlobal(static_cast<QDropEvent*>(event)->position().toPoint()));
    }
    return false;
  }
};

// A local folder account (with a folder "inbox" and a file "mine.txt") and a Dropbox account on its fake
// (with a folder "Box") in the browser's window, and the programs on the other side of the drags.
class DragAndDropOnX11 : public LocalFolderFixture {
 protected:
  DragAndDropOnX11() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  void SetUp() override {
    if (!onX11()) GTEST_SKIP() << "needs an X server";
    mkdir("home/inbox");
    write("home/mine.txt", "mine");
    mkdir("outside");
    home = makeAccount(path("home"));
    ASSERT_NE(fake.start(), 0);
    fake.addFolder(u"/Box"_s);
    auto client = std::make_shared<DropboxClient>(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    client->setApiBase(QUrl(fake.origin()));
    client->setContentBase(QUrl(fake.origin()));
    dropbox = DropboxAccount::make({QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt}, u"Dropbox"_s,
                                   std::move(client));
    qApp->installEventFilter(&watch_);
  }
  void TearDown() override {
    qApp->removeEventFilter(&watch_);
    for (QProcess* process : {static_cast<QProcess*>(&helper_), &pointer_}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->kill();
      process->waitForFinished();
    }
    if (window_) window_->setContent(nullptr);
    window_.reset();
    pane_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    source.list.clear();
    dropbox.reset();
    home.reset();
    LocalFolderFixture::TearDown();
  }

  // The browser in its window with these accounts, their roots listed, the window where the X server has it.
  void openWindow(const AccountSource::Accounts& accounts) {
    source.list = accounts;
    pane_ = std::make_unique<BrowserPane>(static_cast<AppContext&>(context()), source, BrowserPane::Actions{});
    window_ = std::make_unique<MainWindow>(context().userDefaults());
    window_->setContent(pane_->widget());
    // As the application's windows hand the window's drops to their browser.
    QObject::connect(window_.get(), &MainWindow::urlsDropped, window_.get(),
                     [this](const QList<QUrl>& urls, quint8 mode) { pane_->receiveDroppedUrls(urls, mode); });
    window_->setGeometry(350, 100, 320, 600);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), static_cast<int>(kRealWaitLimit.count())));
    for (const std::shared_ptr<Account>& account : accounts) browser().accountAdded(account);
    settle();
    // The window manager places the window; drags are mapped with Qt's idea of where it is.
    ASSERT_TRUE(spinUntil([&] {
      syncWithServer();
      return contentOnScreen(window_.get()) == window_->geometry().topLeft();
    }));
  }
  ViewController& browser() const { return pane_->viewController(); }

  // Runs the clock and the services until `done` holds.
  bool runUntil(const std::function<bool()>& done) {
    return spinUntil([&] {
      scheduler().advance(Scheduler::Millis(20));
      return done();
    });
  }
  void settle() {
    ASSERT_TRUE(runUntil([&] {
      return TransferTracking::shared().activeCount() == 0 && dropbox->dropboxClient->transport().callsInFlight() == 0;
    }));
  }
  static Ptr at(const Ptr& folder, const QString& name) {
    for (const Ptr& row : folder->children)
      if (row->name() == name) return row;
    return nullptr;
  }
  // The middle of the element's row on the screen, once the outline shows the row.
  QPoint onScreen(const Ptr& element) {
    FileOutlineView& outline = browser().outline();
    QRect row;
    EXPECT_TRUE(runUntil([&] {
      row = outline.visualRect(browser().model().indexForElement(element));
      return row.isValid();
    })) << "the outline does not show "
        << element->name().toStdString();
    return outline.viewport()->mapToGlobal(row.center());
  }

  QRect startHelper(const QString& program, const QStringList& arguments) {
    return helper_.startShown(program, arguments);
  }

  // Runs xdotool with the arguments while this process goes on answering the drag.
  void pointer(const QStringList& arguments) {
    pointer_.start(u"xdotool"_s, arguments);
    ASSERT_TRUE(spinUntil([&] { return pointer_.state() == QProcess::NotRunning; }));
    ASSERT_EQ(pointer_.exitCode(), 0) << arguments.join(u' ').toStdString();
  }
  // Presses at `from` and moves the pointer to `to` in small relative steps (a warp makes no motion that the
  // drag follows), then moves it a pixel down and back, answering the drag all the while. The caller waits
  // for the drag to have seen the last place, then releases.
  void pressAndMove(const QPoint& from, const QPoint& to) {
    ASSERT_NO_FATAL_FAILURE(pointer({u"mousemove"_s, QString::number(from.x()), QString::number(from.y())}));
    ASSERT_NO_FATAL_FAILURE(pointer({u"mousedown"_s, u"1"_s}));
    syncWithServer();
    const QPoint by = to - from;
    constexpr int kSteps = 8;
    QList<QPoint> steps;
    for (int i = 1; i <= kSteps; ++i) steps << by * i / kSteps - by * (i - 1) / kSteps;
    // Over the target more than once: the receiver answers for each place, and the drop lands on the last.
    steps << QPoint(0, 1) << QPoint(0, -1);
    for (const QPoint& step : steps) {
      ASSERT_NO_FATAL_FAILURE(
          pointer({u"mousemove_relative"_s, u"--"_s, QString::number(step.x()), QString::number(step.y())}));
      QTest::qWait(60);
    }
  }

  // Drags a new file of the "outside" folder from the drag-source helper, offering `actions`, onto `target`
  // (a place on the screen in our window), and answers the action that the helper's drag ended with, once
  // the drop has been read (the helper ends then).
  QByteArray dragFileFromHelper(const std::string& name, const QString& actions, const QPoint& target) {
    write("outside/" + name, name);
    const QRect helper = startHelper(QString::fromUtf8(PELMORA_DRAG_SOURCE),
                                     {actions, QFile::decodeName(path("outside/" + name).c_str())});
    if (helper.isEmpty()) return {};
    watch_.seen.clear();
    pressAndMove(helper.center(), target);
    if (HasFatalFailure()) return {};
    EXPECT_TRUE(spinUntil([&] { return !watch_.seen.isEmpty() && watch_.seen.constLast() == target; }))
        << "the drag did not reach the target";
    pointer({u"mouseup"_s, u"1"_s});
    EXPECT_TRUE(runUntil([&] { return helper_.state() == QProcess::NotRunning; })) << "the drop was not finished";
    return helper_.said("ended").value(1);
  }

  FakeDropbox fake;
  FakeAccountSource source;
  std::shared_ptr<LocalFolder> home;
  std::shared_ptr<DropboxAccount> dropbox;
  std::unique_ptr<BrowserPane> pane_;
  std::unique_ptr<MainWindow> window_;
  DragMoveWatch watch_;
  HelperProcess helper_;
  QProcess pointer_;
};

TEST_F(DragAndDropOnX11, AFileDroppedOnALocalFolderRowMovesIntoIt) {
  ASSERT_NO_FATAL_FAILURE(openWindow({home, dropbox}));
  const Ptr inbox = at(home->rootElement, u"inbox"_s);
  ASSERT_TRUE(inbox);
  EXPECT_EQ(dragFileFromHelper("moved.txt", u"copy+move"_s, onScreen(inbox)), "move");
  EXPECT_TRUE(runUntil([&] { return fs::exists(path("home/inbox/moved.txt")); }));
  EXPECT_FALSE(fs::exists(path("outside/moved.txt")));
}

TEST_F(DragAndDropOnX11, AFileDroppedOnADropboxFolderRowIsUploadedAndStays) {
  ASSERT_NO_FATAL_FAILURE(openWindow({home, dropbox}));
  const Ptr box = at(dropbox->rootElement, u"Box"_s);
  ASSERT_TRUE(box);
  const struct {
    std::string name;
    QString offered;
  } cases[] = {{"both.txt", u"copy+move"_s}, {"copied.txt", u"copy"_s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered.toStdString());
    EXPECT_EQ(dragFileFromHelper(c.name, c.offered, onScreen(box)), "copy");
    const QString uploaded = u"/Box/"_s + QString::fromStdString(c.name);
    ASSERT_TRUE(runUntil([&] { return fake.entry(uploaded).has_value(); })) << "nothing was uploaded";
    settle();
    EXPECT_EQ(fake.entry(uploaded)->content, QByteArray::fromStdString(c.name));
    EXPECT_TRUE(fs::exists(path("outside/" + c.name))) << "an upload of a copy leaves the file";
  }
}

TEST_F(DragAndDropOnX11, AFileDroppedOnTheWindowReachesTheOnlyAccount) {
  ASSERT_NO_FATAL_FAILURE(openWindow({home}));
  // A place on the tool bar above the outline that is the window's own: no part there takes drops itself
  // (the search field takes text).
  std::optional<QPoint> own;
  QWidget& tools = pane_->tools();
  for (int x = 2; x < tools.width() && !own; x += 3) {
    const QPoint at = tools.mapTo(window_.get(), QPoint(x, tools.height() / 2));
    bool takes = false;
    for (QWidget* part = window_->childAt(at); part && part != window_.get(); part = part->parentWidget())
      takes = takes || part->acceptDrops();
    if (!takes) own = at;
  }
  ASSERT_TRUE(own);
  EXPECT_EQ(dragFileFromHelper("sent.txt", u"copy+move"_s, window_->mapToGlobal(*own)), "copy");
  EXPECT_TRUE(runUntil([&] { return fs::exists(path("home/sent.txt")); }));
  EXPECT_FALSE(fs::exists(path("outside/sent.txt"))) << "a local account takes the files in";
}

// The outline's own drag: the other program reads the data only after the drop has ended the drag here.
TEST_F(DragAndDropOnX11, ALocalRowDraggedOntoAnotherProgramArrivesAsItsFileAndStays) {
  ASSERT_NO_FATAL_FAILURE(openWindow({home}));
  const Ptr mine = at(home->rootElement, u"mine.txt"_s);
  ASSERT_TRUE(mine);
  const QRect target = startHelper(QString::fromUtf8(PELMORA_DROP_TARGET), {u"drop"_s});
  ASSERT_FALSE(target.isEmpty());
  // The drag runs here in a loop of its own until the drop, so one script moves the pointer, and releases
  // once the helper has taken the place under it: the drag's cursor shows the action then.
  const fs::path accepted = path("accepted");
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    if (cursor && cursor->shape() == Qt::DragCopyCursor && !fs::exists(accepted)) write("accepted");
  });
  watch.start(20);
  const QPoint from = onScreen(mine);
  const QPoint by = target.center() - from;
  // The button always goes up, and the wait for the helper is bounded: the drag must end for the test to go on.
  QString script =
      u"trap 'xdotool mouseup 1' EXIT; xdotool mousemove %1 %2 mousedown 1; sleep 0.2"_s.arg(from.x()).arg(from.y());
  constexpr int kSteps = 8;
  for (int i = 1; i <= kSteps; ++i) {
    const QPoint step = by * i / kSteps - by * (i - 1) / kSteps;
    script += u"; xdotool mousemove_relative -- %1 %2; sleep 0.1"_s.arg(step.x()).arg(step.y());
  }
  script +=
      u"; for i in $(seq 200); do [ -e '%1' ] && break; xdotool mousemove_relative -- 0 1 sleep 0.1 mousemove_relative -- 0 -1 sleep 0.1; done"_s
          .arg(QFile::decodeName(accepted.c_str()));
  pointer_.start(u"bash"_s, {u"-c"_s, script});
  ASSERT_TRUE(runUntil([&] { return !helper_.said("done").isEmpty(); })) << helper_.read().toStdString();
  const QList<QByteArray> file = helper_.said("file");
  ASSERT_EQ(file.size(), 3) << helper_.read().toStdString();
  EXPECT_EQ(file[1], "mine.txt");
  EXPECT_EQ(file[2], QByteArray("mine").toHex());
  EXPECT_TRUE(fs::exists(path("home/mine.txt")));
  EXPECT_TRUE(browser().draggedItems().isEmpty());
  EXPECT_TRUE(spinUntil([&] { return pointer_.state() == QProcess::NotRunning; }));
}

}  // namespace
