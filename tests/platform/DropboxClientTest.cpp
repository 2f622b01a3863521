/*
 * Drives the Dropbox client over HTTP against a local fake service and checks both ends: the
 * requests the fake journals and the result the client hands back. A test puts files in the fake
 * or the temporary directory, may script a failure, starts a call with a capture as its
 * completion, then spins the event loop until the capture is done. Two clocks are in play: network
 * traffic needs real time spent spinning, while retry waits pass only when the test advances the
 * scheduler. A failure therefore has to be scripted before the call it should hit, and a retry has
 * to be seen waiting before time is advanced. Tests that expect nothing further to happen spin for
 * a short fixed time first, so that a late callback or request would show.
 */
#include "platform/DropboxClient.h"

#include "fakes/FakeDropbox.h"
#include "platform/ContentDigest.h"
#include "support/CloudCapture.h"
#include "support/ContextTest.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <filesystem>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Gives the same bytes for the same size, so content can be compared after a round trip. The i /
// 4096 term keeps the data from simply repeating every 251 bytes: byte 4096 is (126976 + 1) % 251
// = 222, where the first term alone gives 221. Lost, doubled or shifted stretches therefore tend
// to show up in a comparison.
QByteArray pattern(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4096) % 251);
  return bytes;
}

// Gives each test its own fake service, empty directory and client, so journals, scripted failures
// and leftover files do not carry over between tests.
class DropboxClientTest : public ContextTest {
 protected:
  void SetUp() override {
    // The fake must be listening before its origin is read below, since the origin is what the
    // client is pointed at.
    ASSERT_NE(fake.start(), 0);
    ASSERT_TRUE(temp.isValid());
    // Both bases lead to the same fake, so metadata calls and content transfers end up in one
    // journal.
    client.setApiBase(QUrl(fake.origin()));
    client.setContentBase(QUrl(fake.origin()));
  }

