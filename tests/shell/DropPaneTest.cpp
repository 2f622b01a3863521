// The drop pane: where it opens, its targets, what a drop onto a target does, the name label beside a
// target, and the fade at the end of a drag.
#include "shell/DropPaneWindowController.h"

#include "browser/BrowserTestSupport.h"
#include "browser/OutlineDragData.h"
#include "desktop/EventMonitor.h"
#include "desktop/LabelPopover.h"
#include "dropbox/DropboxAccount.h"
#include "elements/AccountService.h"
#include "elements/Defaults.h"
#include "elements/UninitializedAccount.h"
#include "fakes/FakeDropbox.h"
#include "local/LocalFileElement.h"
#include "platform/DropboxClient.h"
#include "platform/Notifications.h"
#include "platform/Workspace.h"
#include "shell/AppContext.h"
#include "shell/DropPaneViewController.h"
#include "shell/DropStackView.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingLog.h"
#include "support/Spin.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

// ---- Placement ---------------------------------------------------------------------------------------

struct Placement {
  const char* name;
  DropPaneLocation location;
  QSize pane;
  // Needed for the Cursor location alone; the fixed locations are tested without it.
  std::optional<QPoint> pointer;
  // No origin means that the pane cannot be placed: the location is None, or it is Cursor and
  // there is no pointer.
  std::optional<QPoint> origin;
};

class DropPanePlacementTest : public ::testing::TestWithParam<Placement> {};

TEST_P(DropPanePlacementTest, OnA1440By900Screen) {
  const Placement& c = GetParam();
  // origin is static and works on the rectangle it is given, so the test needs neither a window
  // nor a real screen.
  EXPECT_EQ(DropPaneWindowController::origin(c.location, QRect(0, 0, 1440, 900), c.pane, c.pointer), c.origin);
}

constexpr QSize kPane(200, 300);

