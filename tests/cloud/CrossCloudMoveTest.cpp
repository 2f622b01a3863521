// Moves between a Google Drive and a Dropbox account, end to end against both fake services: the item
// comes down into a temporary folder, goes up into the destination, and the copy goes afterwards.
#include "../drive/DriveFixture.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "dropbox/DropboxFileElement.h"
#include "dropbox/DropboxService.h"
#include "elements/AccountConfig.h"
#include "elements/AccountService.h"
#include "elements/TransferTracking.h"
#include "fakes/FakeDropbox.h"
#include "local/LocalAccountElement.h"
#include "local/LocalFolder.h"
#include "platform/DropboxClient.h"
#include "platform/DropboxRecords.h"
#include "platform/FolderBookmark.h"
#include "platform/PrivateTempDir.h"
#include "platform/UserDefaults.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Byte i is (i * 13 + i / 1021) % 251. The first term alone would repeat every 251 bytes; the
// second shifts it by one every 1021 bytes, so byte 1021 is 222 and not 221, and the sequence
// comes round after 1021 * 251 = 256271 bytes. A lost or swapped block is therefore likely to show
// when contents are compared.
QByteArray pattern(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 1021) % 251);
  return bytes;
}

enum class Ending { arrive, fail, cancel };

// A Drive account and a Dropbox account side by side, each against its fake, with the temporary folder
// of moves in a folder of the test's own.
class CrossCloudMoveTest : public DriveFixture {
 protected:
  // The base class goes first, since the context is used from here on. The temporary folder is
  // replaced before a test can move anything. A failed ASSERT here makes gtest skip the test body
  // but still run TearDown, which has to cope with accounts that were never made.
  void SetUp() override {
    DriveFixture::SetUp();
    ASSERT_NE(dropboxFake.start(), 0);
    ASSERT_TRUE(temp_.isValid());
    fs::create_directory(runtime());
    // create_directory leaves the mode to the umask; replacing it gives exactly 0700, whatever
    // umask the tests run under.
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    context().setPrivateTemp(std::make_unique<PrivateTempDir>(runtime(), testFolder() / "tmp"));
    makeAccount();
    auto client = std::make_shared<DropboxClient>(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    // Both bases point at the one fake, so metadata calls and file contents meet in the same
    // server and the same journal, and neither goes out to the real service.
    client->setApiBase(QUrl(dropboxFake.origin()));
    client->setContentBase(QUrl(dropboxFake.origin()));
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::dropbox;
    config.sort = Sort::aZ;
    dropbox = DropboxAccount::make(config, u"Dropbox"_s, std::move(client));
    dropbox->setFileServiceDelegate(&browser);
  }
  // Lets go of the rows before the accounts they came from, and of the accounts before the base
  // class takes down what they were built on. Resetting a pointer that SetUp never filled does
  // nothing.
  void TearDown() override {
    rows_.clear();
    dropbox.reset();
    localFolder_.reset();
    DriveFixture::TearDown();
  }

  // The folder is listed once, here. Files that a test wants to find with child() have to be in
  // the fake before this call. The row is kept in rows_ until TearDown.
  std::shared_ptr<DriveFileElement> driveFolder(const QString& id) {
    auto folder = folderRow(id, u"Drive folder"_s);
    folder->loadChildren(false);
    settle();
    rows_.push_back(folder);
    return folder;
  }
  // Builds the folder's row from metadata, then lists it: the path /Out gives the name Out, the id
  // id:/Out and the lower-case path /out. mid(1) only drops the leading slash, so the path has to
  // name a folder at the top; /A/B would be named A/B.
  DropboxFileElement::Ptr dropboxFolder(const QString& path) {
    auto folder = DropboxFileElement::fromMetadata(DropboxMetadata::parse({{".tag"_L1, u"folder"_s},
                                                                           {"name"_L1, path.mid(1)},
                                                                           {"id"_L1, QString(u"id:"_s + path)},
                                                                           {"path_lower"_L1, path.toLower()}},
                                                                          DropboxMetadata::Kind::File),
                                                   dropbox->dropboxRoot());
    bool listed = false;
    dropbox->dropboxService->listFolder(folder, [&listed](const IndexedArray&) { listed = true; });
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a row.
    EXPECT_TRUE(spinUntil([&] { return listed; }));
    rows_.push_back(folder);
    return folder;
  }
  // The root row of a local-folder account over `folder`, listed, as the outline shows it.
  std::shared_ptr<LocalAccountElement> localRoot(const fs::path& folder) {
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::macOS;
    config.sort = Sort::aZ;
    if (auto bookmark = FolderBookmark::create(folder))
      userDefaults().setString(AccountService::bookmarkKey(config.uuid), bookmark->encode());
    // The member holds the account, as the caller gets only its root row. A second call in the
    // same test would replace the first account.
    localFolder_ = LocalFolder::make(config, folder);
    localFolder_->setFileServiceDelegate(&browser);
    localFolder_->activate();
    auto root = localFolder_->localRoot();
    root->setExpanded(true);
    root->loadChildren(true);
    return root;
  }
  // Finds the first listed row of that name and asks nothing of the service. The result is null
  // when no row has the name and also when the row is not a cloud element, so a null alone does
  // not prove that the name is absent.
  static std::shared_ptr<CloudFileElement> child(const FileElement& folder, const QString& name) {
    for (const FileElement::Ptr& row : folder.children)
      if (row->name() == name) return std::dynamic_pointer_cast<CloudFileElement>(row);
    return nullptr;
  }
  // Runs until no transfer is active and neither client has a call in flight.
  void settleBoth() {
    // A move downloads with one client and uploads with the other, so one idle client proves
    // nothing: all three counts have to be zero in the same turn. Advancing by 0 ms does not move
    // the clock on. A timeout fails the test, but the ASSERT returns only from this method and the
    // caller goes on.
    ASSERT_TRUE(spinUntil([&] {
      scheduler().advance(std::chrono::milliseconds(0));
      return TransferTracking::shared().activeCount() == 0 && account->driveClient().transport().callsInFlight() == 0 &&
             dropbox->dropboxClient->transport().callsInFlight() == 0;
    }));
  }
  fs::path testFolder() const { return QFile::encodeName(temp_.path()).toStdString(); }
  fs::path runtime() const { return testFolder() / "runtime"; }
  fs::path moves() const { return runtime() / "com.tamberlow.Pelmora"; }
  // Every item below the temporary folder of moves, folders too.
  QStringList temporaryItems() const {
    QStringList items;
    // A recursive iterator throws on a folder that does not exist, so a missing folder is reported
    // as an empty list.
    if (!fs::exists(moves())) return items;
    // A folder comes before what it holds, so with one move under way the first item is that
    // move's folder and the next its copy.
    for (const auto& entry : fs::recursive_directory_iterator(moves()))
      items << QFile::decodeName(QByteArray(entry.path().c_str()));
    return items;
  }
  std::optional<FakeDrive::File> driveNamed(const QString& parent, const QString& name) const {
    for (const FakeDrive::File& file : fake.children(parent))
      if (file.name == name) return file;
    return std::nullopt;
  }

  FakeDropbox dropboxFake;
  std::shared_ptr<DropboxAccount> dropbox;

 private:
  QTemporaryDir temp_;
  std::vector<std::shared_ptr<CloudFileElement>> rows_;
  std::shared_ptr<LocalFolder> localFolder_;
};

TEST_F(CrossCloudMoveTest, ADropboxFileMovedOntoADriveFolderArrivesWholeAndTheCopyGoesWhateverItsUploadsEnding) {
  const QByteArray bytes = pattern(700'000);
  const QString inboxId = fake.addFolder(u"Inbox"_s);
  dropboxFake.addFolder(u"/Out"_s);
  const struct {
    const char* what;
    QString name;
    Ending ending;
  } cases[] = {
      {"the upload completes", u"done.bin"_s, Ending::arrive},
      {"the upload is refused", u"refused.bin"_s, Ending::fail},
      {"the upload is cancelled", u"cancelled.bin"_s, Ending::cancel},
  };
  for (const auto& c : cases) dropboxFake.addFile(u"/Out/"_s + c.name, bytes);
  auto inbox = driveFolder(inboxId);
  auto out = dropboxFolder(u"/Out"_s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto source = child(*out, c.name);
    ASSERT_TRUE(source);
    if (c.ending == Ending::fail)
      fake.http().scriptFailure({"POST", u"/upload/drive/v3/files"_s, FakeFailureKind::Forbidden, 1});
    if (c.ending == Ending::cancel)
      fake.http().scriptFailure(
          {"POST", u"/upload/drive/v3/files"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
    inbox->moveElements(0, {source});
    if (c.ending == Ending::cancel) {
      // Once the upload request has reached the fake, the downloaded copy lies on disk. As the
      // response is held, this is the moment at which the temporary folder can be looked at.
      ASSERT_TRUE(spinUntil([&] { return !fake.http().requests(u"/upload/drive/v3/files"_s, "POST").empty(); }));
      ASSERT_EQ(temporaryItems().size(), 2) << "the move's folder and the downloaded copy";
      struct stat folder {};
      ASSERT_EQ(::stat(QFile::encodeName(temporaryItems().first()).constData(), &folder), 0);
      // The mask 07777 drops the file type but keeps the set-id and sticky bits, so the mode has
      // to be 0700 exactly, with no access for group or others.
      EXPECT_EQ(folder.st_mode & 07777, 0700u) << "only the user can see what is moved";
      // The cancel goes to the row that stands for the upload in the destination. It has to come
      // before releaseHeld(), or the request could finish first and the file arrive after all.
      child(*inbox, c.name)->cancelUpload();
      fake.http().releaseHeld();
    }
    settleBoth();
    // The cancelled case waits for a recorded upload request; one left over from an earlier case
    // would end that wait at once, before its own upload has begun.
    fake.http().clearJournal();
    EXPECT_EQ(driveNamed(inboxId, c.name).has_value(), c.ending == Ending::arrive);
    if (c.ending == Ending::arrive) {
      EXPECT_EQ(driveNamed(inboxId, c.name)->content, bytes);
    }
    EXPECT_TRUE(temporaryItems().isEmpty()) << temporaryItems().join(u", "_s).toStdString();
    ASSERT_TRUE(dropboxFake.entry(u"/Out/"_s + c.name)) << "the source stays in its account";
    EXPECT_EQ(dropboxFake.entry(u"/Out/"_s + c.name)->content, bytes);
    // The source row is back at rest after each ending: a refused or cancelled upload does not
    // mark the row the file came from.
    EXPECT_EQ(source->transferStatus->transferState, TransferState::none);
  }
  // The alerts are not cleared between the cases, so one match over three moves shows that the
  // second and third did not repeat the notice.
  EXPECT_EQ(alerts.shown.filter(u"Moving files across cloud accounts|"_s).size(), 1) << "the notice comes once";
}

TEST_F(CrossCloudMoveTest, ADriveFileMovedOntoADropboxFolderArrivesWholeAndTheSourceStays) {
  const QByteArray bytes = pattern(900'000);
  const QString outId = fake.addFolder(u"Out"_s);
  fake.addFile(u"moved.bin"_s, bytes, outId);
  fake.addFile(u"refused.bin"_s, bytes, outId);
  dropboxFake.addFolder(u"/Inbox"_s);
  auto out = driveFolder(outId);
  auto inbox = dropboxFolder(u"/Inbox"_s);

  inbox->moveElements(0, {child(*out, u"moved.bin"_s)});
  settleBoth();
  ASSERT_TRUE(dropboxFake.entry(u"/Inbox/moved.bin"_s));
  EXPECT_EQ(dropboxFake.entry(u"/Inbox/moved.bin"_s)->content, bytes);
  EXPECT_TRUE(temporaryItems().isEmpty());
  ASSERT_TRUE(driveNamed(outId, u"moved.bin"_s));
  EXPECT_EQ(driveNamed(outId, u"moved.bin"_s)->content, bytes);

  // A refused upload leaves the source as it is, and the copy goes all the same.
  dropboxFake.http().scriptFailure({"POST", u"/2/files/upload"_s, FakeFailureKind::ServerError, 1});
  inbox->moveElements(0, {child(*out, u"refused.bin"_s)});
  settleBoth();
  EXPECT_FALSE(dropboxFake.entry(u"/Inbox/refused.bin"_s));
  EXPECT_TRUE(temporaryItems().isEmpty());
  EXPECT_TRUE(driveNamed(outId, u"refused.bin"_s));
}

// A Drive row whose download arrives damaged moves nothing, into Dropbox or into a local folder: nothing
// stands under its name there, no copy is left on the way, and the source stays whole.
TEST_F(CrossCloudMoveTest, ADriveRowWhoseDownloadArrivesDamagedMovesNothingAndKeepsItsSource) {
  const QByteArray bytes = pattern(900'000);
  const QString outId = fake.addFolder(u"Out"_s);
  fake.addFile(u"to dropbox.bin"_s, bytes, outId);
  fake.addFile(u"to local.bin"_s, bytes, outId);
  dropboxFake.addFolder(u"/Inbox"_s);
  auto out = driveFolder(outId);
  auto inbox = dropboxFolder(u"/Inbox"_s);
  const fs::path here = testFolder() / "Local";
  fs::create_directory(here);
  const auto local = localRoot(here);
  const struct {
    const char* what;
    QString name;
    FileElement::Ptr target;
  } cases[] = {{"into Dropbox", u"to dropbox.bin"_s, inbox}, {"into a local folder", u"to local.bin"_s, local}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto source = child(*out, c.name);
    ASSERT_TRUE(source);
    // Scripted after the folders are listed, since the pattern names no particular file: the
    // altered response has to be the file's content and not a listing.
    fake.http().scriptFailure({"GET", u"*"_s, FakeFailureKind::AlteredDownload, 1});
    c.target->moveElements(1, {source});
    settleBoth();
    ASSERT_TRUE(source->transferStatus->error);
    // A damaged download is an error of the source row itself, unlike a refused upload, which
    // leaves its source row at rest.
    EXPECT_EQ(source->transferStatus->error->description(), u"The file arrived damaged"_s);
    EXPECT_FALSE(dropboxFake.entry(u"/Inbox/"_s + c.name)) << "nothing went up";
    EXPECT_TRUE(dropboxFake.http().requests(u"/2/files/upload"_s).empty());
    EXPECT_TRUE(fs::is_empty(here)) << "nothing came down, not even in part";
    EXPECT_TRUE(temporaryItems().isEmpty()) << temporaryItems().join(u", "_s).toStdString();
    ASSERT_TRUE(driveNamed(outId, c.name)) << "the source stays in its account";
    EXPECT_EQ(driveNamed(outId, c.name)->content, bytes);
  }
}

// The temporary folder of moves lies on disk in the cache folder, not in the runtime folder, which is RAM
// capped at a share of it: a file larger than the whole runtime folder (a small file system of its own
// where the test may mount one) moves between accounts, and nothing of it stays behind.
TEST_F(CrossCloudMoveTest, AFileLargerThanTheRuntimeFolderMovesBetweenAccountsThroughTheCacheFolder) {
  const fs::path runtimeFolder = testFolder() / "small-runtime";
  fs::create_directory(runtimeFolder);
  // 256 << 10 is 262144 bytes, a quarter of the 1 << 20 = 1048576 bytes moved below. With a disk
  // of that size mounted, a copy put here could not be written whole.
  const SmallDisk disk(runtimeFolder, 256 << 10);
  // Set after the disk is in place: a file system mounted on the folder brings a root of its own,
  // which hides a mode given to the folder earlier.
  fs::permissions(runtimeFolder, fs::perms::owner_all, fs::perm_options::replace);
  const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtimeFolder.native()));
  context().setPrivateTemp(nullptr);  // the program's own, made from the environment
  // root() is asked while the variable still points at the small folder, so the choice is made
  // under that setting. The variable is put back before the ASSERT, so a failure there does not
  // carry the changed value into other tests.
  const auto root = context().privateTemp().root();
  qputenv("XDG_RUNTIME_DIR", runtimeBefore);
  ASSERT_TRUE(root) << root.error().description.toStdString();
  const fs::path cache =
      QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).toStdString();
  EXPECT_EQ(*root, cache / "Pelmora" / "com.tamberlow.Pelmora");
  EXPECT_TRUE(fs::is_empty(runtimeFolder));

  const QByteArray bytes = pattern(1 << 20);
  const QString inboxId = fake.addFolder(u"Inbox"_s);
  dropboxFake.addFolder(u"/Out"_s);
  dropboxFake.addFile(u"/Out/large.bin"_s, bytes);
  auto inbox = driveFolder(inboxId);
  auto out = dropboxFolder(u"/Out"_s);
  inbox->moveElements(0, {child(*out, u"large.bin"_s)});
  settleBoth();
  ASSERT_TRUE(driveNamed(inboxId, u"large.bin"_s)) << alerts.shown.join(u"\n"_s).toStdString();
  EXPECT_EQ(driveNamed(inboxId, u"large.bin"_s)->content, bytes);
  // temporaryItems() looks below the fixture's runtime folder and would see nothing of this move,
  // so the folder actually in use is checked.
  EXPECT_TRUE(fs::is_empty(*root)) << "the move's folder went with its last copy";
  EXPECT_TRUE(fs::is_empty(runtimeFolder));
}

// Another user who made the temporary folder first, or swapped it for a link into the user's files, gets
// nothing: the move is refused with a message and no file is touched.
TEST_F(CrossCloudMoveTest, AMoveWhoseTemporaryFolderIsNotTheUsersOwnIsRefused) {
  const QByteArray bytes = pattern(1000);
  const QString inboxId = fake.addFolder(u"Inbox"_s);
  dropboxFake.addFolder(u"/Out"_s);
  dropboxFake.addFile(u"/Out/a.bin"_s, bytes);
  auto inbox = driveFolder(inboxId);
  auto out = dropboxFolder(u"/Out"_s);
  const fs::path victim = testFolder() / "victim";
  fs::create_directory(victim);
  std::ofstream(victim / "keep.txt") << "precious";
  const struct {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"owned by another user",
       [&] {
         fs::create_directory(moves());
         fs::permissions(moves(), fs::perms::owner_all, fs::perm_options::replace);
         // Only the owner is wrong here: the folder has mode 0700, so a check of the mode alone
         // would let it pass. Giving a folder to another user needs root, and this ASSERT returns
         // from the lambda, not from the test.
         ASSERT_EQ(::chown(moves().c_str(), 4242, 4242), 0) << "the tests run as root";
       }},
      {"a link into the user's files", [&] { fs::create_directory_symlink(victim, moves()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    // Emptied for each case, so the single alert and the missing download below belong to this
    // move and not to the one before it.
    alerts.shown.clear();
    dropboxFake.http().clearJournal();
    inbox->moveElements(0, {child(*out, u"a.bin"_s)});
    settleBoth();
    ASSERT_EQ(alerts.shown.filter(u"Unable to move the files|"_s).size(), 1)
        << alerts.shown.join(u"\n"_s).toStdString();
    EXPECT_TRUE(dropboxFake.http().requests(u"/2/files/download"_s).empty()) << "nothing was downloaded";
    EXPECT_FALSE(driveNamed(inboxId, u"a.bin"_s));
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), {}), 1);
    // is_empty() follows a link, and the linked folder holds keep.txt, so only a real folder is
    // asked.
    if (!fs::is_symlink(moves())) {
      EXPECT_TRUE(fs::is_empty(moves()));
    }
    // Makes room for the next case, which creates the same path anew. remove() takes away a link
    // itself and not what it points to, and a folder only when it is empty.
    fs::remove(moves());
  }
  std::ifstream kept(victim / "keep.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");
}

// The rows that belong to an account are no items to take away: moving one would copy all it holds into
// the other account and leave it in place, or take a local account's folder away. The move is refused
// whole before anything is read or copied, also when other items go with it, whatever the target.
TEST_F(CrossCloudMoveTest, AMoveOfAnAccountsOwnRowsIsRefusedBeforeAnythingIsCopied) {
  const QByteArray bytes = pattern(1000);
  fake.addFile(u"top.bin"_s, bytes);
  const QString inboxId = fake.addFolder(u"Inbox"_s);
  const QString plainDriveId = fake.addFile(u"plain.bin"_s, bytes, inboxId);
  dropboxFake.addFolder(u"/Inbox"_s);
  dropboxFake.addFile(u"/Inbox/free.bin"_s, bytes);
  auto driveInbox = driveFolder(inboxId);
  auto dropboxInbox = dropboxFolder(u"/Inbox"_s);
  const fs::path here = testFolder() / "Local";
  fs::create_directory(here);
  std::ofstream(here / "mine.txt") << "mine";
  const auto local = localRoot(here);
  // My Drive and its neighbours are made as the root lists.
  const auto root = loadedRoot();
  ASSERT_TRUE(root->myDriveElement && root->starredElement);
  const auto plain = child(*dropboxInbox, u"free.bin"_s);
  const auto plainDrive = child(*driveInbox, u"plain.bin"_s);
  ASSERT_TRUE(plain && plainDrive);
  ASSERT_EQ(plainDrive->id(), plainDriveId);
  const auto asList = [](const std::vector<std::shared_ptr<CloudFileElement>>& rows) {
    return QList<FileElement::Ptr>(rows.begin(), rows.end());
  };
  // Each alert has to contain the text in named, either a quoted row name or a part of the
  // message. The first case calls moveFromOtherAccount directly, so the refusal cannot rest on
  // moveElements alone. Some cases put an ordinary item beside the account row, which has to stay
  // behind with it.
  const struct {
    const char* what;
    std::function<void()> move;
    QString named;
  } cases[] = {
      {"My Drive into Dropbox", [&] { dropboxInbox->moveFromOtherAccount({root->myDriveElement}); },
       u"\u201CMy Drive\u201D belongs to its account"_s},
      {"Starred among files into Dropbox",
       [&] {
         dropboxInbox->moveElements(2, asList({driveInbox, root->starredElement}));
       },
       u"\u201CStarred\u201D"_s},
      {"the Drive account into Dropbox", [&] { dropboxInbox->moveElements(2, asList({root})); },
       u"\u201C"_s + root->name() + u"\u201D"_s},
      {"the Dropbox account into Drive",
       [&] {
         driveInbox->moveElements(2, asList({plain, dropbox->dropboxRoot()}));
       },
       u"cannot be moved"_s},
      {"My Drive into a local folder",
       [&] {
         local->moveElements(1, asList({plainDrive, root->myDriveElement}));
       },
       u"\u201CMy Drive\u201D belongs to its account"_s},
      {"the Dropbox account into a local folder", [&] { local->moveElements(1, asList({dropbox->dropboxRoot()})); },
       u"cannot be moved"_s},
      {"Starred within its Drive account", [&] { driveInbox->moveElements(2, asList({root->starredElement})); },
       u"\u201CStarred\u201D"_s},
      {"the local account into Drive", [&] { driveInbox->moveElements(2, {local}); },
       u"\u201C"_s + local->name() + u"\u201D"_s},
      {"the local account into Dropbox", [&] { dropboxInbox->moveElements(2, {local}); }, u"cannot be moved"_s},
  };
  // The folders above were listed through these fakes. With both journals emptied once, after the
  // listings and before the first case, the checks after the loop speak for all nine moves
  // together.
  fake.http().clearJournal();
  dropboxFake.http().clearJournal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.shown.clear();
    c.move();
    settleBoth();
    // ASSERT, so that shown[0] exists for the checks below. An alert is recorded as its title, a
    // bar and its text, hence the bar in the expected prefix.
    ASSERT_EQ(alerts.shown.size(), 1) << alerts.shown.join(u"\n"_s).toStdString();
    EXPECT_TRUE(alerts.shown[0].startsWith(u"Unable to move the files|"_s)) << alerts.shown[0].toStdString();
    EXPECT_TRUE(alerts.shown[0].contains(c.named)) << alerts.shown[0].toStdString();
    EXPECT_TRUE(alerts.shown[0].endsWith(u"Nothing was moved."_s));
  }
  EXPECT_TRUE(fake.http().requests(u"/drive/v3/files"_s).empty()) << "nothing was listed or downloaded from Drive";
  EXPECT_TRUE(fake.http().requests(u"/upload/drive/v3/files"_s).empty()) << "nor uploaded";
  EXPECT_TRUE(dropboxFake.http().requests(u"/2/files/"_s).empty()) << "nor from or to Dropbox";
  EXPECT_TRUE(temporaryItems().isEmpty());
  // The one child is plain.bin, put there at the start: the ordinary items sent along with an
  // account row moved neither in nor out.
  EXPECT_EQ(fake.children(inboxId).size(), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(here), {}), 1) << "nothing came down";
  EXPECT_TRUE(fs::exists(here / "mine.txt"));
  EXPECT_EQ(plain->transferStatus->transferState, TransferState::none);
  EXPECT_EQ(plainDrive->transferStatus->transferState, TransferState::none);
}