  std::filesystem::path local(const QString& name) const { return QString(temp.path() + u'/' + name).toStdString(); }
  // Creates the file, or overwrites one of that name, and returns its path. The QFile closes as
  // the function returns, so the bytes are flushed before the caller can use the path.
  std::filesystem::path writeLocal(const QString& name, const QByteArray& bytes) const {
    QFile file(temp.path() + u'/' + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return local(name);
  }
  // Hidden files are included so that a temporary download file with a leading dot would be
  // noticed too. The directory is read anew at each call.
  QStringList localNames() const { return QDir(temp.path()).entryList(QDir::Files | QDir::Hidden); }
  // Takes the route without its "/2/" prefix, whereas scriptFailure is given the full path.
  std::vector<FakeRequest> journal(const QString& route) const { return fake.http().requests(u"/2/"_s + route); }

  // Spins the event loop until the completion has run. On a timeout the ASSERT leaves only this
  // helper, not the calling test, which is why callers check ok() themselves before they read a
  // value.
  template <typename T>
  void wait(const CloudCapture<T>& capture) {
    ASSERT_TRUE(spinUntil([&] { return capture.done(); }));
  }

  // Members are destroyed in reverse order, so the client goes first, while the service and the
  // directory it may still be using exist. Keep the client declared last.
  FakeDropbox fake;
  QTemporaryDir temp;
  DropboxClient client{context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T")};
};

TEST_F(DropboxClientTest, ListingSendsItsArgumentsAsJsonAndParsesTaggedEntries) {
  fake.addFolder(u"/Docs/Sub"_s);
  fake.addFile(u"/Docs/a.txt"_s, "hello");
  CloudCapture<DropboxListing> listed;
  // The returned request handle is dropped here and the call still completes, so a handle is
  // needed only for cancelling. The path is lower case while the fake holds "/Docs", so the lookup
  // must ignore case.
  client.listFolder(u"/docs"_s, listed.callback());
  wait(listed);
  ASSERT_TRUE(listed.ok()) << listed.error().description.toStdString();

  const FakeRequest sent = journal(u"files/list_folder"_s).at(0);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer T");
  const QJsonObject args = QJsonDocument::fromJson(sent.body).object();
  // Comparing the whole object makes an added argument fail the test as well as a missing or
  // changed one.
  EXPECT_EQ(args, (QJsonObject{{"path"_L1, u"/docs"_s},
                               {"recursive"_L1, false},
                               {"include_media_info"_L1, false},
                               {"include_deleted"_L1, false},
                               {"include_has_explicit_shared_members"_L1, false},
                               {"include_mounted_folders"_L1, true},
                               {"include_non_downloadable_files"_L1, true}}));

  ASSERT_EQ(listed.value().entries.size(), 2);
  // The entries are told apart by kind rather than by position, so the test does not depend on the
  // order of the listing.
  for (const DropboxMetadata& entry : listed.value().entries) {
    EXPECT_TRUE(entry.tag.present());
    if (entry.isFolder()) {
      EXPECT_EQ(entry.name.value, u"Sub"_s);
      // A folder has no size, and that must read as missing rather than as a size of 0.
      EXPECT_TRUE(entry.size.missing());
    } else {
      EXPECT_EQ(entry.pathLower.value, u"/docs/a.txt"_s);
      // The five bytes of "hello".
      EXPECT_EQ(entry.size.value, 5);
      EXPECT_TRUE(entry.serverModified.present());
    }
  }
  EXPECT_FALSE(listed.value().cursor.isEmpty());
}

TEST(DropboxMetadataTest, TellsMissingWrongTypeAndEmptyApart) {
  // Each field records whether it was present, absent or of the wrong type. This object mixes the
  // cases: an empty but present name, a size given as a string, one valid and one unreadable time,
  // and no tag or id.
  const QJsonObject untagged{{"name"_L1, u""_s},
                             {"size"_L1, u"12"_s},
                             {"server_modified"_L1, u"2015-05-12T15:50:38Z"_s},
                             {"client_modified"_L1, u"yesterday"_s},
                             {"sharing_info"_L1, QJsonObject{{"read_only"_L1, true}}}};
  const DropboxMetadata m = DropboxMetadata::parse(untagged, DropboxMetadata::Kind::Folder);
  EXPECT_TRUE(m.tag.missing());
  EXPECT_EQ(m.kind, DropboxMetadata::Kind::Folder);  // the kind the call implies
  EXPECT_TRUE(m.name.present());
  EXPECT_TRUE(m.name.value.isEmpty());
  EXPECT_TRUE(m.size.wrongType());  // Dropbox sizes are numbers
  EXPECT_TRUE(m.id.missing());
  // 2015-05-12 is day 16567 after the epoch, which is 1431388800 s; 15:50:38 adds 57038 s, giving
  // 1431445838 s, held here in milliseconds.
  EXPECT_EQ(m.serverModified.value, Timestamp::fromMSecs(1431445838000));
  // A string that does not parse as a time counts as the wrong type, not as missing.
  EXPECT_TRUE(m.clientModified.wrongType());
  // The flag is read out of the nested sharing_info object.
  EXPECT_TRUE(m.readOnly.value);
  EXPECT_TRUE(m.sharedFolderId.missing());

  // A tag in the answer wins over the kind passed by the caller, which is only the fallback for
  // untagged metadata.
  const DropboxMetadata deleted = DropboxMetadata::parse({{".tag"_L1, u"deleted"_s}}, DropboxMetadata::Kind::File);
  EXPECT_EQ(deleted.kind, DropboxMetadata::Kind::Deleted);
}

TEST(DropboxClientEncodingTest, HeaderArgumentEscapesEverythingBeyondAscii) {
  // U+007F is ASCII but must be escaped as well, being a control character. U+1F600 lies beyond 16
  // bits and becomes a surrogate pair: 0xF600 above 0x10000 splits into 0xD800 + 0x3D and 0xDC00 +
  // 0x200, hence d83d and de00. The expected text is a raw string, so its backslashes are literal
  // characters.
  const QByteArray arg = DropboxClient::headerSafeJson({{"path"_L1, u"/x/\u00fc\u007f\U0001F600.txt"_s}});
  EXPECT_EQ(arg, R"({"path":"/x/\u00fc\u007f\ud83d\ude00.txt"})");
}

TEST_F(DropboxClientTest, UploadSendsTheEscapedNameAndTheBytesArriveIntact) {
  const QByteArray bytes = pattern(300000);
  const auto file = writeLocal(u"source.bin"_s, bytes);
  CloudCapture<DropboxMetadata> uploaded;
  // Starts outside the range of a fraction, so the check for 1.0 below also fails if progress is
  // never reported.
  double lastFraction = -1;
  client.upload(
      file, u"/x/\u00fc.txt"_s, {}, [&](const TransferProgress& p) { lastFraction = p.fraction(); },
      uploaded.callback());
  wait(uploaded);
  ASSERT_TRUE(uploaded.ok()) << uploaded.error().description.toStdString();

  const FakeRequest sent = journal(u"files/upload"_s).at(0);
  EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream");
  // The argument travels in a header because the body is the file itself. The raw string looks for
  // the six characters of the escape, not for the letter it stands for.
  EXPECT_TRUE(sent.header("Dropbox-API-Arg").contains(R"("path":"/x/\u00fc.txt")"))
      << sent.header("Dropbox-API-Arg").toStdString();
  ASSERT_TRUE(fake.entry(u"/x/\u00fc.txt"_s));
  EXPECT_EQ(fake.entry(u"/x/\u00fc.txt"_s)->content, bytes);
  EXPECT_EQ(uploaded.value().name.value, u"\u00fc.txt"_s);
  // The upload answer carries no tag, so its kind can come only from the call that was made.
  EXPECT_TRUE(uploaded.value().tag.missing());
  EXPECT_EQ(uploaded.value().size.value, bytes.size());
  EXPECT_DOUBLE_EQ(lastFraction, 1.0);
}

TEST_F(DropboxClientTest, SessionUploadSendsTheChunkSequence) {
  const qint64 chunk = DropboxClient::kChunkSize;
  // Describes how a file of the given size must be split: the start takes up to one chunk, each
  // append takes one full chunk, and the finish takes what is left, possibly nothing.
  struct Case {
    qint64 size;
    QList<qint64> appendOffsets;
    qint64 finishBytes;
  };
  // With 100 bytes the start carries them all and the finish is empty. Two full chunks give one
  // append at offset chunk and again an empty finish. With 100 bytes more, the finish carries
  // those 100 at offset 2 * chunk.
  const Case cases[] = {{100, {}, 0}, {2 * chunk, {chunk}, 0}, {2 * chunk + 100, {chunk}, 100}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The journal keeps growing across calls, so it is emptied here for the request counts below
    // to cover this case alone.
    fake.http().clearJournal();
    const QByteArray bytes = pattern(c.size);
    const auto file = writeLocal(u"big%1.bin"_s.arg(n), bytes);
    // The counter moves on only here, after the local name has used it, so both names carry the
    // same number and each case uploads to a new path.
    const QString path = u"/up/big%1.bin"_s.arg(n++);
    CloudCapture<DropboxMetadata> uploaded;
    QList<qint64> progress;
    client.uploadInSession(
        file, path, {}, [&](const TransferProgress& p) { progress << p.done; }, uploaded.callback());
    wait(uploaded);
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().description.toStdString();

    const auto starts = journal(u"files/upload_session/start"_s);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].body.size(), std::min(c.size, chunk));
    QList<qint64> appendOffsets;
    for (const FakeRequest& append : journal(u"files/upload_session/append_v2"_s)) {
      // The offset says how many bytes the session already holds, so the first append starts at
      // one chunk, not at 0.
      appendOffsets << QJsonDocument::fromJson(append.header("Dropbox-API-Arg"))["cursor"_L1]["offset"_L1].toInteger();
      EXPECT_EQ(append.body.size(), chunk);
    }
    EXPECT_EQ(appendOffsets, c.appendOffsets);
    const auto finishes = journal(u"files/upload_session/finish"_s);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].body.size(), c.finishBytes);
    const QJsonObject finishArg = QJsonDocument::fromJson(finishes[0].header("Dropbox-API-Arg")).object();
    // The finish must give the total sent before it: 100 for the first case, whose finish is
    // empty, and 2 * chunk for the other two.
    EXPECT_EQ(finishArg["cursor"_L1]["offset"_L1].toInteger(), c.size - c.finishBytes);
    EXPECT_EQ(finishArg["commit"_L1]["mode"_L1].toString(), u"add"_s);
    EXPECT_EQ(fake.entry(path)->content, bytes);
    // One report for the start and one for each append; the finish adds none of its own. The last
    // case thus gives two reports for three requests that carry bytes.
    EXPECT_EQ(progress.size(), 1 + c.appendOffsets.size());
  }
}

