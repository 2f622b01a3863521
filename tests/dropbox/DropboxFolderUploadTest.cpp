/*
 * Runs uploads into a Dropbox folder from local files in a temporary folder to the entries the
 * fake service ends up with. A folder upload lists the destination to find a free name, puts a row
 * for the folder at the top with rows for its files and subfolders below, sends the files that are
 * not hidden and then runs its completion once. Tests that look at the time in between hold the
 * answers with holdAnswers, inspect or cancel rows, and release the answers until the service has
 * no upload in progress. Active transfers are counted in one shared tracker, which must be back at
 * 0 when an upload is over.
 */
#include "DropboxFixture.h"

#include "dropbox/DropboxUploadElement.h"
#include "elements/Defaults.h"
#include "elements/TransferTracking.h"
#include "support/RecordingTransferDelegate.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

class DropboxFolderUploadTest : public DropboxFixture {
 protected:
  void SetUp() override {
    // The base makes the account, so it has to run before the delegate is set.
    DropboxFixture::SetUp();
    ASSERT_TRUE(temp.isValid());
    account->setTransferDelegate(&transfers);
  }

  // Encodes the name as the file system wants it, so paths made here match the files that
  // makeLocal wrote through Qt.
  fs::path local(const QString& relative) const {
    return QFile::encodeName(temp.path() + u'/' + relative).toStdString();
  }
  // Local files (with their folders) below the temporary folder; a name ending in "/" is a folder.
  void makeLocal(const QStringList& items) {
    // A failed ASSERT in here leaves just this function and not the test that called it.
    for (const QString& item : items) {
      if (item.endsWith(u'/')) {
        ASSERT_TRUE(QDir(temp.path()).mkpath(item));
        continue;
      }
      if (item.contains(u'/')) {
        // Drops the last part: "Trip/Day 1/c.txt" needs the folder "Trip/Day 1".
        ASSERT_TRUE(QDir(temp.path()).mkpath(item.section(u'/', 0, -2)));
      }
      QFile file(temp.path() + u'/' + item);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      // The content is the file's own relative path, so a test can tell from the service's copy
      // which local file arrived.
      file.write(item.toUtf8());
    }
  }
  DropboxFileElement::Ptr listedFolder(const QString& path) {
    // Listing the folder once gives it a cursor, so the listing that a later upload makes goes on
    // from there through list_folder/continue.
    auto folder = folderRow(path.toLower());
    list(folder);
    return folder;
  }
  // The first row of exactly this name, letter case included; null when there is none or when it
  // is not a Dropbox row.
  static std::shared_ptr<DropboxFileElement> child(const DropboxFileElement::Ptr& folder, const QString& name) {
    for (const auto& row : folder->children)
      if (row->name() == name) return std::dynamic_pointer_cast<DropboxFileElement>(row);
    return nullptr;
  }
  // An upload's body is the file's bytes, so its JSON arguments travel in a header.
  static QJsonObject arg(const FakeRequest& request) {
    return QJsonDocument::fromJson(request.header("Dropbox-API-Arg")).object();
  }
  QStringList uploadedPaths() const {
    QStringList paths;
    for (const FakeRequest& request : requests(u"files/upload"_s)) paths << arg(request).value("path"_L1).toString();
    // Files of one folder can reach the service in any order; sorting makes the list comparable.
    paths.sort();
    return paths;
  }
  // Holds the next `times` answers of the route until releaseHeld is called. The requests still
  // arrive and take effect, so the service may have a file while its row is waiting. The number
  // has to match the uploads a test expects: with three files and a count of 2, one would finish
  // early.
  void holdAnswers(const QString& route, int times) {
    fake.http().scriptFailure({"", u"/2/"_s + route, FakeFailureKind::Slow, times, 1, 0, FakeFailure::untilReleased});
  }
  bool waitFor(const Heard& heard, size_t endings) {
    // Stops at the first moment there are enough endings. Tests that demand exactly one therefore
    // settle first and compare the size afterwards, to catch a second ending.
    return spinUntil([&] { return heard.endings.size() >= endings; });
  }

  QTemporaryDir temp;
  RecordingTransferDelegate transfers;
};

