/*
 * Drives DriveClient over real loopback HTTP against a fake Drive service and checks both the
 * results and the exact requests that were sent. Most tests script a failure for a method and
 * path, start a call, turn the event loop until its callback has run, then read the fake's
 * journal. Retry waits run on the test's scheduler, so advance() moves them without real time
 * passing, while short real pauses give a wrong extra request or callback the chance to show.
 * Scripts and journal live in the fake, so tests that loop over cases clear them in between.
 * Listings come first, then errors and parsing, batches, uploads, downloads and cancelling.
 */
#include "platform/DriveClient.h"

#include "fakes/FakeDrive.h"
#include "fakes/FakeHttpServer.h"
#include "support/CloudCapture.h"
#include "support/ContextTest.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <filesystem>
#include <limits>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Asks for nextPageToken, since Drive leaves out fields that are not named and paging would end
// after the first page. The space before starred is kept on purpose in the comparison: it must
// survive the query's encoding.
const QString kQueryFields =
    u"kind,nextPageToken,files(mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,modifiedTime,"
    "md5Checksum,shortcutDetails, starred)"_s;

// Makes the same bytes for the same size on each call, with values from 0 to 252. The i / 1000
// term shifts the sequence by one every 1000 bytes: byte 1000 is 63, where i * 37 alone would give
// 62. Without it the data would repeat every 253 bytes, and a piece written twice or at the wrong
// offset could go unnoticed.
QByteArray pattern(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + i / 1000) % 253);
  return bytes;
}

// The order of the entries counts, as the parameter test compares them with the sent query one by
// one. The id goes into the quoted search unescaped, so it must contain no quote.
DriveParams folderListing(const QString& id) {
  return {{u"q"_s, u"'"_s + id + u"' in parents and trashed=false"_s},
          {u"orderBy"_s, u"folder,name_natural"_s},
          {u"includeItemsFromAllDrives"_s, u"true"_s},
          {u"supportsAllDrives"_s, u"true"_s},
          {u"fields"_s, kQueryFields}};
}

class DriveClientTest : public ContextTest {
 protected:
  void SetUp() override {
    // The fake must be listening before its origin is read. A failure here is fatal, and the test
    // body is then skipped.
    ASSERT_NE(fake.start(), 0);
    ASSERT_TRUE(temp.isValid());
    client.setBase(QUrl(fake.origin()));
  }

  std::filesystem::path local(const QString& name) const { return QString(temp.path() + u'/' + name).toStdString(); }
  // The Range header of each download the fake was asked for, in order; empty for the whole file.
  QList<QByteArray> rangesAsked() {
    QList<QByteArray> ranges;
    for (const FakeRequest& get : fake.http().requests(u"/drive/v3/files/"_s)) ranges << get.header("Range");
    return ranges;
  }
  // What a file of the temporary folder holds; empty when it cannot be read.
  QByteArray readLocal(const QString& name) const {
    QFile file(temp.path() + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  std::filesystem::path writeLocal(const QString& name, const QByteArray& bytes) const {
    QFile file(temp.path() + u'/' + name);
    // A function that returns a value cannot use ASSERT, so a failed open is only recorded. The
    // file closes on return, which puts the bytes on disk before the caller uploads them.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return local(name);
  }
  std::vector<FakeRequest> listings() const { return fake.http().requests(u"/drive/v3/files"_s, "GET"); }

  template <typename T>
  void wait(const CloudCapture<T>& capture) {
    // On a timeout this leaves only wait(), not the test. A caller that must not go on wraps the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(spinUntil([&] { return capture.done(); }));
  }

  // The client is declared last and so destroyed first, while the fake it talks to is still there.
  FakeDrive fake;
  QTemporaryDir temp;
  DriveClient client{context().scheduler(), std::make_shared<FixedTokenAuthorizer>("G")};
};

TEST_F(DriveClientTest, ListingParametersArriveByteForByte) {
  const QString folder = fake.addFolder(u"Docs"_s);
  fake.addFile(u"C++ a&b=c \u00fc.txt"_s, "x", folder);
  const QString text = u"C++ a&b=c \u00fc"_s;
  const QString search = u"(name contains '"_s + text + u"' or fullText contains '"_s + text +
                         u"') and trashed=false and mimeType != 'application/vnd.google-apps.folder'"_s;
  struct Case {
    DriveParams params;
    int files;
  };
  const Case cases[] = {{folderListing(folder), 1},
                        {{{u"q"_s, search}, {u"fields"_s, kQueryFields}, {u"pageSize"_s, u"5"_s}}, 1}};
  for (const Case& c : cases) {
    fake.http().clearJournal();
    CloudCapture<DriveFileList> listed;
    client.listFiles(DriveCall::listFiles(c.params), listed.callback());
    wait(listed);
    ASSERT_TRUE(listed.ok()) << listed.error().description.toStdString();
    EXPECT_EQ(listed.value().files.size(), c.files);
    // The journal was cleared for this case, so the first listing is the one just made.
    const FakeRequest sent = listings().at(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer G");
    // Equal counts rule out a parameter added by the client. The loop then checks names, values
    // and order.
    ASSERT_EQ(sent.query.size(), c.params.size());
    for (qsizetype i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(sent.query[i].first, c.params[i].first);
      EXPECT_EQ(sent.query[i].second, c.params[i].second) << sent.rawQuery.toStdString();
    }
  }
}

TEST_F(DriveClientTest, FetchAllMergesEveryPageOrFailsAsAWhole) {
  const QString folder = fake.addFolder(u"Docs"_s);
  for (int i = 0; i < 6; ++i) fake.addFile(u"f%1"_s.arg(i), "x", folder);
  fake.setDefaultPageSize(2);
  client.setFetchAllPages(true);
  CloudCapture<DriveFileList> listed;
  client.listFiles(DriveCall::listFiles(folderListing(folder)), listed.callback());
  wait(listed);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value().files.size(), 6);
  EXPECT_TRUE(listed.value().nextPageToken.isEmpty());
  const auto sent = listings();
  // Six files at two to a page take three requests. Only the first goes without a token, and the
  // later ones must repeat the same search.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].hasQuery(u"pageToken"_s));
  for (int page : {1, 2}) {
    EXPECT_TRUE(sent[page].hasQuery(u"pageToken"_s));
    EXPECT_EQ(sent[page].queryValue(u"q"_s), sent[0].queryValue(u"q"_s));
  }

  // A refusal of the second page: one error, no partial list.
  fake.http().clearJournal();
  // The scripts are used up in order: the slow one still delivers the first page, and the refusal
  // then meets the second.
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::Slow, 1, 1, 0, 20});
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::Forbidden, 1});
  CloudCapture<DriveFileList> refused;
  client.listFiles(DriveCall::listFiles(folderListing(folder)), refused.callback());
  wait(refused);
  // The condition never holds, so this simply turns the loop for 50 ms. A second callback or a
  // request for the third page would show up in the checks below.
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(refused.calls, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status, 403);
  EXPECT_EQ(listings().size(), 2u);
}

