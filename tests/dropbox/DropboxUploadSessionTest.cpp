/*
 * Runs chunked Dropbox uploads against a fake service and checks what was sent, what the handlers
 * heard and what was stored. Four tests drive a session directly and collect its reports in an
 * Outcome; the last two go through an upload row in a folder, with its completion, cancel and
 * cleanup. A test scripts failures or holds answers before the upload begins, then spins the event
 * loop until a condition holds. Back-offs run on a clock that moves only through advance(). The
 * fake's journal and scripted failures outlast a case, so tests that run several cases in one
 * fixture clear them in between.
 */
#include "DropboxFixture.h"

#include "dropbox/DropboxChunkedUploadRequest.h"
#include "dropbox/DropboxUploadElement.h"
#include "elements/Defaults.h"
#include "elements/TransferTracking.h"
#include "support/RecordingTransferDelegate.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <limits>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// The step size behind the expected numbers below: 142,606,336 is 17 chunks, so one chunk is
// 8,388,608 bytes.
constexpr qint64 kChunk = DropboxClient::kChunkSize;

// Adds local files, readers for the journalled requests and a way to start a bare session to the
// Dropbox fixture. The helpers use EXPECT, so a file that cannot be made is reported and the test
// still runs on.
class DropboxUploadSessionTest : public DropboxFixture {
 protected:
  void SetUp() override {
    DropboxFixture::SetUp();
    // A fatal failure here keeps the test body from running, so no test works with paths in a
    // directory that was not created.
    ASSERT_TRUE(temp.isValid());
    account->setTransferDelegate(&transfers);
  }

