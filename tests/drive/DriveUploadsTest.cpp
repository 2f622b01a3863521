// Local files and folders uploaded into Drive folders against the fake Drive: the upload rows, the
// account's upload queue, cancels, folder uploads and moves of local items.
#include "drive/DriveUploadElement.h"

#include "DriveFixture.h"
#include "elements/Defaults.h"
#include "elements/TransferTracking.h"
#include "support/RecordingTransferDelegate.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <filesystem>
#include <set>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder for its local files and a recording delegate. The transfer
// limit has to be set before the account is made, and the folder rows must be listed before
// uploads go into them.
class DriveUploadsTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    // A fatal failure in SetUp() makes googletest skip the test body, so no test runs without a
    // usable temporary folder.
    ASSERT_TRUE(temp_.isValid());
  }
  void TearDown() override {
    // Lets go of the rows before the base fixture takes down what it set up.
    kept_.clear();
    DriveFixture::TearDown();
  }

  // Settings the service reads when it is made: set them before makeAccount().
  void setLimit(int transfers) { context().defaults().concurrentTransfers.setValue(transfers); }
  std::shared_ptr<GoogleDriveAccount> makeUploadingAccount() {
    makeAccount();
    account->setTransferDelegate(&transfers);
    return account;
  }
  // A listed row of a fake folder.
  std::shared_ptr<DriveFileElement> listedFolder(const QString& id, const QString& name = u"Docs"_s) {
    // The listing is finished before the row is handed out, so rows that appear later come from
    // the uploads. kept_ holds a reference until TearDown(), which lets the row outlive the test's
    // own variables.
    auto folder = folderRow(id, name);
    folder->loadChildren(false);
    settle();
    kept_.push_back(folder);
    return folder;
  }
  std::shared_ptr<DriveFileElement> docs() { return listedFolder(fake.addFolder(u"Docs"_s)); }

  // Encodes the name for the file system without any URL decoding, so "50%20off" stays those very
  // characters on disk.
  fs::path local(const QString& relative) const {
    return QFile::encodeName(temp_.path() + u'/' + relative).toStdString();
  }
  // Makes missing parent folders too: "Top/Sub/b.txt" creates Top and Sub. A failed open is
  // reported with EXPECT, because a fatal assertion can't be used in a function that returns a
  // value.
  fs::path write(const QString& relative, const QByteArray& bytes) {
    const fs::path path = local(relative);
    fs::create_directories(path.parent_path());
    QFile file(QFile::decodeName(QByteArray(path.c_str())));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  fs::path mkdir(const QString& relative) {
    fs::create_directories(local(relative));
    return local(relative);
  }

  // The session requests of resumable uploads, oldest first.
  std::vector<FakeRequest> sessions() const { return fake.http().requests(u"/upload/drive/v3/files"_s, "POST"); }
  // Reads the names from the request bodies in order of arrival, which need not be the order in
  // which the uploads were started.
  QStringList sessionNames() const {
    QStringList names;
    for (const FakeRequest& request : sessions())
      names << QJsonDocument::fromJson(request.body).object().value("name"_L1).toString();
    return names;
  }
  // Holds back the answers of the next `times` session requests until fake.http().releaseHeld().
  void holdSessions(int times) {
    fake.http().scriptFailure(
        {"POST", u"/upload/drive/v3/files"_s, FakeFailureKind::Slow, times, 1, 0, FakeFailure::untilReleased});
  }
  // Is content with more than `count` requests. On a timeout the fatal assertion leaves this
  // helper, not the test that called it.
  void waitForSessions(size_t count) {
    ASSERT_TRUE(spinUntil([&] { return sessions().size() >= count; })) << sessions().size() << " of " << count;
  }
  // Releases again on every turn, because an upload that starts when another ends can run into a
  // hold after the last release. A single release would leave it waiting.
  void releaseUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(spinUntil([&] {
      fake.http().releaseHeld();
      return done();
    }));
  }
  // The fake's items below `parent` as sorted "path" and "path=contents" lines.
  QStringList remoteTree(const QString& parent, const QString& prefix = {}) const {
    // Each level passes its path down, so a nested file appears as "Top/Sub/b.txt=b". The sort
    // puts capitals before small letters, so "Top/Sub/" comes before "Top/a.txt=a" in the expected
    // lists.
    QStringList lines;
    for (const FakeDrive::File& file : fake.children(parent)) {
      if (file.mimeType == FakeDrive::kFolder) {
        lines << prefix + file.name + u'/';
        lines << remoteTree(file.id, prefix + file.name + u'/');
      } else {
        lines << prefix + file.name + u'=' + QString::fromUtf8(file.content);
      }
    }
    lines.sort();
    return lines;
  }
  // Returns a copy of the first match, which later changes in the fake don't alter.
  std::optional<FakeDrive::File> remoteNamed(const QString& parent, const QString& name) const {
    for (const FakeDrive::File& file : fake.children(parent))
      if (file.name == name) return file;
    return std::nullopt;
  }
  // Finds upload rows as well as finished items, since both carry the file's name; use
  // isUploadRow() to tell them apart. Gives null when no row has the name.
  static std::shared_ptr<DriveFileElement> child(const FileElement& folder, const QString& name) {
    for (const FileElement::Ptr& row : folder.children)
      if (row->name() == name) return std::dynamic_pointer_cast<DriveFileElement>(row);
    return nullptr;
  }
  static bool isUploadRow(const FileElement::Ptr& row) { return dynamic_cast<const UploadElement*>(row.get()); }
  QStringList queuedNames() const {
    QStringList names;
    for (const auto& row : service().uploadQueue.list()) names << row->name();
    return names;
  }
  DriveService& service() const { return *account->driveService; }
  // Counts waiting uploads as well as running ones: with a limit of three and five files it stands
  // at five. The count is shared, so the tests check that it returns to 0.
  int active() const { return TransferTracking::shared().activeCount(); }
  // Gives an empty string when there is no error, so it can be used in any failure message.
  static QString describe(const TransferInfo& info) { return info.error ? info.error->description() : QString(); }

  RecordingTransferDelegate transfers;

 private:
  QTemporaryDir temp_;
  std::vector<std::shared_ptr<DriveFileElement>> kept_;
};