TEST_F(DriveClientTest, APerCallPageChoiceOverridesTheClientSetting) {
  const QString folder = fake.addFolder(u"Docs"_s);
  for (int i = 0; i < 5; ++i) fake.addFile(u"f%1"_s.arg(i), "x", folder);
  fake.addSharedDrive(u"Team A"_s);
  fake.addSharedDrive(u"Team B"_s);
  fake.setDefaultPageSize(2);
  struct Case {
    bool clientSetting;
    bool allPages;
    qsizetype files;
    size_t fileRequests;
    bool tokenLeft;
  };
  // Each row sets the client to the opposite of what the call asks. With five files and pages of
  // two, one page gives 2 files and leaves a token, while all pages take 3 requests (2 + 2 + 1)
  // and leave none.
  const Case cases[] = {{true, false, 2, 1, true}, {false, true, 5, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allPages ? "all pages" : "one page");
    client.setFetchAllPages(c.clientSetting);
    fake.http().clearJournal();
    CloudCapture<DriveFileList> listed;
    client.listFiles(DriveCall::listFiles(folderListing(folder)), c.allPages, listed.callback());
    wait(listed);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value().files.size(), c.files);
    EXPECT_EQ(listings().size(), c.fileRequests);
    EXPECT_EQ(listed.value().nextPageToken.isEmpty(), !c.tokenLeft);
    EXPECT_EQ(client.fetchAllPages(), c.clientSetting) << "the client's own setting stays as it was";

    CloudCapture<QList<DriveDrive>> drives;
    // Two shared drives at one to a page: the single page returns 1, following the pages returns
    // 2.
    client.listDrives(DriveCall::listDrives({{u"pageSize"_s, u"1"_s}}), c.allPages, drives.callback());
    wait(drives);
    ASSERT_TRUE(drives.ok());
    EXPECT_EQ(drives.value().size(), c.allPages ? 2 : 1);
  }
}

// A service whose listing never ends: a page token already followed, or more pages than the limit, end the
// listing after a bounded number of requests with an error that says so.
TEST_F(DriveClientTest, AListingThatNeverEndsIsStopped) {
  client.setPageLimit(5);
  struct Case {
    FakeFailureKind kind;
    size_t requests;
    QString says;
  };
  // With repeated pages the first answer gives a token, the second request sends it, and getting
  // the same one back ends the listing after 2 requests. With endless pages the tokens differ, so
  // the limit of 5 ends it.
  const Case cases[] = {{FakeFailureKind::RepeatedPages, 2, u"already sent"_s},
                        {FakeFailureKind::EndlessPages, 5, u"more than 5 pages"_s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests);
    fake.http().clearJournal();
    // Far more uses than the limit, so that it is the client that stops and not the script running
    // out.
    fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, c.kind, 1000});
    CloudCapture<DriveFileList> listed;
    client.listFiles(DriveCall::listFiles(folderListing(u"root"_s)), true, listed.callback());
    ASSERT_NO_FATAL_FAILURE(wait(listed));
    // Unused repeats of this script would otherwise hit the next case's listing.
    fake.http().clearFailures();
    ASSERT_FALSE(listed.ok());
    EXPECT_TRUE(listed.error().description.contains(c.says)) << listed.error().description.toStdString();
    EXPECT_EQ(listings().size(), c.requests);
  }
}

TEST_F(DriveClientTest, RefusalsAndCutsFailOnceOnTheMainThread) {
  const QString id = fake.addFile(u"a.txt"_s, "a");
  fake.http().scriptFailure({"GET", u"/drive/v3/files/*"_s, FakeFailureKind::Forbidden, 1});
  CloudCapture<DriveFile> refused;
  client.file(DriveCall::getFile(id, {{u"fields"_s, u"parents,mimeType,id"_s}}), refused.callback());
  wait(refused);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status, 403);
  EXPECT_EQ(refused.error().reason, u"insufficientFilePermissions"_s);
  EXPECT_EQ(refused.error().description, u"The user does not have sufficient permissions for this file."_s);
  EXPECT_FALSE(refused.error().rateLimited);  // a permission refusal is not retried
  // No timer may be left over, which confirms that no retry was planned.
  EXPECT_EQ(scheduler().pendingCount(), 0);

  fake.http().clearJournal();
  // The connection breaks after 10 bytes of the answer. That must surface as a network error,
  // without a partial list.
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::CutConnection, 1, 1, 10});
  CloudCapture<DriveFileList> cut;
  client.listFiles(DriveCall::listFiles(folderListing(u"root"_s)), cut.callback());
  wait(cut);
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(cut.calls, 1);
  EXPECT_TRUE(cut.onMainThread);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, Error::Kind::Network);
}