// For a pane of 200 by 300 the right column starts at 1440 - 200 = 1240, the centre at (900 - 300)
// / 2 = 300 and the bottom at 600. Under a pointer at (700, 400) it is centred, 700 - 100 = 600,
// and starts 30 lower, at 430. Near an edge it is pushed back: 50 - 100 becomes 0, and 800 + 30
// becomes 600. A pane 1600 wide cannot fit, and then the right edge wins: 1440 - 1600 = -160.
INSTANTIATE_TEST_SUITE_P(
    Locations, DropPanePlacementTest,
    ::testing::Values(Placement{"TopLeft", DropPaneLocation::TopLeft, kPane, {}, QPoint(0, 0)},
                      Placement{"CenterLeft", DropPaneLocation::CenterLeft, kPane, {}, QPoint(0, 300)},
                      Placement{"BottomLeft", DropPaneLocation::BottomLeft, kPane, {}, QPoint(0, 600)},
                      Placement{"TopRight", DropPaneLocation::TopRight, kPane, {}, QPoint(1240, 0)},
                      Placement{"CenterRight", DropPaneLocation::CenterRight, kPane, {}, QPoint(1240, 300)},
                      Placement{"BottomRight", DropPaneLocation::BottomRight, kPane, {}, QPoint(1240, 600)},
                      Placement{"None", DropPaneLocation::None, kPane, QPoint(700, 400), std::nullopt},
                      Placement{"UnderThePointer", DropPaneLocation::Cursor, kPane, QPoint(700, 400), QPoint(600, 430)},
                      Placement{"NearTheLeftEdge", DropPaneLocation::Cursor, kPane, QPoint(50, 400), QPoint(0, 430)},
                      Placement{"NearTheBottom", DropPaneLocation::Cursor, kPane, QPoint(700, 800), QPoint(600, 600)},
                      Placement{"NearTheRightEdge", DropPaneLocation::Cursor, kPane, QPoint(1400, 400),
                                QPoint(1240, 430)},
                      Placement{"WiderThanTheScreen", DropPaneLocation::Cursor, QSize(1600, 300), QPoint(700, 400),
                                QPoint(-160, 430)},
                      Placement{"NoPointer", DropPaneLocation::Cursor, kPane, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The pane and its targets ------------------------------------------------------------------------

class DropPaneTest : public LocalFolderFixture {
 protected:
  // The clock is manual, so fades and queued work move on only when a test advances it.
  DropPaneTest() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  // The pane goes before the rows and accounts it works with, and posted deletions are carried out
  // in between, so no target is left when the accounts are cleared.
  void TearDown() override {
    pane.reset();
    draggedRows.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    context().accountService().accounts().clear();
    context().setLogSink(nullptr);
    LocalFolderFixture::TearDown();
  }

  // The cast holds because the constructor above handed the base an AppContext.
  AppContext& context() { return static_cast<AppContext&>(LocalFolderFixture::context()); }
  // The account is in the list before the news goes out, so a pane that rebuilds on the
  // notification finds it there.
  void addAccount(const std::shared_ptr<Account>& account) {
    context().accountService().accounts().append(account);
    context().notifications().postAccountAdded(account);
  }
  void makePane() {
    // The rows are fetched through the lambda when the pane asks, so a test may set draggedRows
    // after the pane is made. The reload fills in the accounts added before it.
    pane = std::make_unique<DropPaneWindowController>(context(), [this] { return draggedRows; });
    pane->viewController().reloadAccountViews();
  }
  // The targets are rebuilt when the accounts or the titles setting change, so a pointer taken
  // from here should not be kept across such a notification.
  const std::vector<DropStackView*>& targets() const { return pane->viewController().accountViews(); }
  QStringList targetNames() const {
    QStringList names;
    for (const DropStackView* target : targets()) names << target->account()->name;
    return names;
  }

  // Enters `target` with `data` offering `actions`; answers the action taken (IgnoreAction when refused).
  static Qt::DropAction enter(DropStackView* target, const QMimeData& data, Qt::DropActions actions) {
    // The event is sent straight to the target, so its answer is there as soon as sendEvent
    // returns.
    QDragEnterEvent event(QPoint(10, 10), actions, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
  }
  static Qt::DropAction drop(DropStackView* target, const QMimeData& data, Qt::DropActions actions) {
    // As in a real drag, the target is entered first, and one that refuses the enter is sent no
    // drop. IgnoreAction can therefore mean a refusal at either step.
    if (enter(target, data, actions) == Qt::IgnoreAction) return Qt::IgnoreAction;
    QDropEvent event(QPointF(10, 10), actions, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
  }
  // The paths are only turned into URLs, so a test that just hovers can name a file that does not
  // exist.
  static std::unique_ptr<QMimeData> files(const std::vector<std::filesystem::path>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const auto& path : paths) urls << DesktopWorkspace::fileUrl(path);
    data->setUrls(urls);
    return data;
  }

  std::unique_ptr<DropPaneWindowController> pane;
  QList<FileElement::Ptr> draggedRows;
};

TEST_F(DropPaneTest, OneTargetPerAccountInDisplayOrderRebuiltWhenTheAccountsChange) {
  makePane();
  EXPECT_TRUE(targets().empty());
  addAccount(TestAccount::make(u"Drive"_s, Brand::googleDrive));
  addAccount(TestAccount::make(u"Box"_s, Brand::dropbox));
  EXPECT_EQ(targetNames(), (QStringList{u"Drive"_s, u"Box"_s}));

  context().accountService().accounts().move(1, 0);
  // Moving the account in the list is followed by the notification that rebuilds the targets: Box,
  // at index 1, comes to the front.
  context().notifications().postNotification(Notification::AccountsLoaded);
  EXPECT_EQ(targetNames(), (QStringList{u"Box"_s, u"Drive"_s}));
  context().accountService().accounts().removeFirst();
  context().notifications().postNotification(Notification::AccountRemoved);
  EXPECT_EQ(targetNames(), QStringList{u"Drive"_s});

  // Titles off: the icon alone in a target 45 wide; on: the icon and the name.
  const DropStackView* target = targets().front();
  EXPECT_EQ(target->imageView()->size(), QSize(35, 35));
  EXPECT_EQ(target->width(), 45);
  // With titles off there is no title view at all, rather than a hidden one.
  EXPECT_EQ(target->titleView(), nullptr);
  context().defaults().dropPaneTitles.setEnabled(true);
  context().notifications().postNotification(Notification::DropPaneTitlesToggled);
  // The targets are fetched again because the toggle rebuilds them; the pointer used above may be
  // stale by now.
  ASSERT_EQ(targets().size(), 1u);
  ASSERT_NE(targets().front()->titleView(), nullptr);
  EXPECT_EQ(targets().front()->titleView()->text(), u"Drive"_s);
  EXPECT_EQ(targets().front()->imageView()->size(), QSize(35, 35));
}

TEST_F(DropPaneTest, WithTitlesOffTheNameShowsBesideTheHoveredTargetAndGoesWhenTheDragLeaves) {
  addAccount(TestAccount::make(u"Box"_s, Brand::dropbox));
  context().defaults().dropPaneLocation.setValue(DropPaneLocation::TopLeft);
  makePane();
  pane->place(nullptr);
  pane->showWindow();
  DropStackView* target = targets().front();
  const auto data = files({path("a.txt")});
  // Both actions are offered and this target takes the copy, where a local folder would take the
  // move.
  EXPECT_EQ(enter(target, *data, Qt::CopyAction | Qt::MoveAction), Qt::CopyAction);
  EXPECT_TRUE(target->isReceivingDrag());
  // A disabled icon is how the target shows that it is hovered, so it has to be enabled again when
  // the drag leaves.
  EXPECT_FALSE(target->imageView()->isEnabled());
  QWidget* label = target->labelPopover().window();
  ASSERT_TRUE(label->isVisible());
  const QRect onScreen(target->mapToGlobal(QPoint(0, 0)), target->size());
  // QRect::right() is the last column inside the target, so 1 is added to reach its outer edge;
  // the gap to the label is 20.
  EXPECT_EQ(label->x(), onScreen.right() + 1 + 20);
  EXPECT_EQ(label->y() + label->height() / 2, onScreen.center().y());

  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(target, &leave);
  EXPECT_FALSE(target->isReceivingDrag());
  EXPECT_TRUE(target->imageView()->isEnabled());
  EXPECT_FALSE(label->isVisible());

  // At the screen's right edge the label goes to the target's left.
  const QSize size(80, 20);
  // The target ends at 1440, so a label on its right would start at 1460, off the screen. On the
  // left it starts at 1395 - 20 - 80 = 1295. Down the screen the target's middle is 122, and half
  // the label's height of 20 is taken off: 112.
  EXPECT_EQ(LabelPopover::placement(QRect(1395, 100, 45, 45), size, QRect(0, 0, 1440, 900)),
            QPoint(1395 - 20 - 80, 112));
}

// The first pane of a session is made before the accounts have loaded and filled as they arrive, all while
// it has never been shown: it is placed by the size it shows with, wherever the setting puts it.
TEST_F(DropPaneTest, TheFirstPaneIsPlacedByTheSizeItShowsWith) {
  const QRect screen(0, 0, 1440, 900);
  const struct {
    const char* name;
    DropPaneLocation location;
    int accounts;
    bool titles;
  } cases[] = {
      {"top right", DropPaneLocation::TopRight, 1, false},
      {"top right with titles", DropPaneLocation::TopRight, 2, true},
      {"centre right", DropPaneLocation::CenterRight, 3, false},
      {"bottom left, twelve accounts", DropPaneLocation::BottomLeft, 12, false},
      {"bottom right, twelve accounts", DropPaneLocation::BottomRight, 12, true},
      {"under the pointer at the bottom", DropPaneLocation::Cursor, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context().accountService().accounts().clear();
    context().defaults().dropPaneLocation.setValue(c.location);
    context().defaults().dropPaneTitles.setEnabled(c.titles);
    // The pane is made while the account list is empty and filled afterwards, so its size changes
    // before it has ever been shown.
    makePane();
    for (int i = 0; i < c.accounts; ++i)
      context().accountService().accounts().append(TestAccount::make(u"Account %1"_s.arg(i + 1), Brand::dropbox));
    context().notifications().postNotification(Notification::AccountsLoaded);
    MonitoredEvent dragged;
    dragged.type = EventType::LeftMouseDragged;
    // Only the Cursor case uses this pointer. It lies 50 above the bottom edge, so a pane started
    // 30 below it has to be pushed up by its true height.
    dragged.globalPosition = QPoint(1300, 850);
    pane->place(&dragged);
    pane->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    // The expected origin is worked out from the size the pane has once shown. A pane placed by an
    // older, smaller size would miss it at the right and bottom edges, where the origin depends on
    // the size.
    EXPECT_EQ(pane->geometry().topLeft(),
              DropPaneWindowController::origin(c.location, screen, pane->size(), dragged.globalPosition));
    EXPECT_TRUE(screen.contains(pane->frameGeometry()))
        << pane->x() << "," << pane->y() << " " << pane->width() << "x" << pane->height();
    // The pane is fully gone before the next case changes the accounts and settings, so it cannot
    // react to them.
    pane.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The leftmost column of `image` from `from` on, in rows [top, bottom), whose pixel differs from the
// row's pixel at `from` (the background there); -1 when none does.
int leftmostInk(const QImage& image, int from, int top, int bottom) {
  int left = -1;
  // The rows are cut to the image, so a band that reaches past its edge is not read outside it.
  for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
    const QRgb background = image.pixel(from, y);
    // Once some row has ink at `left`, later rows are searched only to the left of it. With ink at
    // 12 in one row and 9 in the next the answer is 9, and a row whose ink starts at 15 changes
    // nothing.
    for (int x = from + 1; x < image.width() && (left < 0 || x < left); ++x) {
      if (image.pixel(x, y) != background) {
        left = x;
        break;
      }
    }
  }
  return left;
}

// Local targets and cloud targets, with names of different lengths: their icons (and their frames) line
// up, with titles and without, as laid out and as painted.
TEST_F(DropPaneTest, TheTargetsIconsLineUpWhateverTheirNames) {
  // The order matters further down: the two local accounts are at index 1 and 3, one with a short
  // name and one with a long.
  addAccount(TestAccount::make(u"someone.with.a.long.name@example.com"_s, Brand::googleDrive));
  addAccount(TestAccount::make(u"Home"_s, Brand::macOS));
  addAccount(TestAccount::make(u"Box"_s, Brand::dropbox));
  addAccount(TestAccount::make(u"A local folder with a long name"_s, Brand::macOS));
  context().defaults().dropPaneLocation.setValue(DropPaneLocation::TopLeft);
  for (const bool titles : {true, false}) {
    SCOPED_TRACE(titles ? "titles" : "icons only");
    context().defaults().dropPaneTitles.setEnabled(titles);
    makePane();
    pane->place(nullptr);
    pane->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    ASSERT_EQ(targets().size(), 4u);
    // Positions are mapped into the pane, as those relative to each target's own parent could not
    // be compared.
    const QRect first(targets().front()->mapTo(pane.get(), QPoint(0, 0)), targets().front()->size());
    const QPoint firstIcon = targets().front()->imageView()->mapTo(pane.get(), QPoint(0, 0));
    const QImage painted = pane->grab().toImage();
    // The grabbed image is in device pixels and the layout is not, so each coordinate is
    // multiplied by this ratio before the image is searched.
    const qreal ratio = painted.devicePixelRatio();
    std::vector<int> inks;
    for (const DropStackView* target : targets()) {
      SCOPED_TRACE(target->account()->name.toStdString());
      const QRect frame(target->mapTo(pane.get(), QPoint(0, 0)), target->size());
      EXPECT_EQ(frame.x(), first.x());
      EXPECT_EQ(frame.width(), first.width());
      const QPoint icon = target->imageView()->mapTo(pane.get(), QPoint(0, 0));
      EXPECT_EQ(icon.x(), firstIcon.x());
      // What is painted in the target's band starts inside the common icon column, not to the right of it.
      const int ink = leftmostInk(painted, qRound(first.x() * ratio), qRound(icon.y() * ratio),
                                  qRound((icon.y() + DropStackView::kIconSize) * ratio));
      // The search starts at the frame's left edge and covers the icon's rows only. Ink must begin
      // within the left half of the common icon column: this leaves room for an icon's own margin
      // but catches one painted too far right.
      EXPECT_GE(ink, qRound(firstIcon.x() * ratio));
      EXPECT_LT(ink, qRound((firstIcon.x() + DropStackView::kIconSize / 2) * ratio));
      inks.push_back(ink);
    }
    // These two share a brand, so their places can be compared exactly; icons of other brands may
    // have margins of their own.
    EXPECT_EQ(inks[1], inks[3]) << "the two local targets' icons are painted at the same place";
    pane.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Three files from another program dropped on each kind of target, with what the drag offers.
TEST_F(DropPaneTest, ALocalTargetMovesTheFilesInAndCopiesWhenOnlyCopyIsOffered) {
  write("from/a.txt");
  write("from/b.txt");
  write("from/c.txt");
  mkdir("into");
  addAccount(makeAccount(path("into")));
  makePane();
  DropStackView* target = targets().front();
  const auto moved = files({path("from/a.txt"), path("from/b.txt")});
  // With both actions offered a local target chooses the move.
  EXPECT_EQ(drop(target, *moved, Qt::CopyAction | Qt::MoveAction), Qt::MoveAction);
  // The account hears of them once the drop has been answered.
  EXPECT_TRUE(std::filesystem::exists(path("from/a.txt")));
  // No time passes, but what is already due is run, and that is the handover the drop left
  // waiting.
  advance(0);
  EXPECT_FALSE(std::filesystem::exists(path("from/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(path("from/b.txt")));
  EXPECT_TRUE(std::filesystem::exists(path("into/a.txt")));
  EXPECT_TRUE(std::filesystem::exists(path("into/b.txt")));

  const auto copied = files({path("from/c.txt")});
  // A move was not offered, so the target must fall back to a copy and c.txt has to stay in its
  // folder.
  EXPECT_EQ(drop(target, *copied, Qt::CopyAction), Qt::CopyAction);
  advance(0);
  EXPECT_TRUE(std::filesystem::exists(path("from/c.txt")));
  EXPECT_TRUE(std::filesystem::exists(path("into/c.txt")));
}

TEST_F(DropPaneTest, ADropboxTargetUploadsCopiesIntoTheRootAndTheSourcesStay) {
  RecordingLog log;
  context().setLogSink(&log);
  FakeDropbox fake;
  ASSERT_NE(fake.start(), 0);
  auto client = std::make_shared<DropboxClient>(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
  // Both kinds of request are pointed at the fake server, so the uploads go there.
  client->setApiBase(QUrl(fake.origin()));
  client->setContentBase(QUrl(fake.origin()));
  const AccountConfig config{QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt};
  addAccount(DropboxAccount::make(config, u"Dropbox"_s, client));
  // Each file holds its own name, so the check of b.txt's content would notice uploads that were
  // mixed up.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write(std::string("from/") + name, name);
  makePane();

  const auto data = files({path("from/a.txt"), path("from/b.txt"), path("from/c.txt")});
  EXPECT_EQ(drop(targets().front(), *data, Qt::CopyAction | Qt::MoveAction), Qt::CopyAction);
  // The requests need real time while the scheduler's clock stands still, so each pass pushes it
  // on by 250 ms to let timed work run. Waiting for no calls in flight as well makes sure that the
  // server is not left with an open request when the test ends.
  ASSERT_TRUE(spinUntil([&] {
    scheduler().advance(Scheduler::Millis(250));
    return fake.entry(u"/a.txt"_s) && fake.entry(u"/b.txt"_s) && fake.entry(u"/c.txt"_s) &&
           client->transport().callsInFlight() == 0;
  })) << log.lines.join(u'\n').toStdString();
  EXPECT_EQ(fake.entry(u"/b.txt"_s)->content, QByteArray("b.txt"));
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_TRUE(std::filesystem::exists(path(std::string("from/") + name))) << name;
  // The account and its target are dropped while the fake server and the client, both locals,
  // still exist.
  context().accountService().accounts().clear();
  pane.reset();
}

// A drop that hands nothing over is refused, so the dragging program does not take it as done.
TEST_F(DropPaneTest, APlaceholderOffersNothingAndADropWithoutFilesIsRefused) {
  QStringList journal;
  const AccountConfig config{QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt};
  addAccount(UninitializedAccount::make(config, AccountLoadingPhase::loading));
  addAccount(TestAccount::make(u"Box"_s, Brand::dropbox, &journal));
  makePane();
  const auto data = files({path("a.txt")});
  // The placeholder has a target like any account, but refuses already at the enter, although the
  // same files and actions would suit a ready one.
  EXPECT_EQ(enter(targets().at(0), *data, Qt::CopyAction | Qt::MoveAction), Qt::IgnoreAction);

  QMimeData web;
  web.setUrls({QUrl(u"https://example.org/page"_s)});
  // The data does carry a URL, but not one of a local file, so there is nothing to hand over.
  EXPECT_EQ(drop(targets().at(1), web, Qt::CopyAction), Qt::IgnoreAction);
  QMimeData text;
  text.setText(u"words"_s);
  EXPECT_EQ(enter(targets().at(1), text, Qt::CopyAction), Qt::IgnoreAction);
  // The handover comes after the drop, so the queue is run before the journal is checked; an empty
  // journal would prove little otherwise.
  advance(0);
  EXPECT_TRUE(journal.filter(u"receive"_s).isEmpty()) << journal.join(u' ').toStdString();
}

// Our own rows: the files of the local ones, taken from the rows, never from the drag's data.
TEST_F(DropPaneTest, AnOwnDragHandsOverOnlyItsLocalRowsFiles) {
  write("from/a.txt");
  mkdir("from/sub");
  auto local = makeAccount(path("from"));
  auto root = openRoot(local);
  QStringList journal;
  addAccount(TestAccount::make(u"Box"_s, Brand::dropbox, &journal));
  makePane();
  draggedRows = {child(*root, u"a.txt"_s), TestElement::make(u"cloud.txt"_s, false)};
  QMimeData own;
  // The row type is set with no bytes and no URLs, so any file found must come from draggedRows.
  own.setData(QString::fromLatin1(OutlineDragData::outlineItemType), {});
  EXPECT_EQ(targets().front()->droppedUrls(&own), QList<QUrl>{DesktopWorkspace::fileUrl(path("from/a.txt"))});
  // Only a move is offered here and the target takes it, although it prefers the copy when it has
  // the choice.
  EXPECT_EQ(drop(targets().front(), own, Qt::MoveAction), Qt::MoveAction);
  advance(0);
  // Two rows were dragged and one file is received: the cloud row has no local file and is left
  // out.
  EXPECT_EQ(journal.filter(u"receive"_s), QStringList{u"receive:root:1:a.txt"_s});
  draggedRows = {TestElement::make(u"cloud.txt"_s, false)};
  // With the cloud row alone no file remains, so the drop is refused rather than accepted with
  // nothing to do.
  EXPECT_EQ(drop(targets().front(), own, Qt::CopyAction | Qt::MoveAction), Qt::IgnoreAction);
}

TEST_F(DropPaneTest, APaneShownAgainDuringAFadeStaysShown) {
  makePane();
  pane->showWindow();
  pane->fadeOut();
  advance(0.1);
  EXPECT_LT(pane->windowOpacity(), DropPaneWindowController::kOpacity);
  pane->showWindow();
  // Showing the pane again brings back its full opacity at once, without a fade in.
  EXPECT_NEAR(pane->windowOpacity(), DropPaneWindowController::kOpacity, 0.01);
  // With the 0.1 s above this is 0.4 s since the fade began. A fade still running would have ended
  // at 0.3 s and closed the pane.
  advance(0.3);
  EXPECT_TRUE(pane->isVisible());
  // Left alone, a fade closes the pane after 0.3 s, back at its full opacity for next time.
  pane->fadeOut();
  // The two steps bracket the end of the fade: still visible at 0.29 s, closed at 0.30 s.
  advance(0.29);
  EXPECT_TRUE(pane->isVisible());
  advance(0.01);
  EXPECT_FALSE(pane->isVisible());
  EXPECT_NEAR(pane->windowOpacity(), DropPaneWindowController::kOpacity, 0.01);
}

}  // namespace
}  // namespace pelmora::test
