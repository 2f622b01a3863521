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
// moves the service had been asked for by then, so that the order of the three steps of a drop shows.
class RecordingDriveFolder final : public DriveFileElement {
 public:
  static std::shared_ptr<RecordingDriveFolder> make(const GoogleDriveAccount& account, const QString& id,
                                                    std::shared_ptr<ScriptedCloudService> journal) {
    auto folder = std::make_shared<RecordingDriveFolder>(MakeKey{}, account.uuid, account.driveService, id, id,
                                                         QString(), true, QString(folderMimeType));
    folder->journal = std::move(journal);
    return folder;
  }
  using DriveFileElement::DriveFileElement;

  void uploadFile(const std::filesystem::path& url, Completion completion) override {
    const auto service = driveService.lock();
    journal->journal.append(
        u"upload %1%2 after %3 moves"_s
            .arg(QString::fromStdString(url.filename().string()), completion ? u" (then removed)"_s : QString())
            .arg(service ? service->moveRequests.size() : 0));
  }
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
    for (const char* name : {"local.txt", "second.txt"}) std::ofstream(folder() / name) << "x";
    localParent = FileElement::make(QUuid::createUuid(), u"local"_s, u"Local"_s, QString(), true);
  }
  void TearDown() override {
    localParent.reset();
    DriveFixture::TearDown();
  }
  std::filesystem::path folder() const { return std::filesystem::path(temp.path().toStdString()); }
  QUrl urlOf(const char* name) const { return DesktopWorkspace::fileUrl(folder() / name); }
  FileElement::Ptr localRow(const char* name) const { return LocalFileElement::make(folder() / name, localParent); }
  // A file row of this account, or of none when `ofAccount` is false.
  std::shared_ptr<DriveFileElement> driveRow(const QString& id, bool ofAccount = true) {
    auto row = DriveFileElement::make(ofAccount ? account->uuid : QUuid::createUuid(), account->driveService, id, id,
                                      QString(), false, u"text/plain"_s);
    if (ofAccount) row->account = account;
    return row;
  }
  static QStringList idsOf(const QList<std::shared_ptr<DriveFileElement>>& rows) {
    QStringList out;
    for (const auto& row : rows) out << row->id();
    return out;
  }

  QTemporaryDir temp;
  std::shared_ptr<ScriptedCloudService> journal;
  FileElement::Ptr localParent;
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
  const Case cases[] = {
      {"all three kinds", true, true, true, {u"enqueue other.txt"_s, u"upload local.txt after 0 moves"_s}, {u"S"_s}},
      {"a local file alone", true, false, false, {u"upload local.txt after 0 moves"_s}, {}},
      {"a row of this account alone", false, true, false, {}, {u"S"_s}},
      {"nothing", false, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal->journal.clear();
    service().moveRequests.clear();
    const auto target = RecordingDriveFolder::make(*account, u"T"_s, journal);
    target->account = account;
    QList<FileElement::Ptr> dropped;
    if (c.otherAccount) dropped << ScriptedCloudElement::make(journal, u"other.txt"_s);
    if (c.local) dropped << localRow("local.txt");
    if (c.sameAccount) dropped << driveRow(u"S"_s);
    target->moveElements(1, dropped);

    EXPECT_EQ(journal->journal, c.journal);
    ASSERT_EQ(service().moveRequests.size(), 1u) << "the move within the account is asked for also when empty";
    EXPECT_EQ(idsOf(service().moveRequests[0].elements), c.moved);
    EXPECT_EQ(service().moveRequests[0].target, target);
  }
}

TEST_F(DriveDropsTest, ARowMovesWithinTheAccountOnlyWhenBothAccountsAreTheSame) {
  const auto target = RecordingDriveFolder::make(*account, u"T"_s, journal);
  target->account = account;
  const auto noAccount = driveRow(u"N"_s, false);
  target->moveElements(0, {driveRow(u"S"_s), noAccount});
  ASSERT_EQ(service().moveRequests.size(), 1u);
  EXPECT_EQ(idsOf(service().moveRequests[0].elements), QStringList{u"S"_s});

  // In a shared drive neither the folder nor its rows know their account: they are the same one.
  const auto sharedDriveFolder = RecordingDriveFolder::make(*account, u"D"_s, journal);
  service().moveRequests.clear();
  sharedDriveFolder->moveElements(0, {noAccount});
  ASSERT_EQ(service().moveRequests.size(), 1u);
  EXPECT_EQ(idsOf(service().moveRequests[0].elements), QStringList{u"N"_s});
}

TEST_F(DriveDropsTest, EverythingHandedToTheRootGoesToMyDrive) {
  const auto rootRow = loadedRoot();
  const auto myDrive = RecordingDriveFolder::make(*account, u"root"_s, journal);
  myDrive->account = account;
  rootRow->myDriveElement = myDrive;

  rootRow->receiveUrls(1, {urlOf("local.txt")});
  rootRow->receiveUrl(0, urlOf("second.txt"));
  rootRow->moveElements(1, {driveRow(u"S"_s)});
  rootRow->moveFromOtherAccount({ScriptedCloudElement::make(journal, u"other.txt"_s)});

  EXPECT_EQ(journal->journal, (QStringList{u"upload local.txt (then removed) after 0 moves"_s,
                                           u"upload second.txt after 0 moves"_s, u"enqueue other.txt"_s}));
  ASSERT_EQ(service().moveRequests.size(), 1u);
  EXPECT_EQ(idsOf(service().moveRequests[0].elements), QStringList{u"S"_s});
  EXPECT_EQ(service().moveRequests[0].target, myDrive);
}

TEST_F(DriveDropsTest, TheTrashTrashesRowsOfItsAccountAtOnceAndLeavesEverythingElse) {
  const auto rootRow = loadedRoot();
  const auto trash = rootRow->trashElement;
  const auto other = ScriptedCloudElement::make(journal, u"other.txt"_s);
  trash->moveElements(
      1, {driveRow(u"S"_s), other, localRow("local.txt"), driveRow(u"N"_s, false), rootRow->starredElement});
  trash->moveFromOtherAccount({other});
  trash->receiveUrls(1, {urlOf("local.txt")});

  ASSERT_EQ(service().trashRequests.size(), 1u);
  EXPECT_EQ(idsOf(service().trashRequests[0].elements), QStringList{u"S"_s});
  EXPECT_TRUE(service().trashRequests[0].confirmed);
  EXPECT_FALSE(service().trashRequests[0].permanent);
  EXPECT_TRUE(journal->journal.isEmpty());
  EXPECT_TRUE(service().moveRequests.empty());
  EXPECT_EQ(other->transferStatus->transferState, TransferState::none);
  EXPECT_TRUE(std::filesystem::exists(folder() / "local.txt"));
}

TEST_F(DriveDropsTest, RowsDroppedThroughTheAccountArriveAsAMove) {
  const auto target = RecordingDriveFolder::make(*account, u"T"_s, journal);
  target->account = account;
  account->moveElements({driveRow(u"S"_s)}, target);
  EXPECT_EQ(target->modes, QList<quint8>{2});
  ASSERT_EQ(service().moveRequests.size(), 1u);
  EXPECT_EQ(idsOf(service().moveRequests[0].elements), QStringList{u"S"_s});
}

}  // namespace
