#include "platform/CloudTransport.h"

#include "fakes/FakeDropbox.h"
#include "platform/CurlLibrary.h"
#include "platform/FileOps.h"
#include "platform/InFlightFiles.h"
#include "platform/PlatformContext.h"
#include "support/CloudCapture.h"
#include "support/ContextTest.h"
#include "support/QtMessages.h"
#include "support/SmallDisk.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray pattern(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65536) % 253);
  return bytes;
}

// The transport on its own against the fake Dropbox, whose journal keeps every request's bytes.
class CloudTransportTest : public ContextTest {
 protected:
  void SetUp() override {
    ASSERT_NE(fake.start(), 0);
    ASSERT_TRUE(temp.isValid());
  }

  std::filesystem::path writeLocal(const QString& name, const QByteArray& bytes) const {
    QFile file(temp.path() + u'/' + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QString(temp.path() + u'/' + name).toStdString();
  }

  CloudHttpRequest upload(const QString& path) const {
    CloudHttpRequest call;
    call.method = "POST";
    call.url = QUrl(fake.origin() + u"/2/files/upload"_s);
    call.headers = {{"Content-Type", "application/octet-stream"},
                    {"Dropbox-API-Arg", R"({"path":")" + path.toUtf8() + R"(","mode":"overwrite"})"}};
    return call;
  }

  CloudHttpRequest download(const QString& path, const QString& into) const {
    CloudHttpRequest call;
    call.method = "POST";
    call.url = QUrl(fake.origin() + u"/2/files/download"_s);
    call.headers = {{"Dropbox-API-Arg", R"({"path":")" + path.toUtf8() + R"("})"}};
    call.downloadTo = QString(temp.path() + u'/' + into).toStdString();
    call.kind = CloudHttpRequest::Kind::Read;
    return call;
  }

  FakeDropbox fake;
  QTemporaryDir temp;
  CloudTransport transport{context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"), &serviceError};
};

// A slice of a file larger than one block of the body's reads goes whole, each block from its own place,
// and progress climbs to the slice's length.
TEST_F(CloudTransportTest, FileSliceBodiesArriveWholeWithProgressToTheirEnd) {
  const QByteArray bytes = pattern(5 << 20);
  const auto file = writeLocal(u"source.bin"_s, bytes);
  struct Case {
    qint64 offset;
    qint64 length;
  };
  const Case cases[] = {{0, bytes.size()}, {123457, (3 << 20) + 99}, {bytes.size() - 10, 10}, {4096, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    fake.http().clearJournal();
    CloudHttpRequest call = upload(u"/slice.bin"_s);
    call.uploadFile = file;
    call.uploadOffset = c.offset;
    call.uploadLength = c.length;
    CloudCapture<HttpAnswer> sent;
    QList<qint64> progress;
    transport.send(std::move(call), sent.callback(), [&](const TransferProgress& p) {
      EXPECT_EQ(p.total, c.length);
      progress << p.done;
    });
    ASSERT_TRUE(spinUntil([&] { return sent.done(); }));
    ASSERT_TRUE(sent.ok()) << sent.error().description.toStdString();
    EXPECT_EQ(sent.value().status, 200);
    const auto requests = fake.http().requests(u"/2/files/upload"_s);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body == bytes.mid(c.offset, c.length));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    if (c.length > 0) {
      ASSERT_FALSE(progress.isEmpty());
      EXPECT_EQ(progress.last(), c.length);
    }
  }
}

// A file cut short after its upload began ends the upload with that reason, not with whatever errno held,
// and the service keeps nothing of it.
TEST_F(CloudTransportTest, AFileThatShrinksWhileItIsSentSaysSo) {
  const QByteArray bytes = pattern(3 << 20);
  struct Case {
    qint64 offset;
    qint64 shrinksTo;
  };
  // Before its first byte is read; within its first block; after its first block.
  const Case cases[] = {{0, 0}, {4096, 100000}, {0, (1 << 20) + 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shrinksTo);
    const auto file = writeLocal(u"shrinking.bin"_s, bytes);
    CloudHttpRequest call = upload(u"/shrinking.bin"_s);
    call.uploadFile = file;
    call.uploadOffset = c.offset;
    call.uploadLength = bytes.size() - c.offset;
    CloudCapture<HttpAnswer> sent;
    transport.send(std::move(call), sent.callback());
    // The file is open and measured once send() returns; its bytes go on later turns.
    ASSERT_EQ(::truncate(file.c_str(), c.shrinksTo), 0);
    ASSERT_TRUE(spinUntil([&] { return sent.done(); }));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().description, u"Unable to read "_s + QString::fromStdString(file) +
                                            u": the file changed while it was being uploaded"_s);
    EXPECT_FALSE(fake.entry(u"/shrinking.bin"_s));
  }
}

// Calls one after another, and three at a time, keep their connections instead of opening one per call;
// every download still lands whole in its own file.
TEST_F(CloudTransportTest, CallsToOneServiceReuseTheirConnections) {
  const QByteArray bytes = pattern(64 << 10);
  fake.addFile(u"/f.bin"_s, bytes);
  const int opened = fake.http().connectionsAccepted();
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<CloudCapture<HttpAnswer>>> captures;
    for (int i = 0; i < 3; ++i) {
      captures.push_back(std::make_unique<CloudCapture<HttpAnswer>>());
      transport.send(download(u"/f.bin"_s, u"f%1-%2.bin"_s.arg(round).arg(i)), captures.back()->callback());
    }
    for (const auto& capture : captures) {
      ASSERT_TRUE(spinUntil([&] { return capture->done(); }));
      ASSERT_TRUE(capture->ok()) << capture->error().description.toStdString();
    }
  }
  EXPECT_LE(fake.http().connectionsAccepted() - opened, 3);
  const QStringList names = QDir(temp.path()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(names.size(), 12) << names.join(u", "_s).toStdString();  // nothing left beside them
  for (const QString& name : names) {
    QFile file(temp.path() + u'/' + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == bytes) << name.toStdString();
  }
}

// A service that takes a request and never answers: the call ends at its idle limit on the scheduler's
// clock (30 s for a call, 60 s for a transfer) with an error that says so, and holds nothing afterwards.
TEST_F(CloudTransportTest, AHeldAnswerEndsTheCallAtItsIdleLimit) {
  CloudHttpRequest listing;
  listing.method = "POST";
  listing.url = QUrl(fake.origin() + u"/2/files/list_folder"_s);
  listing.headers = {{"Content-Type", "application/json"}};
  listing.body = R"({"path":""})";
  listing.kind = CloudHttpRequest::Kind::Read;
  CloudHttpRequest sending = upload(u"/up.bin"_s);
  sending.uploadFile = writeLocal(u"up.bin"_s, pattern(100000));
  sending.uploadLength = 100000;
  struct Case {
    CloudHttpRequest call;
    double limit;
    QString says;
  };
  const Case cases[] = {{listing, 30, u"did not answer for 30 seconds"_s},
                        {sending, 60, u"nothing arrived or went for 60 seconds"_s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    fake.http().clearJournal();
    fake.http().scriptFailure({"POST", c.call.url.path(), FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
    CloudCapture<HttpAnswer> answered;
    transport.send(c.call, answered.callback());
    ASSERT_TRUE(spinUntil([&] { return fake.http().journal().size() == 1; }));
    advance(c.limit - 0.001);
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_FALSE(answered.done());
    advance(0.001);
    ASSERT_TRUE(answered.done());
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error().kind, Error::Kind::Network);
    EXPECT_TRUE(answered.error().description.contains(c.says)) << answered.error().description.toStdString();
    EXPECT_EQ(transport.callsInFlight(), 0);
    EXPECT_EQ(fake.http().releaseHeld(), 1);
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(answered.calls, 1);
    EXPECT_EQ(fake.http().journal().size(), 1u);
  }
}

// A transfer whose bytes keep coming is never cut, however long it takes in all.
TEST_F(CloudTransportTest, ATransferThatKeepsMovingIsNeverCut) {
  constexpr qint64 kPiece = 128 << 10;
  const QByteArray bytes = pattern(8 * kPiece);
  fake.addFile(u"/slow.bin"_s, bytes);
  fake.http().scriptFailure({"POST", u"/2/files/download"_s, FakeFailureKind::Trickle, 1, 1, kPiece});
  CloudCapture<HttpAnswer> downloaded;
  qint64 got = 0;
  transport.send(download(u"/slow.bin"_s, u"slow.bin"_s), downloaded.callback(),
                 [&](const TransferProgress& p) { got = p.done; });
  for (qint64 pieces = 1; pieces <= 8 && !downloaded.done(); ++pieces) {
    ASSERT_TRUE(spinUntil([&] { return got >= pieces * kPiece || downloaded.done(); }));
    advance(45);
    fake.http().releaseHeld();
  }
  ASSERT_TRUE(spinUntil([&] { return downloaded.done(); }));
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
  QFile file(temp.path() + u"/slow.bin"_s);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll() == bytes);
  EXPECT_EQ(fake.http().requests(u"/2/files/download"_s).size(), 1u);
}

// A service whose answer never ends: an answer kept in memory is read up to 64 MiB and an error's text up
// to its own small limit; then the call fails, and the rest is not read.
TEST_F(CloudTransportTest, AnswersThatNeverEndAreNotReadToTheirEnd) {
  constexpr qint64 kFiller = qint64(256) << 20;
  struct Case {
    QByteArray arguments;
    int status;
    QString says;
  };
  const Case cases[] = {{R"({"path":""})", 200, u"larger than 64 MiB"_s}, {R"({"path":"/missing"})", 409, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const qint64 before = fake.http().fillerWritten();
    fake.http().scriptFailure({"POST", u"/2/files/list_folder"_s, FakeFailureKind::Overlong, 1, 1, 0, 0, kFiller});
    CloudHttpRequest call;
    call.method = "POST";
    call.url = QUrl(fake.origin() + u"/2/files/list_folder"_s);
    call.headers = {{"Content-Type", "application/json"}};
    call.body = c.arguments;
    CloudCapture<HttpAnswer> answered;
    transport.send(std::move(call), answered.callback());
    ASSERT_TRUE(spinUntil([&] { return answered.done(); }));
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error().status, c.status);
    EXPECT_TRUE(answered.error().description.contains(c.says)) << answered.error().description.toStdString();
    EXPECT_LT(fake.http().fillerWritten() - before, kFiller / 2);
  }
}

// A download's hidden part file is in the journal of files in flight from before it is made until it
// is put in place or removed: a run killed meanwhile leaves it named there for the next start to remove.
// The journal on disk names nothing once the download has completed or was cancelled.
TEST_F(CloudTransportTest, ADownloadsPartFileIsInTheJournalWhileItIsOnItsWay) {
  constexpr qint64 kPiece = 128 << 10;
  const QByteArray bytes = pattern(4 * kPiece);
  fake.addFile(u"/f.bin"_s, bytes);
  const std::filesystem::path journal = context().fileOps().inFlight()->journal();
  for (const bool completes : {true, false}) {
    SCOPED_TRACE(completes ? "completes" : "cancelled");
    fake.http().scriptFailure({"POST", u"/2/files/download"_s, FakeFailureKind::Trickle, 1, 1, kPiece});
    CloudCapture<HttpAnswer> downloaded;
    qint64 got = 0;
    const CloudHttpRequest call = download(u"/f.bin"_s, completes ? u"done.bin"_s : u"cancelled.bin"_s);
    CloudRequest request =
        transport.send(call, downloaded.callback(), [&](const TransferProgress& p) { got = p.done; });
    ASSERT_TRUE(spinUntil([&] { return got >= kPiece; }));
    const std::vector<std::filesystem::path> named = InFlightFiles(journal).recorded();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(named.front().filename().native().ends_with(".part"));
    EXPECT_EQ(named.front().parent_path(), call.downloadTo.parent_path());
    EXPECT_TRUE(std::filesystem::exists(named.front()));
    if (completes) {
      ASSERT_TRUE(spinUntil([&] {
        fake.http().releaseHeld();
        return downloaded.done();
      }));
      ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
      EXPECT_TRUE(std::filesystem::exists(call.downloadTo));
    } else {
      request.cancel();
      EXPECT_FALSE(std::filesystem::exists(call.downloadTo));
    }
    EXPECT_FALSE(std::filesystem::exists(named.front()));
    EXPECT_TRUE(InFlightFiles(journal).recorded().empty());
  }
}

// A downloaded file gets the mode of any new file the user's programs save: 0666 less the umask.
TEST_F(CloudTransportTest, ADownloadedFilesModeFollowsTheUmask) {
  fake.addFile(u"/f.bin"_s, pattern(1000));
  for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(077)}) {
    SCOPED_TRACE(mask);
    const QString name = u"f-%1.bin"_s.arg(mask, 3, 8, QChar(u'0'));
    const mode_t before = ::umask(mask);
    CloudCapture<HttpAnswer> capture;
    transport.send(download(u"/f.bin"_s, name), capture.callback());
    const bool done = spinUntil([&] { return capture.done(); });
    ::umask(before);
    ASSERT_TRUE(done);
    ASSERT_TRUE(capture.ok()) << capture.error().description.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(temp.path() + u'/' + name).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  }
}

