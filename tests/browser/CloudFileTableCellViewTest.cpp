/*
 * Exercises cloud and Dropbox rows inside a live ViewController, with mouse clicks, menus and
 * grabbed pixels. The fixture puts a folder, a file and a Dropbox file under one account, and a
 * scripted service moves them through their transfer states when a test says so. A test then
 * compares what the cell decides, what the model signals and what the outline paints. Time passes
 * only through scheduler().advance, so pulses and spinners can be checked frame by frame. Button
 * positions come from the cell's own rectangle functions, and rows must be adopted and the browser
 * reloaded before they can be found.
 */
#include "browser/CloudFileTableCellView.h"

#include "BrowserTestSupport.h"
#include "CellPixels.h"
#include "browser/DropboxFileTableCellView.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/RowAnimations.h"
#include "browser/ViewController.h"
#include "desktop/AlertUtil.h"
#include "desktop/MessagePopover.h"
#include "desktop/Popover.h"
#include "desktop/PromptPopover.h"
#include "desktop/WindowAlerts.h"
#include "dropbox/DropboxFileElement.h"
#include "elements/Defaults.h"
#include "elements/LoadingElement.h"
#include "elements/UploadElement.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingWorkspace.h"
#include "support/ScriptedCloudElement.h"
#include "support/Spin.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace pelmora::test {
namespace {

namespace fs = std::filesystem;

// A Dropbox row whose links and web views the test answers.
class LinkedDropboxRow final : public DropboxFileElement {
 public:
  static std::shared_ptr<LinkedDropboxRow> make(const QString& name, bool isFolder = false) {
    // The name also yields the id and a lower-case path: "B.txt" becomes "id:B.txt" and "/b.txt".
    auto row = std::make_shared<LinkedDropboxRow>(MakeKey{}, QUuid(), nullptr, u"id:"_s + name, name, QString(),
                                                  isFolder, u"/"_s + name.toLower());
    row->isDownloadable = true;
    return row;
  }
  using DropboxFileElement::DropboxFileElement;

  void shareLink(LinkType kind, LinkCallback completion) override {
    kinds.push_back(kind);
    // Nothing is answered here; the test plays the service by calling `pending`. A second request
    // would replace the first callback.
    pending = std::move(completion);
  }
  // Counted instead of opening a page, so a test can tell one visit from two.
  void viewOnWeb() override { ++webViews; }
  void refreshRowView() override {}

  std::vector<LinkType> kinds;
  LinkCallback pending;
  int webViews = 0;
};

// The placeholder row of an upload, as the services put it at the top of a folder.
class UploadRow final : public CloudFileElement, public UploadElement {
 public:
  static std::shared_ptr<UploadRow> make(const QString& name) {
    return std::make_shared<UploadRow>(MakeKey{}, QUuid(), u"upload:"_s + name, name, QString(), false);
  }
  using CloudFileElement::CloudFileElement;

  // The service stops the request; the row leaves its folder.
  void stopUpload() override {
    ++stops;
    // The parent is a weak reference, so a row without a living folder just counts the stop.
    if (const auto folder = parent.lock()) folder->removeChild(*this);
  }
  void refreshRowView() override {}

  // Tests read this after the row has left its folder, which works because they hold a shared_ptr
  // of their own.
  int stops = 0;
};

// Records the rectangles of the paints of one widget.
class PaintLog final : public QObject {
 public:
  // The destructor uses the widget again, so the widget must outlive the log. The tests log the
  // outline's viewport, which lives as long as the browser.
  explicit PaintLog(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
  ~PaintLog() override { widget_->removeEventFilter(this); }
  std::vector<QRect> rects;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Recorded before the widget handles the event. Returning false lets the paint go ahead, so
    // watching does not change what is drawn.
    if (watched == widget_ && event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }

 private:
  QWidget* widget_;
};

// Cloud rows of a scripted service below the root of one account, shown in a browser; downloads go into
// the Downloads folder of a temporary HOME.
class CloudRowsTest : public LocalFolderFixture {
 protected:
  // With the manual clock, an animation stands still until a test advances it, however slow the
  // machine is.
  CloudRowsTest() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  void SetUp() override {
    // HOME belongs to the whole process, so TearDown puts this value back for the tests that
    // follow.
    savedHome_ = qgetenv("HOME");
    fs::create_directories(downloads());
    qputenv("HOME", QByteArray(path("home").c_str()));
    context().setWorkspace(&workspace);
    context().setAlerts(&alerts);
    // A known text, so that a failed link request can be shown to leave the clipboard untouched.
    QGuiApplication::clipboard()->setText(u"previous"_s);

    account = TestAccount::make(u"Drive"_s, Brand::googleDrive);
    folder = scripted(u"Docs"_s, true);
    file = scripted(u"a.txt"_s);
    dropboxFile = LinkedDropboxRow::make(u"b.txt"_s);
    // The rows get their parent and account before the browser is built on the source.
    adopt({folder, file, dropboxFile});
    source.list = {account};
    browser = std::make_unique<ViewController>(source);
    browser->move(100, 100);
    browser->resize(400, 600);
    browser->show();
    alerts.setModeWindow(browser.get());
    // The service reports row changes to the browser through this raw pointer, which TearDown
    // clears before the browser is destroyed.
    service->fileServiceDelegate = browser.get();
    scheduler().advance(Scheduler::Millis(0));
    browser->reload();
  }
  void TearDown() override {
    service->fileServiceDelegate = nullptr;
    browser.reset();
    // No event loop runs here to carry out deleteLater, so the pending deletions are delivered by
    // hand while the rows still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    source.list.clear();
    account.reset();
    folder.reset();
    file.reset();
    dropboxFile.reset();
    service.reset();
    // The context belongs to the base fixture and outlives the members of this class, so it must
    // let go of alerts and workspace before they are destroyed.
    context().setAlerts(nullptr);
    context().setWorkspace(nullptr);
    qputenv("HOME", savedHome_);
    LocalFolderFixture::TearDown();
  }

  fs::path downloads() const { return path("home/Downloads"); }
  ScriptedCloudElement::Ptr scripted(const QString& name, bool isFolder = false) {
    auto row = ScriptedCloudElement::make(service, name, isFolder);
    row->setIconLink({});
    return row;
  }
  // The rows become the root's children, in this order.
  void adopt(const std::vector<FileElement::Ptr>& rows) {
    for (const auto& row : rows) {
      row->parent = account->rootElement;
      row->account = account;
    }
    // The old children are replaced, not extended. A test that adds a row later has to list the
    // earlier ones again.
    account->rootElement->children.replaceAll(rows);
  }