TEST_F(DriveClientTest, RateLimitedListingIsRetriedAfterRetryAfter) {
  fake.addFile(u"a.txt"_s, "a");
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::RateLimited, 1, 1});
  CloudCapture<DriveFileList> listed;
  client.listFiles(DriveCall::listFiles(folderListing(u"root"_s)), listed.callback());
  ASSERT_TRUE(spinUntil([&] { return client.transport().retriesWaiting() == 1; }));
  // One millisecond short of the one-second Retry-After. The real pause that follows gives a
  // request sent too early the time to arrive, and the last 0.001 completes the wait.
  advance(0.999);
  spinUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(listings().size(), 1u);
  EXPECT_FALSE(listed.done());
  advance(0.001);
  wait(listed);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value().files.size(), 1);
  EXPECT_EQ(listings().size(), 2u);
}

TEST(DriveClientErrorTest, RateLimitRefusalsAreToldApartFromPermissionRefusals) {
  struct Case {
    int status;
    const char* reason;
    bool rateLimited;
  };
  // The status alone does not decide: 403 stands for both rate limits and lasting refusals, and
  // only the reason tells them apart. A full quota is not cured by waiting, so it counts as a
  // refusal.
  const Case cases[] = {{403, "userRateLimitExceeded", true},
                        {403, "rateLimitExceeded", true},
                        {403, "insufficientFilePermissions", false},
                        {403, "storageQuotaExceeded", false},
                        {429, "rateLimitExceeded", true}};
  for (const Case& c : cases) {
    HttpAnswer answer;
    answer.status = c.status;
    answer.body = R"({"error":{"code":403,"message":"Slow down.","errors":[{"reason":")" + QByteArray(c.reason) +
                  R"(","domain":"usageLimits"}]}})";
    const CloudError error = DriveClient::parseError(answer);
    EXPECT_EQ(error.rateLimited, c.rateLimited) << c.reason;
    EXPECT_EQ(error.reason, QString::fromLatin1(c.reason));
    EXPECT_EQ(error.description, u"Slow down."_s);
    // In these rows a retry is allowed exactly when the refusal is a rate limit.
    EXPECT_EQ(CloudTransport::isRetryable(error), c.rateLimited);
  }
}

TEST(DriveFileTest, TellsMissingWrongTypeAndEmptyApart) {
  // Drive sends 64-bit sizes as strings. This one is 2^53 + 1, which a double would round to
  // 9007199254740992. The created time lacks the expected form and starred is text instead of a
  // boolean, so both are present but of the wrong type.
  const QJsonObject record = QJsonDocument::fromJson(R"({"id":"1AbC","name":"","size":"9007199254740993",
      "modifiedTime":"2024-05-02T08:00:00.123456789Z","createdTime":"2024-05-01 10:20","starred":"yes",
      "shortcutDetails":{"targetId":"T","targetMimeType":"application/vnd.google-apps.folder"}})")
                                 .object();
  const DriveFile f = DriveFile::parse(record);
  EXPECT_EQ(f.size.value, 9007199254740993LL);  // beyond a double's exact range, kept exact
  EXPECT_TRUE(f.name.present());
  EXPECT_TRUE(f.name.value.isEmpty());
  EXPECT_TRUE(f.mimeType.missing());
  EXPECT_TRUE(f.createdTime.wrongType());
  EXPECT_TRUE(f.starred.wrongType());
  // The remainder drops the whole seconds and leaves the fraction, which must keep its nine
  // digits.
  EXPECT_EQ(f.modifiedTime.value.nanos % 1000000000, 123456789);
  EXPECT_EQ(f.shortcutTargetId.value, u"T"_s);

  // A bare number is refused although it looks usable, and so is an empty string. Only an absent
  // key counts as missing.
  EXPECT_TRUE(DriveFile::parse(QJsonDocument::fromJson(R"({"size":48213})").object()).size.wrongType());
  EXPECT_TRUE(DriveFile::parse(QJsonDocument::fromJson(R"({"size":""})").object()).size.wrongType());
  EXPECT_TRUE(DriveFile::parse({}).size.missing());
}

TEST_F(DriveClientTest, BatchMatchesEveryPartByContentIdAndSplitsAtOneHundred) {
  QStringList ids;
  for (int i = 0; i < 5; ++i) ids << fake.addFile(u"f%1"_s.arg(i), "x");
  // With the answers reversed, matching by position would pair the wrong parts. Every call writes
  // a different name, so a mix-up shows.
  fake.setBatchAnswersReversed(true);
  QList<DriveCall> calls;
  for (int i = 0; i < 205; ++i) {
    calls << DriveCall::updateFile(ids[i % 5], {{"name"_L1, u"n%1"_s.arg(i)}}, {{u"fields"_s, u"id,name"_s}});
  }
  // One bad call in the middle must fail alone and leave the other 204 results intact.
  calls[7] = DriveCall::updateFile(u"missing"_s, {{"starred"_L1, true}}, {});
  CloudCapture<QList<DriveBatchPart>> batched;
  client.batch(calls, batched.callback());
  wait(batched);
  ASSERT_TRUE(batched.ok()) << batched.error().description.toStdString();
  EXPECT_EQ(batched.calls, 1);
  const auto requests = fake.http().requests(u"/batch"_s);
  // 205 calls go out as 100, 100 and 5.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].header("Content-Type").startsWith("multipart/mixed; boundary="));
  const QList<DriveBatchPart>& parts = batched.value();
  ASSERT_EQ(parts.size(), 205);
  for (int i = 0; i < 205; ++i) {
    if (i == 7) {
      ASSERT_FALSE(parts[i].result.has_value());
      EXPECT_EQ(parts[i].result.error().status, 404);
      continue;
    }
    ASSERT_TRUE(parts[i].result.has_value()) << i;
    EXPECT_EQ(parts[i].result->value("name"_L1).toString(), u"n%1"_s.arg(i));
  }
  // Calls 4, 9, and so on up to 204 all rename this file, as 204 % 5 is 4. Ending at n204 means
  // the calls took effect in the order given.
  EXPECT_EQ(fake.file(ids[4])->name, u"n204"_s);
}

