// The selection summary, the multi-selection menu, the file button's menu and the selection commands: real
// local rows, and Google Drive and Dropbox rows against the fakes, in one browser.
#include "browser/SelectionMenu.h"

#include "BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/SelectionCommands.h"
#include "browser/ViewController.h"
#include "desktop/WindowAlerts.h"
#include "drive/DriveAccountElement.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "drive/GoogleDriveAccount.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "elements/LoadMoreElement.h"
#include "elements/LoadingElement.h"
#include "elements/SelectionDetail.h"
#include "elements/UploadElement.h"
#include "fakes/FakeDrive.h"
#include "fakes/FakeDropbox.h"
#include "platform/DriveClient.h"
#include "platform/DropboxClient.h"
#include "shell/AppContext.h"
#include "support/BrowserWindowTest.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingLog.h"
#include "support/RecordingWorkspace.h"
#include "support/ScriptedCloudElement.h"
#include "support/SelectionFlags.h"
#include "support/Spin.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>

namespace pelmora::test {
namespace {

namespace fs = std::filesystem;
using Ptr = std::shared_ptr<FileElement>;

// Separators become "-", so a test can compare a whole menu, the places of its separators
// included, with one string list.
QStringList titles(const QList<QAction*>& actions) {
  QStringList found;
  for (const QAction* action : actions) found.append(action->isSeparator() ? u"-"_s : action->text());
  return found;
}

// Gives the first action with exactly this text, or null when the menu has none. The action
// belongs to the menu, so the pointer must not be used after the menu is destroyed.
QAction* find(const QMenu& menu, const QString& title) {
  const QList<QAction*> actions = menu.actions();
  for (QAction* action : actions)
    if (action->text() == title) return action;
  return nullptr;
}

// A local folder account, a Google Drive account against the fake Drive and a Dropbox account against the
// fake Dropbox, shown in one browser with their rows listed. Downloads go into a temporary HOME.
class SelectionTest : public LocalFolderFixture {
 protected:
  // With the manual clock, throttled work moves on when a test calls scheduler().advance(), not
  // with real time. The tests rely on this to look at the browser just before or just after a
  // delay has run out.
  SelectionTest() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  // The order matters: HOME and the context's helpers first, then the files and the fakes'
  // contents, then the accounts pointed at the fakes, and the browser last. A failed ASSERT here
  // ends SetUp, and GoogleTest then skips the test body but still runs TearDown.
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    fs::create_directories(path("home/Downloads"));
    // The variable belongs to the whole process, so the old value is kept in savedHome_ and put
    // back in TearDown. Otherwise later tests would run with a HOME inside this test's folder.
    qputenv("HOME", QByteArray(path("home").c_str()));
    context().setWorkspace(&workspace);
    context().setAlerts(&alerts);
    context().setLogSink(&log);

    write("local/a/a1.txt");
    write("local/a/a2.txt");
    write("local/b/b1.txt");
    write("local/top.txt");
    local = makeAccount(path("local"));

