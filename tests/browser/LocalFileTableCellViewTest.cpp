/*
 * Runs a real, shown browser over one local account whose root starts with notes.txt and Docs, and
 * drives its rows through context menus, mouse clicks and changes on disk. Results are read back
 * from the model, the selection, drawn pixels, the file system and the recording workspace.
 * Scheduled work runs on a manual clock, so a test must advance the scheduler before it looks for
 * the outcome of a reload. Where real time is involved as well, as with another process writing a
 * file, the test polls and advances the clock at each look.
 */
#include "browser/LocalFileTableCellView.h"

#include "BrowserTestSupport.h"
#include "CellPixels.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "desktop/WindowAlerts.h"
#include "elements/Defaults.h"
#include "platform/FileOps.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QStyle>
#include <QTest>

namespace pelmora::test {
namespace {

class LocalFileTableCellViewTest : public LocalFolderFixture {
 protected:
  LocalFileTableCellViewTest()
      : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  // The workspace and alerts go into the context before the browser is built, so nothing the
  // browser does can miss them. The files are written before the account is made, and the closing
  // reload puts their rows in the model.
  void SetUp() override {
    context().setWorkspace(&workspace);
    context().setAlerts(&alerts);
    write("notes.txt");
    mkdir("Docs");
    account = makeAccount(root, false);
    source.list = {account};
    browser = std::make_unique<ViewController>(source);
    browser->resize(400, 600);
    browser->show();
    alerts.setModeWindow(browser.get());
    // Advancing by zero runs work that is already due without moving the clock on.
    scheduler().advance(Scheduler::Millis(0));
    browser->reload();
  }
  // Takes things down in reverse: the browser goes while the source, account and alerts it works
  // with still exist.
  void TearDown() override {
    browser.reset();
    // Objects handed to deleteLater would otherwise wait for an event loop; this deletes them
    // before the account goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    source.list.clear();
    account.reset();
    // The context is given raw pointers to members of this fixture, which are destroyed before the
    // base class, so both are cleared first.
    context().setAlerts(nullptr);
    context().setWorkspace(nullptr);
    LocalFolderFixture::TearDown();
  }

  // Looks the name up afresh under the root at each call, so a test that needs the same object
  // throughout must keep the pointer itself.
  FileElement::Ptr row(const QString& name) const { return child(*account->rootElement, name); }
  // Lists the titles in menu order with "-" for a separator. An element without a menu gives an
  // empty list.
  QStringList menuFor(const FileElement::Ptr& element) const {
    QStringList titles;
    std::unique_ptr<QMenu> menu = browser->contextMenu(browser->model().indexForElement(element));
    if (!menu) return titles;
    const QList<QAction*> actions = menu->actions();
    for (const QAction* action : actions) titles.append(action->isSeparator() ? u"-"_s : action->text());
    return titles;
  }
  // Builds a new menu for each call, so the titles reflect the state left by the previous action.
  // The menu stays alive until the action has run. A title that isn't found fails the test.
  void trigger(const FileElement::Ptr& element, const QString& title) {
    std::unique_ptr<QMenu> menu = browser->contextMenu(browser->model().indexForElement(element));
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions)
      if (action->text() == title) return action->trigger();
    FAIL() << title.toStdString();
  }