// A session whose checksum did not follow every byte it committed leaves a copy nothing vouches for: the
// finish fails as unchecked, never as uploaded.
TEST_F(DropboxClientTest, ASessionWhoseChecksumMissedSomeOfItsBytesFailsAsUnchecked) {
  const qint64 chunk = DropboxClient::kChunkSize;
  const QByteArray bytes = pattern(chunk + 100);
  const auto file = writeLocal(u"big.bin"_s, bytes);
  CloudCapture<QString> started;
  // No digest is passed, so the first chunk goes up without being counted by any checksum.
  client.uploadSessionStart(file, 0, chunk, nullptr, started.callback());
  wait(started);
  ASSERT_TRUE(started.ok()) << started.error().description.toStdString();
  // A fresh digest, given only to the finish. It has not seen the first chunk, so it cannot vouch
  // for the whole file.
  auto digest = std::make_shared<ContentDigest>(ContentDigest::Kind::DropboxContentHash);
  CloudCapture<DropboxMetadata> finished;
  client.uploadSessionFinish(started.value(), chunk, file, chunk, 100, u"/big.bin"_s, {}, digest, finished.callback());
  wait(finished);
  ASSERT_FALSE(finished.ok());
  // The total is one chunk of 8388608 bytes plus 100. The count is 0 rather than 100: even the
  // bytes the finish itself sends do not count when those before them were missed.
  EXPECT_EQ(finished.error().toError().description,
            u"The file could not be checked, and Dropbox keeps the unchecked copy: only 0 of its 8388708 bytes went "
            "through the check"_s);
}