// ---- File uploads ------------------------------------------------------------------------------------

TEST_F(DriveUploadsTest, AnUploadRowSitsAtTheTopUntilTheNewItemTakesItsPlace) {
  // The type follows from the extension, with binary/octet-stream when the extension is unknown.
  // The third name contains a percent sign that must reach Drive unchanged.
  const struct {
    const char* what;
    QString file;
    QString mimeType;
  } cases[] = {
      {"a known extension", u"notes.txt"_s, u"text/plain"_s},
      {"an extension without a type", u"x.unknownext"_s, u"binary/octet-stream"_s},
      {"a name that looks encoded", u"50%20off.txt"_s, u"text/plain"_s},
  };
  makeUploadingAccount();
  fake.addFile(u"older.txt"_s, "older", u"root"_s);
  const QString docsId = fake.addFolder(u"Docs"_s);
  // Gives the folder a row already, so that "at the top" means ahead of something.
  fake.addFile(u"m.txt"_s, "m", docsId);
  auto folder = listedFolder(docsId);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the record of requests, so the first session found below belongs to this case.
    fake.http().clearJournal();
    const fs::path file = write(c.file, "bytes of " + c.file.toUtf8());
    // With the session's answer held, the upload row can be examined before the new item replaces
    // it.
    holdSessions(1);
    Heard heard;
    folder->uploadFile(file, heard.callback());

    // Read straight after the call, without settling: the row has to be in place by the time
    // uploadFile() returns.
    const auto row = std::dynamic_pointer_cast<DriveUploadElement>(folder->children.elements().front());
    ASSERT_TRUE(row);
    // The id is the file's URL, in which "50%20off.txt" is written "50%2520off.txt". Decoding once
    // gives the name back; decoding twice would turn it into "50 off.txt".
    EXPECT_EQ(row->id(), QUrl::fromLocalFile(QFile::decodeName(QByteArray(file.c_str()))).toString());
    EXPECT_EQ(row->name(), c.file) << "the URL's component decoded once";
    EXPECT_EQ(row->iconLink(), u"uploadFile"_s);
    EXPECT_FALSE(row->isFolder);
    EXPECT_TRUE(consistentTree(*folder));
    waitForSessions(1);
    const FakeRequest session = sessions().front();
    // Compares the whole object, so any field besides the name and the parent would fail the test.
    EXPECT_EQ(QJsonDocument::fromJson(session.body).object(),
              (QJsonObject{{"name"_L1, c.file}, {"parents"_L1, QJsonArray{docsId}}}));
    EXPECT_EQ(session.queryValue(u"uploadType"_s), u"resumable"_s);
    EXPECT_EQ(session.queryValue(u"fields"_s), DriveService::newFileQueryFields);
    EXPECT_TRUE(session.queryFlag(u"supportsAllDrives"_s));
    EXPECT_EQ(QString::fromUtf8(session.header("X-Upload-Content-Type")), c.mimeType);

    releaseUntil([&] { return !heard.endings.empty(); });
    ASSERT_EQ(heard.endings.size(), 1u);
    EXPECT_EQ(heard.endings[0].state, TransferState::complete) << describe(heard.endings[0]).toStdString();
    const std::optional<FakeDrive::File> stored = remoteNamed(docsId, c.file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content, "bytes of " + c.file.toUtf8());
    const FileElement::Ptr top = folder->children.elements().front();
    EXPECT_FALSE(isUploadRow(top));
    // The finished row goes by the id that Drive gave the file, no longer by the local URL.
    EXPECT_EQ(top->id(), stored->id);
    EXPECT_EQ(top->name(), c.file);
    EXPECT_FALSE(folder->children.containsId(row->id())) << "the upload row went";
    EXPECT_TRUE(consistentTree(*folder));
  }
  EXPECT_EQ(active(), 0);

  // A refused upload keeps its row, showing the service's error; its completion hears it once.
  fake.http().scriptFailure({"POST", u"/upload/drive/v3/files"_s, FakeFailureKind::Forbidden, 1});
  Heard failed;
  folder->uploadFile(write(u"refused.txt"_s, "no"), failed.callback());
  ASSERT_TRUE(spinUntil([&] { return !failed.endings.empty(); }));
  // Goes on after the first ending, so that a second call of the completion would be counted.
  settle();
  ASSERT_EQ(failed.endings.size(), 1u);
  EXPECT_EQ(failed.endings[0].state, TransferState::error);
  const auto kept = child(*folder, u"refused.txt"_s);
  ASSERT_TRUE(kept && isUploadRow(kept));
  EXPECT_EQ(kept->transferStatus->transferState, TransferState::error);
  EXPECT_TRUE(kept->transferStatus->error);
  // The failed row stays in the folder but gives up its place among the running uploads.
  EXPECT_TRUE(service().inProgressUploads.isEmpty());
  EXPECT_FALSE(remoteNamed(docsId, u"refused.txt"_s));
  EXPECT_TRUE(consistentTree(*folder));
}

