// Drops on the outline's rows in a world of real accounts: two local folders, a Dropbox and a Google Drive
// account against their fakes, and a placeholder account. Which row takes a drop, and what the drop does
// on disk and in the services.

#include "browser/FileOutlineView.h"
#include "browser/OutlineDragData.h"
#include "browser/OutlineDrop.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "drive/DriveAccountElement.h"
#include "drive/DriveService.h"
#include "drive/DriveVirtualFolders.h"
#include "drive/GoogleDriveAccount.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "dropbox/DropboxService.h"
#include "elements/Defaults.h"
#include "elements/TransferTracking.h"
#include "elements/UninitializedAccount.h"
#include "fakes/FakeDrive.h"
#include "fakes/FakeDropbox.h"
#include "platform/DriveClient.h"
#include "platform/DropboxClient.h"
#include "platform/PrivateTempDir.h"
#include "shell/AppContext.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"
#include "support/Spin.h"

#include "BrowserTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMimeData>
#include <QStandardPaths>

#include <filesystem>

namespace pelmora::test {
namespace {

namespace fs = std::filesystem;
using Ptr = std::shared_ptr<FileElement>;

// Builds a complete browser window over live accounts, then plays drags against it by calling its
// drop handler directly, with no mouse events. SetUp() fills the disk and the fakes, wires the
// accounts to them and expands folders until the rows the tests drag are listed. A test makes mime
// data with ownDrag() or filesFromOutside(), passes it to validate() or drop() with a proposed
// row, and calls settle() before it looks at the disk or the fakes. The clock is manual, so
// scheduled work waits for settle(). Rows are found by name among the children listed at that
// moment, so a folder has to be expanded before its rows can be used.
class OutlineDropTest : public LocalFolderFixture {
 protected:
  OutlineDropTest() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  void SetUp() override {
    context().setAlerts(&alerts);
    context().setLogSink(&log);
    mkdir("tmp");
    // Sets the mode to exactly 0700; a directory just made could still carry group and other bits
    // that the umask lets through.
    fs::permissions(path("tmp"), fs::perms::owner_all, fs::perm_options::replace);
    context().setPrivateTemp(std::make_unique<PrivateTempDir>(path("tmp"), path("tmp")));
    mkdir("home/docs/sub");
    write("home/docs/a.txt", "a");
    write("home/docs/b.txt", "b");
    write("home/notes.txt", "notes");
    mkdir("home/inbox");
    mkdir("other/in");
    mkdir("outside");
    home = makeAccount(path("home"));
    other = makeAccount(path("other"));

    // A failed assertion here leaves SetUp() early. gtest then skips the test body but still runs
    // TearDown(), which therefore has to cope with members that are still null.
    ASSERT_NE(dropboxFake.start(), 0);
    dropboxFake.addFolder(u"/Box"_s);
    dropboxFake.addFile(u"/Box/c.txt"_s, "cc");
    dropboxFake.addFile(u"/Box/d.txt"_s, "dd");
    auto client = std::make_shared<DropboxClient>(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    client->setApiBase(QUrl(dropboxFake.origin()));
    // API and content calls go to the same fake, so its one journal also holds the downloads that
    // a test counts.
    client->setContentBase(QUrl(dropboxFake.origin()));
    dropbox = DropboxAccount::make({QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt}, u"Dropbox"_s,
                                   std::move(client));

    ASSERT_NE(driveFake.start(), 0u);
    driveFake.addSharedDrive(u"Team"_s);
    // The fake finds Drive files by id, not by path, so the ids are kept for the checks made after
    // a drop.
    workId = driveFake.addFolder(u"Work"_s);
    wId = driveFake.addFile(u"w.txt"_s, "w", workId, u"text/plain"_s);
    drive = GoogleDriveAccount::make({QUuid::createUuid(), Brand::googleDrive, Sort::aZ, true, std::nullopt},
                                     u"drive.user@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    drive->driveClient().setBase(QUrl(driveFake.origin()));

    placeholder = UninitializedAccount::make({QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt},
                                             AccountLoadingPhase::error);
    // This row carries the placeholder's account id and names its root as parent, but is not added
    // to the root's children. Tests hand it over directly as the proposed row. It differs from the
    // "gone" rows in the tests, whose random account id matches no account in the source.
    placeholderRow = FileElement::make(placeholder->uuid, u"p"_s, u"p"_s, QString(), true);
    placeholderRow->parent = placeholder->rootElement;

    source.list = {home, other, dropbox, drive, placeholder};
    browser = std::make_unique<ViewController>(source);
    browser->resize(400, 800);
    browser->show();
    for (const std::shared_ptr<Account>& account : source.list) browser->accountAdded(account);
    settle();
    // The three folders are looked up before the first one is expanded, so the settle() above must
    // already have listed the top rows of the local and Dropbox accounts.
    for (const Ptr& folder : {at(home->rootElement, u"docs"_s), at(dropbox->rootElement, u"Box"_s),
                              Ptr(drive->driveRoot()->myDriveElement)}) {
      ASSERT_TRUE(folder);
      browser->outline().expand(browser->model().indexForElement(folder));
      settle();
    }
    // Work lies one level deeper and can be found only once My Drive has been expanded and listed.
    expandRow(at(drive->driveRoot()->myDriveElement, u"Work"_s));
    // The tests pass looked-up rows on without checking them, so a listing that failed is caught
    // here and not as a null row in the middle of a drag.
    ASSERT_TRUE(at(at(drive->driveRoot()->myDriveElement, u"Work"_s), u"w.txt"_s));
    ASSERT_TRUE(at(at(dropbox->rootElement, u"Box"_s), u"c.txt"_s));
  }
  void TearDown() override {
    // The window goes first, while the accounts and rows it shows still exist.
    browser.reset();
    // Objects given to deleteLater() would otherwise wait for an event loop that may not run
    // again; this deletes them before the accounts are released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    source.list.clear();
    placeholderRow.reset();
    placeholder.reset();
    dropbox.reset();
    drive.reset();
    home.reset();
    other.reset();
    // The context holds plain pointers to the log and the alerts, which are members of this
    // fixture, so they are taken back before those members die.
    context().setLogSink(nullptr);
    context().setAlerts(nullptr);
    LocalFolderFixture::TearDown();
  }

  // Answers every request of both services and runs the transfers and the outline's reloads to their end.
  void settle() {
    // Being idle means that, in one and the same pass, no transfer is active and neither service
    // has a call in flight. Advancing by zero runs work that is already due, which may start new
    // calls, so the counts are read after it. A timeout fails the test but returns only from
    // settle(); the caller goes on.
    ASSERT_TRUE(spinUntil([this] {
      scheduler().advance(Scheduler::Millis(0));
      return TransferTracking::shared().activeCount() == 0 &&
             dropbox->dropboxClient->transport().callsInFlight() == 0 &&
             drive->driveClient().transport().callsInFlight() == 0;
    }));
    // Reloads of the outline are delayed. Stepping the manual clock by twice the delay passes it
    // without any real waiting.
    scheduler().advance(Scheduler::Millis(ViewController::refreshFilesDelayMs * 2));
  }
  void expandRow(const Ptr& folder) {
    ASSERT_TRUE(folder);
    browser->outline().expand(browser->model().indexForElement(folder));
    settle();
  }
  // A null folder gives null, so lookups can be nested, as in a file within Work within My Drive.
  // Of several rows with the same name, the first is returned.
  static Ptr at(const Ptr& folder, const QString& name) {
    if (!folder) return nullptr;
    for (const Ptr& row : folder->children)
      if (row->name() == name) return row;
    return nullptr;
  }
  // Finds one of the account's special rows by its class, so the tests don't depend on the name it
  // shows.
  template <typename Row>
  Ptr driveRow() const {
    for (const Ptr& row : drive->driveRoot()->children)
      if (dynamic_cast<const Row*>(row.get())) return row;
    return nullptr;
  }
  Ptr docs() const { return at(home->rootElement, u"docs"_s); }
  Ptr work() const { return at(drive->driveRoot()->myDriveElement, u"Work"_s); }
  Ptr box() const { return at(dropbox->rootElement, u"Box"_s); }

  // A drag of our own rows: the outline's type, and the rows as the browser keeps them.
  std::unique_ptr<QMimeData> ownDrag(const QList<Ptr>& rows) {
    // The rows travel through the browser, not in the mime data, so only one drag of this kind can
    // exist at a time: a second call replaces the rows of the first.
    browser->setDraggedItems(rows);
    auto data = std::make_unique<QMimeData>();
    // The data is empty; the presence of the type alone marks the drag as our own.
    data->setData(QString::fromLatin1(OutlineDragData::outlineItemType), {});
    return data;
  }
  // Files from another program, made in the "outside" folder.
  std::unique_ptr<QMimeData> filesFromOutside(const std::string& name) {
    // The content is the file's own name, which lets a test tell whose bytes arrived after an
    // upload.
    write("outside/" + name, name);
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(QFile::decodeName(path("outside/" + name).c_str()))});
    return data;
  }
  // Looks in the home trash of the freedesktop layout, by name alone, so files that are to be told
  // apart there need different names.
  bool trashed(const std::string& name) const {
    return QFile::exists(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash/files/"_s +
                         QString::fromStdString(name));
  }