// A download whose answer gives no content_hash is checked against the one its listing gave, and fails as
// unchecked when there is none.
TEST_F(DropboxClientTest, ADownloadWithoutAHashInItsAnswerIsCheckedAgainstTheListedOne) {
  const QByteArray bytes = pattern(300000);
  fake.addFile(u"/a.bin"_s, bytes);
  // Leaves the hash passed in by the caller as the only thing to check against.
  fake.setDownloadHashOmitted(true);
  const struct {
    const char* what;
    QString listed;
    bool altered;
    QString error;  // empty: it arrives
  } cases[] = {
      {"intact", FakeDropbox::contentHash(bytes), false, {}},
      {"altered", FakeDropbox::contentHash(bytes), true, u"The file arrived damaged"_s},
      {"nothing to check against", {}, false, u"The file could not be checked: Dropbox gave no content_hash for it"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Scripted for one request only, so the case after it gets unaltered bytes again.
    if (c.altered) fake.http().scriptFailure({"", u"*"_s, FakeFailureKind::AlteredDownload, 1});
    CloudCapture<DropboxMetadata> downloaded;
    client.download(u"/a.bin"_s, local(u"a.bin"_s), c.listed, {}, downloaded.callback());
    wait(downloaded);
    if (c.error.isEmpty()) {
      ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
      EXPECT_EQ(localNames(), QStringList{u"a.bin"_s});
      // The next case downloads to the same name, and a download does not replace a file that is
      // already there.
      QFile::remove(temp.path() + u"/a.bin"_s);
    } else {
      ASSERT_FALSE(downloaded.ok());
      EXPECT_EQ(downloaded.error().toError().description, c.error);
      // The filter matches any name that contains "a.bin", so a leftover temporary file built from
      // that name is caught too.
      EXPECT_TRUE(localNames().filter(u"a.bin"_s).isEmpty()) << localNames().join(u' ').toStdString();
    }
  }
}

TEST_F(DropboxClientTest, DownloadOf20MiBLandsCompleteInItsFile) {
  const QByteArray bytes = pattern(20 << 20);
  fake.addFile(u"/Big.bin"_s, bytes);
  const auto destination = local(u"Big.bin"_s);
  CloudCapture<DropboxMetadata> downloaded;
  QList<double> fractions;
  client.download(
      u"/big.bin"_s, destination, [&](const TransferProgress& p) { fractions << p.fraction(); }, downloaded.callback());
  wait(downloaded);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
  EXPECT_TRUE(downloaded.onMainThread);
  EXPECT_EQ(downloaded.value().size.value, bytes.size());

  QFile file(QString::fromStdString(destination.string()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 20 MiB of bytes, as EXPECT_EQ
  // would try to.
  EXPECT_TRUE(file.readAll() == bytes);
  EXPECT_EQ(localNames(), QStringList{u"Big.bin"_s});  // no temporary file left behind
  ASSERT_FALSE(fractions.isEmpty());
  EXPECT_DOUBLE_EQ(fractions.last(), 1.0);
  for (double f : fractions) EXPECT_TRUE(f >= 0.0 && f <= 1.0);
}

// The temporary file beside the destination must fit in a file name whatever the final name's length.
TEST_F(DropboxClientTest, DownloadsNamesUpToTheLongestTheFileSystemTakes) {
  // 255 is the usual limit for a file name, so at the upper lengths there is no room to add
  // anything to the final name.
  for (const int length : {5, 242, 243, 254, 255}) {
    SCOPED_TRACE(length);
    // The ".bin" ending takes 4 of the characters, so length 5 gives "n.bin". The names are plain
    // ASCII, so characters and bytes count the same.
    const QString name = QString(length - 4, u'n') + u".bin"_s;
    fake.addFile(u'/' + name, "bytes");
    CloudCapture<DropboxMetadata> downloaded;
    client.download(u'/' + name, local(name), {}, downloaded.callback());
    wait(downloaded);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
    EXPECT_EQ(localNames(), QStringList{name});  // in place, nothing left beside it
    QFile::remove(temp.path() + u'/' + name);
  }
}

TEST_F(DropboxClientTest, CutDownloadLeavesNoPartialFile) {
  fake.addFile(u"/Big.bin"_s, pattern(4 << 20));
  // Cut at every try: after the last one the download fails.
  fake.http().scriptFailure({"GET", u"/2/files/download"_s, FakeFailureKind::CutConnection, 4, 1, 1 << 19});
  CloudCapture<DropboxMetadata> downloaded;
  client.download(u"/big.bin"_s, local(u"Big.bin"_s), {}, downloaded.callback());
  // Each round spins until a retry is waiting or the call has ended, then advances the scheduler
  // far enough to let that retry go out. Without the advance the call would stay in its wait and
  // never finish.
  for (int i = 0; i < 4 && !downloaded.done(); ++i) {
    spinUntil([&] { return downloaded.done() || client.transport().retriesWaiting() > 0; });
    advance(60);
  }
  wait(downloaded);
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error().kind, Error::Kind::Network);
  EXPECT_TRUE(localNames().isEmpty()) << localNames().join(u", "_s).toStdString();
  // Leaves time for a second completion to arrive before the calls are counted.
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(downloaded.calls, 1);
}

// A service that sends more than the file: the download stops where the file ends by the size the answer
// gives for it (in an answer that brings the rest of the file too), says so, and leaves nothing behind.
TEST_F(DropboxClientTest, ADownloadStopsWhereItsFileEnds) {
  // 256 MiB of surplus, far more than could sit in buffers along the way, so a client that reads
  // on is clearly told apart from one that stops.
  constexpr qint64 kFiller = qint64(256) << 20;
  const QByteArray bytes = pattern(3 << 20);
  fake.addFile(u"/three.bin"_s, bytes);
  struct Case {
    const char* what;
    bool resumed;
    qint64 limit;
  };
  // The limit is the full 3145728 bytes in both cases. After a break at 1 MiB only 2 MiB remain,
  // yet progress and the error still count against the whole file.
  const Case cases[] = {{"whole", false, bytes.size()}, {"the rest after a break", true, bytes.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter runs on from case to case, so only the difference from here belongs to this
    // download.
    const qint64 before = fake.http().fillerWritten();
    if (c.resumed)
      fake.http().scriptFailure({"GET", u"/2/files/download"_s, FakeFailureKind::CutConnection, 1, 1, 1 << 20});
    // Scripted after the cut, so in the resumed case the first request breaks and the second one
    // gets the overlong answer.
    fake.http().scriptFailure({"GET", u"/2/files/download"_s, FakeFailureKind::Overlong, 1, 1, 0, 0, kFiller});
    CloudCapture<DropboxMetadata> downloaded;
    qint64 most = 0;
    client.download(
        u"/three.bin"_s, local(u"three.bin"_s), [&](const TransferProgress& p) { most = std::max(most, p.done); },
        downloaded.callback());
    if (c.resumed) {
      ASSERT_TRUE(spinUntil([&] { return client.transport().retriesWaiting() == 1; }));
      advance(1);
    }
    wait(downloaded);
    ASSERT_FALSE(downloaded.ok());
    EXPECT_TRUE(downloaded.error().description.contains(QString::number(c.limit)))
        << downloaded.error().description.toStdString();
    EXPECT_LE(most, c.limit);
    // Some surplus may be written before the closed connection is noticed, so the check allows for
    // it and asks only that less than half went out.
    EXPECT_LT(fake.http().fillerWritten() - before, kFiller / 2);
    EXPECT_TRUE(localNames().isEmpty()) << localNames().join(u", "_s).toStdString();
  }
}

TEST_F(DropboxClientTest, DownloadNeverReplacesAFileThatAppearedMeanwhile) {
  fake.addFile(u"/a.txt"_s, "from the cloud");
  fake.http().scriptFailure({"GET", u"/2/files/download"_s, FakeFailureKind::Slow, 1, 1, 0, 300});
  CloudCapture<DropboxMetadata> downloaded;
  client.download(u"/a.txt"_s, local(u"a.txt"_s), {}, downloaded.callback());
  // Once the request is in the journal the download is under way, so the file written next appears
  // after the start. The clash must therefore be caught when the finished download is put in
  // place.
  ASSERT_TRUE(spinUntil([&] { return !journal(u"files/download"_s).empty(); }));
  writeLocal(u"a.txt"_s, "mine");
  wait(downloaded);
  ASSERT_FALSE(downloaded.ok());
  QFile file(temp.path() + u"/a.txt"_s);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "mine");
  // The downloaded bytes must not survive under another name either.
  EXPECT_EQ(localNames(), QStringList{u"a.txt"_s});
}

TEST_F(DropboxClientTest, ErrorsCarryStatusTagMessageAndWait) {
  struct Case {
    FakeFailureKind kind;
    int status;
    QString reason;
    Error::Kind errorKind;
  };
  const Case cases[] = {
      {FakeFailureKind::NotFound, 409, u"path/not_found"_s, Error::Kind::NotFound},
      {FakeFailureKind::ExpiredToken, 401, u"expired_access_token"_s, Error::Kind::Service},
      {FakeFailureKind::Forbidden, 403, u"no_permission"_s, Error::Kind::Service},
      {FakeFailureKind::RateLimited, 429, u"too_many_requests"_s, Error::Kind::Service},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The failure applies once and asks for a wait of 7 seconds, which the 429 case must pass on
    // in retryAfterSecs.
    fake.http().scriptFailure({"POST", u"/2/files/create_folder_v2"_s, c.kind, 1, 7});
    CloudCapture<DropboxMetadata> created;
    client.createFolder(u"/New"_s, true, created.callback());
    wait(created);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().status, c.status);
    EXPECT_EQ(created.error().reason, c.reason);
    EXPECT_EQ(created.error().kind, c.errorKind);
    EXPECT_FALSE(created.error().description.isEmpty());
    if (c.status == 429) {
      EXPECT_EQ(created.error().retryAfterSecs, 7);
      EXPECT_TRUE(created.error().rateLimited);
    }
  }
  // A write is never repeated, not even when the service asked to slow down.
  EXPECT_EQ(journal(u"files/create_folder_v2"_s).size(), std::size(cases));
  // No retry is left scheduled, so the single request per case is not just a repeat that has yet
  // to go out.
  EXPECT_EQ(scheduler().pendingCount(), 0);

  CloudCapture<DropboxListing> rootSlash;
  // The root is written as an empty path, as in the listing tests below; a lone slash is refused
  // with status 400 and reported as invalid input.
  client.listFolder(u"/"_s, rootSlash.callback());
  wait(rootSlash);
  ASSERT_FALSE(rootSlash.ok());
  EXPECT_EQ(rootSlash.error().status, 400);
  EXPECT_EQ(rootSlash.error().kind, Error::Kind::InvalidInput);
  EXPECT_TRUE(rootSlash.error().description.contains(u"files/list_folder"_s));
}

TEST_F(DropboxClientTest, RateLimitedListingIsRetriedAfterRetryAfter) {
  fake.addFile(u"/a.txt"_s, "a");
  fake.http().scriptFailure({"POST", u"/2/files/list_folder"_s, FakeFailureKind::RateLimited, 1, 2});
  CloudCapture<DropboxListing> listed;
  client.listFolder(u""_s, listed.callback());
  ASSERT_TRUE(spinUntil([&] { return client.transport().retriesWaiting() == 1; }));
  EXPECT_FALSE(listed.done());
  advance(1.9);
  // Real time for a request sent too early to reach the fake. Only 1.9 of the 2 seconds have
  // passed, so the journal must still hold one request; the next 0.1 lets the second go out.
  spinUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(journal(u"files/list_folder"_s).size(), 1u);
  advance(0.1);
  wait(listed);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value().entries.size(), 1);
  EXPECT_EQ(journal(u"files/list_folder"_s).size(), 2u);
}