TEST_F(DriveClientTest, ResumableUploadStreamsTheFileAndResumesAfterACut) {
  const QByteArray bytes = pattern(1300000);
  const auto file = writeLocal(u"up.bin"_s, bytes);
  // A chunk is 524288 bytes, so the scripted break after 300000 bytes falls inside the first one.
  client.setUploadChunkSize(512 * 1024);
  // Qt itself sends a cut PUT again a couple of times; after that the upload asks the session.
  fake.http().scriptFailure({"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::CutConnection, 3, 1, 300000});
  CloudCapture<DriveFile> uploaded;
  QList<qint64> progress;
  client.uploadResumable(
      file, {{"name"_L1, u"up.bin"_s}, {"parents"_L1, QJsonArray{u"root"_s}}}, u"text/plain"_s,
      {{u"fields"_s, u"id,name,size"_s}, {u"supportsAllDrives"_s, u"true"_s}}, {},
      [&](const TransferProgress& p) { progress << p.done; }, uploaded.callback());
  wait(uploaded);
  ASSERT_TRUE(uploaded.ok()) << uploaded.error().description.toStdString();
  EXPECT_EQ(uploaded.value().name.value, u"up.bin"_s);
  EXPECT_EQ(uploaded.value().size.value, bytes.size());
  EXPECT_EQ(fake.file(uploaded.value().id.value)->content, bytes);

  // The opening request carries only the metadata as JSON. The type and length of the content to
  // come travel in headers of their own.
  const auto start = fake.http().requests(u"/upload/drive/v3/files"_s, "POST").at(0);
  EXPECT_EQ(start.queryValue(u"uploadType"_s), u"resumable"_s);
  EXPECT_EQ(start.header("X-Upload-Content-Type"), "text/plain");
  EXPECT_EQ(start.header("X-Upload-Content-Length"), QByteArray::number(bytes.size()));
  EXPECT_TRUE(start.header("Content-Type").startsWith("application/json"));
  QList<QByteArray> ranges;
  for (const FakeRequest& put : fake.http().requests(u"/upload/drive/v3/files"_s, "PUT")) {
    ranges << put.header("Content-Range");
  }
  // The question how much arrived (262144 bytes kept of the cut chunk), then the rest from there.
  const qsizetype query = ranges.indexOf("bytes */1300000");
  ASSERT_GE(query, 0) << ranges.join(", ").toStdString();
  // The chunk is counted from the resumed offset: 262144 + 524288 - 1 = 786431. The last range
  // holds the rest, up to byte 1299999.
  EXPECT_EQ(ranges.value(query + 1), "bytes 262144-786431/1300000");
  EXPECT_EQ(ranges.last(), "bytes 786432-1299999/1300000");
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last(), bytes.size());
}

// The session's address comes from the service's answer; the account's token goes to no other origin
// than the service's own, not even another port or name of this machine.
TEST_F(DriveClientTest, AnUploadSessionElsewhereIsRefusedAndSentNothing) {
  FakeHttpServer elsewhere;
  ASSERT_NE(elsewhere.start(), 0);
  const auto file = writeLocal(u"up.bin"_s, pattern(1000));
  // The first origin differs from the service's in its port, the second also in its host name.
  const QString origins[] = {elsewhere.origin(), u"http://localhost:%1"_s.arg(elsewhere.port())};
  for (const QString& origin : origins) {
    SCOPED_TRACE(origin.toStdString());
    fake.setUploadSessionOrigin(origin);
    CloudCapture<DriveFile> uploaded;
    client.uploadResumable(file, {{"name"_L1, u"up.bin"_s}}, u"text/plain"_s, {}, {}, {}, uploaded.callback());
    wait(uploaded);
    ASSERT_FALSE(uploaded.ok());
    EXPECT_TRUE(uploaded.error().description.contains(origin)) << uploaded.error().description.toStdString();
  }
  // Gives a stray connection time to arrive. Not even an opened connection is accepted as a
  // result, since the check is on connections and not just on requests.
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(elsewhere.connectionsAccepted(), 0);
  EXPECT_TRUE(elsewhere.journal().empty());
  EXPECT_TRUE(fake.http().requests(u"/upload/drive/v3/files"_s, "PUT").empty());
}

// A chunk answered 500, or 429 with Retry-After, after the first chunk arrived: the upload waits (a
// back-off, or the wait asked for), asks the session what it holds and goes on from there.
TEST_F(DriveClientTest, ResumableUploadWaitsOutABusyServiceAndGoesOnFromTheSessionsOffset) {
  struct Case {
    FakeFailureKind kind;
    int retryAfterSecs;
    double waitSecs;
  };
  // A server error names no wait, so the client's own first back-off of 1 s applies. The rate
  // limit asks for 5 s, and that is used instead.
  const Case cases[] = {{FakeFailureKind::ServerError, 0, 1}, {FakeFailureKind::RateLimited, 5, 5}};
  const QByteArray bytes = pattern(700000);
  const auto file = writeLocal(u"up.bin"_s, bytes);
  client.setUploadChunkSize(256 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    fake.http().clearJournal();
    // The first chunk passes; the second is turned away.
    fake.http().scriptFailure({"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::Slow, 1, 1, 0, 0});
    fake.http().scriptFailure({"PUT", u"/upload/drive/v3/files"_s, c.kind, 1, c.retryAfterSecs});
    CloudCapture<DriveFile> uploaded;
    client.uploadResumable(file, {{"name"_L1, u"up.bin"_s}}, u"text/plain"_s, {{u"fields"_s, u"id,size"_s}}, {}, {},
                           uploaded.callback());
    const auto puts = [&] { return fake.http().requests(u"/upload/drive/v3/files"_s, "PUT").size(); };
    // Reached when the first chunk has been taken, the second turned away and its retry is
    // waiting.
    ASSERT_TRUE(spinUntil([&] { return puts() == 2 && client.transport().retriesWaiting() == 1; }));
    advance(c.waitSecs - 0.1);
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(puts(), 2u) << "nothing is sent before the wait is over";
    advance(0.1);
    wait(uploaded);
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().description.toStdString();
    EXPECT_EQ(fake.file(uploaded.value().id.value)->content, bytes);
    QList<QByteArray> ranges;
    for (const FakeRequest& put : fake.http().requests(u"/upload/drive/v3/files"_s, "PUT"))
      ranges << put.header("Content-Range");
    // Chunks are 262144 bytes. The session still holds only the first one, so after the question
    // the refused range is sent again unchanged, and the last chunk carries the remaining 175712
    // bytes.
    EXPECT_EQ(ranges, (QList<QByteArray>{"bytes 0-262143/700000", "bytes 262144-524287/700000", "bytes */700000",
                                         "bytes 262144-524287/700000", "bytes 524288-699999/700000"}));
  }
}

// A wait asked for beyond the transport's longest is not waited: the upload fails with the service's own
// answer at once, as a read does, instead of staying pending for a day or for ever.
TEST_F(DriveClientTest, AnUploadAskedToWaitLongerThanTheLongestWaitFailsReadably) {
  const auto file = writeLocal(u"up.bin"_s, pattern(300000));
  // 61 s is already too long. The largest int would overflow if it were turned into milliseconds
  // in the same type, and the upload must still fail at once.
  for (const int retryAfter : {61, 100000, std::numeric_limits<int>::max()}) {
    SCOPED_TRACE(retryAfter);
    fake.http().clearJournal();
    fake.http().scriptFailure({"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::RateLimited, 1, retryAfter});
    CloudCapture<DriveFile> uploaded;
    client.uploadResumable(file, {{"name"_L1, u"up.bin"_s}}, u"text/plain"_s, {}, {}, {}, uploaded.callback());
    // advance(0) runs what is already due without moving the clock, so the upload can finish here
    // only if it does not depend on a wait.
    ASSERT_TRUE(spinUntil([&] {
      advance(0);
      return uploaded.done();
    }));
    ASSERT_FALSE(uploaded.ok());
    EXPECT_EQ(uploaded.error().status, 429);
    EXPECT_EQ(uploaded.error().readable, u"Google Drive is busy, try again later"_s);
    EXPECT_EQ(client.transport().retriesWaiting(), 0);
    // A single PUT: the session is neither asked for its offset nor sent the chunk again.
    EXPECT_EQ(fake.http().requests(u"/upload/drive/v3/files"_s, "PUT").size(), 1u);
  }
}

// A session that keeps one byte more of every request, or goes one byte forward and one back, is sent the
// rest a few times in all and the upload then fails saying so, instead of the file going again and again.
TEST_F(DriveClientTest, ASessionThatCreepsOrGoesBackAndForthIsGivenUpAfterAFewResumes) {
  const auto file = writeLocal(u"up.bin"_s, pattern(300000));
  for (const bool back : {false, true}) {
    SCOPED_TRACE(back ? "forward and back" : "creeping");
    fake.http().clearJournal();
    fake.setCreepingSessions(200, back);
    CloudCapture<DriveFile> uploaded;
    client.uploadResumable(file, {{"name"_L1, u"up.bin"_s}}, u"text/plain"_s, {}, {}, {}, uploaded.callback());
    // This ends without advance(), so giving up must not hang on a timer of the scheduler.
    wait(uploaded);
    ASSERT_FALSE(uploaded.ok()) << "the session never took the file";
    EXPECT_TRUE(uploaded.error().description.contains(u"kept only part of what was sent"_s))
        << uploaded.error().description.toStdString();
    // A bound instead of an exact count. What matters is that the number of requests stays small
    // however little the session keeps each time.
    EXPECT_LE(fake.http().requests(u"/upload/drive/v3/files"_s, "PUT").size(), 5u);
    fake.setCreepingSessions(0, false);
  }
}

// The service's checksum of an item decides whether it arrived: bytes altered on the way fail a download,
// leaving nothing under its name, and an upload, whose error says the service keeps the damaged copy. A
// small file, fetched whole off the main thread, is checked the same way.
TEST_F(DriveClientTest, BytesAlteredOnTheWayFailAsDamaged) {
  // The two sizes take different paths, the smaller being the one fetched whole off the main
  // thread.
  for (const qsizetype size : {qsizetype(3 << 20), qsizetype(100000)}) {
    const QByteArray bytes = pattern(size);
    const QString name = u"f%1.bin"_s.arg(size);
    const QString id = fake.addFile(name, bytes);
    for (const bool altered : {true, false}) {
      SCOPED_TRACE(testing::Message() << size << (altered ? " altered" : " intact"));
      // Used once, so the second round fetches the same item intact. That shows the failure came
      // from the bytes and not from the expected checksum.
      if (altered) fake.http().scriptFailure({"GET", u"/drive/v3/files/"_s + id, FakeFailureKind::Altered, 1});
      CloudCapture<Done> downloaded;
      client.download(id, {}, local(name), bytes.size(), fake.file(id)->md5, {}, downloaded.callback());
      wait(downloaded);
      if (altered) {
        ASSERT_FALSE(downloaded.ok());
        EXPECT_EQ(downloaded.error().toError().description, u"The file arrived damaged"_s);
        // Hidden files are listed too, so a leftover part file would be found under a dotted name
        // as well.
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList()) << "nothing stays";
      } else {
        ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
        EXPECT_TRUE(readLocal(name) == bytes);
        // Removed because the next size begins with the altered download, which expects an empty
        // folder.
        QFile::remove(temp.path() + u'/' + name);
      }
    }
  }

  // Written only after the downloads, whose check for an empty folder this file would break.
  const auto file = writeLocal(u"up.bin"_s, pattern(600000));
  client.setUploadChunkSize(256 * 1024);
  for (const bool altered : {true, false}) {
    SCOPED_TRACE(altered);
    if (altered) fake.http().scriptFailure({"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::Altered, 1});
    CloudCapture<DriveFile> uploaded;
    // The answer must include md5Checksum, as that is what the sent bytes are compared with.
    client.uploadResumable(file, {{"name"_L1, u"up.bin"_s}}, u"text/plain"_s, {{u"fields"_s, u"id,md5Checksum"_s}}, {},
                           {}, uploaded.callback());
    wait(uploaded);
    if (altered) {
      ASSERT_FALSE(uploaded.ok());
      EXPECT_EQ(uploaded.error().toError().description,
                u"The file arrived damaged in Google Drive, which keeps the damaged copy"_s);
    } else {
      EXPECT_TRUE(uploaded.ok()) << uploaded.error().description.toStdString();
    }
  }
}

// A session that says it holds bytes it was never sent leaves a copy no checksum can vouch for: the
// upload fails as unchecked, never as uploaded.
TEST_F(DriveClientTest, AnUploadWhoseSessionClaimsBytesItWasNeverSentFailsAsUnchecked) {
  const QByteArray bytes = pattern(600000);
  const auto file = writeLocal(u"up.bin"_s, bytes);
  client.setUploadChunkSize(256 * 1024);
  // The first chunk ends at 262144, and the session claims another 262144 on top. The client
  // therefore goes on at 524288 and leaves a gap it never sent.
  fake.http().scriptFailure({"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::Overclaimed, 1, 1, 256 * 1024});
  CloudCapture<DriveFile> uploaded;
  client.uploadResumable(file, {{"name"_L1, u"up.bin"_s}}, u"text/plain"_s, {{u"fields"_s, u"id,md5Checksum"_s}}, {},
                         {}, uploaded.callback());
  wait(uploaded);
  ASSERT_FALSE(uploaded.ok());
  // The 75712 bytes after the gap were sent but do not count as checked: a checksum has to run
  // through the file in order, so it stops at 262144.
  EXPECT_EQ(uploaded.error().toError().description,
            u"The file could not be checked, and Google Drive keeps the unchecked copy: only 262144 of its 600000 "
            "bytes went through the check"_s);
  QList<QByteArray> ranges;
  for (const FakeRequest& put : fake.http().requests(u"/upload/drive/v3/files"_s, "PUT"))
    ranges << put.header("Content-Range");
  EXPECT_EQ(ranges, (QList<QByteArray>{"bytes 0-262143/600000", "bytes 524288-599999/600000"}))
      << "the bytes the session claimed were never sent";
}

// The service reached under another name of this machine (as through a relay) hands out its session at
// that same address, and the upload goes there.
TEST_F(DriveClientTest, AnUploadGoesToTheAddressTheServiceWasReachedAt) {
  // Only the host name differs from the fake's usual origin. What makes a session's address
  // acceptable is that it matches this base, not one fixed spelling of the machine.
  client.setBase(QUrl(u"http://localhost:%1"_s.arg(fake.http().port())));
  const QByteArray bytes = pattern(300000);
  CloudCapture<DriveFile> uploaded;
  client.uploadResumable(writeLocal(u"up.bin"_s, bytes), {{"name"_L1, u"up.bin"_s}}, u"text/plain"_s,
                         {{u"fields"_s, u"id,md5Checksum"_s}}, {}, {}, uploaded.callback());
  wait(uploaded);
  ASSERT_TRUE(uploaded.ok()) << uploaded.error().description.toStdString();
  EXPECT_EQ(fake.file(uploaded.value().id.value)->content, bytes);
  const auto puts = fake.http().requests(u"/upload/drive/v3/files"_s, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  // The Host header shows which name the client really used, which the fake could not tell from
  // the port.
  EXPECT_EQ(puts.front().header("Host"), u"localhost:%1"_s.arg(fake.http().port()).toLatin1());
}

TEST_F(DriveClientTest, DownloadAndExportLandInTheirFiles) {
  const QByteArray bytes = pattern(3 << 20);
  const QString id = fake.addFile(u"big.bin"_s, bytes);
  CloudCapture<Done> downloaded;
  QList<double> fractions;
  client.download(
      id, {}, local(u"big.bin"_s), bytes.size(), fake.file(id)->md5,
      [&](const TransferProgress& p) { fractions << p.fraction(); }, downloaded.callback());
  wait(downloaded);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
  EXPECT_TRUE(readLocal(u"big.bin"_s) == bytes);
  // The whole file in one request: it goes to disk as it arrives.
  QList<QByteArray> ranges;
  for (const FakeRequest& get : fake.http().requests(u"/drive/v3/files/"_s)) {
    EXPECT_EQ(get.queryValue(u"alt"_s), u"media"_s);
    ranges << get.header("Range");
  }
  // One request with an empty Range header. This is checked before the export below adds its own
  // requests to the journal.
  EXPECT_EQ(ranges, QList<QByteArray>{QByteArray()});
  ASSERT_FALSE(fractions.isEmpty());
  EXPECT_DOUBLE_EQ(fractions.last(), 1.0);
  // Progress may repeat a value but never go back, and it ends at exactly 1.
  for (qsizetype i = 1; i < fractions.size(); ++i) EXPECT_GE(fractions[i], fractions[i - 1]);

  const QString doc = fake.addFile(u"Notes"_s, "text", u"root"_s, FakeDrive::kDocument);
  CloudCapture<Done> exported;
  client.exportFile(doc, u"application/pdf"_s, local(u"Notes.pdf"_s), {}, exported.callback());
  wait(exported);
  ASSERT_TRUE(exported.ok()) << exported.error().description.toStdString();
  EXPECT_TRUE(QFile::exists(temp.path() + u"/Notes.pdf"_s));
  // The two results and nothing else, so neither transfer left a part file.
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A service that answers a download with no bytes: it is asked for again after 1, 2 and 4 s, then the
// download fails saying so and leaves nothing behind. One empty answer costs a wait, and the file arrives.
TEST_F(DriveClientTest, AnEmptyAnswerIsAskedForAgainAfterAWaitAFewTimesOnly) {
  const QByteArray bytes = pattern(3 << 20);
  const QString id = fake.addFile(u"big.bin"_s, bytes);
  auto gets = [&] { return fake.http().requests(u"/drive/v3/files/"_s, "GET").size(); };
  // More empty answers than the client will ask for, so its own limit ends the download.
  fake.http().scriptFailure({"GET", u"/drive/v3/files/*"_s, FakeFailureKind::EmptyBody, 100});
  CloudCapture<Done> failed;
  client.download(id, {}, local(u"big.bin"_s), bytes.size(), {}, {}, failed.callback());
  // This wait is the number of seconds, and it hides the fixture's wait() inside the loop. Each
  // round stops one millisecond short, checks that nothing was sent, then completes the wait.
  for (int wait = 1; wait <= 4; wait *= 2) {
    SCOPED_TRACE(wait);
    ASSERT_TRUE(spinUntil([&] { return client.transport().retriesWaiting() == 1; }));
    const size_t asked = gets();
    advance(wait - 0.001);
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(gets(), asked);
    advance(0.001);
  }
  wait(failed);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().description.contains(u"after 0 of 3145728 bytes"_s))
      << failed.error().description.toStdString();
  // The first request and one after each of the three waits.
  EXPECT_EQ(gets(), 4u);
  EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

  fake.http().clearFailures();
  fake.http().clearJournal();
  fake.http().scriptFailure({"GET", u"/drive/v3/files/*"_s, FakeFailureKind::EmptyBody, 1});
  CloudCapture<Done> downloaded;
  client.download(id, {}, local(u"big.bin"_s), bytes.size(), {}, {}, downloaded.callback());
  ASSERT_TRUE(spinUntil([&] { return client.transport().retriesWaiting() == 1; }));
  // The tries start afresh with a new download, so its first wait is 1 s again.
  advance(1);
  wait(downloaded);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
  EXPECT_TRUE(readLocal(u"big.bin"_s) == bytes);
  EXPECT_EQ(gets(), 2u);
}

// A download that breaks off, or stops moving for the idle limit, goes on from where it stopped after a
// wait, asking for the rest of the file, and the file arrives byte for byte. A small file fetched whole
// keeps the bytes of a break, but one that stalled is asked for whole again.
TEST_F(DriveClientTest, ACutOrStalledDownloadGoesOnFromWhereItStopped) {
  struct Case {
    qsizetype size;
    FakeFailureKind kind;
    qint64 stopsAfter;
    QByteArray rangeAskedAgain;
  };
  // The large file stops after 1048576 + 300000 = 1348576 bytes and goes on from exactly there. In
  // the last row the stalled small file has no range, because its bytes are dropped and it is
  // fetched whole again.
  const Case cases[] = {
      {3 << 20, FakeFailureKind::CutConnection, (1 << 20) + 300000, "bytes=1348576-"},
      {3 << 20, FakeFailureKind::Trickle, (1 << 20) + 300000, "bytes=1348576-"},
      {100000, FakeFailureKind::CutConnection, 40000, "bytes=40000-"},
      {100000, FakeFailureKind::Trickle, 40000, QByteArray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << int(c.kind));
    const QByteArray bytes = pattern(c.size);
    const QString id = fake.addFile(u"big.bin"_s, bytes);
    fake.http().clearJournal();
    QFile::remove(temp.path() + u"/big.bin"_s);
    fake.http().scriptFailure({"GET", u"/drive/v3/files/*"_s, c.kind, 1, 1, c.stopsAfter});
    CloudCapture<Done> downloaded;
    qint64 got = 0;
    client.download(
        id, {}, local(u"big.bin"_s), bytes.size(), fake.file(id)->md5,
        [&](const TransferProgress& p) { got = std::max(got, p.done); }, downloaded.callback());
    if (c.kind == FakeFailureKind::Trickle) {
      // The clock may move only after the bytes before the stall have arrived. The 60 s then use
      // up the idle limit, and the break leads to the same one-second retry as a cut.
      ASSERT_TRUE(spinUntil([&] { return got == c.stopsAfter; }));
      advance(60);
    }
    ASSERT_TRUE(spinUntil([&] { return client.transport().retriesWaiting() == 1; }));
    EXPECT_FALSE(downloaded.done());
    advance(1);
    wait(downloaded);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
    EXPECT_TRUE(readLocal(u"big.bin"_s) == bytes);
    // Exactly two requests, the first without a range. An early restart or a second retry would
    // add another.
    EXPECT_EQ(rangesAsked(), (QList<QByteArray>{QByteArray(), c.rangeAskedAgain}));
  }
}

// A service that answers the request for the rest of a cut download with the whole file (200, Range
// ignored) starts the file over: neither the bytes written before the cut nor those still on their way to
// the disk are kept twice, and the file arrives byte for byte, checked against its md5.
TEST_F(DriveClientTest, ARangeAnsweredWithTheWholeFileStartsItOverAndArrivesWhole) {
  const QByteArray bytes = pattern(5 << 20);
  const QString id = fake.addFile(u"big.bin"_s, bytes);
  fake.setRangesIgnored(true);
  // The cut comes after 3145728 + 1234 = 3146962 bytes, the offset the second request asks to go
  // on from. As the fake answers from byte 0, appending would yield a file that is too long.
  fake.http().scriptFailure({"GET", u"/drive/v3/files/*"_s, FakeFailureKind::CutConnection, 1, 1, (3 << 20) + 1234});
  CloudCapture<Done> downloaded;
  client.download(id, {}, local(u"big.bin"_s), bytes.size(), fake.file(id)->md5, {}, downloaded.callback());
  ASSERT_TRUE(spinUntil([&] { return client.transport().retriesWaiting() == 1; }));
  advance(1);
  wait(downloaded);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
  EXPECT_TRUE(readLocal(u"big.bin"_s) == bytes);
  EXPECT_EQ(rangesAsked(), (QList<QByteArray>{QByteArray(), "bytes=3146962-"}));
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A large file whose connection breaks now and then still arrives: the tries to go on count anew each time
// the file went on 8 MiB, while breaks that bring little use them up.
TEST_F(DriveClientTest, ALargeDownloadThatBreaksNowAndThenArrives) {
  const QByteArray bytes = pattern(22 << 20);
  const QString id = fake.addFile(u"large.bin"_s, bytes);
  struct Case {
    qint64 cutAfter;
    bool arrives;
  };
  // Cut every 4 MiB, five breaks bring 20 MiB and the sixth request fetches the last 2, with the
  // tries renewed on the way. Cut every 1 MiB, the first request and three retries reach only 4
  // MiB, short of the 8 that would renew them, and the download fails.
  for (const Case c : {Case{4 << 20, true}, Case{1 << 20, false}}) {
    SCOPED_TRACE(c.cutAfter);
    fake.http().clearJournal();
    QFile::remove(temp.path() + u"/large.bin"_s);
    fake.http().scriptFailure({"GET", u"/drive/v3/files/*"_s, FakeFailureKind::CutConnection, 5, 1, c.cutAfter});
    CloudCapture<Done> downloaded;
    client.download(id, {}, local(u"large.bin"_s), bytes.size(), fake.file(id)->md5, {}, downloaded.callback());
    while (!downloaded.done()) {
      // Stops for either outcome, since the number of breaks differs between the cases.
      ASSERT_TRUE(spinUntil([&] { return downloaded.done() || client.transport().retriesWaiting() == 1; }));
      // Four seconds cover the longest of the waits of 1, 2 and 4 s, so one step is enough
      // whichever is pending.
      advance(4);
    }
    EXPECT_EQ(downloaded.ok(), c.arrives) << downloaded.error().description.toStdString();
    if (c.arrives) {
      EXPECT_TRUE(readLocal(u"large.bin"_s) == bytes);
    }
    EXPECT_EQ(fake.http().requests(u"/drive/v3/files/"_s, "GET").size(), c.arrives ? 6u : 4u);
    fake.http().clearFailures();
  }
}

TEST_F(DriveClientTest, CancelledCallsNeverRunTheirCompletion) {
  const QString folder = fake.addFolder(u"Docs"_s);
  for (int i = 0; i < 6; ++i) fake.addFile(u"f%1"_s.arg(i), "x", folder);
  fake.setDefaultPageSize(2);
  client.setFetchAllPages(true);
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::Slow, 3, 1, 0, 30});
  CloudCapture<DriveFileList> listed;
  CloudRequest listing = client.listFiles(DriveCall::listFiles(folderListing(folder)), listed.callback());
  // The second page has been asked for and its answer is delayed, so the cancel falls between
  // pages, with a partial list already gathered.
  ASSERT_TRUE(spinUntil([&] { return listings().size() == 2; }));
  listing.cancel();

  const auto file = writeLocal(u"up.bin"_s, pattern(600000));
  // The bytes' answer waits, so that the upload is surely in flight when it is cancelled: on loopback a
  // fast transport finishes the whole upload within one turn of the test's loop.
  fake.http().scriptFailure(
      {"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
  CloudCapture<DriveFile> uploaded;
  CloudRequest upload =
      client.uploadResumable(file, {{"name"_L1, u"up.bin"_s}}, u"text/plain"_s, {}, {}, {}, uploaded.callback());
  // Waits for the opening request to reach the fake, so the cancel hits an upload under way
  // instead of one not yet begun.
  ASSERT_TRUE(spinUntil([&] { return !fake.http().requests(u"/upload/drive/v3/files"_s, "POST").empty(); }));
  upload.cancel();

  // A small download, held on the fetch thread: its completion never runs, and its part file goes.
  const QString id = fake.addFile(u"small.bin"_s, pattern(20000));
  fake.http().scriptFailure({"GET", u"/drive/v3/files/"_s + id, FakeFailureKind::Slow, 1, 1, 0,
                             FakeFailure::untilReleased});
  CloudCapture<Done> downloaded;
  CloudRequest download =
      client.download(id, {}, local(u"small.bin"_s), 20000, fake.file(id)->md5, {}, downloaded.callback());
  // The request has arrived but its answer is held, so the download cannot finish before it is
  // cancelled.
  ASSERT_TRUE(spinUntil([&] { return !fake.http().requests(u"/drive/v3/files/"_s + id).empty(); }));
  download.cancel();
  // The held answers are let go only after the cancels. Late replies now have 200 ms to arrive,
  // and a completion that still ran would be caught below.
  fake.http().releaseHeld();
  spinUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(listed.done());
  EXPECT_FALSE(uploaded.done());
  EXPECT_FALSE(downloaded.done());
  // Only the upload's source remains, which shows that neither small.bin nor a part of it was
  // left.
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList(u"up.bin"_s));
  // Cancelling must also take the calls off the transport's books, not just silence their
  // callbacks.
  EXPECT_EQ(client.transport().callsInFlight(), 0);
}

}  // namespace