TEST_F(DropboxFolderUploadTest, AFolderGoesUpUnderTheFirstNameNoListedFileOrFolderTakesInAnyLetterCase) {
  makeLocal({u"Photos/a.jpg"_s});
  const struct {
    const char* what;
    QStringList folders;
    QStringList files;
    int pageSize;
    // With Photos, Photos (1) and a file Photos (2) taken, the numbers are tried upwards until
    // Photos (3) is free. A file blocks a name as a folder does, and "photos" blocks "Photos", but
    // photos.txt is a different name.
    QString expected;
  } cases[] = {
      {"numbered folders and a file", {u"Photos"_s, u"Photos (1)"_s}, {u"Photos (2)"_s}, 2000, u"Photos (3)"_s},
      {"another letter case", {u"photos"_s}, {}, 2000, u"Photos (1)"_s},
      {"none of them", {u"Other"_s}, {u"photos.txt"_s}, 2000, u"Photos"_s},
      {"listed in pages of one", {u"Photos"_s, u"Photos (1)"_s}, {u"Photos (2)"_s}, 1, u"Photos (3)"_s},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.http().clearJournal();
    // With a page size of 1 the three taken names come in separate pages, so a name chosen after
    // the first page would be Photos (1), which is taken.
    fake.setDefaultListLimit(c.pageSize);
    // A new destination for each case, so the folder uploaded by one does not take a name in the
    // next.
    const QString dest = u"/Dest%1"_s.arg(++n);
    fake.addFolder(dest);
    for (const QString& folder : c.folders) fake.addFolder(dest + u'/' + folder);
    for (const QString& file : c.files) fake.addFile(dest + u'/' + file, "taken");
    // Not listed beforehand: the upload has to fetch the names itself, from the first page on.
    auto folder = folderRow(dest.toLower());
    Heard heard;
    ASSERT_TRUE(folder->upload(local(u"Photos"_s), heard.callback()));
    ASSERT_TRUE(waitFor(heard, 1));
    settle();
    ASSERT_EQ(heard.endings.size(), 1U);
    EXPECT_EQ(heard.endings[0].state, TransferState::complete);
    // The destination is addressed by its lower-case path, while the new folder's name keeps its
    // display case: /dest1/Photos (3)/a.jpg.
    EXPECT_EQ(uploadedPaths(), QStringList{QString(dest.toLower() + u'/' + c.expected + u"/a.jpg"_s)});
    EXPECT_TRUE(fake.entry(dest + u'/' + c.expected + u"/a.jpg"_s));
    int rows = 0;
    for (const auto& row : folder->children) rows += dynamic_cast<DropboxFolderUploadElement*>(row.get()) ? 1 : 0;
    // The listing made for the name must not leave a second upload row, or drop the first.
    EXPECT_EQ(rows, 1);
  }
}