  // Looked up anew on each call, so it stays right after rows are inserted or removed above the
  // element.
  QModelIndex index(const FileElement::Ptr& element) const { return browser->model().indexForElement(element); }
  QRect rect(const FileElement::Ptr& element) const { return browser->outline().visualRect(index(element)); }
  const CloudFileTableCellView& cell(const FileElement::Ptr& element) const {
    // A cast to a reference throws std::bad_cast when another kind of cell draws the row, which
    // fails the test instead of reading a wrong object.
    return dynamic_cast<const CloudFileTableCellView&>(browser->cellFor(index(element)));
  }
  void clickStatus(const FileElement::Ptr& element) {
    // The rectangles are in viewport coordinates, so the click goes to the viewport and not to the
    // outline around it. It lands at the button's place whether or not a button is shown there.
    QTest::mouseClick(browser->outline().viewport(), Qt::LeftButton, {},
                      CloudFileTableCellView::statusButtonRect(rect(element)).center());
  }
  // Paints the whole outline now.
  void paint() { (void)browser->outline().viewport()->grab(); }
  // Paints the area of the outline now, and what it shows.
  QImage painted(const QRect& area) const { return browser->outline().viewport()->grab(area).toImage(); }
  // The pointer's mark on the row, from which the cells draw their hover buttons.
  void hover(const FileElement::Ptr& element, bool over) { browser->model().setHoverMarked(index(element), over); }
  // Lets the outline paint what it has pending: a paint asked for now comes after it.
  void settle() {
    // The log is installed before the update is asked for, so that paint cannot be missed. Qt
    // merges pending updates, so once a paint is seen the older requests are done too.
    PaintLog marker(browser->outline().viewport());
    browser->outline().viewport()->update();
    // A failed ASSERT in a helper leaves just the helper: the test is marked as failed but runs
    // on.
    ASSERT_TRUE(spinUntil([&] { return !marker.rects.empty(); }));
  }

  static QStringList titles(const QList<QAction*>& actions) {
    QStringList titles;
    for (const QAction* action : actions) titles.append(action->isSeparator() ? u"-"_s : action->text());
    return titles;
  }
  QStringList menuFor(const FileElement::Ptr& element) const {
    std::unique_ptr<QMenu> menu = browser->contextMenu(index(element));
    // A row without a menu gives an empty list, the same as a menu without entries.
    return menu ? titles(menu->actions()) : QStringList();
  }
  void trigger(const FileElement::Ptr& element, const QString& title) {
    // The menu is built for the row's present state and destroyed on return, so its actions cannot
    // be kept across calls.
    std::unique_ptr<QMenu> menu = browser->contextMenu(index(element));
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions)
      if (action->text() == title) return action->trigger();
    // Reached when no action carries exactly this title, dots included.
    FAIL() << title.toStdString();
  }
  // Found by object name below the browser; null when no such menu exists.
  QMenu* completedMenu() const { return browser->findChild<QMenu*>(u"completedMenu"_s); }
  void closeCompletedMenu() {
    if (QMenu* menu = completedMenu()) menu->close();
    // A closed menu awaiting deletion would still be found by its name. Delivering the deletion
    // now makes the next completedMenu() return the next menu.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // An upload row queued at the top of the folder, shown.
  std::shared_ptr<UploadRow> uploading(const QString& name) {
    auto row = UploadRow::make(name);
    // The parent is set before the row is inserted, so the row can already find its folder when
    // its upload begins or stops.
    row->parent = folder;
    folder->insertChild(row, 0);
    row->beginUpload(0, nullptr);
    browser->reload();
    // The row can be clicked or painted only once its folder is open.
    browser->outline().expand(index(folder));
    return row;
  }
  // A file downloaded completely into `folder` (the Downloads folder when none).
  void downloaded(const ScriptedCloudElement::Ptr& row, const std::optional<fs::path>& folder = std::nullopt) {
    // Walks the row through the whole transfer by hand: begin, enqueue, start, arrive. The final
    // check makes sure later expectations start from a complete download.
    ASSERT_TRUE(row->beginDownload(TransferStatus::rootOfTransfer, folder, std::nullopt, nullptr));
    row->enqueueDownload();
    row->start();
    row->arrive();
    ASSERT_EQ(row->transferStatus->transferState, TransferState::complete);
  }

  RecordingWorkspace workspace;
  WindowAlerts alerts;
  // Declared before `browser`, which is built on it, so that it is also destroyed after it.
  FakeAccountSource source;
  std::shared_ptr<ScriptedCloudService> service = std::make_shared<ScriptedCloudService>();
  std::shared_ptr<TestAccount> account;
  ScriptedCloudElement::Ptr folder;
  ScriptedCloudElement::Ptr file;
  std::shared_ptr<LinkedDropboxRow> dropboxFile;
  std::unique_ptr<ViewController> browser;

 private:
  QByteArray savedHome_;
};

// ---- The status area -------------------------------------------------------------------------------

struct LookCase {
  const char* name;
  TransferState state;
  // The pointer's mark on the row. Idle and cancelled rows show their button only with it.
  bool hovered;
  bool downloadable;
  bool bar;
  bool button;
  // Compared even where no button is expected: "IdleAway" still names the download image. Whether
  // that image is drawn is decided by `button`.
  const char* image;
  const char* toolTip;
};

class CloudRowLookTest : public CloudRowsTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(CloudRowLookTest, TheStatusAreaFollowsTheTransferState) {
  const LookCase& c = GetParam();
  file->isDownloadable = c.downloadable;
  // The state is written straight into the row, so no transfer runs and no fraction is ever
  // reported. Three things must then agree: the computed look, the tooltip and the pixels.
  file->transferStatus->transferState = c.state;
  const CloudFileTableCellView::TransferLook look = CloudFileTableCellView::transferLook(*file, c.hovered);
  EXPECT_EQ(look.bar, c.bar);
  EXPECT_EQ(look.button, c.button);
  EXPECT_EQ(look.image, QString::fromUtf8(c.image));
  EXPECT_EQ(look.toolTip, QString::fromUtf8(c.toolTip));

