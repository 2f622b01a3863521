/*
 * Drops local files and rows onto Drive folders, the account's root and its trash, and checks
 * which way each item goes: a transfer between accounts, an upload or a move request.
 * RecordingDriveFolder stands in as the target and notes uploads in the same ScriptedCloudService
 * journal that the rows of the other account write to, so one list shows both in order. Moves
 * within the account go out to the fake server and are read back with sentIds, which empties the
 * request journal as it returns.
 */
#include "drive/DriveFileElement.h"

#include "DriveFixture.h"
#include "drive/DriveVirtualFolders.h"
#include "local/LocalFileElement.h"
#include "platform/Workspace.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// A Drive folder whose uploads are written into a journal instead of being sent, each with the number of
// requests the account had sent by then, so that the order of the three steps of a drop shows.
class RecordingDriveFolder final : public DriveFileElement {
 public:
  // Leaves `account` unset: a test that wants a folder of the account assigns it afterwards, and
  // the shared drive case relies on it staying empty.
  static std::shared_ptr<RecordingDriveFolder> make(const GoogleDriveAccount& account, const QString& id,
                                                    std::shared_ptr<ScriptedCloudService> journal) {
    auto folder = std::make_shared<RecordingDriveFolder>(MakeKey{}, account.uuid, account.driveService, id, id,
                                                         QString(), true, QString(folderMimeType));
    folder->journal = std::move(journal);
    return folder;
  }
  using DriveFileElement::DriveFileElement;

  // The completion is only tested for presence and never run, so no dropped file is deleted here;
  // the journal just notes that one was passed.
  void uploadFile(const std::filesystem::path& url, Completion completion) override {
    // The count is of calls in flight at this moment. "after 0 requests" thus shows that the
    // upload was handed over before any move request of the same drop had started.
    const auto service = driveService.lock();
    journal->journal.append(
        u"upload %1%2 after %3 requests"_s
            .arg(QString::fromStdString(url.filename().string()), completion ? u" (then removed)"_s : QString())
            .arg(service ? service->googleDriveService->transport().callsInFlight() : 0));
  }
  // Notes the mode and leaves the sorting of the items to the real implementation, which comes
  // back to uploadFile above for local files.
  void moveElements(quint8 mode, const QList<Ptr>& elements) override {
    modes.append(mode);
    DriveFileElement::moveElements(mode, elements);
  }

  std::shared_ptr<ScriptedCloudService> journal;
  QList<quint8> modes;
};

class DriveDropsTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    ASSERT_TRUE(temp.isValid());
    makeAccount();
    journal = std::make_shared<ScriptedCloudService>();
    // The files really exist, so that the trash test can check that local.txt is still there after
    // the drop.
    for (const char* name : {"local.txt", "second.txt"}) std::ofstream(folder() / name) << "x";
    localParent = FileElement::make(QUuid::createUuid(), u"local"_s, u"Local"_s, QString(), true);
    driveParent = folderRow(u"P"_s);
  }
  // The rows held here are released before the base fixture is torn down, so that none of them
  // outlasts it.
  void TearDown() override {
    localParent.reset();
    driveParent.reset();
    DriveFixture::TearDown();
  }
  std::filesystem::path folder() const { return std::filesystem::path(temp.path().toStdString()); }
  QUrl urlOf(const char* name) const { return DesktopWorkspace::fileUrl(folder() / name); }
  FileElement::Ptr localRow(const char* name) const { return LocalFileElement::make(folder() / name, localParent); }
  // A file row of this account, or of none when `ofAccount` is false, in the folder P.
  std::shared_ptr<DriveFileElement> driveRow(const QString& id, bool ofAccount = true) {
    auto row = DriveFileElement::make(ofAccount ? account->uuid : QUuid::createUuid(), account->driveService, id, id,
                                      QString(), false, u"text/plain"_s);
    // A row of no account still has this account's driveService; only its random uuid and its
    // empty `account` tell it apart.
    if (ofAccount) row->account = account;
    row->parent = driveParent;
    return row;
  }
  // The ids of the items the account asked to move into `target`, or to trash, once all is answered.
  QStringList sentIds(const QString& addParents, const QByteArray& body = "{}") {
    settle();
    QStringList out;
    // Both the target and the body must match, so a request with other content is missing from the
    // result. The prefix "/drive/v3/files/" is 16 characters long, which makes "/drive/v3/files/S"
    // come out as "S".
    for (const FakeRequest& r : fake.http().requests(u"/drive/v3/files/"_s, "PATCH"))
      if (r.queryValue(u"addParents"_s) == addParents && r.body == body) out << r.path.mid(16);
    // The next call then sees only later requests, which the case loop below needs.
    fake.http().clearJournal();
    return out;
  }

  QTemporaryDir temp;
  std::shared_ptr<ScriptedCloudService> journal;
  // Rows refer to their parent weakly, so the fixture has to keep both parents alive.
  FileElement::Ptr localParent;
  std::shared_ptr<DriveFileElement> driveParent;
};