TEST_F(DriveUploadsTest, AtTheLimitTheRestWaitAndEachEndingStartsTheOldestWaiting) {
  setLimit(3);
  makeUploadingAccount();
  const QString docsId = fake.addFolder(u"Docs"_s);
  auto folder = listedFolder(docsId);
  // One hold for each file: the two that wait must find their sessions held too once they start.
  holdSessions(5);
  Heard heard;
  const QStringList names{u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"d.txt"_s, u"e.txt"_s};
  for (const QString& name : names) folder->uploadFile(write(name, name.toUtf8()), heard.callback());
  waitForSessions(3);
  // Each upload has a connection of its own, so the fake may hear those started together in any order.
  QStringList first = sessionNames();
  first.sort();
  EXPECT_EQ(first, (QStringList{u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}));
  EXPECT_EQ(service().inProgressUploads.size(), 3);
  // The two beyond the limit have rows in the folder already, but no request has gone out for
  // them.
  EXPECT_EQ(queuedNames(), (QStringList{u"d.txt"_s, u"e.txt"_s}));
  EXPECT_EQ(child(*folder, u"d.txt"_s)->transferStatus->transferState, TransferState::queued);
  EXPECT_EQ(child(*folder, u"a.txt"_s)->transferStatus->transferState, TransferState::began);
  EXPECT_EQ(transfers.transfersChanged, 5) << "each new row asks for a reload";
  EXPECT_TRUE(consistentTree(*folder));

  // The waiting ones start only as places come free, oldest first.
  fake.http().releaseHeld();
  // Looks the row up by name each time, because a finished upload's row is replaced by the new
  // item's under the same name.
  const auto waits = [&](const QString& name) {
    return child(*folder, name)->transferStatus->transferState == TransferState::queued;
  };
  // Stays true once set, so one sighting of e.txt started while d.txt still waits is enough. The
  // rows are watched rather than the requests, which may arrive in either order.
  bool youngestFirst = false;
  ASSERT_TRUE(spinUntil([&] {
    youngestFirst = youngestFirst || (!waits(u"e.txt"_s) && waits(u"d.txt"_s));
    return sessions().size() >= 5;
  }));
  EXPECT_FALSE(youngestFirst);
  // The first three requests are the ones checked above; what follows belongs to the two that
  // waited.
  QStringList later = sessionNames().mid(3);
  later.sort();
  EXPECT_EQ(later, (QStringList{u"d.txt"_s, u"e.txt"_s}));
  // The last two sessions are held in their turn, so they need a further release before all five
  // can end.
  releaseUntil([&] { return heard.endings.size() == 5; });
  for (const TransferInfo& ending : heard.endings) EXPECT_EQ(ending.state, TransferState::complete);
  QStringList stored = remoteTree(docsId);
  // Each file contains its own name, which would show contents mixed up between uploads that run
  // at the same time.
  EXPECT_EQ(stored,
            (QStringList{u"a.txt=a.txt"_s, u"b.txt=b.txt"_s, u"c.txt=c.txt"_s, u"d.txt=d.txt"_s, u"e.txt=e.txt"_s}));
  EXPECT_TRUE(service().inProgressUploads.isEmpty());
  EXPECT_TRUE(queuedNames().isEmpty());
  EXPECT_EQ(active(), 0);
  EXPECT_TRUE(consistentTree(*folder));
}