  // The button's tooltip shows over the button; elsewhere in the row the row's own tooltip shows.
  const QRect row = rect(file);
  const std::optional<QString> tip =
      cell(file).toolTip(*browser, index(file), row, CloudFileTableCellView::statusButtonRect(row).center());
  if (c.button) {
    // Where the expected text is empty, as for "IdleHovered", the cell must still answer with an
    // empty string. A nullopt would compare unequal here and mean that the row's own tooltip
    // applies.
    EXPECT_EQ(tip, QString::fromUtf8(c.toolTip));
  }
  EXPECT_EQ(cell(file).toolTip(*browser, index(file), row, row.topLeft() + QPoint(30, 5)), std::nullopt);

  // Drawn as it looks: the button's image in its place and the bar's groove before it; nothing where a
  // control is off.
  hover(file, c.hovered);
  // The cell takes the hover mark from the model while painting, so the mark has to be set before
  // this grab.
  const QImage button = painted(CloudFileTableCellView::statusButtonRect(row));
  EXPECT_EQ(shownImage(button), c.button ? QString::fromUtf8(c.image) : QString());
  if (!c.button) {
    // shownImage is also empty for ink that merely resembles no control, so a hidden button must
    // in addition leave no ink.
    EXPECT_EQ(inkOf(button).count(), 0);
  }
  EXPECT_EQ(inkOf(painted(CloudFileTableCellView::progressBarRect(row, false))).count() > 0, c.bar);
}

// Idle and cancelled rows need both the pointer and a downloadable row for their button; the other
// states show theirs without the pointer. The bar belongs to began and inProgress alone. The last
// argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    States, CloudRowLookTest,
    ::testing::Values(
        LookCase{"IdleAway", TransferState::none, false, true, false, false, "touchBarDownloadTemplate", ""},
        LookCase{"IdleHovered", TransferState::none, true, true, false, true, "touchBarDownloadTemplate", ""},
        LookCase{"VirtualRowHovered", TransferState::none, true, false, false, false, "touchBarDownloadTemplate", ""},
        LookCase{"CancelledHovered", TransferState::cancelled, true, true, false, true, "touchBarDownloadTemplate", ""},
        LookCase{"CancelledAway", TransferState::cancelled, false, true, false, false, "touchBarDownloadTemplate", ""},
        LookCase{"Queued", TransferState::queued, false, true, false, true, "xTemplate", "Remove from queue"},
        LookCase{"Began", TransferState::began, false, true, true, true, "xTemplate", "Cancel"},
        LookCase{"InProgress", TransferState::inProgress, false, true, true, true, "xTemplate", "Cancel"},
        LookCase{"Complete", TransferState::complete, false, true, false, true, "downCaretTemplate", ""},
        LookCase{"Error", TransferState::error, false, true, false, true, "bangTemplate", "Error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudRowsTest, ProgressRepaintsItsOneRowAndTheBarKeepsItsLastValue) {
  file->download();
  file->start();
  // Paints still pending from the start of the download would otherwise land in the log and look
  // like repaints of other rows.
  settle();
  QSignalSpy changed(&browser->model(), &QAbstractItemModel::dataChanged);
  PaintLog paints(browser->outline().viewport());

  file->progress(0.4);
  // One signal whose two corners are the same index: exactly this row changed.
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed.first().at(0).toModelIndex(), index(file));
  EXPECT_EQ(changed.first().at(1).toModelIndex(), index(file));
  ASSERT_TRUE(spinUntil([&] { return !paints.rects.empty(); }));
  for (const QRect& painted : paints.rects) {
    // Only the vertical extent is checked, since a repaint may cover the full width of its row.
    EXPECT_GE(painted.top(), rect(file).top()) << "only the row repaints";
    EXPECT_LE(painted.bottom(), rect(file).bottom()) << "only the row repaints";
  }
  EXPECT_EQ(browser->model().shownFraction(index(file)), 0.4);

  // A report whose fraction is not known leaves the bar where it was.
  file->transferStatus->fractionCompleted.reset();
  file->refreshRowView();
  // The row is painted before the value is read, so that a bar falling back while it is drawn
  // would be noticed.
  paint();
  EXPECT_EQ(browser->model().shownFraction(index(file)), 0.4);

  // The value goes with the transfer.
  file->arrive();
  paint();
  // nullopt rather than 1.0: a later download of the same row must not begin with the old bar.
  EXPECT_EQ(browser->model().shownFraction(index(file)), std::nullopt);
}

// The bar fills from its left end in proportion to the transfer, with the pointer over the row or not.
TEST_F(CloudRowsTest, TheProgressBarFillsInProportionToTheTransfer) {
  QPalette palette = browser->outline().palette();
  // A colour that nothing else in the bar should have. The pixel (0, 170, 0) passes the test below
  // because 170 exceeds both other channels by more than 50.
  palette.setColor(QPalette::Highlight, QColor(0, 170, 0));
  browser->outline().setPalette(palette);
  const auto greenish = [](const QColor& pixel) {
    return pixel.green() > pixel.red() + 50 && pixel.green() > pixel.blue() + 50;
  };
  file->download();
  file->start();
  const struct {
    double fraction;
    bool hovered;
  } cases[] = {{0.0, false}, {0.5, false}, {1.0, false}, {0.0, true}, {0.5, true}, {1.0, true}};
  // One transfer runs through the list in order, so going from 1.0 to the second 0.0 also checks
  // that the bar can shrink.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fraction << (c.hovered ? " hovered" : ""));
    file->progress(c.fraction);
    hover(file, c.hovered);
    const QRect bar = CloudFileTableCellView::progressBarRect(rect(file), false);
    // A single line of pixels at half the bar's height is read, away from its upper and lower
    // edges.
    const QImage image = painted(bar);
    int filled = 0;
    int lastFilled = -1;
    for (int x = 0; x < image.width(); ++x) {
      if (!greenish(image.pixelColor(x, image.height() / 2))) continue;
      ++filled;
      lastFilled = x;
    }
    // The tolerance is a tenth of the width: on a bar of 50 pixels, a fraction of 0.5 may fill 20
    // to 30 of them.
    EXPECT_NEAR(static_cast<double>(filled) / bar.width(), c.fraction, 0.1);
    if (filled > 0) {
      // With 25 filled pixels, the last must be number 24. A gap, or a fill that starts further
      // right, pushes the last one beyond the count.
      EXPECT_EQ(lastFilled + 1, filled) << "filled from the left, without a gap";
    }
  }
}

// ---- Clicks on the status button -------------------------------------------------------------------

TEST_F(CloudRowsTest, TheStatusButtonDownloadsCancelsFilesUploadsAndFolders) {
  // Idle: a download (the pointer is over the row that is clicked).
  clickStatus(file);
  EXPECT_EQ(file->transferStatus->transferState, TransferState::queued);
  EXPECT_EQ(service->queuedNames(), QStringList{u"a.txt"_s});
  // Queued, then running: the download is cancelled.
  clickStatus(file);
  EXPECT_EQ(file->transferStatus->transferState, TransferState::none);
  EXPECT_TRUE(service->queuedNames().isEmpty());
  file->download();
  // Started, so this click takes the path for a running transfer. The journal tells it apart from
  // the removal out of the queue above.
  file->start();
  clickStatus(file);
  EXPECT_EQ(file->transferStatus->transferState, TransferState::none);
  EXPECT_TRUE(service->journal.contains(u"cancel running a.txt"_s));

  // A folder's download stops with all its rows.
  folder->addListed(u"x.txt"_s);
  folder->addListed(u"y.txt"_s);
  folder->download();
  // The folder itself is not queued; its files are, in their listed order.
  ASSERT_EQ(service->queuedNames(), (QStringList{u"x.txt"_s, u"y.txt"_s}));
  // Cleared so that the comparison below sees only what the click causes.
  service->journal.clear();
  clickStatus(folder);
  EXPECT_EQ(folder->transferStatus->transferState, TransferState::none);
  EXPECT_TRUE(service->queuedNames().isEmpty());
  // The downloads themselves stop; the folder keeps its rows.
  EXPECT_EQ(service->journal, (QStringList{u"cancel queued x.txt"_s, u"cancel queued y.txt"_s}));
  EXPECT_EQ(folder->children.count(), 2);

  // An upload row cancels its upload, and leaves its folder.
  const auto upload = uploading(u"up.txt"_s);
  clickStatus(upload);
  EXPECT_EQ(upload->stops, 1);
  EXPECT_FALSE(folder->children.containsId(upload->id()));
}

TEST_F(CloudRowsTest, AnIdleRowThatCannotBeDownloadedHasNoButtonToClick) {
  file->isDownloadable = false;
  clickStatus(file);
  EXPECT_EQ(file->transferStatus->transferState, TransferState::none);
  // The state alone could have been reset again; the counter shows that nothing was ever put into
  // the queue.
  EXPECT_EQ(file->enqueued, 0);
}

TEST_F(CloudRowsTest, AFinishedDownloadOffersItsMenuBelowTheButton) {
  downloaded(file);
  // Copied now, because clearing the download later takes the row back to its idle state.
  const fs::path destination = *file->transferStatus->destURL;
  clickStatus(file);
  QMenu* menu = completedMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(titles(menu->actions()), (QStringList{u"Open"_s, u"Show in File Manager"_s, u"-"_s, u"Clear"_s}));
  // Right-aligned with the button, 2 px below it.
  const QRect button = CloudFileTableCellView::statusButtonRect(rect(file));
  // QRect::bottomRight is the last pixel inside. One more pixel reaches the edge, so the 3 down
  // are that pixel plus the gap of 2, and the 1 to the right is the edge itself.
  const QPoint below = browser->outline().viewport()->mapToGlobal(button.bottomRight() + QPoint(1, 3));
  EXPECT_EQ(menu->geometry().topRight() + QPoint(1, 0), below);
  menu->actions().at(0)->trigger();
  menu->actions().at(1)->trigger();
  EXPECT_EQ(workspace.opened, std::vector<fs::path>{destination});
  // One entry for each request to the file manager, each holding the list of paths that it asked
  // to show.
  ASSERT_EQ(workspace.revealed.size(), 1u);
  EXPECT_EQ(workspace.revealed.front(), std::vector<fs::path>{destination});
  closeCompletedMenu();

  // The context menu holds the same commands in its own group.
  EXPECT_EQ(menuFor(file),
            (QStringList{u"Get Info"_s, u"Rename"_s, u"Download"_s, u"Download and Open"_s, u"-"_s, u"Open Download"_s,
                         u"Show in File Manager"_s, u"Clear Download"_s, u"-"_s, u"Move to Trash"_s}));
  // "Clear" returns the row to the idle look.
  clickStatus(file);
  ASSERT_TRUE(completedMenu());
  completedMenu()->actions().last()->trigger();
  closeCompletedMenu();
  EXPECT_EQ(file->transferStatus->transferState, TransferState::none);
  // Asked without the pointer, where an idle row has no button and a finished one would keep its
  // own.
  EXPECT_FALSE(CloudFileTableCellView::transferLook(*file, false).button);
}

TEST_F(CloudRowsTest, ADownloadOutsideTheDownloadsFolderCannotBeOpenedFromTheRow) {
  mkdir("elsewhere");
  // Complete like any other download, but below a folder beside the temporary HOME. "Open" is gone
  // from both menus, while showing and clearing remain.
  downloaded(file, path("elsewhere"));
  clickStatus(file);
  ASSERT_TRUE(completedMenu());
  EXPECT_EQ(titles(completedMenu()->actions()), (QStringList{u"Show in File Manager"_s, u"-"_s, u"Clear"_s}));
  closeCompletedMenu();
  EXPECT_FALSE(menuFor(file).contains(u"Open Download"_s));
  EXPECT_TRUE(menuFor(file).contains(u"Clear Download"_s));
}

struct DownloadsCase {
  const char* destination;
  const char* downloads;
  bool inside;
};

class DownloadsFolderTest : public ::testing::TestWithParam<DownloadsCase> {};

TEST_P(DownloadsFolderTest, ADestinationIsInDownloadsByWholeComponents) {
  // The function is given both paths, so no file has to exist.
  EXPECT_EQ(CloudFileTableCellView::isInDownloads(GetParam().destination, GetParam().downloads), GetParam().inside)
      << GetParam().destination << " in " << GetParam().downloads;
}

// "Downloads2" begins with the same letters but is another folder, and "Downloads/../a.txt"
// resolves to a file next to Downloads. A trailing slash makes no difference; letter case does.
INSTANTIATE_TEST_SUITE_P(Paths, DownloadsFolderTest,
                         ::testing::Values(DownloadsCase{"/home/u/Downloads/a.txt", "/home/u/Downloads", true},
                                           DownloadsCase{"/home/u/Downloads/sub/a.txt", "/home/u/Downloads", true},
                                           DownloadsCase{"/home/u/Downloads/a.txt", "/home/u/Downloads/", true},
                                           DownloadsCase{"/home/u/Downloads2/a.txt", "/home/u/Downloads", false},
                                           DownloadsCase{"/home/u/downloads/a.txt", "/home/u/Downloads", false},
                                           DownloadsCase{"/home/u/Downloads/../a.txt", "/home/u/Downloads", false},
                                           DownloadsCase{"/tmp/com.tamberlow.Pelmora/x/a.txt", "/home/u/Downloads",
                                                         false}));

TEST_F(CloudRowsTest, AFailureIsExplainedAndDismissClearsIt) {
  file->download();
  file->start();
  file->fail(u"The server went away"_s);
  clickStatus(file);
  // The popover is taken from the cell that draws this row, so it is the one the click has just
  // opened.
  PromptPopover& popover = cell(file).promptPopover();
  ASSERT_TRUE(popover.popover()->isVisible());
  EXPECT_EQ(popover.promptPopoverView()->messageField()->text(), u"The server went away"_s);
  EXPECT_EQ(popover.promptPopoverView()->promptButton()->text(), u"Dismiss"_s);
  // It points at the status button.
  const QRect button = CloudFileTableCellView::statusButtonRect(rect(file));
  const QPoint buttonRight = browser->outline().viewport()->mapToGlobal(QPoint(button.right() + 1, 0));
  const int gap = popover.popover()->geometry().left() - buttonRight.x();
  // The popover may open on either side, so both gaps are worked out and one must match. With a
  // button 16 wide whose right edge is at 500, its left edge is 484, and a popover whose last
  // pixel is 475 leaves 484 - 475 - 1 = 8.
  const int beforeGap = buttonRight.x() - button.width() - popover.popover()->geometry().right() - 1;
  EXPECT_TRUE(gap == Popover::kGap || beforeGap == Popover::kGap);
  QTest::mouseClick(popover.promptPopoverView()->promptButton(), Qt::LeftButton);
  EXPECT_EQ(file->transferStatus->transferState, TransferState::none);
  EXPECT_FALSE(popover.popover()->isVisible());

  // A failed upload row leaves its folder.
  const auto upload = uploading(u"up.txt"_s);
  upload->uploadEnded(TransferError(SimpleError{u"Quota exceeded"_s}));
  ASSERT_EQ(upload->transferStatus->transferState, TransferState::error);
  clickStatus(upload);
  PromptPopover& uploadPopover = cell(upload).promptPopover();
  EXPECT_EQ(uploadPopover.promptPopoverView()->messageField()->text(), u"Quota exceeded"_s);
  QTest::mouseClick(uploadPopover.promptPopoverView()->promptButton(), Qt::LeftButton);
  // For a download, Dismiss resets the state and keeps the row. An upload row exists for its
  // upload alone, so dismissing the failure removes it.
  EXPECT_FALSE(folder->children.containsId(upload->id()));
}

TEST_F(CloudRowsTest, AFolderThatCouldNotBeListedShowsItsMarkAndWhyUntilDismissed) {
  const QRect row = rect(folder);
  const QRect button = CloudFileTableCellView::statusButtonRect(row);
  // Without the pointer the idle download button is not drawn, so ink found later can only be the
  // failure mark.
  hover(folder, false);
  EXPECT_EQ(inkOf(painted(button)).count(), 0);

  // A listing failure, not a transfer: no download was begun on the folder, yet the same button
  // place carries the mark.
  folder->listingEnded(CloudError::make(Error::Kind::Service, 500, {}, u"The service answered with status 500"_s));
  EXPECT_EQ(shownImage(painted(button)), u"bangTemplate"_s);
  EXPECT_EQ(cell(folder).toolTip(*browser, index(folder), row, button.center()), u"Error"_s);
  clickStatus(folder);
  PromptPopover& popover = cell(folder).promptPopover();
  ASSERT_TRUE(popover.popover()->isVisible());
  EXPECT_EQ(popover.promptPopoverView()->messageField()->text(),
            u"This folder could not be listed: The service answered with status 500"_s);
  // The click lands where an idle row would start a download. Filtering the journal for "enqueue"
  // shows that the mark takes precedence.
  EXPECT_TRUE(service->journal.filter(u"enqueue"_s).isEmpty()) << "the mark downloads nothing";
  QTest::mouseClick(popover.promptPopoverView()->promptButton(), Qt::LeftButton);
  EXPECT_FALSE(popover.popover()->isVisible());
  EXPECT_FALSE(folder->listingError);
  // Asked of the pixels too, so a cleared error whose mark stayed on the screen would fail.
  EXPECT_EQ(inkOf(painted(button)).count(), 0);
}

// ---- Menus -------------------------------------------------------------------------------------------

TEST_F(CloudRowsTest, CloudMenusFollowTheTransferAndTheFolder) {
  EXPECT_EQ(menuFor(file), (QStringList{u"Get Info"_s, u"Rename"_s, u"Download"_s, u"Download and Open"_s, u"-"_s,
                                        u"Move to Trash"_s}));
  EXPECT_EQ(menuFor(folder),
            (QStringList{u"Get Info"_s, u"Rename"_s, u"Download"_s, u"Download and Open"_s, u"-"_s,
                         u"New Folder in Docs"_s, u"Upload to Docs..."_s, u"-"_s, u"Move to Trash"_s}));
  trigger(folder, u"Upload to Docs..."_s);
  EXPECT_EQ(folder->panelsAsked, 1);
  // "Refresh" only while the folder is expanded.
  browser->outline().expand(index(folder));
  // Just this entry is checked here; the full list of the collapsed folder is compared above.
  EXPECT_TRUE(menuFor(folder).contains(u"Refresh Docs"_s));
  browser->outline().collapse(index(folder));
  EXPECT_FALSE(menuFor(folder).contains(u"Refresh Docs"_s));

  trigger(file, u"Download"_s);
  // While the file is queued, the one cancel entry takes the place of both download entries.
  EXPECT_EQ(menuFor(file), (QStringList{u"Get Info"_s, u"Rename"_s, u"Cancel Download"_s, u"-"_s, u"Move to Trash"_s}));
  trigger(file, u"Cancel Download"_s);
  EXPECT_EQ(file->transferStatus->transferState, TransferState::none);

  // An upload row offers its cancel and nothing else.
  const auto upload = uploading(u"up.txt"_s);
  EXPECT_EQ(menuFor(upload), QStringList{u"Cancel"_s});
  trigger(upload, u"Cancel"_s);
  EXPECT_EQ(upload->stops, 1);
  EXPECT_FALSE(folder->children.containsId(upload->id()));
}

TEST_F(CloudRowsTest, TheUploadButtonSitsOnFoldersThatTakeDrops) {
  // Clicks the button's place on any row, so the same step also covers the file, which has no such
  // button.
  const auto clickUpload = [&](const FileElement::Ptr& row) {
    QTest::mouseClick(browser->outline().viewport(), Qt::LeftButton, {},
                      CloudFileTableCellView::uploadButtonRect(rect(row)).center());
  };
  EXPECT_TRUE(CloudFileTableCellView::showsUploadButton(*folder, true));
  EXPECT_FALSE(CloudFileTableCellView::showsUploadButton(*folder, false));
  EXPECT_FALSE(CloudFileTableCellView::showsUploadButton(*file, true));
  // Drawn where it shows, and only there.
  const auto drawn = [&](const FileElement::Ptr& row, bool hovered) {
    hover(row, hovered);
    const QImage button = painted(CloudFileTableCellView::uploadButtonRect(rect(row)));
    // The mark is taken back so that the next row is painted without a second hovered row beside
    // it.
    hover(row, false);
    return std::pair{shownImage(button), inkOf(button).count()};
  };
  EXPECT_EQ(drawn(folder, true).first, u"uploadFileTemplate"_s);
  EXPECT_EQ(drawn(folder, false).second, 0);
  EXPECT_EQ(drawn(file, true).second, 0);
  clickUpload(folder);
  EXPECT_EQ(folder->panelsAsked, 1);
  clickUpload(file);
  // The sum is still the 1 from the folder's click: the click on the file asked for no panel on
  // either row.
  EXPECT_EQ(file->panelsAsked + folder->panelsAsked, 1);
}

// The name's colour, read from the pixels of the row painted with a red text colour and a blue disabled one.
TEST_F(CloudRowsTest, UploadRowsDrawTheirNameInTheDisabledColour) {
  const auto upload = uploading(u"up.txt"_s);
  QPalette palette = browser->outline().palette();
  palette.setColor(QPalette::Active, QPalette::Text, Qt::red);
  // Set for active and inactive windows alike, because the test window may or may not have the
  // focus.
  palette.setColor(QPalette::Inactive, QPalette::Text, Qt::red);
  palette.setColor(QPalette::Disabled, QPalette::Text, Qt::blue);
  browser->outline().setPalette(palette);
  const auto colours = [&](const FileElement::Ptr& row) {
    // Cuts off 40 pixels on the left and 60 on the right, so that icon and buttons do not add
    // colours to those of the name.
    const QRect area = rect(row).adjusted(40, 0, -60, 0);
    const QImage image = browser->outline().viewport()->grab(area).toImage();
    std::pair<int, int> redBlue{0, 0};
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        // Smoothed letter edges blend with the background. These limits count only clearly red or
        // clearly blue pixels and skip the blends.
        if (pixel.red() > 150 && pixel.blue() < 100 && pixel.green() < 100) ++redBlue.first;
        if (pixel.blue() > 150 && pixel.red() < 100 && pixel.green() < 100) ++redBlue.second;
      }
    return redBlue;
  };
  const auto [uploadRed, uploadBlue] = colours(upload);
  // The two rows check each other: the upload must show blue and no red, the ordinary file red and
  // no blue.
  EXPECT_EQ(uploadRed, 0);
  EXPECT_GT(uploadBlue, 0);
  const auto [fileRed, fileBlue] = colours(file);
  EXPECT_GT(fileRed, 0);
  EXPECT_EQ(fileBlue, 0);
}