  RecordingWorkspace workspace;
  WindowAlerts alerts;
  FakeAccountSource source;
  std::shared_ptr<LocalFolder> account;
  std::unique_ptr<ViewController> browser;
};

TEST_F(LocalFileTableCellViewTest, LocalMenusOpenAndRevealItems) {
  const FileElement::Ptr file = row(u"notes.txt"_s);
  const FileElement::Ptr folder = row(u"Docs"_s);
  ASSERT_TRUE(file && folder);
  EXPECT_EQ(menuFor(file), (QStringList{u"Open"_s, u"Get Info"_s, u"Rename"_s, u"Duplicate"_s,
                                        u"Show in File Manager"_s, u"-"_s, u"Move to Trash"_s}));
  EXPECT_EQ(menuFor(folder), (QStringList{u"Get Info"_s, u"Rename"_s, u"Duplicate"_s, u"Show in File Manager"_s, u"-"_s,
                                          u"New Folder in Docs"_s, u"New File in Docs"_s, u"-"_s, u"Move to Trash"_s}));
  trigger(file, u"Open"_s);
  trigger(folder, u"Show in File Manager"_s);
  ASSERT_EQ(workspace.opened.size(), 1u);
  EXPECT_EQ(workspace.opened.front(), path("notes.txt"));
  ASSERT_EQ(workspace.revealed.size(), 1u);
  EXPECT_EQ(workspace.revealed.front(), std::vector<std::filesystem::path>{path("Docs")});

  // The reveal button at the row's end does the same.
  const QRect rect = browser->outline().visualRect(browser->model().indexForElement(file));
  // The click point comes from the cell's own button geometry applied to the row's rectangle, in
  // viewport coordinates.
  QTest::mouseClick(browser->outline().viewport(), Qt::LeftButton, {},
                    LocalFileTableCellView::statusButtonRect(rect).center());
  // The folder revealed from the menu is still recorded, so the button's reveal is the second
  // entry.
  ASSERT_EQ(workspace.revealed.size(), 2u);
  EXPECT_EQ(workspace.revealed.back(), std::vector<std::filesystem::path>{path("notes.txt")});
}

// The reveal button is drawn at the row's end while the pointer is over the row, and only then.
TEST_F(LocalFileTableCellViewTest, TheRevealButtonIsDrawnWhileThePointerIsOverTheRow) {
  const QModelIndex notes = browser->model().indexForElement(row(u"notes.txt"_s));
  const QRect button = LocalFileTableCellView::statusButtonRect(browser->outline().visualRect(notes));
  const QIcon reveal = browser->outline().style()->standardIcon(QStyle::SP_DirOpenIcon, nullptr, &browser->outline());
  for (const bool over : {true, false}) {
    SCOPED_TRACE(over ? "over the row" : "elsewhere");
    // The hover mark is set on the model directly, so the result doesn't depend on where the real
    // pointer is. Marking first and unmarking second also shows that the button goes away again.
    browser->model().setHoverMarked(notes, over);
    const Ink drawn = inkOf(browser->outline().viewport()->grab(button).toImage());
    if (over) {
      // Asks for more than half overlap with the style's icon at the same size, not for identical
      // pixels.
      EXPECT_GT(overlap(drawn, inkOf(reveal, button.size())), 0.5);
    } else {
      EXPECT_EQ(drawn.count(), 0);
    }
  }
}

// "Display the image icon instead of images" reaches the rows shown, both ways, without a restart.
TEST_F(LocalFileTableCellViewTest, TheImageIconSettingChangesTheShownRowsAtOnce) {
  // Red stands for the type icon and blue for the picture, so one pixel tells which is shown.
  QPixmap themed(16, 16);
  themed.fill(Qt::red);
  workspace.icon = QIcon(themed);
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save(QFile::decodeName(path("Docs/photo.png").c_str())));
  const FileElement::Ptr folder = row(u"Docs"_s);
  browser->outline().expand(browser->model().indexForElement(folder));
  scheduler().advance(Scheduler::Millis(200));
  const FileElement::Ptr photo = child(*folder, u"photo.png"_s);
  ASSERT_TRUE(photo);
  // The icon the outline hands the row's cell, by its colour: the picture's or the type's.
  const auto shown = [&] {
    const QImage icon = browser->model().icon(browser->model().indexForElement(photo));
    // A missing icon gives an invalid colour, which equals neither red nor blue.
    return icon.isNull() ? QColor() : icon.pixelColor(icon.width() / 2, icon.height() / 2);
  };
  const auto choose = [&](bool typeIcon) {
    context().defaults().localImageGenericIcon.setEnabled(typeIcon);
    context().notifications().postNotification(Notification::ThrottledReload);
  };
  // The picture may not be there at the first look, so this polls until the row turns blue; only
  // then does switching away from it prove anything.
  ASSERT_TRUE(spinUntil([&] {
    scheduler().advance(Scheduler::Millis(0));
    return shown() == QColor(Qt::blue);
  }));

  // The clock isn't advanced after either choice, so the icon must change within the notification
  // itself.
  choose(true);
  EXPECT_EQ(shown(), QColor(Qt::red));
  choose(false);
  EXPECT_EQ(shown(), QColor(Qt::blue));
}

TEST_F(LocalFileTableCellViewTest, ExpandingAFolderShowsItsRowsAfterTheReload) {
  write("Docs/inner.txt");
  const FileElement::Ptr folder = row(u"Docs"_s);
  const QModelIndex index = browser->model().indexForElement(folder);
  browser->outline().expand(index);
  scheduler().advance(Scheduler::Millis(200));
  // Asserted, since the next line needs a first child to exist.
  ASSERT_EQ(browser->model().rowCount(index), 1);
  EXPECT_EQ(browser->model().elementAt(browser->model().index(0, 0, index))->name(), u"inner.txt"_s);
}