TEST_F(DriveUploadsTest, ACancelEndsTheRowCancelledOnceAndFreesItsPlaceOrLeavesTheQueue) {
  setLimit(3);
  makeUploadingAccount();
  const QString docsId = fake.addFolder(u"Docs"_s);
  auto folder = listedFolder(docsId);
  // Four holds for five files: e.txt is cancelled while it waits and never sends a request.
  holdSessions(4);
  Heard heard;
  for (const QString& name : {u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"d.txt"_s, u"e.txt"_s})
    folder->uploadFile(write(name, name.toUtf8()), heard.callback());
  waitForSessions(3);
  // Taken after the five rows were added, so that the reload caused by the cancel can be counted
  // by itself.
  const int reloads = transfers.transfersChanged;

  // A waiting row: ends cancelled, leaves the queue and its folder, and is no longer active.
  const auto waiting = child(*folder, u"e.txt"_s);
  waiting->cancelUpload();
  ASSERT_EQ(heard.endings.size(), 1u);
  EXPECT_EQ(heard.endings[0].state, TransferState::cancelled);
  EXPECT_EQ(waiting->transferStatus->transferState, TransferState::cancelled);
  EXPECT_EQ(queuedNames(), QStringList{u"d.txt"_s});
  EXPECT_FALSE(child(*folder, u"e.txt"_s));
  EXPECT_EQ(transfers.transfersChanged, reloads + 1);
  // Three running and one waiting: cancelling a queued row frees no running place, so d.txt stays
  // in the queue.
  EXPECT_EQ(active(), 4);
  EXPECT_TRUE(consistentTree(*folder));

  // A running one: its request stops, its place goes to the one still waiting.
  child(*folder, u"a.txt"_s)->cancelUpload();
  ASSERT_EQ(heard.endings.size(), 2u);
  EXPECT_EQ(heard.endings[1].state, TransferState::cancelled);
  EXPECT_FALSE(child(*folder, u"a.txt"_s));
  waitForSessions(4);
  EXPECT_EQ(sessionNames().last(), u"d.txt"_s);
  EXPECT_TRUE(queuedNames().isEmpty());
  // b.txt, c.txt and d.txt: the place that a.txt gave up is filled again.
  EXPECT_EQ(service().inProgressUploads.size(), 3);

  // Two cancels and three completions make five endings. The settle() after it gives a stopped
  // request the chance to be heard a second time.
  releaseUntil([&] { return heard.endings.size() == 5; });
  settle();
  EXPECT_EQ(heard.endings.size(), 5u) << "a cancel is heard once; the stopped request never answers";
  EXPECT_EQ(remoteTree(docsId), (QStringList{u"b.txt=b.txt"_s, u"c.txt=c.txt"_s, u"d.txt=d.txt"_s}));
  EXPECT_TRUE(service().inProgressUploads.isEmpty());
  EXPECT_EQ(active(), 0);
  EXPECT_TRUE(consistentTree(*folder));
}

