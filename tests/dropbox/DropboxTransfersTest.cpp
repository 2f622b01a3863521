/*
 * Runs uploads and downloads through the rows of a folder against the fake server and checks the
 * requests sent, the rows' states, the completions heard, the files left on disk and the count of
 * active transfers. Uploads begin with uploadFile(), a drop or a move; downloads begin with
 * beginDownload() followed by enqueueDownload() or downloadFolder(). Each direction has its own
 * queue and its own set of running transfers, three at most here. Tests hold answers at the fake
 * to freeze a transfer midway and release them later. Retry waits follow a manual clock that the
 * test advances, while spinUntil() runs the event loop.
 */
#include "DropboxFixture.h"

#include "dropbox/DropboxUploadElement.h"
#include "elements/Defaults.h"
#include "elements/TransferTracking.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"
#include "support/RecordingTransferDelegate.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <filesystem>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Bytes that show a lost, repeated or misplaced stretch. i * 7 % 251 alone would repeat every 251
// bytes; the added i / 4093 shifts the sequence by one from each block of 4093 to the next. For
// example byte 1 is 7, byte 36 is 252 % 251 = 1, and byte 4093 is 28652 % 251 = 38, where it would
// be 37 without the shift.
QByteArray pattern(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  return bytes;
}

// Gives each test a temporary folder that serves as download target and as source of uploads, with
// a subfolder tmp that TMPDIR points to. That subfolder is why localNames() lists "tmp" even when
// no transfer left a file.
class DropboxTransfersTest : public DropboxFixture {
 protected:
  void SetUp() override {
    DropboxFixture::SetUp();
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(QDir(temp.path()).mkpath(u"tmp"_s));
    account->setTransferDelegate(&transfers);
    savedTmp_ = qgetenv("TMPDIR");
    // qgetenv() returns an empty array both for an unset variable and for an empty one, so the
    // flag is kept apart; TearDown needs it to choose between restoring and unsetting. Both are
    // read before TMPDIR is changed.
    hadTmp_ = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path() + u"/tmp"_s));
    context().setAlerts(&alerts);
  }
  void TearDown() override {
    // The context holds a pointer to a member of this fixture, so it is taken back before the
    // fixture goes.
    context().setAlerts(nullptr);
    if (hadTmp_)
      qputenv("TMPDIR", savedTmp_);
    else
      qunsetenv("TMPDIR");
    DropboxFixture::TearDown();
  }

  fs::path local(const QString& name = {}) const {
    return QFile::encodeName(name.isEmpty() ? temp.path() : temp.path() + u'/' + name).toStdString();
  }
  // The file is closed, and so flushed, by QFile's destructor when the method returns, before a
  // caller can start the upload.
  fs::path writeLocal(const QString& name, const QByteArray& bytes) {
    QFile file(temp.path() + u'/' + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return local(name);
  }
  // Hidden entries are listed too, so a partial file with a leading dot cannot slip past the
  // checks that nothing was left.
  QStringList localNames(const QString& folder = {}) const {
    return QDir(folder.isEmpty() ? temp.path() : temp.path() + u'/' + folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  QByteArray localBytes(const QString& name) const {
    QFile file(temp.path() + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The fake's folder at `path` as a listed row.
  DropboxFileElement::Ptr listedFolder(const QString& path) {
    // The row gets the path in lower case, which is why the requests carry /docs/a.txt while the
    // fake stores /Docs/a.txt.
    auto folder = folderRow(path.toLower());
    list(folder);
    return folder;
  }
  // Finds the first row of that name, upload rows included. A row of another class, like no row at
  // all, gives null.
  static std::shared_ptr<DropboxFileElement> child(const DropboxFileElement::Ptr& folder, const QString& name) {
    for (const auto& row : folder->children)
      if (row->name() == name) return std::dynamic_pointer_cast<DropboxFileElement>(row);
    return nullptr;
  }
  // Downloads `row` into the temporary folder, as the rows' download steps begin it.
  void download(const DropboxFileElement::Ptr& row, Heard& heard) {
    // beginDownload() is given the target folder and the completion, and comes before the download
    // is started or queued. A folder begins as the root of its transfer and lists its own
    // children; a file goes to the queue and waits there for a place.
    ASSERT_TRUE(row->beginDownload(row->isFolder ? TransferStatus::rootOfTransfer : 0, local(), std::nullopt,
                                   heard.callback()));
    if (row->isFolder)
      row->downloadFolder(nullptr);
    else
      row->enqueueDownload();
  }
  // Passes once at least that many endings came, so tests that need an exact number compare the
  // count as well, some of them after more spinning.
  bool waitFor(const Heard& heard, size_t endings) {
    return spinUntil([&] { return heard.endings.size() >= endings; });
  }
  // The content routes use the body for the file's bytes, so their arguments travel as JSON in
  // this header.
  static QJsonObject arg(const FakeRequest& request) {
    return QJsonDocument::fromJson(request.header("Dropbox-API-Arg")).object();
  }
  QStringList argPaths(const QString& route) const {
    QStringList paths;
    for (const FakeRequest& request : requests(route)) paths << arg(request).value("path"_L1).toString();
    return paths;
  }
  // The next `times` requests to the route are heard by the fake but get no answer until
  // releaseHeld().
  void holdAnswers(const QString& route, int times) {
    fake.http().scriptFailure({"", u"/2/"_s + route, FakeFailureKind::Slow, times, 1, 0, FakeFailure::untilReleased});
  }
  static TransferState state(const std::shared_ptr<CloudFileElement>& row) {
    return row->transferStatus->transferState;
  }
  int queued(const Queue<std::shared_ptr<DropboxFileElement>>& queue) const { return queue.list().count(); }

  QTemporaryDir temp;
  RecordingTransferDelegate transfers;
  RecordingAlerts alerts;

 private:
  QByteArray savedTmp_;
  bool hadTmp_ = false;
};

// ---- Queues ------------------------------------------------------------------------------------------

TEST_F(DropboxTransfersTest, ThreeUploadsRunAndTheRestWaitOldestFirstWhileDownloadsCountApart) {
  // Uploads and downloads have separate limits of three. Five uploads give three running and two
  // queued, d and e, and three downloads still start at once beside them.
  fake.addFolder(u"/Docs"_s);
  for (const QString& name : {u"x.txt"_s, u"y.txt"_s, u"z.txt"_s}) fake.addFile(u"/Docs/"_s + name, name.toUtf8());
  auto docs = listedFolder(u"/Docs"_s);
  ASSERT_EQ(service().numConcurrentTransfers, 3);
  // All five uploads are held, not only the first three, so d and e stay running long enough to be
  // observed.
  holdAnswers(u"files/upload"_s, 5);
  holdAnswers(u"files/download"_s, 3);

  Heard uploads;
  const QStringList names{u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"d.txt"_s, u"e.txt"_s};
  for (const QString& name : names) docs->uploadFile(writeLocal(name, name.toUtf8()), uploads.callback());
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/upload"_s).size() == 3; }));
  // Each upload has a connection of its own, so the fake may hear those started together in any order.
  QStringList first = argPaths(u"files/upload"_s);
  first.sort();
  EXPECT_EQ(first, (QStringList{u"/docs/a.txt"_s, u"/docs/b.txt"_s, u"/docs/c.txt"_s}));
  EXPECT_EQ(service().inProgressUploads.size(), 3);
  EXPECT_EQ(queued(service().uploadQueue), 2);
  EXPECT_EQ(state(child(docs, u"d.txt"_s)), TransferState::queued);
  EXPECT_TRUE(isActive(state(child(docs, u"a.txt"_s))));
  EXPECT_NE(state(child(docs, u"a.txt"_s)), TransferState::queued);
  EXPECT_EQ(transfers.transfersChanged, 5) << "each new row asks for a reload";

  // Three uploads hold every place, yet three downloads start beside them.
  Heard downloads;
  for (const QString& name : {u"x.txt"_s, u"y.txt"_s, u"z.txt"_s}) download(child(docs, name), downloads);
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/download"_s).size() == 3; }));
  EXPECT_EQ(service().inProgressDownloads.size(), 3);
  EXPECT_EQ(queued(service().downloadQueue), 0);

  // Each answer frees a place for the oldest waiting upload, and only then: the order is the rows'.
  fake.http().releaseHeld();
  bool youngestFirst = false;
  // The requests may reach the fake in any order, so the order of starting is read from the rows:
  // e having left the queue while d is still in it, at any look during the wait, means the younger
  // went first.
  ASSERT_TRUE(spinUntil([&] {
    youngestFirst = youngestFirst || (state(child(docs, u"e.txt"_s)) != TransferState::queued &&
                                      state(child(docs, u"d.txt"_s)) == TransferState::queued);
    return requests(u"files/upload"_s).size() == 5;
  }));
  EXPECT_FALSE(youngestFirst);
  QStringList later = argPaths(u"files/upload"_s).mid(3);
  later.sort();
  EXPECT_EQ(later, (QStringList{u"/docs/d.txt"_s, u"/docs/e.txt"_s}));
  // Released again on each turn, since d and e are held when their requests arrive, which may be
  // after an earlier release.
  ASSERT_TRUE(spinUntil([&] {
    fake.http().releaseHeld();
    return uploads.endings.size() == 5 && downloads.endings.size() == 3;
  }));
  for (const TransferInfo& ending : uploads.endings) EXPECT_EQ(ending.state, TransferState::complete);
  for (const QString& name : names) EXPECT_EQ(fake.entry(u"/Docs/"_s + name)->content, name.toUtf8());
  EXPECT_TRUE(service().inProgressUploads.isEmpty());
  EXPECT_TRUE(service().inProgressDownloads.isEmpty());
  // The upload sources and the three downloads share the temporary folder, so both appear here,
  // along with tmp.
  QStringList everything = QStringList{u"tmp"_s, u"x.txt"_s, u"y.txt"_s, u"z.txt"_s} + names;
  everything.sort();
  EXPECT_EQ(localNames(), everything);
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

// ---- Uploads -----------------------------------------------------------------------------------------

TEST_F(DropboxTransfersTest, FilesBelowTheSessionThresholdOrOfUnknownSizeGoUpInOneRequest) {
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  // 150,000,000 bytes, the largest a single request takes, without writing them: a sparse file.
  const fs::path big = local(u"big.bin"_s);
  {
    QFile file(temp.path() + u"/big.bin"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(150'000'000));
  }
  // If the threshold ever came down to this size, the first case would test the wrong way of
  // uploading; this stops the test instead.
  ASSERT_LT(150'000'000, DropboxClient::kSessionUploadThreshold);
  const struct {
    const char* what;
    fs::path file;
    QString path;
    qint64 bytes;
  } cases[] = {
      {"150,000,000 bytes", big, u"/docs/big.bin"_s, 150'000'000},
      // A device has no size to read; it goes the same way.
      {"size unreadable", "/dev/null", u"/docs/null"_s, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.http().clearJournal();
    Heard heard;
    docs->uploadFile(c.file, heard.callback());
    // The new row is at the top, so the front element is the upload just begun, also in the second
    // round with the first upload's row below.
    const auto row = std::dynamic_pointer_cast<DropboxUploadElement>(docs->children.elements().front());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->path, c.path);
    ASSERT_TRUE(waitFor(heard, 1));
    EXPECT_EQ(heard.endings[0].state, TransferState::complete)
        << (heard.endings[0].error ? heard.endings[0].error->description().toStdString() : "");
    const auto sent = requests(u"files/upload"_s);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_TRUE(fake.http().requests(u"/2/files/upload_session"_s).empty());
    const QJsonObject args = arg(sent[0]);
    // Compares the whole object, so an additional argument fails as well as a missing or different
    // one.
    EXPECT_EQ(args, (QJsonObject{{"path"_L1, row->path},
                                 {"mode"_L1, u"add"_s},
                                 {"autorename"_L1, true},
                                 {"mute"_L1, false},
                                 {"strict_conflict"_L1, false}}))
        << "no client_modified, no content_hash: " << QJsonDocument(args).toJson().toStdString();
    EXPECT_EQ(sent[0].body.size(), c.bytes);
  }
}

TEST_F(DropboxTransfersTest, ACompletedUploadTakesTheServersRowAtTheTopAndAFailedOneKeepsItsRowWithTheError) {
  fake.addFolder(u"/Docs"_s);
  fake.addFile(u"/Docs/a.txt"_s, "already there");
  fake.addFile(u"/Docs/m.txt"_s, "m");
  auto docs = listedFolder(u"/Docs"_s);

  // A taken name is renamed by the service; the row takes the name, id and path it answers with.
  Heard heard;
  // The upload row for a.txt stands beside the listed a.txt until the answer comes. The fake
  // stores the file as a (1).txt, and a new plain row with the answer's name, id, path and size 4
  // takes the upload row's place at the top.
  docs->uploadFile(writeLocal(u"a.txt"_s, "mine"), heard.callback());
  ASSERT_TRUE(waitFor(heard, 1));
  ASSERT_EQ(heard.endings.size(), 1U);
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);
  const auto stored = fake.entry(u"/Docs/a (1).txt"_s);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->content, "mine");
  EXPECT_EQ(names(docs->children), (QStringList{u"a (1).txt"_s, u"a.txt"_s, u"m.txt"_s}));
  const auto top = std::dynamic_pointer_cast<DropboxFileElement>(docs->children.elements().front());
  EXPECT_FALSE(dynamic_cast<UploadElement*>(top.get()));
  EXPECT_EQ(top->id(), stored->id);
  EXPECT_EQ(top->path, u"/docs/a (1).txt"_s);
  EXPECT_EQ(top->size.value_or(-1), 4);
  EXPECT_EQ(top->transferStatus->transferState, TransferState::none) << "a fresh row";

  // A refused upload (the client never repeats a write) keeps its row, showing the service's error.
  fake.http().scriptFailure({"POST", u"/2/files/upload"_s, FakeFailureKind::Conflict, 1});
  Heard failed;
  docs->uploadFile(writeLocal(u"b.txt"_s, "b"), failed.callback());
  ASSERT_TRUE(waitFor(failed, 1));
  ASSERT_EQ(failed.endings.size(), 1U);
  EXPECT_EQ(failed.endings[0].state, TransferState::error);
  const auto row = child(docs, u"b.txt"_s);
  ASSERT_TRUE(dynamic_cast<UploadElement*>(row.get()));
  EXPECT_EQ(state(row), TransferState::error);
  ASSERT_TRUE(row->transferStatus->error);
  EXPECT_EQ(row->transferStatus->error->description(), u"An item with this name is already there in Dropbox"_s);
  // One request for each of the two uploads: the refused one was not sent again.
  EXPECT_EQ(requests(u"files/upload"_s).size(), 2U);
  EXPECT_TRUE(service().inProgressUploads.isEmpty());
}

// An upload turned away busy (429 with Retry-After) goes again once the wait asked for is over, a few
// times; then it ends with words a person reads, the service's own in the log.
TEST_F(DropboxTransfersTest, AnUploadTurnedAwayBusyGoesAgainAfterTheWaitAskedAndThenGivesUpReadably) {
  // Hides the fixture's log of the same name, so the lines checked here are those of this sink. It
  // is a local object, so the context is given null before it goes out of scope.
  RecordingLog log;
  context().setLogSink(&log);
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  const QByteArray bytes = pattern(300000);
  const auto uploads = [&] { return requests(u"files/upload"_s).size(); };

  fake.http().scriptFailure({"POST", u"/2/files/upload"_s, FakeFailureKind::RateLimited, 2, 3});
  Heard heard;
  docs->uploadFile(writeLocal(u"busy.bin"_s, bytes), heard.callback());
  // The server asks for 3 seconds each time. At 2.9 nothing may be sent; the last 0.1 reaches 3
  // and the next try goes out. Two refusals and the success make the three requests counted after
  // the loop.
  for (size_t tries = 1; tries <= 2; ++tries) {
    ASSERT_TRUE(
        spinUntil([&] { return uploads() == tries && account->dropboxClient->transport().retriesWaiting() == 1; }));
    advance(2.9);
    // A condition that stays false simply runs the event loop for 30 ms of real time, so that a
    // request sent too early would reach the fake before the count.
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(uploads(), tries) << "nothing is sent before the wait is over";
    advance(0.1);
  }
  ASSERT_TRUE(waitFor(heard, 1));
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);
  EXPECT_EQ(uploads(), 3u);
  const auto stored = fake.entry(u"/Docs/busy.bin"_s);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->content == bytes);

  fake.http().scriptFailure({"POST", u"/2/files/upload"_s, FakeFailureKind::RateLimited, 100, 3});
  Heard refused;
  docs->uploadFile(writeLocal(u"never.bin"_s, bytes), refused.callback());
  // Advances 60 seconds at a time, more than the 3 asked for, until the upload gives up; the bound
  // of ten rounds ends the loop if it does not. Three requests came before, and one try with three
  // repeats brings the total to 7.
  for (int i = 0; i < 10 && refused.endings.empty(); ++i) {
    spinUntil([&] { return !refused.endings.empty() || account->dropboxClient->transport().retriesWaiting() == 1; });
    advance(60);
  }
  ASSERT_TRUE(waitFor(refused, 1));
  EXPECT_EQ(refused.endings[0].state, TransferState::error);
  EXPECT_EQ(uploads(), 3u + 4u) << "four tries in all";
  const auto row = child(docs, u"never.bin"_s);
  ASSERT_TRUE(row && row->transferStatus->error);
  EXPECT_EQ(row->transferStatus->error->description(), u"Dropbox is busy, try again later"_s);
  EXPECT_TRUE(log.contains(u"too_many_requests"_s)) << log.lines.join(u'|').toStdString();
  context().setLogSink(nullptr);
}

// The content_hash Dropbox gives decides whether a file arrived: bytes altered on the way fail a download
// leaving nothing under its name, and an upload, whose error says Dropbox keeps the copy.
TEST_F(DropboxTransfersTest, BytesAlteredOnTheWayFailAsDamagedAndTheSameFileUnalteredArrives) {
  const QByteArray bytes = pattern(5 << 20);
  fake.addFolder(u"/Docs"_s);
  fake.addFile(u"/Docs/Big.bin"_s, bytes);
  auto docs = listedFolder(u"/Docs"_s);
  const auto big = child(docs, u"Big.bin"_s);
  // The altered round comes first, so the intact one starts from the same row with a failed
  // transfer behind it; clearTransfer() resets the row before the new download begins.
  for (const bool altered : {true, false}) {
    SCOPED_TRACE(altered);
    if (altered)
      fake.http().scriptFailure({"", u"/2/files/download"_s, FakeFailureKind::Altered, 1});
    else
      big->clearTransfer();
    Heard heard;
    download(big, heard);
    ASSERT_TRUE(waitFor(heard, 1));
    if (altered) {
      EXPECT_EQ(heard.endings[0].state, TransferState::error);
      ASSERT_TRUE(big->transferStatus->error);
      EXPECT_EQ(big->transferStatus->error->description(), u"The file arrived damaged"_s);
      EXPECT_EQ(localNames(), QStringList{u"tmp"_s}) << "no file, no partial file";
    } else {
      EXPECT_EQ(heard.endings[0].state, TransferState::complete);
      EXPECT_TRUE(localBytes(u"Big.bin"_s) == bytes);
    }
  }

  for (const bool altered : {true, false}) {
    SCOPED_TRACE(altered);
    if (altered) fake.http().scriptFailure({"POST", u"/2/files/upload"_s, FakeFailureKind::Altered, 1});
    // Different names, because the damaged copy stays in Dropbox: a second sent.bin would meet it
    // and be renamed.
    const QString name = altered ? u"sent.bin"_s : u"again.bin"_s;
    Heard heard;
    docs->uploadFile(writeLocal(name, bytes), heard.callback());
    ASSERT_TRUE(waitFor(heard, 1));
    if (altered) {
      EXPECT_EQ(heard.endings[0].state, TransferState::error);
      const auto row = child(docs, name);
      ASSERT_TRUE(row && row->transferStatus->error);
      EXPECT_EQ(row->transferStatus->error->description(),
                u"The file arrived damaged in Dropbox, which keeps the damaged copy"_s);
    } else {
      EXPECT_EQ(heard.endings[0].state, TransferState::complete);
      EXPECT_TRUE(fake.entry(u"/Docs/"_s + name)->content == bytes);
    }
  }
}

// Rows made by list_folder, by its continue and by a search carry the content_hash their listing gave, and
// a download from one is checked against it where the answer gives none: one byte changed on the way
// fails as damaged and leaves nothing, and the same download unaltered arrives.
TEST_F(DropboxTransfersTest, ListedRowsCarryTheirContentHashAndADamagedDownloadFromOneFails) {
  const QByteArray bytes = pattern(300'000);
  fake.addFile(u"/Docs/first.bin"_s, bytes);
  fake.addFile(u"/Docs/second.bin"_s, bytes);
  fake.addFile(u"/Found/third.bin"_s, bytes);
  // One entry a page puts first.bin into the list_folder answer and second.bin into the continue,
  // so each of the two paths makes one row.
  fake.setDefaultListLimit(1);
  const auto docs = folderRow(u"/docs"_s);
  list(docs, 2);
  ASSERT_FALSE(requests(u"files/list_folder/continue"_s).empty());
  const auto first = child(docs, u"first.bin"_s);
  const auto second = child(docs, u"second.bin"_s);
  root()->search(u"third"_s);
  settle();
  std::shared_ptr<DropboxFileElement> found;
  for (const auto& row : root()->children)
    if (row->name() == u"third.bin"_s) found = std::dynamic_pointer_cast<DropboxFileElement>(row);
  const struct {
    const char* what;
    DropboxFileElement::Ptr row;
  } cases[] = {{"list_folder", first}, {"list_folder/continue", second}, {"search", found}};
  // With no hash in the download's answer, the one kept in the row from its listing is the only
  // thing the bytes can be checked against.
  fake.setDownloadHashOmitted(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.row);
    EXPECT_EQ(c.row->contentHash, FakeDropbox::contentHash(bytes));
    fake.http().scriptFailure({"", u"*"_s, FakeFailureKind::AlteredDownload, 1});
    Heard damaged;
    download(c.row, damaged);
    ASSERT_TRUE(waitFor(damaged, 1));
    EXPECT_EQ(damaged.endings[0].state, TransferState::error);
    ASSERT_TRUE(c.row->transferStatus->error);
    EXPECT_EQ(c.row->transferStatus->error->description(), u"The file arrived damaged"_s);
    EXPECT_EQ(localNames(), QStringList{u"tmp"_s}) << "no file, no partial file";

    c.row->clearTransfer();
    Heard intact;
    download(c.row, intact);
    ASSERT_TRUE(waitFor(intact, 1));
    EXPECT_EQ(intact.endings[0].state, TransferState::complete);
    EXPECT_TRUE(localBytes(c.row->name()) == bytes);
    // Removed so that the next round's check for a folder holding only tmp can pass.
    QFile::remove(temp.path() + u'/' + c.row->name());
  }
}

TEST_F(DropboxTransfersTest, AnUploadWhoseFolderIsGoneCompletesAndReplacesNothing) {
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  holdAnswers(u"files/upload"_s, 1);
  Heard heard;
  docs->uploadFile(writeLocal(u"a.txt"_s, "a"), heard.callback());
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/upload"_s).size() == 1; }));
  // Only a weak reference is kept. The assertion on it proves that the running upload does not own
  // the folder; otherwise the folder would live until the answer and the case would not be tested.
  const std::weak_ptr<DropboxFileElement> gone = docs;
  docs.reset();
  ASSERT_TRUE(gone.expired());
  fake.http().releaseHeld();
  ASSERT_TRUE(waitFor(heard, 1));
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);
  EXPECT_TRUE(fake.entry(u"/Docs/a.txt"_s));
  EXPECT_EQ(transfers.transfersChanged, 1) << "only the new row's reload: nothing was replaced";
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

TEST_F(DropboxTransfersTest, ACancelledUploadEndsCancelledOnceAndFreesItsPlaceOrLeavesTheQueue) {
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  holdAnswers(u"files/upload"_s, 3);
  Heard heard;
  for (const QString& name : {u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"d.txt"_s, u"e.txt"_s})
    docs->uploadFile(writeLocal(name, name.toUtf8()), heard.callback());
  const int reloads = transfers.transfersChanged;

  // A waiting row: it ends cancelled, leaves the queue and its folder, and no longer counts as active.
  const auto waiting = child(docs, u"e.txt"_s);
  // Cancelling a queued row works at once, with no event loop in between: the completion has run
  // when cancelUpload() returns. Of five active transfers four remain.
  waiting->cancelUpload();
  ASSERT_EQ(heard.endings.size(), 1U);
  EXPECT_EQ(heard.endings[0].state, TransferState::cancelled);
  EXPECT_EQ(state(waiting), TransferState::cancelled);
  EXPECT_EQ(queued(service().uploadQueue), 1);
  EXPECT_FALSE(child(docs, u"e.txt"_s));
  EXPECT_EQ(transfers.transfersChanged, reloads + 1);
  EXPECT_EQ(TransferTracking::shared().activeCount(), 4);

  // A running one that has sent nothing yet: its request stops, and its place goes to the one still
  // waiting.
  const auto running = child(docs, u"a.txt"_s);
  // The test has not spun the event loop since the uploads began, so a's request has not gone out.
  // d moves up at once, which keeps three running, and the fake hears b, c and d only.
  running->cancelUpload();
  ASSERT_EQ(heard.endings.size(), 2U);
  EXPECT_EQ(heard.endings[1].state, TransferState::cancelled);
  EXPECT_FALSE(child(docs, u"a.txt"_s));
  EXPECT_EQ(queued(service().uploadQueue), 0);
  EXPECT_EQ(service().inProgressUploads.size(), 3);
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/upload"_s).size() == 3; }));
  QStringList sent = argPaths(u"files/upload"_s);
  sent.sort();
  EXPECT_EQ(sent, (QStringList{u"/docs/b.txt"_s, u"/docs/c.txt"_s, u"/docs/d.txt"_s}));

  ASSERT_TRUE(spinUntil([&] {
    fake.http().releaseHeld();
    return heard.endings.size() == 5;
  }));
  // Two cancels and three finished uploads make five endings. The further 100 ms would reveal a
  // sixth, from a request that answered after its cancel.
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(heard.endings.size(), 5U) << "a cancel is heard once; the stopped request never answers";
  QStringList left = names(docs->children);
  left.sort();
  EXPECT_EQ(left, (QStringList{u"b.txt"_s, u"c.txt"_s, u"d.txt"_s}));
  EXPECT_FALSE(fake.entry(u"/Docs/a.txt"_s));
  EXPECT_FALSE(fake.entry(u"/Docs/e.txt"_s));
  EXPECT_EQ(argPaths(u"files/upload"_s).size(), 3) << "the stopped request was never sent";
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
  EXPECT_TRUE(service().inProgressUploads.isEmpty());
}

// A cancel after the last byte went out cannot keep the service from making the file: the request runs on
// to its answer in its place, and the file it made is deleted again; a delete that fails is logged with
// the file that stays. The row leaves with its cancel, and a move keeps its source.
TEST_F(DropboxTransfersTest, ACancelAfterTheLastByteLeavesNothingInDropboxAndAMovedFileWhereItWas) {
  // Switched on so that the drop counts as a move that removes its source on success; only then
  // does the source's survival show what a cancel does.
  context().defaults().moveToCloudDeletes.setEnabled(true);
  fake.addFolder(u"/Docs"_s);
  auto docs = listedFolder(u"/Docs"_s);
  struct Case {
    QString name;
    QByteArray bytes;
    bool deleteRefused;
  };
  for (const Case& c : {Case{u"report.txt"_s, "every byte", false}, Case{u"empty.txt"_s, "", false},
                        Case{u"refused.txt"_s, "every byte", true}}) {
    SCOPED_TRACE(c.name.toStdString());
    log.lines.clear();
    const QString remote = u"/Docs/"_s + c.name;
    const fs::path source = writeLocal(c.name, c.bytes);
    holdAnswers(u"files/upload"_s, 1);
    // One refusal: the delete that clears up after the cancel fails, and the file stays.
    if (c.deleteRefused) fake.http().scriptFailure({"POST", u"/2/files/delete_v2"_s, FakeFailureKind::Forbidden, 1});
    docs->receiveUrl(1, QUrl::fromLocalFile(temp.path() + u'/' + c.name));
    const auto row = child(docs, c.name);
    ASSERT_TRUE(row);
    // The service has the file; its answer waits.
    ASSERT_TRUE(spinUntil([&] {
      // The entry in the fake shows that the server has the file, and the fraction shows that the
      // row has seen its last byte go out. An empty file has no bytes to report progress on, so
      // only the entry is awaited for it.
      return fake.entry(remote) && (c.bytes.isEmpty() || row->transferStatus->fractionCompleted.value_or(0.0) >= 1.0);
    }));

    row->cancelUpload();
    EXPECT_FALSE(child(docs, c.name)) << "the row leaves with its cancel";
    EXPECT_EQ(service().inProgressUploads.size(), 1) << "the answer to come keeps its place";
    fake.http().releaseHeld();
    // First the late answer must free the place, then settle() lets remaining work, such as the
    // delete, finish before the fake is looked at.
    ASSERT_TRUE(spinUntil([&] { return service().inProgressUploads.isEmpty(); }));
    settle();
    EXPECT_EQ(localBytes(c.name), c.bytes) << "a cancelled move keeps its source";
    EXPECT_TRUE(fs::exists(source));
    EXPECT_FALSE(child(docs, c.name));
    EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
    if (!c.deleteRefused) {
      EXPECT_FALSE(fake.entry(remote)) << "what the answer made is gone again";
      EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
    } else {
      const std::optional<FakeDropbox::Entry> left = fake.entry(remote);
      ASSERT_TRUE(left) << "the file the delete left";
      ASSERT_EQ(log.lines.size(), 1);
      // Named as the service's answer named it.
      EXPECT_TRUE(log.lines[0].startsWith(u"Dropbox delete error:\n\""_s + left->pathDisplay +
                                          u"\" arrived after its upload was cancelled and stays: "_s))
          << log.lines[0].toStdString();
    }
  }
}

// A move from another account ends in an upload of the temporary copy, which goes whatever the upload's
// ending, a cancel of its waiting row included.
TEST_F(DropboxTransfersTest, AFileMovedFromAnotherAccountArrivesWholeAndItsCopyGoesAlsoWhenTheUploadIsCancelled) {
  fake.addFolder(u"/Inbox"_s);
  auto inbox = listedFolder(u"/Inbox"_s);
  auto other = std::make_shared<ScriptedCloudService>();
  const QByteArray bytes = pattern(300'000);

  auto moved = ScriptedCloudElement::make(other, u"moved.bin"_s);
  inbox->moveFromOtherAccount({moved});
  ASSERT_TRUE(moved->transferStatus->destURL);
  // Copied out now, because the transfer status goes back to none once the move is done, and the
  // path is needed afterwards.
  const fs::path copy = *moved->transferStatus->destURL;
  moved->arrive(bytes);
  ASSERT_TRUE(spinUntil([&] { return !fs::exists(copy); }));
  EXPECT_EQ(fake.entry(u"/Inbox/moved.bin"_s)->content, bytes);
  EXPECT_TRUE(child(inbox, u"moved.bin"_s));
  EXPECT_FALSE(dynamic_cast<UploadElement*>(child(inbox, u"moved.bin"_s).get()));
  EXPECT_EQ(state(moved), TransferState::none) << "the source row is still there, with no transfer";

  holdAnswers(u"files/upload"_s, 3);
  // Fills the three places, so the moved file's upload has to queue.
  for (const QString& name : {u"1"_s, u"2"_s, u"3"_s}) inbox->uploadFile(writeLocal(name, name.toUtf8()), nullptr);
  auto waits = ScriptedCloudElement::make(other, u"waits.bin"_s);
  inbox->moveFromOtherAccount({waits});
  const fs::path waitingCopy = *waits->transferStatus->destURL;
  waits->arrive(bytes);
  // Still there, because the queued upload has yet to read it. The cancel runs the row's
  // completion directly, and that completion deletes the copy, so it is gone as soon as
  // cancelUpload() returns.
  ASSERT_TRUE(fs::exists(waitingCopy));
  EXPECT_EQ(queued(service().uploadQueue), 1);
  child(inbox, u"waits.bin"_s)->cancelUpload();
  EXPECT_FALSE(fs::exists(waitingCopy)) << "the cancelled row's completion ran";
  EXPECT_EQ(queued(service().uploadQueue), 0);
  ASSERT_TRUE(spinUntil([&] {
    fake.http().releaseHeld();
    return service().inProgressUploads.isEmpty();
  }));
  EXPECT_FALSE(fake.entry(u"/Inbox/waits.bin"_s));
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

// ---- Downloads ---------------------------------------------------------------------------------------

TEST_F(DropboxTransfersTest, AFailedDownloadIsTriedOnceMoreOnlyWhenRetriesAreOnAndItsCompletionHearsTheEndOnce) {
  // An unset `retry` stands for a setting without a stored choice, and it behaves like off.
  const struct {
    const char* what;
    std::optional<bool> retry;
    size_t requests;
  } cases[] = {{"retries on", true, 2}, {"retries unset", std::nullopt, 1}, {"retries off", false, 1}};
  fake.addFolder(u"/Docs"_s);
  fake.addFile(u"/Docs/a.txt"_s, "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.http().clearJournal();
    context().defaults().retryFailedDownloads.setEnabled(c.retry);
    auto docs = listedFolder(u"/Docs"_s);
    // 409 path/not_found: an answer the client itself never tries again.
    fake.http().scriptFailure({"", u"/2/files/download"_s, FakeFailureKind::NotFound, 2});
    Heard heard;
    const auto a = child(docs, u"a.txt"_s);
    download(a, heard);
    ASSERT_TRUE(waitFor(heard, 1));
    // Gives a repeat that should not happen, or a second ending, 100 ms to show itself before the
    // counts.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(requests(u"files/download"_s).size(), c.requests);
    ASSERT_EQ(heard.endings.size(), 1U);
    EXPECT_EQ(heard.endings[0].state, TransferState::error);
    EXPECT_EQ(heard.endings[0].error->description(), u"The item is no longer in Dropbox"_s);
    EXPECT_EQ(state(a), TransferState::error);
    EXPECT_TRUE(service().inProgressDownloads.isEmpty());
    EXPECT_TRUE(localNames().filter(u"a"_s).isEmpty());
    // With only one request made, one of the two scripted failures is left over; it is cleared so
    // the next round starts with its own two.
    fake.http().clearFailures();
  }
}

TEST_F(DropboxTransfersTest, CancellingAQueuedDownloadTakesOnlyItsOwnEntryAndARunningOneFreesItsPlace) {
  fake.addFolder(u"/Docs"_s);
  for (const QString& name : {u"a"_s, u"b"_s, u"c"_s, u"d"_s}) fake.addFile(u"/Docs/"_s + name, name.toUtf8());
  auto docs = listedFolder(u"/Docs"_s);
  // A second row of d, as a search result shows one: the same id.
  auto results = listedFolder(u"/Docs"_s);
  // Two row objects for the same file, with equal ids. Removing from the queue by id could take
  // out d1 as well or instead; only d2's own entry may go.
  const auto d1 = child(docs, u"d"_s);
  const auto d2 = child(results, u"d"_s);
  ASSERT_EQ(d1->id(), d2->id());
  holdAnswers(u"files/download"_s, 3);
  Heard heard;
  for (const QString& name : {u"a"_s, u"b"_s, u"c"_s}) download(child(docs, name), heard);
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/download"_s).size() == 3; }));
  Heard first;
  Heard second;
  fs::create_directories(local(u"one"_s));
  fs::create_directories(local(u"two"_s));
  // Begun by hand rather than with download(), because each needs a target folder of its own to
  // tell the two results apart.
  ASSERT_TRUE(d1->beginDownload(0, local(u"one"_s), std::nullopt, first.callback()));
  ASSERT_TRUE(d2->beginDownload(0, local(u"two"_s), std::nullopt, second.callback()));
  d1->enqueueDownload();
  d2->enqueueDownload();
  ASSERT_EQ(queued(service().downloadQueue), 2);

  d2->cancelDownload();
  ASSERT_EQ(second.endings.size(), 1U);
  EXPECT_EQ(second.endings[0].state, TransferState::cancelled);
  // A cancelled download puts the row back to none, as the file is still there to download,
  // whereas a cancelled upload's row ends as cancelled and leaves its folder.
  EXPECT_EQ(state(d2), TransferState::none);
  ASSERT_EQ(queued(service().downloadQueue), 1);
  EXPECT_EQ(service().downloadQueue.peek()->get(), d1.get());

  const auto a = child(docs, u"a"_s);
  a->cancelDownload();
  EXPECT_EQ(state(a), TransferState::none);
  ASSERT_EQ(heard.endings.size(), 1U);
  EXPECT_EQ(heard.endings[0].state, TransferState::cancelled);
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/download"_s).size() == 4; }));
  EXPECT_EQ(argPaths(u"files/download"_s).last(), u"/docs/d"_s);
  EXPECT_EQ(queued(service().downloadQueue), 0);

  ASSERT_TRUE(spinUntil([&] {
    fake.http().releaseHeld();
    return heard.endings.size() == 3 && first.endings.size() == 1;
  }));
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(heard.endings.size(), 3U);
  EXPECT_EQ(second.endings.size(), 1U);
  EXPECT_EQ(first.endings[0].state, TransferState::complete);
  EXPECT_EQ(localBytes(u"one/d"_s), "d");
  EXPECT_TRUE(localNames(u"two"_s).isEmpty());
  EXPECT_EQ(localNames(), (QStringList{u"b"_s, u"c"_s, u"one"_s, u"tmp"_s, u"two"_s}))
      << "the cancelled download left nothing behind";
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

// A service that takes the requests and never answers: each running download ends after its tries, each
// at the idle limit, with an error that says so, and the download that waited gets a place and arrives.
TEST_F(DropboxTransfersTest, DownloadsThatGetNoAnswerEndAtTheIdleLimitAndFreeTheirPlaces) {
  fake.addFolder(u"/Docs"_s);
  const QStringList names{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
  for (const QString& name : names) fake.addFile(u"/Docs/"_s + name, name.toUtf8());
  auto docs = listedFolder(u"/Docs"_s);
  ASSERT_EQ(service().numConcurrentTransfers, 3);
  // Twelve held answers are three downloads with four tries each. d's request is the thirteenth
  // and gets its answer.
  holdAnswers(u"files/download"_s, 12);
  Heard heard;
  for (const QString& name : names) download(child(docs, name), heard);
  // The waits after each failed try: 1, 2 and 4 seconds, and none after the fourth, the last. With
  // the 60-second limit of each try, a download gives up after 4 * 60 + 7 = 247 seconds.
  const double waits[] = {1, 2, 4, 0};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(spinUntil([&] { return requests(u"files/download"_s).size() == size_t(3 * (round + 1)); }));
    EXPECT_EQ(queued(service().downloadQueue), 1);
    EXPECT_TRUE(heard.endings.empty());
    // Two steps, since the retry wait starts only when the idle limit has ended the try. The three
    // downloads reach the limit together, so the requests grow by three a round: 3, 6, 9, 12.
    advance(60);
    advance(waits[round]);
  }
  ASSERT_TRUE(waitFor(heard, 4));
  // The three that failed end first; d could start only when one of them gave up its place.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(heard.endings[i].state, TransferState::error);
    EXPECT_TRUE(heard.endings[i].error->description().contains(u"60 seconds"_s))
        << heard.endings[i].error->description().toStdString();
  }
  EXPECT_EQ(heard.endings[3].state, TransferState::complete);
  EXPECT_EQ(localBytes(u"d"_s), "d");
  EXPECT_EQ(localNames(), (QStringList{u"d"_s, u"tmp"_s})) << "no partial file";
  EXPECT_TRUE(service().inProgressDownloads.isEmpty());
}

TEST_F(DropboxTransfersTest, ALargeFileComesInOneRequestAndACutOneGoesOnWhereItStopped) {
  const QByteArray bytes = pattern(20 << 20);
  fake.addFolder(u"/Docs"_s);
  fake.addFile(u"/Docs/Big.bin"_s, bytes);
  auto docs = listedFolder(u"/Docs"_s);
  const auto big = child(docs, u"Big.bin"_s);
  ASSERT_EQ(big->transferStatus->size, quint64(bytes.size()));

  Heard heard;
  download(big, heard);
  ASSERT_TRUE(waitFor(heard, 1));
  ASSERT_EQ(heard.endings[0].state, TransferState::complete) << heard.endings[0].error->description().toStdString();
  QList<QByteArray> ranges;
  for (const FakeRequest& request : requests(u"files/download"_s)) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(arg(request).value("path"_L1).toString(), u"/docs/big.bin"_s);
    ranges << request.header("Range");
  }
  // A single request without a Range header: the 20 MiB are not split into parts.
  EXPECT_EQ(ranges, QList<QByteArray>{QByteArray()});
  EXPECT_TRUE(localBytes(u"Big.bin"_s) == bytes);
  EXPECT_EQ(state(big), TransferState::complete);

  // The answer breaks off after 9 MiB: after a wait the rest is asked for, and the file arrives byte for
  // byte.
  big->clearTransfer();
  // The finished file goes first, so the second download does not find its name taken.
  QFile::remove(temp.path() + u"/Big.bin"_s);
  fake.http().clearJournal();
  fake.http().scriptFailure({"GET", u"/2/files/download"_s, FakeFailureKind::CutConnection, 1, 1, 9 << 20});
  Heard resumed;
  download(big, resumed);
  // 9 << 20 is 9437184, the number of bytes sent before the cut, so the repeat asks for
  // "bytes=9437184-", from the first byte still missing to the end. retriesWaiting() is awaited
  // first, because advancing the clock before the wait has begun would not shorten it.
  ASSERT_TRUE(spinUntil([&] { return account->dropboxClient->transport().retriesWaiting() == 1; }));
  EXPECT_TRUE(resumed.endings.empty());
  advance(1);
  ASSERT_TRUE(waitFor(resumed, 1));
  ASSERT_EQ(resumed.endings[0].state, TransferState::complete) << resumed.endings[0].error->description().toStdString();
  EXPECT_TRUE(localBytes(u"Big.bin"_s) == bytes);
  ranges.clear();
  for (const FakeRequest& request : requests(u"files/download"_s)) ranges << request.header("Range");
  EXPECT_EQ(ranges, (QList<QByteArray>{QByteArray(), "bytes=9437184-"}));

  // An answer cut at every try: after the last one the download ends with the error and leaves nothing.
  big->clearTransfer();
  QFile::remove(temp.path() + u"/Big.bin"_s);
  fake.http().scriptFailure({"GET", u"/2/files/download"_s, FakeFailureKind::CutConnection, 4, 1, 1 << 20});
  Heard cut;
  download(big, cut);
  // Four cuts use up the first try and its three repeats, with waits of 1, 2 and 4 seconds between
  // them. The partial file goes with the last one.
  for (const double wait : {1, 2, 4}) {
    ASSERT_TRUE(spinUntil([&] { return account->dropboxClient->transport().retriesWaiting() == 1; }));
    advance(wait);
  }
  ASSERT_TRUE(waitFor(cut, 1));
  EXPECT_EQ(cut.endings[0].state, TransferState::error);
  EXPECT_EQ(localNames(), QStringList{u"tmp"_s}) << "no file, no partial file";
}

// ---- Folder downloads --------------------------------------------------------------------------------

TEST_F(DropboxTransfersTest, AFolderDownloadBeginsItsChildrenOnceAfterTheLastPage) {
  fake.addFolder(u"/Photos"_s);
  const QStringList files{u"1.jpg"_s, u"2.jpg"_s, u"3.jpg"_s, u"4.jpg"_s, u"5.jpg"_s};
  for (const QString& name : files) fake.addFile(u"/Photos/"_s + name, name.toUtf8());
  fake.addFolder(u"/Photos/Empty"_s);
  // Six entries at two a page need three pages. Beginning children page by page could download
  // some twice or rename them, which the checks at the end would show.
  fake.setDefaultListLimit(2);
  auto photos = folderRow(u"/photos"_s);

  Heard heard;
  download(photos, heard);
  ASSERT_TRUE(waitFor(heard, 1));
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_EQ(heard.endings.size(), 1U);
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);
  QStringList routes;
  // Drops the nine characters of "/2/files/".
  for (const FakeRequest& request : fake.http().journal()) routes << request.path.mid(9);
  EXPECT_EQ(routes.mid(0, 3), (QStringList{u"list_folder"_s, u"list_folder/continue"_s, u"list_folder/continue"_s}))
      << "no child begins before the last page: " << routes.join(u", "_s).toStdString();
  QStringList fetched = argPaths(u"files/download"_s);
  fetched.sort();
  EXPECT_EQ(fetched, (QStringList{u"/photos/1.jpg"_s, u"/photos/2.jpg"_s, u"/photos/3.jpg"_s, u"/photos/4.jpg"_s,
                                  u"/photos/5.jpg"_s}));
  // The digits sort before the capital E, so `files` followed by Empty is the name order.
  EXPECT_EQ(localNames(u"photos"_s), files + QStringList{u"Empty"_s}) << "each child once, none renamed";
  EXPECT_TRUE(localNames(u"photos/Empty"_s).isEmpty());
  for (const QString& name : files) EXPECT_EQ(localBytes(u"photos/"_s + name), name.toUtf8());
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

TEST_F(DropboxTransfersTest, AFolderEndsCompleteWhenEveryChildArrivedAlsoWhenItsRowsAreListedAfresh) {
  fake.addFolder(u"/Photos"_s);
  QStringList files;
  for (int i = 1; i <= 6; ++i) {
    files << QString::number(i) + u".jpg"_s;
    fake.addFile(u"/Photos/"_s + files.last(), files.last().toUtf8());
  }
  auto photos = folderRow(u"/photos"_s);
  Heard heard;
  // Holds the first three files, so the relisting happens while they are running and the other
  // three wait.
  holdAnswers(u"files/download"_s, 3);
  download(photos, heard);
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/download"_s).size() >= 3; }));
  const auto first = child(photos, u"1.jpg"_s);
  // A listing that starts over (the folder's cursor was lost) makes new rows for every item.
  photos->folderCursor.reset();
  // After this the folder's children are other objects than the rows being downloaded. The folder
  // must still count the old rows' endings; looking for them among its current children, it would
  // find none of them.
  list(photos);
  ASSERT_NE(child(photos, u"1.jpg"_s), first);
  fake.http().releaseHeld();
  ASSERT_TRUE(waitFor(heard, 1));
  settle();
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);
  EXPECT_EQ(localNames(u"photos"_s), files);
  for (const QString& name : files) EXPECT_EQ(localBytes(u"photos/"_s + name), name.toUtf8());
  // The folder shows its finished download, which the row's menus open, reveal and clear.
  EXPECT_EQ(state(photos), TransferState::complete);
  EXPECT_EQ(photos->transferStatus->destURL, local(u"photos"_s));
  EXPECT_EQ(state(first), TransferState::complete);
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

// Completed states reach down two levels: docs, then a.txt and Sub, then b.txt within Sub.
// Clearing the top row must reset them all.
TEST_F(DropboxTransfersTest, AFinishedFolderDownloadIsClearedWithAllItsChildren) {
  fake.addFolder(u"/Docs/Sub"_s);
  fake.addFile(u"/Docs/a.txt"_s, "a");
  fake.addFile(u"/Docs/Sub/b.txt"_s, "b");
  auto docs = folderRow(u"/docs"_s);
  Heard heard;
  download(docs, heard);
  ASSERT_TRUE(waitFor(heard, 1));
  settle();
  const auto sub = child(docs, u"Sub"_s);
  ASSERT_NE(sub, nullptr);
  const std::vector<std::shared_ptr<CloudFileElement>> rows{docs, child(docs, u"a.txt"_s), sub, child(sub, u"b.txt"_s)};
  for (const auto& row : rows) EXPECT_EQ(state(row), TransferState::complete) << row->name().toStdString();
  docs->clearTransfer();
  for (const auto& row : rows) EXPECT_EQ(state(row), TransferState::none) << row->name().toStdString();
}

TEST_F(DropboxTransfersTest, AnEmptyFolderCompletesAtOnceAndAFailedListingEndsTheFolderWithItsError) {
  fake.addFolder(u"/Empty"_s);
  {
    Heard heard;
    auto empty = folderRow(u"/empty"_s);
    // An empty folder has no child whose ending could complete it, so it has to complete on its
    // own listing. The single list_folder request shows that it was listed once, and the local
    // folder is made all the same.
    download(empty, heard);
    ASSERT_TRUE(waitFor(heard, 1));
    EXPECT_EQ(heard.endings[0].state, TransferState::complete);
    EXPECT_TRUE(fs::is_directory(local(u"empty"_s)));
    EXPECT_TRUE(localNames(u"empty"_s).isEmpty());
    EXPECT_EQ(requests(u"files/list_folder"_s).size(), 1U);
  }
  {
    fake.addFolder(u"/Gone"_s);
    fake.http().scriptFailure({"POST", u"/2/files/list_folder"_s, FakeFailureKind::NotFound, 1});
    Heard heard;
    auto gone = folderRow(u"/gone"_s);
    download(gone, heard);
    ASSERT_TRUE(waitFor(heard, 1));
    ASSERT_EQ(heard.endings[0].state, TransferState::error);
    EXPECT_EQ(heard.endings[0].error->description(), u"The item is no longer in Dropbox"_s);
    EXPECT_EQ(state(gone), TransferState::error);
    EXPECT_TRUE(log.contains(u"List files error:\npath/not_found"_s));
  }
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

}  // namespace