  FakeDropbox dropboxFake;
  FakeDrive driveFake;
  QString workId;
  QString wId;
  RecordingAlerts alerts;
  RecordingLog log;
  FakeAccountSource source;
  std::shared_ptr<LocalFolder> home;
  std::shared_ptr<LocalFolder> other;
  std::shared_ptr<DropboxAccount> dropbox;
  std::shared_ptr<GoogleDriveAccount> drive;
  std::shared_ptr<UninitializedAccount> placeholder;
  Ptr placeholderRow;
  std::unique_ptr<ViewController> browser;

 private:
};

TEST_F(OutlineDropTest, OwnRowsAreTakenOnlyByAFolderTheyCanMoveInto) {
  const Ptr notes = at(home->rootElement, u"notes.txt"_s);
  const Ptr a = at(docs(), u"a.txt"_s);
  const Ptr b = at(docs(), u"b.txt"_s);
  const Ptr sub = at(docs(), u"sub"_s);
  const Ptr w = at(work(), u"w.txt"_s);
  const Ptr trash = driveRow<TrashDriveElement>();
  // A row left behind by an account that is gone.
  const Ptr orphan = FileElement::make(QUuid::createUuid(), u"gone"_s, u"gone"_s, QString(), true);
  const struct {
    const char* what;
    QList<Ptr> dragged;
    Ptr proposed;
    int childIndex;
    Ptr takes;  // none: refused
  } cases[] = {
      {"rows onto the folder that holds them all", {a, b}, docs(), -1, nullptr},
      {"a folder onto one of its descendants", {docs()}, sub, -1, nullptr},
      {"a folder onto itself with another row", {docs(), notes}, docs(), -1, docs()},
      {"between two rows", {notes}, docs(), 0, nullptr},
      {"onto a file row", {notes}, a, -1, docs()},
      {"onto a file row beside them", {a, b}, a, -1, nullptr},
      {"below the rows", {notes}, nullptr, -1, nullptr},
      {"onto a row of a placeholder account", {notes}, placeholderRow, -1, nullptr},
      {"onto a row whose account is gone", {notes}, orphan, -1, nullptr},
      {"onto the Google Drive account row", {notes}, drive->rootElement, -1, nullptr},
      {"onto Shared With Me", {notes}, driveRow<SharedWithMeDriveElement>(), -1, nullptr},
      {"onto Starred", {notes}, driveRow<StarredDriveElement>(), -1, nullptr},
      {"onto Shared Drives", {notes}, driveRow<DrivesDriveElement>(), -1, nullptr},
      {"onto the Trash, rows of another account", {notes}, trash, -1, nullptr},
      {"onto the Trash, rows of its own account and others", {w, notes}, trash, -1, nullptr},
      {"onto the Trash, rows of its own account", {w}, trash, -1, trash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = ownDrag(c.dragged);
    // Both actions are offered, and a drag of our own rows still has to come out as a move.
    const OutlineDrop::Verdict verdict =
        browser->drop().validate(data.get(), Qt::CopyAction | Qt::MoveAction, c.proposed, c.childIndex);
    EXPECT_EQ(verdict.action, c.takes ? Qt::MoveAction : Qt::IgnoreAction);
    EXPECT_EQ(verdict.target, c.takes);
    // Only refused cases go on to a real drop. Carrying out an accepted one would move rows that
    // later cases still use.
    if (!c.takes) {
      // Refused in the drop too: nothing counts as taken.
      EXPECT_EQ(browser->drop().drop(data.get(), Qt::CopyAction | Qt::MoveAction, c.proposed, c.childIndex),
                Qt::IgnoreAction);
    }
  }
  browser->setDraggedItems({});
  EXPECT_TRUE(fs::exists(path("home/notes.txt")));
  EXPECT_TRUE(fs::exists(path("home/docs/sub")));
}

TEST_F(OutlineDropTest, AFolderDroppedOntoItselfWithOtherRowsTakesOnlyTheOthers) {
  const auto data = ownDrag({docs(), at(home->rootElement, u"notes.txt"_s)});
  EXPECT_EQ(browser->drop().drop(data.get(), Qt::CopyAction | Qt::MoveAction, docs(), -1), Qt::MoveAction);
  // The drag ends before the work is settled, so a move under way must not depend on the browser's
  // list of dragged rows.
  browser->setDraggedItems({});
  settle();
  EXPECT_TRUE(fs::exists(path("home/docs/notes.txt")));
  EXPECT_FALSE(fs::exists(path("home/notes.txt")));
  // The folder itself was skipped, so its old content is still at the same path.
  EXPECT_TRUE(fs::exists(path("home/docs/a.txt")));
}

TEST_F(OutlineDropTest, OwnDriveRowsDroppedOnTheTrashAreTrashedWithoutAQuestion) {
  const auto data = ownDrag({at(work(), u"w.txt"_s)});
  EXPECT_EQ(browser->drop().drop(data.get(), Qt::CopyAction | Qt::MoveAction, driveRow<TrashDriveElement>(), -1),
            Qt::MoveAction);
  browser->setDraggedItems({});
  settle();
  EXPECT_TRUE(alerts.shown.isEmpty()) << alerts.shown.join(u" | "_s).toStdString();
  // Trashing in Drive only marks the file: it must still be found under its id, with the flag set.
  ASSERT_TRUE(driveFake.file(wId));
  EXPECT_TRUE(driveFake.file(wId)->trashed);
}

// The three drags build on one another and share one set of files, so their order matters.
TEST_F(OutlineDropTest, RowsMoveBetweenAccounts) {
  // Local rows onto a folder of another local account move on disk.
  auto data = ownDrag({at(home->rootElement, u"notes.txt"_s)});
  EXPECT_EQ(browser->drop().drop(data.get(), Qt::CopyAction | Qt::MoveAction, at(other->rootElement, u"in"_s), -1),
            Qt::MoveAction);
  settle();
  EXPECT_TRUE(fs::exists(path("other/in/notes.txt")));
  EXPECT_FALSE(fs::exists(path("home/notes.txt")));

  // Dropbox rows onto a local folder come down once each, straight into the folder, through its own move:
  // the drag's data, which would download them into a folder of its own, is never asked.
  dropboxFake.http().clearJournal();
  data = ownDrag({at(box(), u"c.txt"_s), at(box(), u"d.txt"_s)});
  EXPECT_EQ(browser->drop().drop(data.get(), Qt::CopyAction | Qt::MoveAction, at(home->rootElement, u"inbox"_s), -1),
            Qt::MoveAction);
  settle();
  EXPECT_EQ(dropboxFake.http().requests(u"/2/files/download"_s).size(), 2u);
  EXPECT_TRUE(fs::exists(path("home/inbox/c.txt")));
  EXPECT_TRUE(fs::exists(path("home/inbox/d.txt")));
  EXPECT_FALSE(fs::exists(path("tmp/com.tamberlow.Pelmora")));

  // A Dropbox file onto a Google Drive folder: the notice about moves across clouds comes first, then the
  // file goes up into the folder.
  data = ownDrag({at(box(), u"c.txt"_s)});
  EXPECT_EQ(browser->drop().drop(data.get(), Qt::CopyAction | Qt::MoveAction, work(), -1), Qt::MoveAction);
  browser->setDraggedItems({});
  // Checked before settle(), because the notice has to appear during the drop call itself.
  ASSERT_FALSE(alerts.shown.isEmpty());
  EXPECT_TRUE(alerts.shown.front().startsWith(u"Moving files across cloud accounts|"_s));
  settle();
  bool arrived = false;
  // The uploaded file gets an id the test doesn't know, so it is looked for by name among the
  // children of Work.
  for (const FakeDrive::File& file : driveFake.children(workId)) arrived = arrived || file.name == u"c.txt"_s;
  EXPECT_TRUE(arrived);
}

// With both actions offered, a drop on Dropbox copies and a drop on a local folder moves; with a
// single action offered, that one is used. After a move to Dropbox the source goes to the trash,
// or is deleted outright when the setting says so. The file names differ from case to case, so a
// result left by one can't satisfy another.
TEST_F(OutlineDropTest, FilesFromOtherProgramsAreCopiedMovedOrUploadedAsTheActionShownSays) {
  const struct {
    const char* what;
    std::string name;
    bool toDropbox;  // else the local folder "inbox"
    Qt::DropActions offered;
    Qt::DropAction shown;
    bool sourceStays;
    bool deletesAfterUpload;
  } cases[] = {
      {"Dropbox, plain drag", "d1.txt", true, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction, true, false},
      {"Dropbox, Copy alone", "d2.txt", true, Qt::CopyAction, Qt::CopyAction, true, false},
      {"Dropbox, Move alone", "d3.txt", true, Qt::MoveAction, Qt::MoveAction, false, false},
      {"Dropbox, Move alone, deleting", "d4.txt", true, Qt::MoveAction, Qt::MoveAction, false, true},
      {"local, plain drag", "l1.txt", false, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction, false, false},
      {"local, Copy alone", "l2.txt", false, Qt::CopyAction, Qt::CopyAction, true, false},
      {"local, Move alone", "l3.txt", false, Qt::MoveAction, Qt::MoveAction, false, false},
  };
  const Ptr inbox = at(home->rootElement, u"inbox"_s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set in each case, since the value would otherwise carry over from the case before.
    context().defaults().moveToCloudDeletes.setEnabled(c.deletesAfterUpload);
    const auto data = filesFromOutside(c.name);
    const Ptr target = c.toDropbox ? box() : inbox;
    const OutlineDrop::Verdict verdict = browser->drop().validate(data.get(), c.offered, target, -1);
    EXPECT_EQ(verdict.action, c.shown);
    EXPECT_EQ(verdict.target, target);
    EXPECT_EQ(browser->drop().drop(data.get(), c.offered, target, -1), c.shown);
    settle();
    const QString name = QString::fromStdString(c.name);
    if (c.toDropbox) {
      const std::optional<FakeDropbox::Entry> uploaded = dropboxFake.entry(u"/Box/"_s + name);
      ASSERT_TRUE(uploaded);
      EXPECT_EQ(uploaded->content, QByteArray::fromStdString(c.name));
      if (!c.sourceStays) {
        // For d3.txt the setting is off, so the file must be in the trash; for d4.txt it is on, so
        // the file must be gone without a trace there.
        EXPECT_EQ(trashed(c.name), !c.deletesAfterUpload);
      }
    } else {
      EXPECT_TRUE(fs::exists(path("home/inbox/" + c.name)));
    }
    // Holds for both kinds of target, and only after settle(), as a source sent to the cloud may
    // go only once its upload has finished.
    EXPECT_EQ(fs::exists(path("outside/" + c.name)), c.sourceStays);
  }
}

TEST_F(OutlineDropTest, FilesFromOtherProgramsAreRefusedWhereNothingWouldTakeThem) {
  const Ptr orphan = FileElement::make(QUuid::createUuid(), u"gone"_s, u"gone"_s, QString(), true);
  const struct {
    const char* what;
    Ptr target;
  } cases[] = {
      {"the Google Drive Trash", driveRow<TrashDriveElement>()},
      {"a row of a placeholder account", placeholderRow},
      {"a row whose account is gone", orphan},
      {"the Google Drive account row", drive->rootElement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file serves all the cases, because a refused drop must leave it where it is.
    const auto data = filesFromOutside("x.txt");
    EXPECT_EQ(browser->drop().validate(data.get(), Qt::CopyAction | Qt::MoveAction, c.target, -1).action,
              Qt::IgnoreAction);
    EXPECT_EQ(browser->drop().drop(data.get(), Qt::CopyAction | Qt::MoveAction, c.target, -1), Qt::IgnoreAction);
  }
  // Gives an upload started by mistake the time to reach the fake, so that the empty journal below
  // proves something.
  settle();
  EXPECT_TRUE(fs::exists(path("outside/x.txt")));
  EXPECT_TRUE(driveFake.http().requests(u"/upload"_s).empty());
}

}  // namespace
}  // namespace pelmora::test