// A download that the disk cannot hold fails with the disk's reason, whether the disk filled while bytes
// were still arriving or only with the last of them, and leaves nothing: no file under its name, no part
// file, nothing named in the journal.
TEST_F(CloudTransportTest, ADownloadThatFillsTheDiskFailsWithItsReasonAndLeavesNothing) {
  const std::filesystem::path folder = std::filesystem::path(temp.path().toStdString()) / "small";
  std::filesystem::create_directory(folder);
  constexpr qint64 kRoom = 256 << 10;
  const SmallDisk disk(folder, kRoom);
  const QString reason = QString::fromLocal8Bit(std::strerror(disk.mounted() ? ENOSPC : EFBIG));
  const std::filesystem::path journal = context().fileOps().inFlight()->journal();
  for (const qint64 size : {2 * kRoom, qint64(6 << 20)}) {
    SCOPED_TRACE(size);
    const QString name = u"/f-%1.bin"_s.arg(size);
    fake.addFile(name, pattern(size));
    const CloudHttpRequest call = download(name, u"small"_s + name);
    CloudCapture<HttpAnswer> downloaded;
    {
      // Without a disk of its own, no file of the test may grow past the room instead.
      const FileSizeLimit limit(disk.mounted() ? 0 : kRoom);
      transport.send(call, downloaded.callback());
      ASSERT_TRUE(spinUntil([&] { return downloaded.done(); }));
    }
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error().description, u"Unable to write "_s + displayPath(call.downloadTo) + u": "_s + reason);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(InFlightFiles(journal).recorded().empty());
  }
}