TEST_F(DropboxFolderUploadTest, AFolderRowLeadsItsFilesAndTakesTheListedFoldersIdOnceAllArrived) {
  // The hidden file is left out, which makes three uploads, the number held below.
  makeLocal({u"Trip/a.txt"_s, u"Trip/b.txt"_s, u"Trip/Day 1/c.txt"_s, u"Trip/.hidden"_s});
  fake.addFolder(u"/Docs"_s);
  fake.addFile(u"/Docs/old.txt"_s, "old");
  auto docs = listedFolder(u"/Docs"_s);
  holdAnswers(u"files/upload"_s, 3);
  Heard heard;
  ASSERT_TRUE(docs->upload(local(u"Trip"_s), heard.callback()));
  // From here until the release, the three files are with the service and unanswered, so the rows
  // stay active.
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/upload"_s).size() == 3; }));

  const auto trip = std::dynamic_pointer_cast<DropboxFolderUploadElement>(docs->children.elements().front());
  ASSERT_TRUE(trip) << "the folder's row at the top";
  EXPECT_EQ(trip->name(), u"Trip"_s);
  EXPECT_EQ(trip->path, u"/docs/Trip"_s);
  EXPECT_TRUE(browser.calls.contains(u"expand:"_s + trip->id()));
  // The destination is expanded as well as the new row; otherwise the row could sit out of sight
  // in a closed folder.
  EXPECT_TRUE(browser.calls.contains(u"expand:"_s + docs->id()));
  EXPECT_TRUE(isActive(trip->transferStatus->transferState));
  QStringList below = names(trip->children);
  below.sort();
  // QString sorts by character code, so the capital D comes before the small letters.
  EXPECT_EQ(below, (QStringList{u"Day 1"_s, u"a.txt"_s, u"b.txt"_s}));
  const auto day = std::dynamic_pointer_cast<DropboxFolderUploadElement>(child(trip, u"Day 1"_s));
  ASSERT_TRUE(day);
  EXPECT_EQ(names(day->children), QStringList{u"c.txt"_s});
  EXPECT_EQ(uploadedPaths(), (QStringList{u"/docs/Trip/Day 1/c.txt"_s, u"/docs/Trip/a.txt"_s, u"/docs/Trip/b.txt"_s}));
  EXPECT_TRUE(heard.endings.empty());

  // Expanding the rows meanwhile, or listing the folder afresh (its cursor refused), keeps them: the
  // folder's row alone leads its files to the completion.
  fake.http().clearJournal();
  // The service is not to be asked for the rows of a folder still going up: one list_folder
  // request is expected after this and the listing of docs, and it names /docs.
  trip->loadChildren(true);
  fake.resetCursors(u"/Docs"_s);
  list(docs);
  // requests() compares the whole route, so the refused list_folder/continue is not counted among
  // these.
  const auto fresh = requests(u"files/list_folder"_s);
  ASSERT_EQ(fresh.size(), 1U);
  EXPECT_EQ(body(fresh[0]).value("path"_L1), QJsonValue(u"/docs"_s));
  EXPECT_EQ(child(docs, u"Trip"_s), trip);
  EXPECT_EQ(child(trip, u"Day 1"_s), day);
  // A refused cursor just leads to a listing from the start and is not logged as an error.
  EXPECT_FALSE(log.contains(u"List files error"_s));

  // The answers are released on each turn, so one that starts to wait after the first release is
  // let go too.
  ASSERT_TRUE(spinUntil([&] {
    fake.http().releaseHeld();
    return !heard.endings.empty();
  }));
  settle();
  ASSERT_EQ(heard.endings.size(), 1U);
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);
  // A finished row goes back to none; complete is the state that the completion gets.
  EXPECT_EQ(trip->transferStatus->transferState, TransferState::none);
  EXPECT_EQ(fake.entry(u"/Docs/Trip/Day 1/c.txt"_s)->content, "Trip/Day 1/c.txt");
  EXPECT_FALSE(fake.entry(u"/Docs/Trip/.hidden"_s));
  // The tracker is shared by the whole process, so a count left over here would show in later
  // tests.
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);

  // The next listing of the folder shows the made folder at the row's path: the row stays and takes its id.
  list(docs);
  EXPECT_EQ(child(docs, u"Trip"_s), trip);
  // This listing went on from the cursor and changed the row in place; the one after it starts
  // afresh and replaces it.
  EXPECT_EQ(trip->id(), fake.entry(u"/Docs/Trip"_s)->id);

  // Its upload over, a fresh listing brings the folder itself in place of the row.
  fake.resetCursors(u"/Docs"_s);
  list(docs);
  const auto listed = child(docs, u"Trip"_s);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(dynamic_cast<DropboxFolderUploadElement*>(listed.get()));
  EXPECT_EQ(listed->id(), fake.entry(u"/Docs/Trip"_s)->id);
}

// The folder's row takes the made folder's id while it sits among its folder's rows; deleted and freed, it
// must leave nothing of itself in that folder's index for the same folder's next upload to meet.
TEST_F(DropboxFolderUploadTest, AFolderUploadedListedDeletedAndUploadedAgainKeepsItsFoldersRowsWhole) {
  // Makes the recording browser take rows out when told to, where it would otherwise just note the
  // call.
  browser.removesRows = true;
  makeLocal({u"Trip/a.txt"_s, u"Trip/Empty/"_s});
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  // The second round uploads under the same name and path again, so it meets whatever the first
  // has left in the index.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    {
      Heard heard;
      ASSERT_TRUE(docs->upload(local(u"Trip"_s), heard.callback()));
      ASSERT_TRUE(waitFor(heard, 1));
      settle();
      EXPECT_EQ(heard.endings.at(0).state, TransferState::complete);
    }
    std::shared_ptr<DropboxFileElement> trip = child(docs, u"Trip"_s);
    ASSERT_TRUE(trip);
    // The empty folder inside took the made folder's id among the rows of its upload.
    ASSERT_TRUE(child(trip, u"Empty"_s));
    EXPECT_EQ(child(trip, u"Empty"_s)->id(), fake.entry(u"/Docs/Trip/Empty"_s)->id);
    // The id changed while the row was already indexed under its old one; consistent means that
    // the index finds exactly the rows held.
    EXPECT_TRUE(trip->children.isConsistent());
    EXPECT_TRUE(docs->children.isConsistent());
    list(docs);
    EXPECT_TRUE(docs->children.isConsistent());
    ASSERT_EQ(child(docs, u"Trip"_s), trip);
    ASSERT_EQ(trip->id(), fake.entry(u"/Docs/Trip"_s)->id);

    service().deleteElements({trip});
    settle();
    EXPECT_FALSE(fake.entry(u"/Docs/Trip"_s));
    EXPECT_FALSE(child(docs, u"Trip"_s));
    // Gives up the test's own hold on the row, so an index entry left behind would now refer to a
    // row that is gone.
    trip.reset();
    EXPECT_TRUE(docs->children.isConsistent());
  }
}