    ASSERT_NE(drive.start(), 0u);
    const QString starry = drive.addFile(u"Starry.txt"_s, "s", u"root"_s, u"text/plain"_s);
    // Two of the four Drive files are starred and two are not, so the tests can build selections
    // that are all starred, mixed or unstarred.
    drive.modify(starry, [](FakeDrive::File& file) { file.starred = true; });
    const QString bright = drive.addFile(u"Bright.txt"_s, "b", u"root"_s, u"text/plain"_s);
    drive.modify(bright, [](FakeDrive::File& file) { file.starred = true; });
    drive.addFile(u"Plain.txt"_s, "p", u"root"_s, u"text/plain"_s);
    drive.addFile(u"Other.txt"_s, "o", u"root"_s, u"text/plain"_s);
    googleDrive = GoogleDriveAccount::make({QUuid::createUuid(), Brand::googleDrive, Sort::aZ, true, std::nullopt},
                                           u"drive.user@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    // The client must point at the fake before the account is handed to the browser below, or the
    // listings would be asked of another host.
    googleDrive->driveClient().setBase(QUrl(drive.origin()));
    // A reference of its own, so settle() can watch the transport without going through
    // googleDrive, which one test drops halfway.
    driveClient = googleDrive->driveService->googleDriveService;

    ASSERT_NE(dropbox.start(), 0);
    dropbox.addFile(u"/d1.txt"_s, "d1");
    dropbox.addFile(u"/d2.txt"_s, "d2");
    dropboxClient = std::make_shared<DropboxClient>(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    // API calls and file contents both go to the one fake, which is why a test can script and
    // count downloads through the same dropbox.http().
    dropboxClient->setApiBase(QUrl(dropbox.origin()));
    dropboxClient->setContentBase(QUrl(dropbox.origin()));
    box = DropboxAccount::make({QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt}, u"Dropbox"_s,
                               dropboxClient);

    source.list = {local, googleDrive, box};
    browser = std::make_unique<ViewController>(source);
    browser->move(100, 100);
    browser->resize(400, 900);
    browser->show();
    // alertsShown() looks for dialogs among the browser's children, so the alerts must be tied to
    // this window before any command asks something.
    alerts.setModeWindow(browser.get());
    for (const auto& account : source.list) browser->accountAdded(account);
    settle();
    ASSERT_TRUE(googleDrive->driveRoot()->myDriveElement);
    // The My Drive element is there only once the first settle() has let the account's requests be
    // answered. Expanding it and the two local folders brings their children into the outline, and
    // the second settle() waits for those.
    outline().expand(index(googleDrive->driveRoot()->myDriveElement));
    outline().expand(index(localRow(u"a"_s)));
    outline().expand(index(localRow(u"b"_s)));
    settle();
    // The tests dereference these rows without checking them, so a listing that did not arrive has
    // to stop the test here instead of crashing later.
    ASSERT_TRUE(driveRow(u"Plain.txt"_s) && dropboxRow(u"d2.txt"_s) && localRow(u"a/a2.txt"_s));
  }

  // Takes things down from the outside in: the browser, then the account list and the fixture's
  // own references, then the context's pointers, then the base fixture. The list holds shared
  // pointers too, so an account would outlive its reset() if the list were not cleared.
  void TearDown() override {
    closeBrowser(browser);
    source.list.clear();
    googleDrive.reset();
    driveClient.reset();
    box.reset();
    dropboxClient.reset();
    local.reset();
    // Runs the deletions queued with deleteLater(), which otherwise wait for an event loop. It
    // comes before the context's pointers are cleared, so objects dying here still find the log,
    // alerts and workspace in place.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // These three are members of this class and are destroyed before the base class that holds the
    // context. Clearing them keeps the context from being left with dangling pointers.
    context().setLogSink(nullptr);
    context().setAlerts(nullptr);
    context().setWorkspace(nullptr);
    qputenv("HOME", savedHome_);
    LocalFolderFixture::TearDown();
  }

  // Answers every request sent so far and lets the outline's throttled reload run.
  void settle() {
    // Advancing by zero leaves the clock where it is but runs work that is already due, which may
    // send further requests; so this repeats until neither client has a call in flight. A failed
    // ASSERT returns from settle() only, not from the test that called it.
    ASSERT_TRUE(spinUntil([this] {
      scheduler().advance(Scheduler::Millis(0));
      return driveClient->transport().callsInFlight() == 0 && dropboxClient->transport().callsInFlight() == 0;
    }));
    // Twice the refresh delay, so a reload throttled by the last answer is past its time as well.
    scheduler().advance(Scheduler::Millis(ViewController::refreshFilesDelayMs * 2));
  }

  FileOutlineView& outline() const { return browser->outline(); }
  // Looked up afresh at each use, because a QModelIndex is good only until the model changes.
  QModelIndex index(const Ptr& element) const { return browser->model().indexForElement(element); }

  // A row of the local account by its path below the account's folder.
  Ptr localRow(const QString& relative) const {
    // Walks down one name at a time: "a/a2.txt" finds the child "a" of the root, then "a2.txt" in
    // it. A missing step on the way gives null rather than a dereference of nothing.
    Ptr at = local->rootElement;
    const QStringList names = relative.split(u'/');
    for (const QString& name : names) {
      if (!at) return nullptr;
      at = child(*at, name);
    }
    return at;
  }
  // Searches only the direct children of My Drive, and gives null for a row of another type. It
  // goes through googleDrive, so it can't be called once a test has reset the account.
  std::shared_ptr<DriveFileElement> driveRow(const QString& name) const {
    return std::dynamic_pointer_cast<DriveFileElement>(child(*googleDrive->driveRoot()->myDriveElement, name));
  }
  Ptr dropboxRow(const QString& name) const { return child(*box->rootElement, name); }

  // Selects exactly these rows; the summary follows on the throttle.
  void select(const QList<Ptr>& elements) {
    // The rows are gathered into one QItemSelection and applied in a single call, so the selection
    // model reports one change from the old rows to the new ones, with no state in between. An
    // empty list simply clears the selection.
    QItemSelection selection;
    for (const Ptr& element : elements) {
      const QModelIndex row = index(element);
      selection.select(row, row);
    }
    outline().selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Moves the clock past the 0.1 s throttle first, so the detail describes the selection as it is
  // now. Tests about the throttle itself avoid this method and read the browser directly.
  const SelectionDetail& summary() {
    scheduler().advance(Scheduler::Millis(150));
    return browser->currentSelectionDetail();
  }
  // No menu and a menu without items both come out as an empty list.
  QStringList menuFor(const Ptr& element) {
    const std::unique_ptr<QMenu> menu = browser->contextMenu(index(element));
    return menu ? titles(menu->actions()) : QStringList();
  }
  // Holds the menu until the action has been triggered, since the menu owns it. The ASSERTs leave
  // only this helper, so the caller goes on and has to check the effect itself.
  void trigger(const Ptr& element, const QString& title) {
    const std::unique_ptr<QMenu> menu = browser->contextMenu(index(element));
    ASSERT_TRUE(menu);
    QAction* action = find(*menu, title);
    ASSERT_TRUE(action) << title.toStdString();
    action->trigger();
  }

  // An action carrying the elements, as the menus make them.
  static std::unique_ptr<QAction> carrying(const QList<Ptr>& elements) {
    auto action = std::make_unique<QAction>();
    SelectionCommands::carry(*action, elements);
    return action;
  }
  SelectionCommands& commands() const { return browser->selectionCommands(); }

  // The visibility check matters because a closed dialog stays a child of the browser until its
  // deferred deletion has run.
  QList<QDialog*> alertsShown() const {
    QList<QDialog*> shown;
    const QList<QDialog*> dialogs = browser->findChildren<QDialog*>(u"AlertDialog"_s);
    for (QDialog* dialog : dialogs)
      if (dialog->isVisible()) shown.append(dialog);
    return shown;
  }
  // Answers the one name prompt shown with `text`, or cancels it.
  void answerPrompt(const std::optional<QString>& text) {
    const QList<QDialog*> shown = alertsShown();
    // Exactly one prompt must be open; with two, the answer might go to the wrong one.
    ASSERT_EQ(shown.size(), 1);
    if (text) shown.first()->findChild<QLineEdit*>(u"alertField"_s)->setText(*text);
    QTest::keyClick(shown.first(), text ? Qt::Key_Return : Qt::Key_Escape);
    // Deletes the closed dialog now, so that the next prompt is not mixed up with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QStringList selectedNames() const {
    QStringList names;
    const QModelIndexList rows = browser->selectedRows();
    for (const QModelIndex& row : rows) names.append(browser->model().elementAt(row)->name());
    return names;
  }

  // Members are destroyed in reverse order, so whatever TearDown leaves goes browser first, then
  // accounts, then the helpers and fakes they use.
  FakeDrive drive;
  FakeDropbox dropbox;
  RecordingWorkspace workspace;
  WindowAlerts alerts;
  RecordingLog log;
  FakeAccountSource source;
  std::shared_ptr<LocalFolder> local;
  std::shared_ptr<GoogleDriveAccount> googleDrive;
  std::shared_ptr<DriveClient> driveClient;
  std::shared_ptr<DropboxAccount> box;
  std::shared_ptr<DropboxClient> dropboxClient;
  std::unique_ptr<ViewController> browser;

 private:
  QByteArray savedHome_;
};

// Each case lists the full set of flags that are true, in the order trueFlags() gives them, so a
// flag too many fails just like a missing one.
TEST_F(SelectionTest, EachKindOfRowTellsTheSummaryWhatItAllows) {
  const auto plain = driveRow(u"Plain.txt"_s);
  const auto starry = driveRow(u"Starry.txt"_s);
  const auto bright = driveRow(u"Bright.txt"_s);
  struct Case {
    const char* what;
    QList<Ptr> rows;
    QStringList flags;
  };
  // Some patterns to keep in mind: uploadable, shareable and renameable appear in no case with two
  // rows; allSameAccount goes once a local and a Dropbox row are mixed, and so do both allLocal
  // and allCloud. Local and Dropbox rows don't count against allStarred, while an unstarred Drive
  // file does.
  const Case cases[] = {
      {"the Drive Starred row",
       {googleDrive->driveRoot()->starredElement},
       {u"allCloud"_s, u"allSameAccount"_s, u"containsImmutable"_s, u"allDrive"_s}},
      // Uploads go into it, but it is no item to share.
      {"My Drive",
       {googleDrive->driveRoot()->myDriveElement},
       {u"allCloud"_s, u"allSameAccount"_s, u"uploadable"_s, u"containsImmutable"_s, u"allDrive"_s}},
      {"one local file",
       {localRow(u"top.txt"_s)},
       {u"allDuplicatable"_s, u"allLocal"_s, u"allSameAccount"_s, u"atLeastOneLocalNotFolder"_s, u"trashable"_s,
        u"renameable"_s, u"showsInfo"_s, u"allStarred"_s}},
      {"one local folder",
       {localRow(u"a"_s)},
       {u"allDuplicatable"_s, u"allLocal"_s, u"allSameAccount"_s, u"trashable"_s, u"renameable"_s, u"showsInfo"_s,
        u"allStarred"_s}},
      {"one Dropbox file",
       {dropboxRow(u"d1.txt"_s)},
       {u"allDownloadable"_s, u"allCloud"_s, u"allSameAccount"_s, u"atLeastOneDropbox"_s, u"uploadable"_s,
        u"shareable"_s, u"trashable"_s, u"renameable"_s, u"showsInfo"_s, u"allStarred"_s}},
      {"one unstarred Drive file",
       {plain},
       {u"allDownloadable"_s, u"allWebViewable"_s, u"allCloud"_s, u"allSameAccount"_s, u"uploadable"_s, u"shareable"_s,
        u"trashable"_s, u"renameable"_s, u"showsInfo"_s, u"allDrive"_s}},
      {"two Drive files, both starred",
       {starry, bright},
       {u"allDownloadable"_s, u"allWebViewable"_s, u"allCloud"_s, u"allSameAccount"_s, u"trashable"_s, u"showsInfo"_s,
        u"allDrive"_s, u"allStarred"_s}},
      {"a local file and a Dropbox file",
       {localRow(u"top.txt"_s), dropboxRow(u"d1.txt"_s)},
       {u"atLeastOneDropbox"_s, u"atLeastOneLocalNotFolder"_s, u"trashable"_s, u"showsInfo"_s, u"allStarred"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    select(c.rows);
    EXPECT_EQ(trueFlags(summary()), c.flags);
  }
  // Only local rows let the file manager show them.
  select({localRow(u"top.txt"_s)});
  // Called only for its step of the clock: the new selection has to reach the summary before the
  // browser is asked about it.
  summary();
  EXPECT_TRUE(browser->showInFinderEnabledForSelection());
  select({localRow(u"top.txt"_s), plain});
  summary();
  EXPECT_FALSE(browser->showInFinderEnabledForSelection());

  // Transfers that are over: a failed one counts as finished, a cancelled one as neither.
  plain->transferStatus->transferState = TransferState::cancelled;
  select({plain, dropboxRow(u"d1.txt"_s)});
  EXPECT_FALSE(summary().atLeastOneCompletedTransfer);
  EXPECT_TRUE(browser->currentSelectionDetail().allDownloadable);
  plain->transferStatus->transferState = TransferState::error;
  // Selecting the same two rows again would change nothing, and Qt's selection model then sends no
  // signal, so the summary could keep the cancelled state. Going through a different selection
  // first makes the second select() a real change.
  select({plain});
  select({plain, dropboxRow(u"d1.txt"_s)});
  EXPECT_TRUE(summary().atLeastOneCompletedTransfer);
  EXPECT_FALSE(browser->currentSelectionDetail().allActiveTransfers);
  // Leaves the row without a transfer, so the browser is not closed with a made-up error on it.
  plain->transferStatus->reset();
}

TEST_F(SelectionTest, TwoDownloadsOfferOnlyTheirCancelWhichStopsBoth) {
  // The fake holds both downloads open until releaseHeld(), so they are sure to be still running
  // when the summary and the menu are read.
  dropbox.http().scriptFailure(
      {"GET", u"/2/files/download"_s, FakeFailureKind::Slow, 2, 1, 0, FakeFailure::untilReleased});
  const Ptr d1 = dropboxRow(u"d1.txt"_s);
  const Ptr d2 = dropboxRow(u"d2.txt"_s);
  std::static_pointer_cast<CloudFileElement>(d1)->download();
  std::static_pointer_cast<CloudFileElement>(d2)->download();
  scheduler().advance(Scheduler::Millis(0));
  // Waits until both requests have reached the fake. Otherwise the cancel could come before a
  // download had begun, and the test would prove less.
  ASSERT_TRUE(spinUntil([&] { return dropbox.http().requests(u"/2/files/download"_s).size() == 2; }));
  select({d1, d2});
  // While the transfers run, allDownloadable and trashable are missing, though an idle Dropbox
  // file has both. That is what reduces the menu to its one item.
  EXPECT_EQ(trueFlags(summary()),
            (QStringList{u"atLeastOneActiveTransfer"_s, u"allActiveTransfers"_s, u"allCloud"_s, u"allSameAccount"_s,
                         u"atLeastOneDropbox"_s, u"showsInfo"_s, u"allStarred"_s}));
  EXPECT_EQ(menuFor(d1), QStringList{u"Cancel Transfers"_s});
  // The menu is asked for on d1 alone, but d1 is part of the selection, so the command has to
  // reach d2 as well.
  trigger(d1, u"Cancel Transfers"_s);
  for (const Ptr& row : {d1, d2})
    EXPECT_EQ(std::static_pointer_cast<CloudFileElement>(row)->transferStatus->transferState, TransferState::none);
  // Lets the fake finish the answers it still holds, now that the checks are done.
  dropbox.http().releaseHeld();
}

TEST_F(SelectionTest, TheMultiSelectionMenuOffersWhatTheSelectionAllows) {
  const auto plain = driveRow(u"Plain.txt"_s);
  const auto starry = driveRow(u"Starry.txt"_s);
  const auto bright = driveRow(u"Bright.txt"_s);
  const auto other = driveRow(u"Other.txt"_s);
  struct Case {
    const char* what;
    QList<Ptr> rows;
    QStringList items;
  };
  // Also the answer for a mixed pair: with one file starred and one not, the menu offers to add
  // the star, not to remove it.
  const QStringList twoDriveFiles{u"New Folder With Selection (2 Items)"_s,
                                  u"Get Info"_s,
                                  u"Download"_s,
                                  u"Download and Open"_s,
                                  u"View on Web"_s,
                                  u"Add to Starred"_s,
                                  u"-"_s,
                                  u"Move to Trash"_s};
  QStringList bothStarred = twoDriveFiles;
  // Index 5 is "Add to Starred", counting "New Folder With Selection" as 0. An item put in before
  // it in the list above would shift this number.
  bothStarred[5] = u"Remove from Starred"_s;
  const Case cases[] = {
      {"two local files of one folder",
       {localRow(u"a/a1.txt"_s), localRow(u"a/a2.txt"_s)},
       {u"New Folder With Selection (2 Items)"_s, u"Open"_s, u"Get Info"_s, u"Duplicate"_s, u"Show in File Manager"_s,
        u"-"_s, u"Move to Trash"_s}},
      {"two Drive files, one starred", {starry, plain}, twoDriveFiles},
      {"two starred Drive files", {starry, bright}, bothStarred},
      {"Drive files and a Dropbox file",
       {plain, other, dropboxRow(u"d1.txt"_s)},
       {u"Get Info"_s, u"Download"_s, u"Download and Open"_s, u"-"_s, u"Move to Trash"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    select(c.rows);
    // The clock is not moved between select() and the menu, so each case also needs contextMenu()
    // to bring the summary up to date itself. The clicked row is in the selection; a row outside
    // it would get its own menu.
    EXPECT_EQ(menuFor(c.rows.first()), c.items);
  }
  // Every item carries the selection's elements, the separator too.
  select({localRow(u"a/a1.txt"_s), localRow(u"top.txt"_s)});
  // The items are asked for directly here, not through contextMenu(), and no time has passed since
  // select(), so the waiting summary has to be flushed by hand.
  browser->flushSelectionDetail();
  const QList<QAction*> items = SelectionMenu::multiSelectionMenuItems(*browser, browser.get());
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(items.isEmpty());
  for (const QAction* item : items)
    EXPECT_EQ(SelectionCommands::carried(item), (QList<Ptr>{localRow(u"a/a1.txt"_s), localRow(u"top.txt"_s)}));
  // The actions were made with the browser as owner and belong to no menu, so they would otherwise
  // stay until the browser is destroyed.
  qDeleteAll(items);
}

TEST_F(SelectionTest, ARightClickJustAfterTheSelectionChangedActsOnTheNewSelection) {
  select({localRow(u"a/a1.txt"_s), localRow(u"a/a2.txt"_s)});
  // The first change gets through the throttle without any time passing, so the summary now holds
  // a1 and a2. The size check proves that there really is an older summary for the menu to confuse
  // with the new selection.
  scheduler().advance(Scheduler::Millis(0));
  ASSERT_EQ(browser->currentSelectionDetail().selectedElements.size(), 2u);
  // A change right after: its summary waits for the throttle, and the menu must not offer the rows before.
  select({localRow(u"b/b1.txt"_s), localRow(u"top.txt"_s)});
  // No time has passed since the second select(). With the old summary this would trash a1.txt and
  // a2.txt, which is why the checks below look at all four files.
  trigger(localRow(u"top.txt"_s), u"Move to Trash"_s);
  settle();
  EXPECT_TRUE(fs::exists(path("local/a/a1.txt")));
  EXPECT_TRUE(fs::exists(path("local/a/a2.txt")));
  EXPECT_FALSE(fs::exists(path("local/b/b1.txt")));
  EXPECT_FALSE(fs::exists(path("local/top.txt")));
}

TEST_F(SelectionTest, TheFileButtonMenuHasTheAddItemsThenTheSelectionsItems) {
  const SelectionMenu::AddAccountItems add = [](QObject* owner) {
    return QList<QAction*>{new QAction(u"Local Folder"_s, owner), new QAction(u"Dropbox"_s, owner)};
  };
  // Builds the menu anew on each call, so every comparison sees the selection of that moment.
  const auto menu = [&] {
    const std::unique_ptr<QMenu> made = SelectionMenu::fileButtonMenu(*browser, add);
    return made ? titles(made->actions()) : QStringList();
  };
  const QStringList adding{u"Add"_s, u"Local Folder"_s, u"Dropbox"_s};
  // With nothing selected there is no "Selection" heading, and no separator left hanging at the
  // end.
  EXPECT_EQ(menu(), adding);

  const Ptr top = localRow(u"top.txt"_s);
  select({top});
  // For a single row, the part below the heading must equal that row's own context menu, so the
  // expected list is taken from menuFor() instead of being written out twice.
  EXPECT_EQ(menu(), (adding + QStringList{u"-"_s, u"Selection"_s} + menuFor(top)));

  // Read at once, not 0.1 s later.
  select({top, localRow(u"b/b1.txt"_s)});
  EXPECT_EQ(menu(), (adding + QStringList{u"-"_s, u"Selection"_s, u"New Folder With Selection (2 Items)"_s, u"Open"_s,
                                          u"Get Info"_s, u"Duplicate"_s, u"Show in File Manager"_s, u"-"_s,
                                          u"Move to Trash"_s}));
  const std::unique_ptr<QMenu> made = SelectionMenu::fileButtonMenu(*browser, add);
  // "Add" and "Selection" are headings: they are actions in the menu, but disabled so that they
  // can't be chosen.
  EXPECT_FALSE(find(*made, u"Add"_s)->isEnabled());
  EXPECT_FALSE(find(*made, u"Selection"_s)->isEnabled());
}

TEST_F(SelectionTest, NewFolderGoesIntoTheFolderBesideTheFileOrAtTheAccountRoot) {
  struct Case {
    const char* what;
    QList<Ptr> rows;
    QString name;
    fs::path made;
    bool selected;
  };
  // A folder made inside a collapsed row has no visible row of its own, so the last case expects
  // the selection to stay where it was.
  outline().collapse(index(localRow(u"b"_s)));
  const Case cases[] = {
      {"one folder", {localRow(u"a"_s)}, u"Inside"_s, path("local/a/Inside"), true},
      {"one file", {localRow(u"a/a1.txt"_s)}, u"Beside"_s, path("local/a/Beside"), true},
      {"two rows", {localRow(u"a/a2.txt"_s), localRow(u"top.txt"_s)}, u"AtRoot"_s, path("local/AtRoot"), true},
      {"a collapsed folder", {localRow(u"b"_s)}, u"Hidden"_s, path("local/b/Hidden"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from the same known selection. The rows in the action differ from it, which
    // shows that the command works on what the action carries and not on what the browser has
    // selected.
    select({localRow(u"top.txt"_s)});
    commands().newFolder(carrying(c.rows).get());
    answerPrompt(c.name);
    // Checked without settle(): the folder must be on disk as soon as the prompt has been
    // answered.
    EXPECT_TRUE(fs::is_directory(c.made));
    EXPECT_EQ(selectedNames(), QStringList{c.selected ? c.name : u"top.txt"_s});
  }

  // Cancelled: nothing is made.
  commands().newFolder(carrying({localRow(u"a"_s)}).get());
  answerPrompt(std::nullopt);
  QStringList inA = names(*localRow(u"a"_s));
  // Sorted so that the row order of the account doesn't matter. QString compares capitals before
  // small letters, hence Beside, Inside, a1.txt, a2.txt. The first two were left by the cases
  // above.
  inA.sort();
  EXPECT_EQ(inA, (QStringList{u"Beside"_s, u"Inside"_s, u"a1.txt"_s, u"a2.txt"_s}));
  // No elements, or elements gone: no prompt.
  QAction bare;
  commands().newFolder(&bare);
  EXPECT_TRUE(alertsShown().isEmpty());
}

TEST_F(SelectionTest, NewFolderWithSelectionMovesTheTopmostSelectedRows) {
  // Files of two folders: the new folder is made at the account root and both move into it.
  commands().newFolderWithSelection(carrying({localRow(u"a/a2.txt"_s), localRow(u"b/b1.txt"_s)}).get());
  answerPrompt(u"Pair"_s);
  // The moves may still be under way when the prompt closes, so the files are looked for only
  // after this.
  settle();
  EXPECT_TRUE(fs::exists(path("local/Pair/a2.txt")));
  EXPECT_TRUE(fs::exists(path("local/Pair/b1.txt")));
  EXPECT_FALSE(fs::exists(path("local/b/b1.txt")));
  EXPECT_EQ(selectedNames(), QStringList{u"Pair"_s});

  // A folder and a row inside it: only the folder moves, with what it holds.
  commands().newFolderWithSelection(carrying({localRow(u"a"_s), localRow(u"a/a1.txt"_s)}).get());
  answerPrompt(u"Group"_s);
  settle();
  EXPECT_TRUE(fs::exists(path("local/Group/a/a1.txt")));
  EXPECT_FALSE(fs::exists(path("local/Group/a1.txt")));
}

TEST_F(SelectionTest, RemovalAsksOncePerAccountOnlyWhenPermanent) {
  // The two local rows are parted by the Dropbox row on purpose. Two questions, not three, show
  // that rows are grouped by account and not by their neighbours in the list.
  const QList<Ptr> rows{localRow(u"top.txt"_s), dropboxRow(u"d1.txt"_s), localRow(u"a/a1.txt"_s)};
  commands().removeSelected(carrying(rows).get(), true);
  EXPECT_EQ(alertsShown().size(), 2);
  // Nothing may be removed while the questions are still open.
  EXPECT_TRUE(fs::exists(path("local/top.txt")));
  // The loop runs over a list taken beforehand, so dialogs that close during it don't disturb it.
  for (QDialog* dialog : alertsShown()) dialog->reject();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dropbox.entry(u"/d1.txt"_s).has_value());

  // The same rows without the permanent flag: no question for either account, and the removal
  // starts at once.
  commands().removeSelected(carrying(rows).get(), false);
  EXPECT_TRUE(alertsShown().isEmpty());
  settle();
  EXPECT_FALSE(fs::exists(path("local/top.txt")));
  EXPECT_FALSE(fs::exists(path("local/a/a1.txt")));
  EXPECT_FALSE(dropbox.entry(u"/d1.txt"_s).has_value());
}

TEST_F(SelectionTest, TheStarToggleNeedsADriveRowFirstAndItsService) {
  const auto plain = driveRow(u"Plain.txt"_s);
  // Reads the file on the fake, not the row, so it shows what has reached the Drive.
  const auto starred = [&] { return drive.file(plain->id())->starred; };
  // Requests that would change something on the Drive.
  const auto writes = [&] {
    qsizetype count = 0;
    for (const FakeRequest& request : drive.http().journal()) count += request.method != "GET";
    return count;
  };
  // The first row decides. With the Dropbox row in front nothing is sent, though a Drive row
  // follows; in the other order below, the Drive file gets its star and the Dropbox row does no
  // harm.
  commands().toggleStarredSelected(carrying({dropboxRow(u"d1.txt"_s), plain}).get());
  settle();
  EXPECT_FALSE(starred());
  EXPECT_EQ(writes(), 0);

  commands().toggleStarredSelected(carrying({plain, dropboxRow(u"d1.txt"_s)}).get());
  settle();
  EXPECT_TRUE(starred());

  // The account and its service gone: the rows stay as they are.
  source.list.removeAll(googleDrive);
  googleDrive.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The star set above was a write; without this the last count would include it.
  drive.http().clearJournal();
  const bool before = plain->starred;
  commands().toggleStarredSelected(carrying({plain}).get());
  EXPECT_EQ(plain->starred, before);
  EXPECT_EQ(writes(), 0);
}

TEST_F(SelectionTest, ShowInFileManagerRevealsTheLocalRowsOnly) {
  commands().showSelectedInFileManager(carrying({localRow(u"top.txt"_s), dropboxRow(u"d1.txt"_s)}).get());
  commands().showSelectedInFileManager(carrying({dropboxRow(u"d1.txt"_s), driveRow(u"Plain.txt"_s)}).get());
  QAction bare;
  commands().showSelectedInFileManager(&bare);
  // Of the three calls two are recorded: the mixed rows give just top.txt, the cloud rows give an
  // empty list that still reaches the workspace, and the action without elements stops before it.
  EXPECT_EQ(workspace.revealed, (std::vector<std::vector<fs::path>>{{path("local/top.txt")}, {}}));
}

// The placeholder row of an upload that has ended.
class FinishedUpload final : public CloudFileElement, public UploadElement {
 public:
  static std::shared_ptr<FinishedUpload> make(const QString& name) {
    // The row belongs to no account, so its account id is the null QUuid. The "upload:" prefix
    // keeps its id apart from that of a file with the same name.
    auto row = std::make_shared<FinishedUpload>(MakeKey{}, QUuid(), u"upload:"_s + name, name, QString(), false);
    row->transferStatus->transferState = TransferState::complete;
    return row;
  }
  using CloudFileElement::CloudFileElement;
  // Counts the calls instead of reloading anything, so a test can check that clearing the row asks
  // for it exactly once.
  void reloadTransfers() override { ++reloads; }
  int reloads = 0;
};

// Rows of test accounts: placeholders, and cloud rows whose transfers the test plays.
class SelectionRowsTest : public BrowserWindowTest {
 protected:
  // Both accounts are listed, but only Home gets children and is expanded. They are numbered by
  // at(): 0 is d1, 1 is f1, 2 is f2 and 3 is f3.
  void SetUp() override {
    home = TestAccount::make(u"Home"_s, Brand::macOS, &journal);
    other = TestAccount::make(u"Other"_s, Brand::macOS, &journal);
    source.list = {home, other};
    setChildren(home->rootElement, {u"d1"_s, u"f1"_s, u"f2"_s, u"f3"_s}, &journal);
    openBrowser();
    browser->reload();
    browser->outline().expand(row(home->rootElement));
  }
  void TearDown() override {
    home.reset();
    other.reset();
    BrowserWindowTest::TearDown();
  }

  Ptr at(int i) const { return home->rootElement->children.at(i); }
  QItemSelectionModel& selection() const { return *browser->outline().selectionModel(); }
  // Unlike the select() of the other fixture, this clears first and then adds row by row, so the
  // browser sees several selection changes and not one.
  void select(const QList<Ptr>& elements) {
    selection().clearSelection();
    for (const Ptr& element : elements)
      selection().select(row(element), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Takes an index rather than an element, so a test can also ask for the menu where there is no
  // row, with an invalid index.
  QStringList menuAt(const QModelIndex& row) const {
    const std::unique_ptr<QMenu> menu = browser->contextMenu(row);
    return menu ? titles(menu->actions()) : QStringList();
  }

  std::shared_ptr<TestAccount> home;
  std::shared_ptr<TestAccount> other;
};

TEST_F(SelectionRowsTest, ARightClickKeepsOrClearsTheSelectionByTheRowItHits) {
  const Ptr folder = at(0);
  const auto placeholder = LoadingElement::make(home->uuid);
  // The children list is filled by hand here, so the parent link has to be set by hand too.
  placeholder->parent = folder;
  folder->children.replaceAll({placeholder});
  home->rootElement->children.append(LoadMoreElement::make(u"t"_s, home->rootElement, std::nullopt));
  browser->reload();
  browser->outline().expand(row(folder));
  // Any delayed refresh must run before the indexes below are taken, because the case table keeps
  // using them to the end of the test.
  scheduler().advance(Scheduler::Millis(ViewController::refreshFilesDelayMs * 2));
  const QModelIndex loading = row(folder->children.at(0));
  const QModelIndex showMore = row(home->rootElement->children.last());
  // An invalid index would silently turn these cases into the "no row" case.
  ASSERT_TRUE(loading.isValid() && showMore.isValid());
  // The row's own menu and the root's are recorded before anything is selected, as the expected
  // answers below. The ASSERTs keep an empty menu from matching another empty one.
  const QStringList ownMenu = menuAt(row(at(3)));
  const QStringList rootMenu = menuAt(row(home->rootElement));
  ASSERT_FALSE(ownMenu.isEmpty());
  ASSERT_FALSE(rootMenu.isEmpty());

  struct Case {
    const char* what;
    QModelIndex row;
    QStringList menu;
    QStringList selectedAfter;
  };
  // Three outcomes: placeholders and the account root clear the selection, with only the root
  // giving a menu; a row outside the selection gets its own menu and empty space gets none, both
  // leaving f1 and f2 selected; a selected row gets the menu for both.
  const Case cases[] = {
      {"a Loading row", loading, {}, {}},
      {"a Show More row", showMore, {}, {}},
      {"the account root", row(home->rootElement), rootMenu, {}},
      {"a row outside the selection", row(at(3)), ownMenu, {u"f1"_s, u"f2"_s}},
      {"no row", QModelIndex(), {}, {u"f1"_s, u"f2"_s}},
      {"a row of the selection",
       row(at(1)),
       {u"New Folder With Selection (2 Items)"_s, u"Get Info"_s, u"-"_s, u"Move to Trash"_s},
       {u"f1"_s, u"f2"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Selected anew for each case, since some of them clear it.
    select({at(1), at(2)});
    EXPECT_EQ(menuAt(c.row), c.menu);
    EXPECT_EQ(selectedIds(), c.selectedAfter);
  }

  // The right press itself selects nothing, and still asks for the row's menu.
  select({at(1), at(2)});
  QSignalSpy wanted(&browser->outline(), &FileOutlineView::contextMenuWanted);
  QWidget* viewport = browser->outline().viewport();
  // The press is sent to the native window so that it takes the usual way through Qt's event
  // handling. The point therefore has to be mapped from the viewport to the window.
  const QPoint onRow = viewport->mapTo(browser.get(), browser->outline().visualRect(row(at(3))).center());
  QTest::mousePress(browser->windowHandle(), Qt::RightButton, {}, onRow);
  QTest::mouseRelease(browser->windowHandle(), Qt::RightButton, {}, onRow);
  // A menu opened by the click would otherwise stay up and take the input that follows.
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  EXPECT_EQ(selectedIds(), (QStringList{u"f1"_s, u"f2"_s}));
  ASSERT_EQ(wanted.size(), 1);
  EXPECT_EQ(wanted.first().first().toModelIndex(), row(at(3)));
}

TEST_F(SelectionRowsTest, TheNamePromptPassesAnEmptyNameOnAndACancelNothing) {
  // No value means Escape, an empty string means Return with nothing typed. Only the second is an
  // answer.
  for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional<QString>(u""_s)}) {
    QAction action;
    SelectionCommands::carry(action, {at(0)});
    browser->selectionCommands().newFolder(&action);
    auto* dialog = browser->findChild<QDialog*>(u"AlertDialog"_s);
    ASSERT_TRUE(dialog);
    if (answer) dialog->findChild<QLineEdit*>(u"alertField"_s)->setText(*answer);
    QTest::keyClick(dialog, answer ? Qt::Key_Return : Qt::Key_Escape);
    // Without this the second round's findChild() could find the closed dialog of the first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // One entry for two prompts: the text after the last colon is the empty name, and the cancelled
  // prompt has left nothing.
  EXPECT_EQ(journal.filter(u"createFolder"_s), QStringList{u"createFolder:d1:"_s});
}

TEST_F(SelectionRowsTest, ClearTakesFinishedTransfersOfRowsInView) {
  auto service = std::make_shared<ScriptedCloudService>();
  const auto done = ScriptedCloudElement::make(service, u"done.txt"_s);
  const auto far = ScriptedCloudElement::make(service, u"far.txt"_s);
  const auto running = ScriptedCloudElement::make(service, u"running.txt"_s);
  const auto upload = FinishedUpload::make(u"sent.txt"_s);
  const Ptr root = home->rootElement;
  // Each row is put in front of the last, so the root's children now begin running, done, upload,
  // d1, f1.
  for (const Ptr& row : std::initializer_list<Ptr>{upload, done, running}) {
    row->parent = root;
    root->children.insert(row, 0);
  }
  // Enough rows below that the last one is out of view.
  for (int i = 0; i < 60; ++i) root->children.append(TestElement::make(u"g%1"_s.arg(i), false, &journal, home->uuid));
  far->parent = root;
  root->children.append(far);
  browser->reload();
  done->transferStatus->transferState = TransferState::complete;
  // An error counts as finished, so this row would be cleared if it were in view. Its place below
  // the sixty filler rows is all that sets it apart from `done`.
  far->transferStatus->transferState = TransferState::error;
  running->transferStatus->transferState = TransferState::inProgress;

  QAction action;
  // After the three insertions at(4) is f1, a plain row without any transfer, which the command
  // has to pass over.
  SelectionCommands::carry(action, {upload, done, running, far, at(4)});
  browser->selectionCommands().clearSelected(&action);
  // The upload's placeholder leaves the list altogether, while a finished cloud row stays and only
  // has its transfer state set back to none.
  EXPECT_EQ(root->children.indexOf(upload.get()), -1);
  EXPECT_EQ(upload->reloads, 1);
  EXPECT_EQ(done->transferStatus->transferState, TransferState::none);
  EXPECT_EQ(running->transferStatus->transferState, TransferState::inProgress);
  EXPECT_EQ(far->transferStatus->transferState, TransferState::error);
  // Ends the made-up transfer, so the browser is not closed with one that still looks active.
  running->transferStatus->transferState = TransferState::none;
}

}  // namespace
}  // namespace pelmora::test