// ---- Sharing links -----------------------------------------------------------------------------------

struct LinkCase {
  const char* name;
  std::optional<QString> link;
  std::optional<QString> error;
  // Whether the link reaches the clipboard. When it does, `message` is not looked at.
  bool copied;
  const char* message;  // of the popover when nothing is copied
};

class SharingLinkTest : public CloudRowsTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SharingLinkTest, OnlyAUsableLinkIsCopiedAndEveryAnswerPulsesTheName) {
  const LinkCase& c = GetParam();
  trigger(dropboxFile, u"Copy Shareable Link"_s);
  ASSERT_TRUE(dropboxFile->pending);
  // Answers the request that the menu item left in `pending`, with the pair of link and error of
  // this case.
  dropboxFile->pending(c.link, c.error ? std::optional<SimpleError>(SimpleError{c.error}) : std::nullopt);

  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  MessagePopover& popover = cell(dropboxFile).messagePopover();
  if (c.copied) {
    EXPECT_EQ(data->text(), *c.link);
    // The link is offered both as text and as a URL, so an editor and a program that takes links
    // can each paste it.
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl(*c.link)});
    EXPECT_FALSE(popover.popover()->isVisible());
    // A web link on the clipboard is nothing to paste into a folder.
    EXPECT_FALSE(menuFor(folder).join(u'|').contains(u"Paste in"_s));
  } else {
    // Together with the missing URLs this shows that a failed request does not even empty the
    // clipboard.
    EXPECT_EQ(data->text(), u"previous"_s) << "the clipboard keeps what it held";
    EXPECT_FALSE(data->hasUrls());
    ASSERT_TRUE(popover.popover()->isVisible());
    EXPECT_EQ(popover.messagePopoverView()->messageField()->text(), QString::fromUtf8(c.message));
  }
  // The name pulses, then ends as it was.
  EXPECT_LT(browser->animations().nameOpacity(index(dropboxFile)), 1.0);
  // One frame more than the duration, so that a tick falls after the end and the animation can
  // stop itself.
  scheduler().advance(AlertUtil::pulseDuration + RowAnimations::frame);
  EXPECT_EQ(browser->animations().nameOpacity(index(dropboxFile)), 1.0);
  EXPECT_FALSE(browser->animations().isRunning());
}