// Cancels when it is too late to stop the upload, as the fake already has the whole file. Once the
// answer arrives, the new item has to go again.
TEST_F(DriveUploadsTest, ACancelAfterTheLastByteLeavesNothingInDriveAndAMovedFileWhereItWas) {
  makeUploadingAccount();
  const QString docsId = fake.addFolder(u"Docs"_s);
  auto folder = listedFolder(docsId);
  const fs::path source = write(u"report.txt"_s, "every byte");
  // The service takes the body whole and makes the file; its answer waits.
  fake.http().scriptFailure(
      {"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
  // Dropping the URL makes this a move, whose source would be removed if the upload completed.
  folder->receiveUrls(1, {QUrl::fromLocalFile(QFile::decodeName(QByteArray(source.c_str())))});
  const auto row = child(*folder, u"report.txt"_s);
  ASSERT_TRUE(row);
  // Waits for both sides: the file exists in the fake, and the row has counted every byte. The
  // fraction is unset until there is progress, hence the fallback to 0.
  ASSERT_TRUE(spinUntil(
      [&] { return !remoteTree(docsId).isEmpty() && row->transferStatus->fractionCompleted.value_or(0.0) >= 1.0; }));

  row->cancelUpload();
  EXPECT_FALSE(child(*folder, u"report.txt"_s)) << "the row leaves with its cancel";
  fake.http().releaseHeld();
  settle();
  EXPECT_TRUE(remoteTree(docsId).isEmpty()) << "what the answer made is gone again";
  EXPECT_TRUE(fs::exists(source)) << "a cancelled move keeps its source";
  EXPECT_FALSE(child(*folder, u"report.txt"_s));
  EXPECT_TRUE(service().inProgressUploads.isEmpty());
  EXPECT_EQ(active(), 0);
  // Clearing up after the cancel is part of its normal course and must leave nothing in the log.
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

// ---- Folder uploads ----------------------------------------------------------------------------------

TEST_F(DriveUploadsTest, AFolderIsRecreatedAtTheTopWithItsVisibleContents) {
  makeUploadingAccount();
  const QString docsId = fake.addFolder(u"Docs"_s);
  fake.addFile(u"m.txt"_s, "m", docsId);
  auto folder = listedFolder(docsId);
  // The hidden file must not be uploaded, and the subfolder checks that the contents are followed
  // further down.
  write(u"Top/a.txt"_s, "a");
  write(u"Top/.hidden"_s, "secret");
  write(u"Top/Sub/b.txt"_s, "b");
  write(u"Top/Sub/c.txt"_s, "c");
  Heard heard;
  ASSERT_TRUE(folder->upload(local(u"Top"_s), heard.callback()));
  // Examined before settling, while the folder has yet to be made in Drive; afterwards the real
  // folder's row stands in its place.
  const auto standIn = std::dynamic_pointer_cast<DriveUploadElement>(folder->children.elements().front());
  ASSERT_TRUE(standIn) << "a row stands for the folder while it is made";
  EXPECT_EQ(standIn->name(), u"Top"_s);
  EXPECT_EQ(standIn->iconLink(), u"uploadFolder"_s);
  EXPECT_TRUE(consistentTree(*folder));
  settle();

  ASSERT_EQ(heard.endings.size(), 1u);
  EXPECT_EQ(heard.endings[0].state, TransferState::complete) << describe(heard.endings[0]).toStdString();
  EXPECT_EQ(remoteTree(docsId), (QStringList{u"Top/"_s, u"Top/Sub/"_s, u"Top/Sub/b.txt=b"_s, u"Top/Sub/c.txt=c"_s,
                                             u"Top/a.txt=a"_s, u"m.txt=m"_s}));
  const FileElement::Ptr top = folder->children.elements().front();
  EXPECT_EQ(top->name(), u"Top"_s);
  EXPECT_EQ(top->id(), remoteNamed(docsId, u"Top"_s)->id);
  EXPECT_FALSE(isUploadRow(top));
  const auto* made = dynamic_cast<const DriveFileElement*>(top.get());
  EXPECT_EQ(made->transferStatus->transferState, TransferState::none) << "a folder that arrived whole ends as none";
  QStringList rows;
  // Marks any upload row still there, so a leftover one would make the list differ. Only direct
  // children are listed; the files of Sub belong to Sub's own row.
  for (const FileElement::Ptr& row : top->children) rows << row->name() + (isUploadRow(row) ? u" (row)"_s : u""_s);
  rows.sort();
  EXPECT_EQ(rows, (QStringList{u"Sub"_s, u"a.txt"_s}));
  EXPECT_EQ(active(), 0);
  EXPECT_TRUE(consistentTree(*folder));

  // The name is the local folder's own, once: an encoded-looking name is a name.
  for (const QString& name : {u"50 off"_s, u"50%20off"_s}) {
    SCOPED_TRACE(name.toStdString());
    // Both names are used in the same Drive folder. If "50%20off" were decoded, it would be stored
    // as a second "50 off" and not be found under its own name.
    write(name + u"/f.txt"_s, "f");
    Heard named;
    ASSERT_TRUE(folder->upload(local(name), named.callback()));
    settle();
    ASSERT_EQ(named.endings.size(), 1u);
    EXPECT_EQ(named.endings[0].state, TransferState::complete);
    ASSERT_TRUE(remoteNamed(docsId, name));
    EXPECT_EQ(remoteTree(remoteNamed(docsId, name)->id), QStringList{u"f.txt=f"_s});
    // The latest upload stands first, ahead of the folders uploaded before it.
    EXPECT_EQ(folder->children.elements().front()->name(), name);
    EXPECT_TRUE(consistentTree(*folder));
  }
}

// Every ending of a folder upload reaches its completion once: the completion is what removes a moved
// source or a move's temporary copy.
TEST_F(DriveUploadsTest, AFolderUploadThatEndsEarlyStillEndsItsCompletionOnce) {
  makeUploadingAccount();
  const QString docsId = fake.addFolder(u"Docs"_s);
  auto folder = listedFolder(docsId);
  // What the completion hears and what the row shows are given separately: an empty folder ends as
  // complete for its completion, while its row ends as none.
  const struct {
    const char* what;
    QString local;
    bool creationFails;
    TransferState state;
    bool rowShowsError;
  } cases[] = {
      {"an empty folder", u"Empty"_s, false, TransferState::complete, false},
      {"a folder that cannot be listed", u"Gone"_s, false, TransferState::error, true},
      {"a folder that cannot be created", u"Refused"_s, true, TransferState::error, true},
  };
  // Of the three only this one exists on disk. "Gone" fails when its contents are to be listed;
  // "Refused" fails earlier, when the folder is to be made in Drive.
  mkdir(u"Empty"_s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, because the log is checked for an error that only one case may cause.
    log.lines.clear();
    if (c.creationFails) fake.http().scriptFailure({"POST", u"/drive/v3/files"_s, FakeFailureKind::ServerError, 1});
    Heard heard;
    // Called as the upload step calls it, past the check that the folder is there.
    folder->uploadFolder(local(c.local), heard.callback());
    settle();
    ASSERT_EQ(heard.endings.size(), 1u);
    EXPECT_EQ(heard.endings[0].state, c.state) << describe(heard.endings[0]).toStdString();
    const auto row = child(*folder, c.local);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->transferStatus->transferState, c.rowShowsError ? TransferState::error : TransferState::none);
    // The Drive folder is made before the local one is read, so "Gone" still leaves an empty
    // folder in Drive.
    EXPECT_EQ(remoteNamed(docsId, c.local).has_value(), !c.creationFails);
    EXPECT_EQ(log.contains(u"Google drive create file error:\n"_s), c.creationFails);
    EXPECT_TRUE(consistentTree(*folder));
  }
  EXPECT_EQ(active(), 0);
}

TEST_F(DriveUploadsTest, CancellingAFolderUploadCancelsItsRowsAndTheFolderCountsThemAsNotArrived) {
  // With a single place, one file is running and the other waits, so one cancel has to deal with
  // both kinds. Which of them goes first is left open.
  setLimit(1);
  makeUploadingAccount();
  const QString docsId = fake.addFolder(u"Docs"_s);
  auto folder = listedFolder(docsId);
  write(u"Top/a.txt"_s, "a");
  write(u"Top/b.txt"_s, "b");
  holdSessions(1);
  Heard heard;
  ASSERT_TRUE(folder->upload(local(u"Top"_s), heard.callback()));
  waitForSessions(1);
  // The folder itself has been made by now, so its row is a real item and the uploads stand among
  // its children.
  const auto top = child(*folder, u"Top"_s);
  ASSERT_TRUE(top && !isUploadRow(top));
  ASSERT_EQ(queuedNames().size(), 1);

  // Cancels both files before it returns, yet the folder's completion hears a single ending and
  // not one for each row.
  top->cancelUpload();
  ASSERT_EQ(heard.endings.size(), 1u);
  EXPECT_EQ(heard.endings[0].state, TransferState::cancelled);
  EXPECT_TRUE(top->children.isEmpty()) << "its upload rows left with their cancel";
  EXPECT_TRUE(consistentTree(*folder));
  EXPECT_TRUE(queuedNames().isEmpty());
  EXPECT_TRUE(service().inProgressUploads.isEmpty());
  fake.http().releaseHeld();
  settle();
  EXPECT_EQ(heard.endings.size(), 1u);
  // The folder made in Drive stays, empty; the cancel concerns the files that were still on their
  // way.
  EXPECT_EQ(remoteTree(docsId), QStringList{u"Top/"_s});
  EXPECT_EQ(active(), 0);
}

// ---- With the drop and the panel ---------------------------------------------------------------------

TEST_F(DriveUploadsTest, AFolderDroppedAsAMoveLeavesOnlyOnceItsLastRowCompleted) {
  // A single place keeps one file running and the other queued, so the test can act while the move
  // is half done.
  setLimit(1);
  makeUploadingAccount();
  const QString docsId = fake.addFolder(u"Docs"_s);
  auto folder = listedFolder(docsId);
  for (const bool cancelOne : {false, true}) {
    SCOPED_TRACE(cancelOne ? "one row cancelled" : "every row arrives");
    const QString name = cancelOne ? u"Kept"_s : u"Moved"_s;
    write(name + u"/a.txt"_s, "a");
    write(name + u"/Sub/b.txt"_s, "b");
    holdSessions(1);
    folder->receiveUrls(1, {QUrl::fromLocalFile(QFile::decodeName(QByteArray(local(name).c_str())))});
    waitForSessions(sessions().size() + 1);
    // The second file joins the queue only after its folder has been made in Drive, which may take
    // longer than the first session.
    ASSERT_TRUE(spinUntil([&] { return queuedNames().size() == 1; }));
    EXPECT_TRUE(fs::exists(local(name + u"/a.txt"_s))) << "nothing leaves while rows are on their way";
    if (cancelOne) {
      // Takes the row at the head of the queue while the running one is held, so it can't start
      // before the cancel.
      const std::shared_ptr<DriveUploadElement> waiting = *service().uploadQueue.peek();
      waiting->cancelUpload();
    }
    // Waits for the shared count to reach zero, since a drop takes no completion that the test
    // could listen to.
    releaseUntil([&] { return active() == 0; });
    settle();
    // One cancelled row keeps the whole source folder, including the file that did reach Drive;
    // the source goes only when every row has arrived.
    EXPECT_EQ(fs::exists(local(name)), cancelOne);
    EXPECT_TRUE(consistentTree(*folder));
    if (cancelOne) {
      EXPECT_TRUE(fs::exists(local(name + u"/a.txt"_s)));
      EXPECT_TRUE(fs::exists(local(name + u"/Sub/b.txt"_s)));
    }
  }
}

// The completion is handed over when the panel is shown, before a file is known, and must be heard
// when the upload of the file chosen later ends.
TEST_F(DriveUploadsTest, ThePanelsChosenFileIsUploadedWithThePanelsCompletion) {
  makeUploadingAccount();
  const QString docsId = fake.addFolder(u"Docs"_s);
  auto folder = listedFolder(docsId);
  Heard heard;
  folder->showUploadPanelWithCompletion(heard.callback());
  EXPECT_EQ(transfers.uploadPanelsShown, 1);
  transfers.chooseUpload(QUrl::fromLocalFile(QFile::decodeName(QByteArray(write(u"chosen.txt"_s, "c").c_str()))));
  settle();
  ASSERT_EQ(heard.endings.size(), 1u);
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);
  EXPECT_EQ(remoteTree(docsId), QStringList{u"chosen.txt=c"_s});
  EXPECT_TRUE(consistentTree(*folder));
}

}  // namespace