// Without libcurl a request fails, on a later turn as any other failure, with the loader's reason, which
// is logged once however many requests fail; nothing is left behind, and the program goes on.
TEST_F(CloudTransportTest, WithoutLibcurlRequestsFailWithTheReason) {
  fake.addFile(u"/f.bin"_s, pattern(1000));
  CurlLibrary missing("libpelmora-missing-curl.so.4");
  CloudTransport alone(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"), &serviceError);
  alone.setLibrary(missing);
  ExpectWarning logged(u"libcurl could not be loaded"_s);
  for (const QString& name : {u"first.bin"_s, u"second.bin"_s}) {
    SCOPED_TRACE(name.toStdString());
    CloudCapture<HttpAnswer> capture;
    alone.send(download(u"/f.bin"_s, name), capture.callback());
    EXPECT_FALSE(capture.done());
    advance(0);
    ASSERT_EQ(capture.calls, 1);
    ASSERT_FALSE(capture.ok());
    EXPECT_EQ(capture.error().toError().description,
              u"libcurl could not be loaded: Cannot load library libpelmora-missing-curl.so.4: "
              u"(libpelmora-missing-curl.so.4: cannot open shared object file: No such file or directory)"_s);
    EXPECT_EQ(alone.callsInFlight(), 0);
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }
  EXPECT_EQ(logged.count(), 1);
  EXPECT_TRUE(fake.http().requests(u"/2/files/download"_s).empty());

  CloudCapture<HttpAnswer> working;
  transport.send(download(u"/f.bin"_s, u"f.bin"_s), working.callback());
  ASSERT_TRUE(spinUntil([&] { return working.done(); }));
  EXPECT_TRUE(working.ok()) << working.error().description.toStdString();
}

// The steps a client schedules through its transport end with it: a step that ran after its client went
// would call into what is gone. Each lets go of what it holds at once and never runs, whatever the clock
// does; the steps of a transport that stays run as asked, counted while they wait.
TEST_F(CloudTransportTest, WaitingStepsEndWithTheirTransport) {
  QStringList ran;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = held;
  {
    CloudTransport going(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"), &serviceError);
    const CloudRequest step = going.after(std::chrono::seconds(5), [&ran, held] { ran << u"after"_s; });
    const CloudRequest soon = going.later([&ran, held] { ran << u"later"_s; });
    EXPECT_EQ(going.retriesWaiting(), 1);
    held.reset();
  }
  EXPECT_TRUE(watched.expired()) << "the steps let go of what they hold with their transport";
  const CloudRequest kept = transport.after(std::chrono::seconds(5), [&ran] { ran << u"kept"_s; });
  EXPECT_EQ(transport.retriesWaiting(), 1);
  advance(60);
  EXPECT_EQ(ran, QStringList{u"kept"_s});
  EXPECT_EQ(transport.retriesWaiting(), 0);
}

}  // namespace