// An answer with neither link nor error, and a text that is no URL, end in the same message. An
// error given by the service is shown in its own words instead.
INSTANTIATE_TEST_SUITE_P(Answers, SharingLinkTest,
                         ::testing::Values(LinkCase{"ALink", u"https://www.dropbox.com/s/abc123/b.txt?dl=0"_s,
                                                    std::nullopt, true, ""},
                                           LinkCase{"AnError", std::nullopt, u"path/not_found"_s, false,
                                                    "Unable to obtain shareable link\n\npath/not_found"},
                                           LinkCase{"NeitherLinkNorError", std::nullopt, std::nullopt, false,
                                                    "Unable to obtain shareable link\n\nNo link was returned."},
                                           LinkCase{"ALinkThatIsNoUrl", u"not a link"_s, std::nullopt, false,
                                                    "Unable to obtain shareable link\n\nNo link was returned."},
                                           LinkCase{"AnEmptyLink", u""_s, std::nullopt, false,
                                                    "Unable to obtain shareable link\n\nNo link was returned."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudRowsTest, ThePulseRepaintsOnlyItsRowUntilItEnds) {
  QSignalSpy changed(&browser->model(), &QAbstractItemModel::dataChanged);
  browser->animations().pulse(index(file));
  double last = browser->animations().nameOpacity(index(file));
  // The opacity at the very start of the pulse, before the clock has moved.
  EXPECT_DOUBLE_EQ(last, 0.3);
  // The limit of 20 frames turns an animation that never ends into a failed check below instead of
  // an endless loop.
  for (int frame = 0; frame < 20 && browser->animations().isRunning(); ++frame) {
    scheduler().advance(RowAnimations::frame);
    const double now = browser->animations().nameOpacity(index(file));
    // Equal values are allowed, since the curve is nearly flat at both ends.
    EXPECT_GE(now, last);
    last = now;
  }
  EXPECT_FALSE(browser->animations().isRunning());
  EXPECT_EQ(last, 1.0);
  EXPECT_EQ(browser->model().pulseStart(index(file)), std::nullopt);
  // Enough repaints to show that the name faded in steps; a jump from 0.3 to 1.0 would signal far
  // fewer.
  ASSERT_GE(changed.size(), 10);
  for (const QList<QVariant>& signal : changed) EXPECT_EQ(signal.at(0).toModelIndex(), index(file));
}

struct PulseCase {
  int elapsed;
  double opacity;
};

class PulseCurveTest : public ::testing::TestWithParam<PulseCase> {};

TEST_P(PulseCurveTest, TheNameFadesInFromAThirdOverTheDuration) {
  // The opacity runs from 0.3 to 1.0, so half the time gives 0.3 + 0.7 / 2 = 0.65. The ends mirror
  // each other: 0.013 gained after 55 ms, and 0.013 still missing 55 ms before the end at 550.
  // Times outside the pulse, such as -10 and 2000, give full opacity.
  EXPECT_NEAR(AlertUtil::pulseOpacity(std::chrono::milliseconds(GetParam().elapsed)), GetParam().opacity, 0.01);
}

// Ease in and out: slow at both ends, half-way at half the time.
INSTANTIATE_TEST_SUITE_P(Times, PulseCurveTest,
                         ::testing::Values(PulseCase{-10, 1.0}, PulseCase{0, 0.3}, PulseCase{55, 0.313},
                                           PulseCase{275, 0.65}, PulseCase{495, 0.987}, PulseCase{550, 1.0},
                                           PulseCase{2000, 1.0}));

// ---- The Dropbox row -----------------------------------------------------------------------------------

TEST_F(CloudRowsTest, DropboxMenusAskOnceBeforeViewingOnTheWeb) {
  const QStringList full{u"View on Web"_s, u"Get Info"_s,          u"Rename"_s,
                         u"Download"_s,    u"Download and Open"_s, u"Copy Shareable Link"_s,
                         u"-"_s,           u"Move to Trash"_s};
  EXPECT_EQ(menuFor(dropboxFile), full);
  // Looks for the dialog by name on every call, so it is null when none is open.
  const auto question = [&] { return browser->findChild<QDialog*>(u"AlertDialog"_s); };
  const auto answer = [&](const QString& title) {
    QDialog* dialog = question();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>(u"alertTitle"_s)->text(), u"Viewing Dropbox Files in the Browser"_s);
    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    for (QPushButton* button : buttons)
      if (button->text() == title) return QTest::mouseClick(button, Qt::LeftButton);
    FAIL() << title.toStdString();
  };

  // Refused: nothing opens, and the item leaves every Dropbox menu.
  trigger(dropboxFile, u"View on Web"_s);
  answer(u"Not OK, disable this functionality"_s);
  // The answered dialog may still await deletion. It has to be gone before question() is asked
  // again, or the old one would be found.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dropboxFile->webViews, 0);
  // A refusal is stored as 2 and an acceptance, checked further down, as 1. With no value stored
  // the question is asked.
  EXPECT_EQ(userDefaults().integer(u"dropboxViewOnWebOk"_s), 2);
  QStringList without = full;
  without.removeFirst();
  EXPECT_EQ(menuFor(dropboxFile), without);
  // A row that did not exist when the question was answered: the answer belongs to the settings,
  // not to the row that was clicked.
  const auto other = LinkedDropboxRow::make(u"c.txt"_s);
  adopt({folder, file, dropboxFile, other});
  browser->reload();
  EXPECT_FALSE(menuFor(other).contains(u"View on Web"_s));

  // Accepted: it opens at once, and is not asked again.
  context().defaults().dropboxViewOnWebOk.setEnabled(std::nullopt);
  trigger(dropboxFile, u"View on Web"_s);
  answer(u"OK"_s);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dropboxFile->webViews, 1);
  EXPECT_EQ(userDefaults().integer(u"dropboxViewOnWebOk"_s), 1);
  trigger(dropboxFile, u"View on Web"_s);
  EXPECT_EQ(question(), nullptr);
  // The second visit happens although no dialog was open: the stored acceptance was enough.
  EXPECT_EQ(dropboxFile->webViews, 2);
}