// A move between accounts leaves its sources where they are by design, as the one-time notice says: once
// that notice has been read, the copies arrive without an alert about the sources that stayed, into a
// cloud folder or a local one, also when one item failed (its row shows why).
TEST_F(CrossCloudMoveTest, AMoveBetweenAccountsLeavesItsSourcesWithoutAnAlert) {
  const QByteArray bytes = pattern(2000);
  const QString outId = fake.addFolder(u"Out"_s);
  const QString inboxId = fake.addFolder(u"Inbox"_s);
  for (const char* name : {"a.bin", "b.bin", "broken.bin", "c.bin"})
    fake.addFile(QString::fromUtf8(name), bytes, outId);
  dropboxFake.addFolder(u"/Out"_s);
  dropboxFake.addFolder(u"/Inbox"_s);
  for (const char* name : {"d.bin", "e.bin"}) dropboxFake.addFile(u"/Out/"_s + QString::fromUtf8(name), bytes);
  const fs::path here = testFolder() / "Local";
  fs::create_directory(here);
  std::ofstream(here / "mine.txt") << "mine";
  const auto local = localRoot(here);
  auto driveOut = driveFolder(outId);
  auto driveInbox = driveFolder(inboxId);
  auto dropboxOut = dropboxFolder(u"/Out"_s);
  auto dropboxInbox = dropboxFolder(u"/Inbox"_s);
  const auto rowIn = [](const FileElement& folder, const QString& name) -> FileElement::Ptr {
    for (const FileElement::Ptr& row : folder.children)
      if (row->name() == name) return row;
    return nullptr;
  };
  const struct {
    const char* what;
    std::function<void()> move;
  } cases[] = {
      {"Drive files into Dropbox, one of them damaged",
       [&] {
         // The scripted failure names no file, so broken.bin comes first in the list to meet it.
         // The checks at the end expect it alone to be missing, while a.bin and b.bin arrive.
         fake.http().scriptFailure({"GET", u"*"_s, FakeFailureKind::AlteredDownload, 1});
         dropboxInbox->moveElements(
             2, {rowIn(*driveOut, u"broken.bin"_s), rowIn(*driveOut, u"a.bin"_s), rowIn(*driveOut, u"b.bin"_s)});
       }},
      {"a Dropbox file into Drive", [&] { driveInbox->moveElements(2, {rowIn(*dropboxOut, u"d.bin"_s)}); }},
      {"cloud files into a local folder",
       [&] {
         local->moveElements(1, {rowIn(*driveOut, u"c.bin"_s), rowIn(*dropboxOut, u"e.bin"_s)});
       }},
  };
  // Marks the one-time notice as already read. Otherwise the first move would put that notice
  // among the alerts, and the check for an empty list would fail.
  context().defaults().transferAcrossCloudsOK.setEnabled(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.shown.clear();
    c.move();
    settleBoth();
    // One more turn of the scheduler after all is idle, so that an alert put off by the last
    // finished item shows up before the list is checked.
    scheduler().advance(std::chrono::milliseconds(0));
    EXPECT_TRUE(alerts.shown.isEmpty()) << alerts.shown.join(u"\n"_s).toStdString();
  }
  EXPECT_TRUE(dropboxFake.entry(u"/Inbox/a.bin"_s) && dropboxFake.entry(u"/Inbox/b.bin"_s));
  EXPECT_FALSE(dropboxFake.entry(u"/Inbox/broken.bin"_s));
  EXPECT_TRUE(driveNamed(inboxId, u"d.bin"_s));
  EXPECT_TRUE(fs::exists(here / "c.bin") && fs::exists(here / "e.bin") && fs::exists(here / "mine.txt"));
  for (const char* name : {"a.bin", "b.bin", "broken.bin", "c.bin"})
    EXPECT_TRUE(driveNamed(outId, QString::fromUtf8(name))) << name << " stays in its account";
  EXPECT_TRUE(dropboxFake.entry(u"/Out/d.bin"_s) && dropboxFake.entry(u"/Out/e.bin"_s));
}

}  // namespace