  // Goes through Qt's file name encoding, so that the path handed to the session names the same
  // file that QFile creates in makeFile.
  fs::path local(const QString& name) const { return QFile::encodeName(temp.path() + u'/' + name).toStdString(); }
  // A file of `size` bytes; beyond a few chunks it is sparse, so that nothing large is written.
  fs::path makeFile(const QString& name, qint64 size) {
    QFile file(temp.path() + u'/' + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    if (size <= 2 * kChunk) {
      QByteArray bytes(size, Qt::Uninitialized);
      // The pattern drifts, so the first two chunks differ at each position: one chunk further on
      // the sum grows by 102 or 103 modulo 251, never by 0. A chunk sent twice or in the wrong
      // place therefore changes the content hash.
      for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) % 251);
      file.write(bytes);
    } else {
      file.write("a sparse file");
      // Growing the file leaves the rest reading as zeros. Such a file, from 2 * kChunk + 1 bytes
      // up, has nearly identical chunks, so its hash says little about their order; the offsets in
      // the journal have to show that.
      EXPECT_TRUE(file.resize(size));
    }
    return local(name);
  }
  // Reads the whole file into memory as it is at the time of the call, so a test that alters the
  // file must mind when it asks.
  QString localHash(const fs::path& file) const {
    QFile read(QFile::decodeName(file.c_str()));
    EXPECT_TRUE(read.open(QIODevice::ReadOnly));
    return FakeDropbox::contentHash(read.readAll());
  }
  static QJsonObject arg(const FakeRequest& request) {
    return QJsonDocument::fromJson(request.header("Dropbox-API-Arg")).object();
  }
  // Gives -1 where the argument has no cursor. A start has none, as the session does not exist
  // yet, so -1 marks the start in a list of offsets.
  static qint64 cursorOffset(const FakeRequest& request) {
    return arg(request)["cursor"_L1]["offset"_L1].toInteger(-1);
  }
  // The last path segment of each session request in the journal, such as "start" or "append_v2".
  // A request whose answer is held is already in the list, which lets a test wait for a step to be
  // under way.
  QStringList sessionRoutes() const {
    QStringList routes;
    for (const FakeRequest& request : fake.http().requests(u"/2/files/upload_session/"_s))
      routes << request.path.section(u'/', -1);
    return routes;
  }
  // The fake takes in the request at once and keeps only the answer back until releaseHeld(). That
  // opens a window in which the service has acted and the session does not know it yet.
  void holdAnswers(const QString& route, int times) {
    fake.http().scriptFailure({"", u"/2/"_s + route, FakeFailureKind::Slow, times, 1, 0, FakeFailure::untilReleased});
  }
  // Returns the first child of that name, or null if there is none or it is not an upload row. An
  // old row left in the folder would hide a newer one of the same name.
  std::shared_ptr<DropboxUploadElement> uploadRow(const DropboxFileElement::Ptr& folder, const QString& name) const {
    for (const auto& row : folder->children)
      if (row->name() == name) return std::dynamic_pointer_cast<DropboxUploadElement>(row);
    return nullptr;
  }

  // What one session request heard through its handlers.
  struct Outcome {
    // Bytes acknowledged so far, one entry for each progress report.
    QList<qint64> progress;
    QList<CloudError> stepErrors;
    // Stays empty until the completion handler runs, so "never completed" can be told from
    // "completed with an error".
    std::optional<CloudResult<DropboxMetadata>> finished;
  };
  // The handlers keep a reference to `outcome`, so it must outlive the session. They are set after
  // make() returns, so an error reported inside make() would be lost. The tests drop the returned
  // pointer, so the session has to stay alive by itself while it runs.
  std::shared_ptr<DropboxChunkedUploadRequest> startSession(const fs::path& file, const QString& to, qint64 size,
                                                            Outcome& outcome) {
    auto request = DropboxChunkedUploadRequest::make(*account->dropboxClient, file, to, size);
    request->progressHandler = [&outcome](std::optional<TransferProgress> progress, std::optional<CloudError> error) {
      if (progress) outcome.progress << progress->done;
      if (error) outcome.stepErrors << *error;
    };
    request->completionHandler = [&outcome](CloudResult<DropboxMetadata> answer) { outcome.finished = answer; };
    return request;
  }

  // Waits for a step error; a read failure found as a step starts is reported on a later turn of the
  // clock's queue, so the clock is moved on by nothing meanwhile.
  std::function<bool()> laterTurn(const Outcome& outcome) {
    return [this, &outcome] {
      advance(0);
      return !outcome.stepErrors.isEmpty();
    };
  }

  QTemporaryDir temp;
  RecordingTransferDelegate transfers;
};