TEST_F(CloudRowsTest, DropboxViewOnWebInNoWindowDoesNothing) {
  // Taken from the cell directly and not through a menu, so the actions stay usable after the
  // browser is hidden.
  const QList<QAction*> items =
      browser->cellFor(index(dropboxFile)).menuItems(*browser, index(dropboxFile), browser.get());
  browser->hide();
  ASSERT_EQ(items.first()->text(), u"View on Web"_s);
  items.first()->trigger();
  EXPECT_EQ(browser->findChild<QDialog*>(u"AlertDialog"_s), nullptr);
  EXPECT_EQ(dropboxFile->webViews, 0);
  // Still unanswered, so the next click in a visible window asks as usual.
  EXPECT_EQ(context().defaults().dropboxViewOnWebOk.enabled(), std::nullopt);
  // No menu took these actions over, so the test deletes them itself.
  qDeleteAll(items);
}

// ---- Loading rows ------------------------------------------------------------------------------------

TEST_F(CloudRowsTest, ALoadingRowSpinsOnlyWhileItIsInView) {
  const auto loading = LoadingElement::make(account->uuid);
  loading->parent = folder;
  folder->setChildren({loading});
  browser->reload();
  browser->outline().expand(index(folder));
  // Painting the Loading row is what starts the frames, so the check has to wait for a paint.
  settle();
  ASSERT_TRUE(browser->animations().isRunning()) << "painted, so in view";

  // Each frame repaints the Loading row alone, at the angle the clock gives.
  PaintLog paints(browser->outline().viewport());
  const double before = browser->animations().spinnerAngle();
  // With the manual clock, exactly one frame passes, and the paints logged next belong to it.
  scheduler().advance(RowAnimations::frame);
  ASSERT_TRUE(spinUntil([&] { return !paints.rects.empty(); }));
  for (const QRect& painted : paints.rects) {
    EXPECT_GE(painted.top(), rect(loading).top()) << "only the Loading row repaints";
    EXPECT_LE(painted.bottom(), rect(loading).bottom()) << "only the Loading row repaints";
  }
  EXPECT_NE(browser->animations().spinnerAngle(), before);
  EXPECT_TRUE(browser->animations().isRunning());

  // Out of view: after the frame that finds it gone, nothing runs and nothing repaints.
  browser->outline().collapse(index(folder));
  settle();
  // Collapsing does not stop the animation by itself; the next frame finds no Loading row in view
  // and asks for no further one.
  scheduler().advance(RowAnimations::frame);
  EXPECT_FALSE(browser->animations().isRunning());
  // Five more frames would expose an animation that stops once and then resumes.
  for (int frame = 0; frame < 5; ++frame) scheduler().advance(RowAnimations::frame);
  // A paint asked for now comes after any the frames asked for, and a painted Loading row would start the
  // frames again.
  paints.rects.clear();
  // The file's row is used as the marker because it is still in view and is not the row under
  // test.
  browser->outline().viewport()->update(rect(file));
  ASSERT_TRUE(spinUntil([&] { return !paints.rects.empty(); }));
  EXPECT_FALSE(browser->animations().isRunning());

  // Back in view, it spins again.
  browser->outline().expand(index(folder));
  settle();
  EXPECT_TRUE(browser->animations().isRunning());
}