TEST_F(DropboxClientTest, ReadsGiveUpAfterAFewRetries) {
  // 100 failures are more than the client will try, so it is the retry limit that ends the call
  // and not a success.
  fake.http().scriptFailure({"POST", u"/2/files/search_v2"_s, FakeFailureKind::ServerError, 100});
  CloudCapture<DropboxSearchPage> found;
  client.search(u"x"_s, {}, found.callback());
  // The bound of 10 rounds keeps a client that retries without end from hanging the test; the
  // checks below then fail instead.
  for (int i = 0; i < 10 && !found.done(); ++i) {
    spinUntil([&] { return found.done() || client.transport().retriesWaiting() > 0; });
    advance(8);  // past the longest wait, and short of a retried request's idle limit
  }
  wait(found);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().status, 500);
  // The first request plus the allowed number of retries, read from the transport so that the
  // limit can change without touching this test.
  EXPECT_EQ(journal(u"files/search_v2"_s).size(), 1u + client.transport().maxRetries());
}

TEST_F(DropboxClientTest, CutWriteGivesOneFailureAndIsNotSentAgain) {
  const auto file = writeLocal(u"up.bin"_s, pattern(1 << 20));
  fake.http().scriptFailure({"POST", u"/2/files/upload"_s, FakeFailureKind::CutConnection, 1, 1, 1000});
  CloudCapture<DropboxMetadata> uploaded;
  client.upload(file, u"/up.bin"_s, {}, {}, uploaded.callback());
  wait(uploaded);
  // A repeated request or a second completion would arrive in this time and raise one of the
  // counts below. A write must not be resent by itself, because a lost connection does not tell
  // the client whether it took effect.
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(uploaded.calls, 1);
  EXPECT_TRUE(uploaded.onMainThread);
  EXPECT_EQ(uploaded.error().toError().description, u"The connection was lost"_s);
  EXPECT_EQ(journal(u"files/upload"_s).size(), 1u);
  EXPECT_FALSE(fake.entry(u"/up.bin"_s));
}