// Compares the complete exchange for four sizes: the body and offset of each step, the progress
// heard, and the content hash as stored, as answered and as computed from the local file.
TEST_F(DropboxUploadSessionTest, AFileGoesUpAsAStartAppendsOfWholeChunksAndAFinishWithTheRest) {
  // The start takes the first chunk or the whole of a smaller file, appends take whole chunks
  // only, and the finish takes what is left. For 150,000,001 bytes, the start and 16 appends carry
  // 17 chunks, 142,606,336 bytes, leaving 7,393,665 for the finish. At exactly two chunks the
  // second is still an append and the finish is empty.
  const struct {
    qint64 size;
    qint64 firstChunk;
    QList<qint64> appendOffsets;
    qint64 finishOffset;
    qint64 finishBytes;
  } cases[] = {
      {0, 0, {}, 0, 0},
      {100, 100, {}, 100, 0},
      {2 * kChunk, kChunk, {kChunk}, 2 * kChunk, 0},
      {150'000'001,
       kChunk,
       {1 * kChunk, 2 * kChunk, 3 * kChunk, 4 * kChunk, 5 * kChunk, 6 * kChunk, 7 * kChunk, 8 * kChunk, 9 * kChunk,
        10 * kChunk, 11 * kChunk, 12 * kChunk, 13 * kChunk, 14 * kChunk, 15 * kChunk, 16 * kChunk},
       142'606'336,
       7'393'665},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fake.http().clearJournal();
    const QString name = u"f%1.bin"_s.arg(c.size);
    const fs::path file = makeFile(name, c.size);
    Outcome outcome;
    startSession(file, u"/Up/"_s + name, c.size, outcome);
    ASSERT_TRUE(spinUntil([&] { return outcome.finished.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(outcome.finished->has_value()) << outcome.finished->error().description.toStdString();
    EXPECT_TRUE(outcome.stepErrors.isEmpty());

    const auto starts = fake.http().requests(u"/2/files/upload_session/start"_s);
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].body.size(), c.firstChunk);
    EXPECT_EQ(arg(starts[0]), (QJsonObject{{"close"_L1, false}}));
    QList<qint64> appendOffsets;
    for (const FakeRequest& append : fake.http().requests(u"/2/files/upload_session/append_v2"_s)) {
      appendOffsets << cursorOffset(append);
      EXPECT_EQ(append.body.size(), kChunk);
    }
    EXPECT_EQ(appendOffsets, c.appendOffsets);
    const auto finishes = fake.http().requests(u"/2/files/upload_session/finish"_s);
    ASSERT_EQ(finishes.size(), 1U);
    EXPECT_EQ(cursorOffset(finishes[0]), c.finishOffset);
    EXPECT_EQ(finishes[0].body.size(), c.finishBytes);
    // With mode "add" and no autorename, a file already at the path makes the commit fail, instead
    // of being overwritten or joined by a renamed copy.
    EXPECT_EQ(arg(finishes[0])["commit"_L1].toObject(), (QJsonObject{{"path"_L1, QString(u"/Up/"_s + name)},
                                                                     {"mode"_L1, u"add"_s},
                                                                     {"autorename"_L1, false},
                                                                     {"mute"_L1, false},
                                                                     {"strict_conflict"_L1, false}}));

    // Progress after the start and each append: the first chunk, then one whole chunk more each time.
    QList<qint64> expected{c.firstChunk};
    // The finish adds no entry: 150,000,001 bytes give 17 reports, the last at 142,606,336. An
    // empty file still gives one report, of 0.
    for (qsizetype k = 1; k <= c.appendOffsets.size(); ++k) expected << c.firstChunk + k * kChunk;
    EXPECT_EQ(outcome.progress, expected);

    const auto stored = fake.entry(u"/Up/"_s + name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content.size(), c.size);
    EXPECT_EQ(stored->contentHash, localHash(file));
    EXPECT_EQ((*outcome.finished)->contentHash.value, localHash(file));
    fake.remove(u"/Up/"_s + name);
  }
}

// A step that fails ends the session there: the start or an append through the progress handler, with
// nothing sent after it and no completion; a file that cannot be read, or no longer holds a step's range,
// fails that step on a later turn, and nothing is committed.
TEST_F(DropboxUploadSessionTest, AFailedStepEndsTheSessionAndAnUnreadableOrShortenedFileCommitsNothing) {
  {
    SCOPED_TRACE("the start refused");
    // One refusal is enough: a failed start is not sent again, unlike the append in the next test.
    fake.http().scriptFailure({"POST", u"/2/files/upload_session/start"_s, FakeFailureKind::ServerError, 1});
    Outcome outcome;
    startSession(makeFile(u"refused.bin"_s, 2 * kChunk), u"/refused.bin"_s, 2 * kChunk, outcome);
    ASSERT_TRUE(spinUntil([&] { return !outcome.stepErrors.isEmpty(); }));
    settle();
    EXPECT_EQ(sessionRoutes(), QStringList{u"start"_s});
    EXPECT_FALSE(outcome.finished);
    EXPECT_TRUE(outcome.progress.isEmpty());
  }
  {
    SCOPED_TRACE("no such file");
    fake.http().clearJournal();
    Outcome outcome;
    startSession(local(u"missing.bin"_s), u"/missing.bin"_s, 3 * kChunk, outcome);
    EXPECT_TRUE(outcome.stepErrors.isEmpty()) << "reported on a later turn, once the handlers are set";
    ASSERT_TRUE(spinUntil(laterTurn(outcome)));
    EXPECT_TRUE(outcome.stepErrors[0].description.startsWith(u"Unable to read "_s))
        << outcome.stepErrors[0].description.toStdString();
    EXPECT_TRUE(sessionRoutes().isEmpty());
    EXPECT_FALSE(outcome.finished);
  }
  {
    SCOPED_TRACE("cut short after the start");
    fake.http().clearJournal();
    const fs::path file = makeFile(u"short.bin"_s, 2 * kChunk + 10);
    holdAnswers(u"files/upload_session/start"_s, 1);
    Outcome outcome;
    startSession(file, u"/short.bin"_s, 2 * kChunk + 10, outcome);
    ASSERT_TRUE(spinUntil([&] { return sessionRoutes().size() == 1; }));
    // Cut only once the start is in the journal, so the first chunk went out whole. The append
    // then needs the bytes from kChunk to 2 * kChunk and finds five of them.
    fs::resize_file(file, kChunk + 5);
    fake.http().releaseHeld();
    ASSERT_TRUE(spinUntil(laterTurn(outcome)));
    EXPECT_TRUE(outcome.stepErrors[0].description.startsWith(u"Unable to read "_s));
    EXPECT_EQ(outcome.progress, QList<qint64>{kChunk});
    settle();
    EXPECT_EQ(sessionRoutes(), QStringList{u"start"_s});
    EXPECT_FALSE(outcome.finished);
    EXPECT_FALSE(fake.entry(u"/short.bin"_s));
  }
}

// An append whose connection broke, or that a failing service refused, goes again from the offset the
// session acknowledged once a back-off is over, and the file arrives whole.
TEST_F(DropboxUploadSessionTest, ALostOrRefusedAppendGoesAgainFromTheAcknowledgedOffsetAfterABackOff) {
  const struct {
    const char* name;
    FakeFailureKind kind;
  } cases[] = {{"cut", FakeFailureKind::CutConnection}, {"500", FakeFailureKind::ServerError}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.http().clearJournal();
    const QString name = QString::fromLatin1(c.name) + u".bin"_s;
    const fs::path file = makeFile(name, 2 * kChunk + 10);
    fake.http().scriptFailure({"POST", u"/2/files/upload_session/append_v2"_s, c.kind, 1, 1, 1000});
    Outcome outcome;
    startSession(file, u'/' + name, 2 * kChunk + 10, outcome);
    // The clock may move only when the retry is already waiting; moved earlier, the time would
    // pass before the back-off began and the retry would stay pending.
    ASSERT_TRUE(spinUntil(
        [&] { return sessionRoutes().size() == 2 && account->dropboxClient->transport().retriesWaiting() == 1; }));
    advance(0.9);
    // Runs the event loop for 30 ms of real time, so that a retry sent too early would reach the
    // journal before the count is checked.
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(sessionRoutes().size(), 2) << "nothing is sent before the back-off is over";
    advance(0.1);
    // Also stops on a step error, so that a failure shows at once and not as a timeout.
    ASSERT_TRUE(spinUntil([&] { return outcome.finished.has_value() || !outcome.stepErrors.isEmpty(); }));
    ASSERT_TRUE(outcome.finished && *outcome.finished) << "no step error";
    EXPECT_EQ(sessionRoutes(), (QStringList{u"start"_s, u"append_v2"_s, u"append_v2"_s, u"finish"_s}));
    QList<qint64> offsets;
    for (const FakeRequest& request : fake.http().requests(u"/2/files/upload_session/"_s))
      offsets << cursorOffset(request);
    // Start, refused append, repeated append, finish. The second kChunk shows that the chunk was
    // sent again from the same offset, and the finish carries the last 10 bytes.
    EXPECT_EQ(offsets, (QList<qint64>{-1, kChunk, kChunk, 2 * kChunk}));
    const auto stored = fake.entry(u'/' + name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->contentHash, localHash(file));
  }
}

// An append refused by a failing service that names its wait: a wait within the transport's longest is
// waited before the append goes again; a longer one (a day, or for ever) fails the step with the answer at
// once instead of leaving the session pending.
TEST_F(DropboxUploadSessionTest, AnAppendWaitsAsAskedUpToTheLongestWaitAndFailsReadablyBeyondIt) {
  const struct {
    int retryAfter;
    // The largest int no longer fits an int once turned into milliseconds; it must not come out as
    // a short wait.
    bool waits;
  } cases[] = {{30, true}, {100000, false}, {std::numeric_limits<int>::max(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retryAfter);
    fake.http().clearJournal();
    const QString name = u"wait%1.bin"_s.arg(c.retryAfter);
    const fs::path file = makeFile(name, 2 * kChunk + 10);
    // Refused past the transport's own tries, so that the session hears it.
    fake.http().scriptFailure(
        {"POST", u"/2/files/upload_session/append_v2"_s, FakeFailureKind::ServerError, 4, c.retryAfter});
    Outcome outcome;
    startSession(file, u'/' + name, 2 * kChunk + 10, outcome);
    const auto waiting = [&] { return account->dropboxClient->transport().retriesWaiting() == 1; };
    ASSERT_TRUE(spinUntil([&] {
      // Moves the clock by the full wait each time a retry is pending. In the other cases the
      // clock stands still, so the error has to arrive without any wait.
      if (c.waits && waiting()) advance(c.retryAfter);
      return outcome.finished.has_value() || !outcome.stepErrors.isEmpty();
    }));
    if (c.waits) {
      ASSERT_TRUE(outcome.finished && *outcome.finished) << "no step error";
      // Four refusals and the append that succeeds make five appends in all.
      EXPECT_EQ(sessionRoutes(), (QStringList{u"start"_s, u"append_v2"_s, u"append_v2"_s, u"append_v2"_s,
                                              u"append_v2"_s, u"append_v2"_s, u"finish"_s}));
    } else {
      ASSERT_EQ(outcome.stepErrors.size(), 1);
      EXPECT_EQ(outcome.stepErrors[0].status, 503);
      EXPECT_EQ(outcome.stepErrors[0].readable, u"Dropbox is not available right now, try again later"_s);
      EXPECT_EQ(sessionRoutes(), (QStringList{u"start"_s, u"append_v2"_s}));
      EXPECT_EQ(account->dropboxClient->transport().retriesWaiting(), 0);
    }
    // A case that gives up uses one of the four scripted refusals; the other three would hit the
    // appends of the next case.
    fake.http().clearFailures();
  }
}

// Through an upload row: at 150,000,001 bytes the row goes up as a session; a failed start ends the row in
// error and its completion hears it once; a cancel during an append sends nothing more.
TEST_F(DropboxUploadSessionTest, ASessionUploadRowEndsInErrorWhenItsStartFailsAndStopsWhenCancelled) {
  fake.addFolder(u"/Docs"_s);
  auto docs = folderRow(u"/docs"_s);
  list(docs);
  const fs::path big = makeFile(u"big.bin"_s, DropboxClient::kSessionUploadThreshold);

  fake.http().scriptFailure({"POST", u"/2/files/upload_session/start"_s, FakeFailureKind::Conflict, 1});
  Heard failed;
  docs->uploadFile(big, failed.callback());
  ASSERT_TRUE(spinUntil([&] { return !failed.endings.empty(); }));
  settle();
  ASSERT_EQ(failed.endings.size(), 1U);
  EXPECT_EQ(failed.endings[0].state, TransferState::error);
  const auto row = uploadRow(docs, u"big.bin"_s);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->transferStatus->transferState, TransferState::error);
  EXPECT_EQ(sessionRoutes(), QStringList{u"start"_s});
  // The row does not fall back to the single-request upload when the session cannot start.
  EXPECT_TRUE(requests(u"files/upload"_s).empty());
  EXPECT_TRUE(service().inProgressUploads.isEmpty());

  // The failed row stays in the folder, and uploadRow() would find it in place of the new one.
  docs->removeChild(*row);
  fake.http().clearJournal();
  holdAnswers(u"files/upload_session/append_v2"_s, 1);
  Heard cancelled;
  docs->uploadFile(big, cancelled.callback());
  ASSERT_TRUE(spinUntil([&] { return sessionRoutes().size() == 2; }));
  const auto running = uploadRow(docs, u"big.bin"_s);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->transferStatus->totalBytesTransferred.value_or(0), kChunk);
  // A weak pointer, so that the test itself does not keep the session alive and can see it go.
  const std::weak_ptr<TransferRequest> session = running->transferStatus->chunkedUploadRequest;
  ASSERT_FALSE(session.expired());
  running->cancelUpload();
  // Checked with no turn of the event loop after cancelUpload(): the ending is reported and the
  // session released within the call.
  ASSERT_EQ(cancelled.endings.size(), 1U);
  EXPECT_EQ(cancelled.endings[0].state, TransferState::cancelled);
  EXPECT_TRUE(session.expired()) << "nothing holds a stopped session";
  fake.http().releaseHeld();
  // Gives the released answer time to arrive, so that a further append or a second ending would
  // show in the checks below.
  spinUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(sessionRoutes(), (QStringList{u"start"_s, u"append_v2"_s}));
  EXPECT_EQ(cancelled.endings.size(), 1U);
  EXPECT_FALSE(uploadRow(docs, u"big.bin"_s));
  EXPECT_FALSE(fake.entry(u"/Docs/big.bin"_s));
  EXPECT_TRUE(service().inProgressUploads.isEmpty());
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

// A cancel while the finish is on its way cannot keep the service from committing the file: the session
// runs on to the finish's answer, and the file it committed is deleted again. A move keeps its source.
TEST_F(DropboxUploadSessionTest, ACancelDuringTheFinishLeavesNothingInDropboxAndAMovedFileWhereItWas) {
  // With this setting on, a finished move deletes its source; without it, finding the source still
  // there at the end would prove nothing.
  context().defaults().moveToCloudDeletes.setEnabled(true);
  fake.addFolder(u"/Docs"_s);
  auto docs = folderRow(u"/docs"_s);
  list(docs);
  const fs::path big = makeFile(u"big.bin"_s, DropboxClient::kSessionUploadThreshold);
  holdAnswers(u"files/upload_session/finish"_s, 1);
  docs->receiveUrl(1, QUrl::fromLocalFile(temp.path() + u"/big.bin"_s));
  const auto row = uploadRow(docs, u"big.bin"_s);
  ASSERT_TRUE(row);
  // The service has committed the file; the finish's answer waits.
  ASSERT_TRUE(spinUntil([&] { return fake.entry(u"/Docs/big.bin"_s).has_value(); }, std::chrono::seconds(120)));

  row->cancelUpload();
  EXPECT_EQ(row->transferStatus->transferState, TransferState::cancelled);
  EXPECT_FALSE(uploadRow(docs, u"big.bin"_s)) << "the row leaves with its cancel";
  fake.http().releaseHeld();
  // The row is gone from the folder already, but the upload counts as in progress until the finish
  // is answered and its file dealt with, so this is the point to wait for.
  ASSERT_TRUE(spinUntil([&] { return service().inProgressUploads.isEmpty(); }));
  settle();
  EXPECT_FALSE(fake.entry(u"/Docs/big.bin"_s)) << "what the finish committed is gone again";
  EXPECT_EQ(sessionRoutes().count(u"finish"_s), 1);
  EXPECT_TRUE(fs::exists(big)) << "a cancelled move keeps its source";
  EXPECT_EQ(fs::file_size(big), static_cast<std::uintmax_t>(DropboxClient::kSessionUploadThreshold));
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

}  // namespace