// The Loading row's arc leaves a quarter of its circle open, in the disabled text colour, and the open
// quarter turns clockwise with the clock.
TEST_F(CloudRowsTest, TheLoadingArcTurnsWithTheClock) {
  const auto loading = LoadingElement::make(account->uuid);
  loading->parent = folder;
  folder->setChildren({loading});
  browser->reload();
  browser->outline().expand(index(folder));
  QPalette palette = browser->outline().palette();
  // Blue marks the pixels of the arc, so they can be told from the background whatever the theme.
  palette.setColor(QPalette::Disabled, QPalette::Text, Qt::blue);
  browser->outline().setPalette(palette);

  // The directions, every 5 degrees counter-clockwise from three o'clock, where the circle has no ink.
  const auto openDirections = [&] {
    const QRect row = rect(loading);
    // The circle as the cell places it: at most 12 wide, 4 from the left edge, centred in height.
    // A row 20 high gives min(12, 16) = 12 with 4 above it; a row 14 high gives 10 with 2 above.
    const int side = std::min(12, row.height() - 4);
    const QRect circle(row.left() + 4, row.top() + (row.height() - side) / 2, side, side);
    // Two extra pixels on each side keep the samples and their neighbours inside the image. A
    // circle of 12 gives an image of 16 with its centre at 8, and the samples reach from 1 to 15.
    const QImage image = painted(circle.adjusted(-2, -2, 2, 2));
    const QPointF centre = QRectF(image.rect()).center();
    std::vector<bool> open;
    for (int degrees = 0; degrees < 360; degrees += 5) {
      const double radians = degrees * std::numbers::pi / 180;
      // The sine is negated because y grows downwards: at 90 degrees and a radius of 6, the sample
      // lies 6 pixels above the centre.
      const QPoint at = (centre + QPointF(std::cos(radians), -std::sin(radians)) * (side / 2.0)).toPoint();
      bool inked = false;
      // The arc is thin and positions are rounded, so one blue pixel among these nine counts as
      // ink. This makes the open part look narrower than it is.
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
          const QColor pixel = image.pixelColor(at + QPoint(dx, dy));
          inked = inked || (pixel.blue() > 150 && pixel.red() < 150 && pixel.green() < 150);
        }
      open.push_back(!inked);
    }
    return open;
  };
  // The middle of the longest run of open directions, and its length, in degrees.
  const auto gap = [](const std::vector<bool>& open) {
    const int n = static_cast<int>(open.size());
    int bestStart = 0;
    int bestLength = 0;
    // Each of the 72 directions is tried as a start, and the index wraps around, so a gap across
    // three o'clock is measured whole. The bound on the length ends the count if every direction
    // is open.
    for (int start = 0; start < n; ++start) {
      int length = 0;
      while (length < n && open[static_cast<size_t>((start + length) % n)]) ++length;
      if (length > bestLength) std::tie(bestStart, bestLength) = std::pair{start, length};
    }
    // A run of 12 steps from index 66 starts at 330 degrees and spans 60. Its middle is 330 + 30 =
    // 360, which the remainder turns into 0.
    return std::pair{((bestStart * 5) + (bestLength * 5) / 2) % 360, bestLength * 5};
  };

  const auto [before, openBefore] = gap(openDirections());
  EXPECT_GE(openBefore, 45);
  // The wide range from 45 to 110 around the true 90 allows for round line ends and for the
  // neighbours counted as ink.
  EXPECT_LE(openBefore, 110) << "three quarters are drawn";
  scheduler().advance(RowAnimations::spinPeriod / 4);
  const auto [after, openAfter] = gap(openDirections());
  EXPECT_GE(openAfter, 45);
  EXPECT_LE(openAfter, 110);
  // Directions are measured counter-clockwise, so a clockwise turn lowers them and the difference
  // is before minus after. From 45 to 315 that is -270, and adding 360 gives the 90 actually
  // turned.
  const int turned = ((before - after) % 360 + 360) % 360;
  // The margin of 15 is three sampling steps of 5 degrees.
  EXPECT_NEAR(turned, 90, 15) << "a quarter turn clockwise in a quarter period";
}

}  // namespace
}  // namespace pelmora::test