TEST_F(DropboxFolderUploadTest, AnEmptyFolderIsMadeWithoutARowAndItsCompletionRunsOnceComplete) {
  // A folder with just a hidden file has nothing to send and is treated like an empty one.
  makeLocal({u"Empty/"_s, u"Hidden/.secret"_s});
  fake.addFolder(u"/Docs"_s);
  // Takes the name Hidden, so the second case has to end up as Hidden (1).
  fake.addFolder(u"/Docs/Hidden"_s);
  auto docs = listedFolder(u"/Docs"_s);
  const struct {
    const char* what;
    QString local;
    QString made;
  } cases[] = {{"empty", u"Empty"_s, u"Empty"_s}, {"only hidden files", u"Hidden"_s, u"Hidden (1)"_s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.http().clearJournal();
    // Counted before the upload, because the second case starts with what the first has added.
    const int reloads = transfers.transfersChanged;
    Heard heard;
    ASSERT_TRUE(docs->upload(local(c.local), heard.callback()));
    ASSERT_TRUE(waitFor(heard, 1));
    settle();
    ASSERT_EQ(heard.endings.size(), 1U);
    EXPECT_EQ(heard.endings[0].state, TransferState::complete);
    EXPECT_EQ(transfers.transfersChanged, reloads) << "no placeholder row";
    const auto made = requests(u"files/create_folder_v2"_s);
    ASSERT_EQ(made.size(), 1U);
    // The name was already chosen from the listing; autorename covers one that is taken between
    // that listing and this request.
    EXPECT_EQ(body(made[0]), (QJsonObject{{"path"_L1, QString(u"/docs/"_s + c.made)}, {"autorename"_L1, true}}));
    EXPECT_TRUE(requests(u"files/upload"_s).empty());
    const auto row = std::dynamic_pointer_cast<DropboxFileElement>(docs->children.elements().front());
    ASSERT_TRUE(row);
    // The row comes from the made folder itself, so it is a plain folder row with the service's
    // id.
    EXPECT_FALSE(dynamic_cast<DropboxFolderUploadElement*>(row.get()));
    EXPECT_EQ(row->name(), c.made);
    EXPECT_EQ(row->id(), fake.entry(u"/Docs/"_s + c.made)->id);
  }
}

// Without a row to show it, a folder upload that cannot start ends its completion with the error, once.
TEST_F(DropboxFolderUploadTest, AnUnreadableFolderOrAFailedListingUploadsNothingAndEndsTheCompletionWithTheError) {
  fake.addFolder(u"/Docs"_s);
  makeLocal({u"Real/a.txt"_s});
  // Listed before the failure is scripted, so the upload's own listing continues from the cursor
  // and is the one that meets it.
  auto docs = listedFolder(u"/Docs"_s);
  const struct {
    const char* what;
    QString folder;
    bool listingFails;
  } cases[] = {
      {"the local folder is gone", u"Gone"_s, false},
      {"the listing fails", u"Real"_s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.http().clearJournal();
    // Emptied so that the message looked for below is from this case.
    log.lines.clear();
    if (c.listingFails)
      fake.http().scriptFailure({"POST", u"/2/files/list_folder/continue"_s, FakeFailureKind::NotFound, 1});
    Heard heard;
    docs->uploadFolder(local(c.folder), heard.callback());
    ASSERT_TRUE(spinUntil([&] { return !heard.endings.empty(); }, std::chrono::seconds(30)));
    settle();
    ASSERT_EQ(heard.endings.size(), 1U);
    EXPECT_EQ(heard.endings[0].state, TransferState::error);
    // The error handed to the completion and the one in the log have to be the same.
    ASSERT_TRUE(heard.endings[0].error);
    EXPECT_TRUE(log.contains(u"Dropbox upload folder error:\n"_s + heard.endings[0].error->description()));
    if (c.listingFails) {
      // Just the service's error has its text fixed here; the other comes from reading the local
      // folder.
      EXPECT_EQ(heard.endings[0].error->description(), u"The item is no longer in Dropbox"_s);
    }
    EXPECT_TRUE(requests(u"files/upload"_s).empty());
    EXPECT_TRUE(requests(u"files/create_folder_v2"_s).empty());
    for (const auto& row : docs->children) EXPECT_FALSE(dynamic_cast<DropboxFolderUploadElement*>(row.get()));
  }
}

TEST_F(DropboxFolderUploadTest, CancellingAFolderRowCancelsTheRowsBelowItFirstAndEndsItsCompletionOnce) {
  makeLocal({u"Trip/a.txt"_s, u"Trip/b.txt"_s, u"Trip/Sub/c.txt"_s});
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  holdAnswers(u"files/upload"_s, 3);
  std::vector<TransferInfo> endings;
  // Stays at -1 if the completion never runs, which the check for 0 would then show.
  int activeBelowAtEnd = -1;
  ASSERT_TRUE(docs->upload(local(u"Trip"_s), [&](const TransferInfo& info) {
    endings.push_back(info);
    // As a move's copy would go now, nothing below may still be sent.
    activeBelowAtEnd = TransferTracking::shared().activeCount();
  }));
  // Waits until the three uploads are with the service, so the cancel meets transfers under way.
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/upload"_s).size() == 3; }));
  const auto trip = std::dynamic_pointer_cast<DropboxFolderUploadElement>(child(docs, u"Trip"_s));
  ASSERT_TRUE(trip);

  trip->cancelUpload();
  // Checked without any wait: the completion runs inside cancelUpload.
  ASSERT_EQ(endings.size(), 1U);
  EXPECT_EQ(endings[0].state, TransferState::cancelled);
  // Zero at the moment of the ending means that the files' rows were stopped before the folder
  // reported its own end.
  EXPECT_EQ(activeBelowAtEnd, 0);
  EXPECT_FALSE(child(docs, u"Trip"_s)) << "the row leaves its folder";
  // Every answer handled, none ends the folder again.
  ASSERT_TRUE(spinUntil([&] { return fake.http().releaseHeld() >= 0 && service().inProgressUploads.isEmpty(); }));
  settle();
  EXPECT_EQ(endings.size(), 1U);
  // Cancelling sent no upload again.
  EXPECT_EQ(requests(u"files/upload"_s).size(), 3U);
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

// The files of a cancelled folder upload whose last bytes had gone out are deleted once their answers
// come, whether the folder's row or a file's own row was cancelled; a moved folder stays whole where it was.
TEST_F(DropboxFolderUploadTest, FilesOfACancelledFolderUploadThatArrivedAnywayAreDeletedAndAMovedFolderStays) {
  // With this setting on, a dropped local item is a move: the local one is deleted once its upload
  // has arrived. The test needs it to show that a cancelled upload deletes nothing locally.
  context().defaults().moveToCloudDeletes.setEnabled(true);
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  for (const bool wholeFolder : {true, false}) {
    SCOPED_TRACE(wholeFolder ? "the folder cancelled" : "one file cancelled");
    const QString name = wholeFolder ? u"Trip"_s : u"Tour"_s;
    makeLocal({name + u"/a.txt"_s, name + u"/Sub/b.txt"_s});
    holdAnswers(u"files/upload"_s, 2);
    // Goes in as a drop, since upload() alone would be a copy.
    docs->receiveUrl(1, QUrl::fromLocalFile(temp.path() + u'/' + name));
    // The service has both files, and both rows have sent their last byte; the answers wait.
    ASSERT_TRUE(spinUntil([&] {
      return fake.entry(u"/Docs/"_s + name + u"/a.txt"_s) && fake.entry(u"/Docs/"_s + name + u"/Sub/b.txt"_s);
    }));
    const auto folder = std::dynamic_pointer_cast<DropboxFolderUploadElement>(child(docs, name));
    ASSERT_TRUE(folder);
    const auto sub = child(folder, u"Sub"_s);
    ASSERT_TRUE(sub);
    const std::shared_ptr<DropboxFileElement> files[] = {child(folder, u"a.txt"_s), child(sub, u"b.txt"_s)};
    ASSERT_TRUE(files[0] && files[1]);
    // At a fraction of 1 the last byte has gone out, so a cancel can no longer keep the file from
    // arriving and has to be made good by deleting it afterwards.
    ASSERT_TRUE(spinUntil([&] {
      return std::all_of(std::begin(files), std::end(files),
                         [](const auto& file) { return file->transferStatus->fractionCompleted.value_or(0.0) >= 1.0; });
    }));

    if (wholeFolder)
      folder->cancelUpload();
    else
      files[0]->cancelUpload();
    // The comparison is there to call releaseHeld on each turn; what ends the wait is the empty
    // list of uploads. A cancelled upload stays in that list until its answer has come.
    ASSERT_TRUE(spinUntil([&] { return fake.http().releaseHeld() >= 0 && service().inProgressUploads.isEmpty(); }));
    settle();
    EXPECT_FALSE(fake.entry(u"/Docs/"_s + name + u"/a.txt"_s)) << "what the answer made is gone again";
    // Cancelling the folder takes b.txt away too; cancelling a.txt leaves b.txt to arrive.
    EXPECT_EQ(fake.entry(u"/Docs/"_s + name + u"/Sub/b.txt"_s).has_value(), !wholeFolder)
        << "a file that was not cancelled arrives";
    EXPECT_TRUE(fs::exists(local(name + u"/a.txt"_s))) << "the moved folder stays whole";
    EXPECT_TRUE(fs::exists(local(name + u"/Sub/b.txt"_s)));
    EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
    // Deleting what arrived too late is part of a normal cancel, so nothing is logged.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
  }
}

// A folder dropped as a move goes once all of it has arrived; one file cancelled, it stays whole and the
// folder's row shows that not everything arrived.
TEST_F(DropboxFolderUploadTest, AMovedFolderGoesOnlyAfterItsLastFileArrivedAndStaysWholeWhenOneWasCancelled) {
  context().defaults().moveToCloudDeletes.setEnabled(true);
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  for (const bool cancelOne : {false, true}) {
    SCOPED_TRACE(cancelOne ? "one cancelled" : "all arrive");
    fake.http().clearJournal();
    const QString name = cancelOne ? u"Kept"_s : u"Moved"_s;
    makeLocal({name + u"/a.txt"_s, name + u"/b.txt"_s});
    holdAnswers(u"files/upload"_s, 2);
    docs->receiveUrl(1, QUrl::fromLocalFile(temp.path() + u'/' + name));
    ASSERT_TRUE(spinUntil([&] { return requests(u"files/upload"_s).size() == 2; }));
    const auto row = std::dynamic_pointer_cast<DropboxFolderUploadElement>(child(docs, name));
    ASSERT_TRUE(row);
    // Cancelled while both answers are held, so b.txt is certain to be still under way and arrives
    // after the release.
    if (cancelOne) child(row, u"a.txt"_s)->cancelUpload();
    ASSERT_TRUE(spinUntil([&] { return fake.http().releaseHeld() >= 0 && service().inProgressUploads.isEmpty(); }));
    settle();
    if (!cancelOne) {
      // The local folder can go a little after the last upload has ended, so its removal is waited
      // for.
      ASSERT_TRUE(spinUntil([&] { return !fs::exists(local(name)); })) << "removed once all arrived";
      EXPECT_EQ(row->transferStatus->transferState, TransferState::none);
      continue;
    }
    EXPECT_TRUE(fs::exists(local(name + u"/a.txt"_s)));
    // Although b.txt did arrive, its local file stays: the folder is removed as a whole or not at
    // all.
    EXPECT_TRUE(fs::exists(local(name + u"/b.txt"_s)));
    ASSERT_EQ(row->transferStatus->transferState, TransferState::error);
    ASSERT_TRUE(row->transferStatus->error && row->transferStatus->error->folder());
    // A cancelled file counts as one failed child in the folder's error, even though the user
    // asked for it.
    EXPECT_EQ(row->transferStatus->error->folder()->childErrors, 1);
  }
}

TEST_F(DropboxFolderUploadTest, TheUploadPanelsChoiceGoesUpWithThePanelsCompletion) {
  makeLocal({u"note.txt"_s});
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  Heard heard;
  docs->showUploadPanelWithCompletion(heard.callback());
  ASSERT_EQ(transfers.uploadPanelsShown, 1);
  // Opening the panel sends nothing; the upload starts with the choice, and the completion given
  // to the panel is the one that hears of its end.
  EXPECT_TRUE(requests(u"files/upload"_s).empty());
  transfers.chooseUpload(QUrl::fromLocalFile(temp.path() + u"/note.txt"_s));
  ASSERT_TRUE(waitFor(heard, 1));
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);
  EXPECT_EQ(fake.entry(u"/Docs/note.txt"_s)->content, "note.txt");
}

}  // namespace