TEST_F(DropboxClientTest, CancelledCallsNeverRunTheirCompletionAndFreeWhatTheyHold) {
  fake.addFile(u"/a.txt"_s, pattern(1 << 20));
  // The answers wait until both calls are cancelled, however long the second request takes to arrive.
  fake.http().scriptFailure({"", u"/2/*"_s, FakeFailureKind::Slow, 2, 1, 0, FakeFailure::untilReleased});
  // Counts who holds it: two while the completion below keeps its copy, one again once that
  // completion has been destroyed.
  auto held = std::make_shared<int>(0);
  bool ran = false;
  CloudRequest listing = client.listFolder(u""_s, [&ran, held](CloudResult<DropboxListing>) { ran = true; });
  CloudCapture<DropboxMetadata> downloaded;
  CloudRequest download = client.download(u"/a.txt"_s, local(u"a.txt"_s), {}, downloaded.callback());
  // Both requests must have reached the fake before the cancels, otherwise there would be no held
  // answers to release later.
  ASSERT_TRUE(spinUntil([&] { return fake.http().journal().size() == 2; }));
  listing.cancel();
  download.cancel();
  EXPECT_FALSE(listing.isActive());
  EXPECT_EQ(held.use_count(), 1);  // the completion was dropped at once
  EXPECT_EQ(client.transport().callsInFlight(), 0);
  // Lets both answers go after the cancels, so the spin that follows shows that a late answer
  // neither runs a completion nor writes a file.
  EXPECT_EQ(fake.http().releaseHeld(), 2);
  spinUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(downloaded.done());
  EXPECT_TRUE(localNames().isEmpty());

  // Also while a retry waits, and for a session upload between its steps.
  fake.http().scriptFailure({"POST", u"/2/files/list_folder"_s, FakeFailureKind::RateLimited, 1, 1});
  CloudRequest retried = client.listFolder(u""_s, [&ran](CloudResult<DropboxListing>) { ran = true; });
  ASSERT_TRUE(spinUntil([&] { return client.transport().retriesWaiting() == 1; }));
  retried.cancel();
  // Cancelling must also take the waiting retry off the scheduler. The advance of 5 then passes
  // its 1 second wait, and nothing may come of it.
  EXPECT_EQ(scheduler().pendingCount(), 0);
  advance(5);
  // 10 bytes over one chunk, so the session needs a start and a finish with no append between
  // them.
  const auto file = writeLocal(u"big.bin"_s, pattern(DropboxClient::kChunkSize + 10));
  CloudCapture<DropboxMetadata> uploaded;
  CloudRequest session = client.uploadInSession(file, u"/big.bin"_s, {}, {}, uploaded.callback());
  // Waits until at least the start has reached the fake, so the cancel hits a session already
  // begun. The other two conditions end the wait if the upload has run further than that.
  ASSERT_TRUE(spinUntil([&] {
    return !journal(u"files/upload_session/finish"_s).empty() || uploaded.done() ||
           !journal(u"files/upload_session/start"_s).empty();
  }));
  session.cancel();
  spinUntil([] { return false; }, std::chrono::milliseconds(200));
  // The flag is shared by both cancelled listings, so this covers the one that was waiting for its
  // retry as well.
  EXPECT_FALSE(ran);
  EXPECT_FALSE(uploaded.done());
  EXPECT_EQ(client.transport().callsInFlight(), 0);
}

}  // namespace