TEST_F(LocalFileTableCellViewTest, DuplicatesAndExcludesFromTheSimpleSearch) {
  trigger(row(u"notes.txt"_s), u"Duplicate"_s);
  scheduler().advance(Scheduler::Millis(200));
  const FileElement::Ptr copy = row(u"notes copy.txt"_s);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(std::filesystem::exists(path("notes copy.txt")));
  const QModelIndexList selected = browser->outline().selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(browser->model().elementAt(selected.first()), copy);

  // Offered for folders only while the simple search is on, and it reads the folder's state.
  const FileElement::Ptr folder = row(u"Docs"_s);
  // Checked while the setting is still off; the same folder gains the item once it is turned on
  // below.
  EXPECT_FALSE(menuFor(folder).contains(u"Exclude from Search"_s));
  context().defaults().simpleLocalSearch.setEnabled(true);
  EXPECT_FALSE(menuFor(row(u"notes.txt"_s)).contains(u"Exclude from Search"_s));
  trigger(folder, u"Exclude from Search"_s);
  EXPECT_TRUE(menuFor(folder).contains(u"Include in Search"_s));
  trigger(folder, u"Include in Search"_s);
  EXPECT_TRUE(menuFor(folder).contains(u"Exclude from Search"_s));
}

TEST_F(LocalFileTableCellViewTest, NewFileProposesAName) {
  trigger(row(u"Docs"_s), u"New File in Docs"_s);
  // The dialog is found among the browser's children because the browser was set as the alerts'
  // window. It is still open when trigger returns.
  auto* dialog = browser->findChild<QDialog*>(u"AlertDialog"_s);
  ASSERT_TRUE(dialog);
  auto* field = dialog->findChild<QLineEdit*>(u"alertField"_s);
  EXPECT_EQ(field->text(), u"untitledFile.txt"_s);
  // The whole name is selected, extension included, so typing replaces all of it.
  EXPECT_EQ(field->selectedText(), u"untitledFile.txt"_s);
  QTest::keyClick(dialog, Qt::Key_Escape);
}

TEST_F(LocalFileTableCellViewTest, AFileWrittenInBurstsByAnotherProgramKeepsOneRowAndItsSelection) {
  account->activate();
  const std::filesystem::path file = path("download.part");
  // The outline's reload is throttled on the manual clock: each look lets it run.
  const auto shown = [&] {
    scheduler().advance(Scheduler::Millis(200));
    const auto found = row(u"download.part"_s);
    // Null until the file has both an element and a valid row in the model.
    return found && browser->model().indexForElement(found).isValid() ? found : nullptr;
  };
  // Creates the file empty, so its row can be selected before any data arrives.
  shell(u"touch %1"_s.arg(quoted(file)));
  FileElement::Ptr written;
  ASSERT_TRUE(test::spinUntil([&] { return (written = shown()) != nullptr; }));
  // A persistent index follows its row when others move and turns invalid if the row is removed,
  // so taking the row out and putting it back would be caught below.
  const QPersistentModelIndex selected(browser->model().indexForElement(written));
  browser->outline().selectionModel()->select(selected,
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

  // Ten bursts into the file, held open between them, as a download writes it.
  shell(u"exec 3>>%1; for i in 1 2 3 4 5 6 7 8 9 10; do head -c 1000 /dev/zero >&3; sleep 0.02; done; exec 3>&-"_s.arg(
      quoted(file)));
  // Ten bursts of 1000 bytes make 10000. The size is read from the element found at the start, so
  // updates going to a replacement object wouldn't satisfy the wait. The call to shown is there to
  // advance the clock.
  ASSERT_TRUE(test::spinUntil([&] {
    shown();
    return written->size == 10000;
  }));
  EXPECT_EQ(row(u"download.part"_s), written) << "one row object throughout";
  EXPECT_EQ(written->lastModifiedDate, FileOps::info(file)->modified);
  ASSERT_TRUE(selected.isValid());
  EXPECT_EQ(browser->model().elementAt(selected), written);
  const QModelIndexList rows = browser->outline().selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1) << "the selection is kept";
  EXPECT_EQ(browser->model().elementAt(rows.first()), written);
}

}  // namespace
}  // namespace pelmora::test