TEST_F(DriveDropsTest, AMixedDropMovesBetweenAccountsThenUploadsThenMovesWithinTheAccount) {
  struct Case {
    const char* what;
    bool local;
    bool sameAccount;
    bool otherAccount;
    QStringList journal;
    QStringList moved;
  };
  // In the mixed case the transfer of other.txt and the upload of local.txt are in the journal
  // while no request is in flight; the PATCH for S follows. An empty drop leaves no entry and
  // sends nothing.
  const Case cases[] = {
      {"all three kinds", true, true, true, {u"enqueue other.txt"_s, u"upload local.txt after 0 requests"_s}, {u"S"_s}},
      {"a local file alone", true, false, false, {u"upload local.txt after 0 requests"_s}, {}},
      {"a row of this account alone", false, true, false, {}, {u"S"_s}},
      {"nothing", false, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal->journal.clear();
    const auto target = RecordingDriveFolder::make(*account, u"T"_s, journal);
    target->account = account;
    QList<FileElement::Ptr> dropped;
    if (c.otherAccount) dropped << ScriptedCloudElement::make(journal, u"other.txt"_s);
    if (c.local) dropped << localRow("local.txt");
    if (c.sameAccount) dropped << driveRow(u"S"_s);
    target->moveElements(1, dropped);

    EXPECT_EQ(journal->journal, c.journal);
    EXPECT_EQ(sentIds(u"T"_s), c.moved);
  }
}

// Two empty accounts count as the same one. N is passed over by T, whose account is set, yet moves
// into D, which has none.
TEST_F(DriveDropsTest, ARowMovesWithinTheAccountOnlyWhenBothAccountsAreTheSame) {
  const auto target = RecordingDriveFolder::make(*account, u"T"_s, journal);
  target->account = account;
  const auto noAccount = driveRow(u"N"_s, false);
  target->moveElements(0, {driveRow(u"S"_s), noAccount});
  EXPECT_EQ(sentIds(u"T"_s), QStringList{u"S"_s});

  // In a shared drive neither the folder nor its rows know their account: they are the same one.
  const auto sharedDriveFolder = RecordingDriveFolder::make(*account, u"D"_s, journal);
  sharedDriveFolder->moveElements(0, {noAccount});
  EXPECT_EQ(sentIds(u"D"_s), QStringList{u"N"_s});
}

TEST_F(DriveDropsTest, EverythingHandedToTheRootGoesToMyDrive) {
  const auto rootRow = loadedRoot();
  const auto myDrive = RecordingDriveFolder::make(*account, u"root"_s, journal);
  myDrive->account = account;
  // The real My Drive row is replaced before the first drop, so whatever the root passes on ends
  // up in the recording folder.
  rootRow->myDriveElement = myDrive;

  rootRow->receiveUrls(1, {urlOf("local.txt")});
  rootRow->receiveUrl(0, urlOf("second.txt"));
  rootRow->moveElements(1, {driveRow(u"S"_s)});
  rootRow->moveFromOtherAccount({ScriptedCloudElement::make(journal, u"other.txt"_s)});

  // Mode 1 hands uploadFile a completion, hence "(then removed)" for local.txt; mode 0 for
  // second.txt does not. The move of S starts after both uploads, so it doesn't raise their
  // counts.
  EXPECT_EQ(journal->journal, (QStringList{u"upload local.txt (then removed) after 0 requests"_s,
                                           u"upload second.txt after 0 requests"_s, u"enqueue other.txt"_s}));
  EXPECT_EQ(sentIds(u"root"_s), QStringList{u"S"_s});
}

TEST_F(DriveDropsTest, TheTrashTrashesRowsOfItsAccountAtOnceAndLeavesEverythingElse) {
  const auto rootRow = loadedRoot();
  const auto trash = rootRow->trashElement;
  const auto other = ScriptedCloudElement::make(journal, u"other.txt"_s);
  // Only S qualifies: the others are a row of another account, a local file, a row without this
  // account and a virtual folder.
  trash->moveElements(
      1, {driveRow(u"S"_s), other, localRow("local.txt"), driveRow(u"N"_s, false), rootRow->starredElement});
  trash->moveFromOtherAccount({other});
  trash->receiveUrls(1, {urlOf("local.txt")});

  // The checks that something did not happen mean little until pending work is done. The DELETE
  // check also has to come before sentIds, which clears the requests it looks at.
  settle();
  EXPECT_FALSE(browser.calls.contains(u"confirmRemoval:S"_s)) << "dropped on the Trash, nothing is asked";
  EXPECT_TRUE(fake.http().requests(u"/drive/v3/files/"_s, "DELETE").empty());
  EXPECT_EQ(sentIds({}, R"({"trashed":true})"), QStringList{u"S"_s});
  EXPECT_TRUE(journal->journal.isEmpty());
  EXPECT_EQ(other->transferStatus->transferState, TransferState::none);
  EXPECT_TRUE(std::filesystem::exists(folder() / "local.txt"));
}

TEST_F(DriveDropsTest, RowsDroppedThroughTheAccountArriveAsAMove) {
  const auto target = RecordingDriveFolder::make(*account, u"T"_s, journal);
  target->account = account;
  account->moveElements({driveRow(u"S"_s)}, target);
  // The account's call takes no mode; the folder receives 2, unlike the 0 and 1 used in the drops
  // above, and the move still ends as a PATCH.
  EXPECT_EQ(target->modes, QList<quint8>{2});
  EXPECT_EQ(sentIds(u"T"_s), QStringList{u"S"_s});
}

}  // namespace
