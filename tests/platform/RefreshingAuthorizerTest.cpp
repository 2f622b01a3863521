/*
 * Checks how access tokens are renewed while DriveClient requests run against a fake service on
 * loopback. The fixture shares one RefreshingAuthorizer between the tests and the client: a
 * request asks it for a token, a refresh goes to the fake's /token, and the new session comes back
 * through the session callback into `stored`. Expiry is judged on the manual clock, so a test
 * moves time with advance(), while the network traffic needs the real event loop to spin. The
 * assertions mostly read the fake's journal, so a test that counts one step's requests clears the
 * journal before that step.
 */
#include "platform/RefreshingAuthorizer.h"

#include "fakes/FakeDrive.h"
#include "platform/DriveClient.h"
#include "platform/OAuthClient.h"
#include "support/CloudCapture.h"
#include "support/ContextTest.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Where the manual clock's zero stands on the wall clock.
constexpr qint64 kEpoch = 1765500000000;

// The i / 977 term shifts the 251-byte cycle as it goes, so data written at the wrong offset does
// not match by chance. Byte 0 is 0, for example, while byte 524288, the first of the second upload
// chunk, is (16252928 + 536) % 251 = 210.
QByteArray pattern(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 977) % 251);
  return bytes;
}

DriveCall rootListing() { return DriveCall::listFiles({{u"q"_s, u"'root' in parents and trashed=false"_s}}); }

// A signed-in account against the fake Drive, whose tokens are strict: only those it issued and that have
// not expired are taken.
class RefreshingAuthorizerTest : public ContextTest {
 protected:
  void SetUp() override {
    ASSERT_NE(fake.start(), 0);
    ASSERT_TRUE(temp.isValid());
    fake.oauth().setStrict(true);
    FakeOAuth::Refusal refusal;
    const QString code = fake.oauth().issueCode({u"client-1"_s, u"http://127.0.0.1/x"_s, {}, {}, u"drive"_s, true});
    // The exchange is called on the fake directly and not over HTTP, so it leaves no /token
    // request for refreshes() to count.
    const auto tokens = fake.oauth().exchange(code, u"client-1"_s, u"http://127.0.0.1/x"_s, {}, &refusal);
    ASSERT_TRUE(tokens);
    firstRefreshToken = tokens->refreshToken;
    oauth = std::make_shared<OAuthClient>(
        scheduler(), OAuthEndpoints{QUrl(fake.origin() + u"/o/oauth2/v2/auth"_s), QUrl(fake.origin() + u"/token"_s),
                                    u"client-1"_s, u"s"_s});
    // The session ends 3599 s after the clock's zero. The clock function adds the scheduler's time
    // to kEpoch, so advance() alone brings the token nearer its end.
    authorizer = std::make_shared<RefreshingAuthorizer>(
        oauth, OAuthSession{u"ana@example.com"_s, tokens->accessToken, tokens->refreshToken, kEpoch + 3599000, {}},
        [this] { return kEpoch + scheduler().now().count(); });
    authorizer->setSessionChanged([this](const OAuthSession& session) { stored << session; });
    drive = std::make_unique<DriveClient>(scheduler(), authorizer);
    drive->setBase(QUrl(fake.origin()));
  }

  // Both read the fake's journal, so they count from the last clearJournal().
  std::vector<FakeRequest> refreshes() const { return fake.http().requests(u"/token"_s, "POST"); }
  std::vector<FakeRequest> listings() const { return fake.http().requests(u"/drive/v3/files"_s, "GET"); }
  // Built from the session as it is now, so the value changes with a refresh. A test that compares
  // tokens must keep the old one beforehand.
  QByteArray bearer() const { return "Bearer " + authorizer->session().accessToken.toUtf8(); }
  // Spins the event loop without moving the manual clock, so a timeout or retry delay does not run
  // out in here. A failed ASSERT leaves this helper but not the test that called it.
  template <typename T>
  void wait(const CloudCapture<T>& capture) {
    ASSERT_TRUE(spinUntil([&] { return capture.done(); }));
  }

  FakeDrive fake;
  QTemporaryDir temp;
  QString firstRefreshToken;
  std::shared_ptr<OAuthClient> oauth;
  std::shared_ptr<RefreshingAuthorizer> authorizer;
  std::unique_ptr<DriveClient> drive;
  QList<OAuthSession> stored;
};

TEST_F(RefreshingAuthorizerTest, ATokenAboutToRunOutIsRefreshedOnceForEveryRequestThatWaits) {
  fake.addFile(u"a.txt"_s, "a");
  CloudCapture<DriveFileList> fresh;
  drive->listFiles(rootListing(), fresh.callback());
  wait(fresh);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(refreshes().empty()) << "an hour-long token is used as it is";
  const QByteArray old = bearer();

  // 59 s before its end the token counts as gone; the service has let it go too.
  advance(3599 - 59);
  // With the old token refused by the service too, a listing sent before the refresh would get a
  // 401 and add entries to the journal counted below.
  fake.oauth().expireAccessTokens();
  fake.http().clearJournal();
  CloudCapture<DriveFileList> first, second;
  drive->listFiles(rootListing(), first.callback());
  drive->listFiles(rootListing(), second.callback());
  wait(first);
  wait(second);
  ASSERT_TRUE(first.ok()) << first.error().description.toStdString();
  ASSERT_TRUE(second.ok()) << second.error().description.toStdString();

  const auto journal = fake.http().journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].path, u"/token"_s) << "the refresh comes before the listings";
  EXPECT_EQ(parseFakeParams(journal[0].body).value(0), (QPair<QString, QString>{u"grant_type"_s, u"refresh_token"_s}));
  EXPECT_NE(bearer(), old);
  for (const std::size_t i : {1u, 2u}) EXPECT_EQ(journal[i].header("Authorization"), bearer());
  // The refresh answer has no refresh token: the one there was stays, and the new session is handed on.
  EXPECT_EQ(authorizer->session().refreshToken, firstRefreshToken);
  // The new lifetime is counted from the moment of the refresh, 3540 s on, and not from the old
  // token's end.
  EXPECT_EQ(authorizer->session().expiresAtMs, kEpoch + scheduler().now().count() + 3599000);
  // Two requests waited, but the one refresh hands on one session.
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first().accessToken, authorizer->session().accessToken);
  EXPECT_EQ(stored.first().refreshToken, firstRefreshToken);
  EXPECT_EQ(stored.first().email, u"ana@example.com"_s);
}

TEST_F(RefreshingAuthorizerTest, ARefusedRequestIsSentOnceMoreWholeAfterOneRefresh) {
  fake.addFile(u"a.txt"_s, "a");
  {
    SCOPED_TRACE("a listing");
    // The clock has not moved, so by its expiry time the token still looks good. It is the 401
    // that sets off the refresh.
    fake.oauth().expireAccessTokens();  // refused before its time, as after a password change
    CloudCapture<DriveFileList> listed;
    drive->listFiles(rootListing(), listed.callback());
    wait(listed);
    ASSERT_TRUE(listed.ok()) << listed.error().description.toStdString();
    EXPECT_EQ(listed.value().files.size(), 1);
    ASSERT_EQ(listings().size(), 2u);
    EXPECT_NE(listings()[0].header("Authorization"), listings()[1].header("Authorization"));
    EXPECT_EQ(listings()[1].header("Authorization"), bearer());
    EXPECT_EQ(refreshes().size(), 1u);
  }
  {
    SCOPED_TRACE("a chunk of an upload session");
    fake.http().clearJournal();
    const QByteArray bytes = pattern(700000);
    const QString path = temp.path() + u"/up.bin"_s;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    drive->setUploadChunkSize(512 * 1024);
    // The first PUT is refused once. The chunk must then go out again with its full body, from the
    // same offset.
    fake.http().scriptFailure({"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::ExpiredToken, 1});
    CloudCapture<DriveFile> uploaded;
    drive->uploadResumable(QFile::encodeName(path).toStdString(), {{"name"_L1, u"up.bin"_s}}, u"text/plain"_s,
                           {{u"fields"_s, u"id,size"_s}}, {}, {}, uploaded.callback());
    wait(uploaded);
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().description.toStdString();
    EXPECT_TRUE(fake.file(uploaded.value().id.value)->content == bytes);
    QList<QByteArray> ranges;
    for (const FakeRequest& put : fake.http().requests(u"/upload/drive/v3/files"_s, "PUT"))
      ranges << put.header("Content-Range") + ' ' + QByteArray::number(put.body.size());
    // 700000 bytes in chunks of 524288 leave 700000 - 524288 = 175712 for the second. The body
    // size stands beside each range because a repeat with the right header but an empty or partly
    // read body would otherwise pass.
    EXPECT_EQ(ranges, (QList<QByteArray>{"bytes 0-524287/700000 524288", "bytes 0-524287/700000 524288",
                                         "bytes 524288-699999/700000 175712"}));
    EXPECT_EQ(refreshes().size(), 1u);
  }
  {
    SCOPED_TRACE("a download going on after a break");
    fake.http().clearJournal();
    const QByteArray bytes = pattern(3 << 20);
    const QString id = fake.addFile(u"big.bin"_s, bytes);
    bool expired = false;
    CloudCapture<Done> downloaded;
    // The token is let go while the first answer comes, which then breaks off: the rest is asked for with it.
    fake.http().scriptFailure({"GET", u"/drive/v3/files/*"_s, FakeFailureKind::CutConnection, 1, 1, 1 << 21});
    drive->download(
        id, {}, QFile::encodeName(temp.path() + u"/big.bin"_s).toStdString(), bytes.size(), fake.file(id)->md5,
        [&](const TransferProgress& progress) {
          // Progress is reported again past 1 MiB, so the flag keeps the token from the refresh
          // from being expired as well.
          if (!expired && progress.done >= 1 << 20) {
            expired = true;
            fake.oauth().expireAccessTokens();
          }
        },
        downloaded.callback());
    // The retry waits on the manual clock. Advancing before it is scheduled would leave it
    // pending, and wait() would then spin in vain.
    ASSERT_TRUE(spinUntil([&] { return drive->transport().retriesWaiting() == 1; }));
    advance(1);
    wait(downloaded);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
    QFile file(temp.path() + u"/big.bin"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == bytes);
    QList<QByteArray> ranges;
    for (const FakeRequest& get : fake.http().requests(u"/drive/v3/files/"_s, "GET")) ranges << get.header("Range");
    // It starts over from the first byte, in a new temporary file.
    EXPECT_EQ(ranges, (QList<QByteArray>{QByteArray(), "bytes=2097152-", QByteArray()}));
    EXPECT_EQ(refreshes().size(), 1u);
    // Hidden files are listed too, so a temporary file left behind by either attempt would show.
    // up.bin is the source of the upload above.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{u"big.bin"_s, u"up.bin"_s}));
  }
}

TEST_F(RefreshingAuthorizerTest, ASecondRefusalEndsTheRequest) {
  struct Case {
    const char* name;
    bool refreshing;
    std::size_t listings;
    std::size_t refreshes;
  };
  // The renewable client sends, is refused, refreshes and sends again: 2 listings, 1 refresh. A
  // fixed token has nothing to renew, so its first 401 is final.
  for (const Case& c : {Case{"renewable", true, 2, 1}, Case{"a fixed token", false, 1, 0}}) {
    SCOPED_TRACE(c.name);
    fake.http().clearJournal();
    DriveClient fixed(scheduler(), std::make_shared<FixedTokenAuthorizer>("G"));
    fixed.setBase(QUrl(fake.origin()));
    DriveClient& client = c.refreshing ? *drive : fixed;
    // Two refusals are scripted and no more, so a client that tried a third time would be seen in
    // the listing count.
    fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::ExpiredToken, 2});
    CloudCapture<DriveFileList> listed;
    client.listFiles(rootListing(), listed.callback());
    wait(listed);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().status, 401);
    EXPECT_EQ(listings().size(), c.listings);
    EXPECT_EQ(refreshes().size(), c.refreshes);
    // The fixed token's single listing uses up one of the two refusals; the other is dropped here.
    fake.http().clearFailures();
  }
}

TEST_F(RefreshingAuthorizerTest, AFailedRefreshFailsEveryRequestThatWaitedForIt) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    QString error;
  };
  // A refused refresh token is dropped for good, so the case that needs it for its refresh comes first.
  const Case cases[] = {
      {"no answer",
       [this] {
         fake.http().scriptFailure({"POST", u"/token"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
       },
       u"The sign-in service did not answer within 30 seconds"_s},
      {"revoked", [this] { fake.oauth().revoke(firstRefreshToken); }, u"Token has been expired or revoked."_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.http().clearJournal();
    c.breakIt();
    advance(3600);
    CloudCapture<DriveFileList> first, second;
    drive->listFiles(rootListing(), first.callback());
    drive->listFiles(rootListing(), second.callback());
    // The refresh must have reached the service before the clock moves, and a count of 1 shows
    // that the second listing joined it instead of starting its own.
    ASSERT_TRUE(spinUntil([&] { return refreshes().size() == 1; }));
    // Gives the revoked case real time to receive its refusal. If the clock jumped 30 s first, the
    // time limit could strike before the answer was read, and the error would be the wrong one. In
    // the unanswered case this runs its full 200 ms, so the result is ignored.
    spinUntil([&] { return first.done(); }, std::chrono::milliseconds(200));
    // Brings the unanswered refresh to its 30-second limit. In the revoked case both requests
    // should have failed by now.
    advance(30);
    wait(first);
    wait(second);
    for (const auto* capture : {&first, &second}) {
      ASSERT_FALSE(capture->ok());
      EXPECT_EQ(capture->error().description, c.error);
    }
    EXPECT_TRUE(listings().empty());
    // A failed refresh hands no session on, not even after a refusal, when the authorizer empties
    // its own tokens.
    EXPECT_TRUE(stored.isEmpty());
    fake.http().releaseHeld();
  }
}

TEST_F(RefreshingAuthorizerTest, ARefusedRefreshTokenIsNeverSentAgainAndTheOwnerIsToldOnce) {
  QStringList told;
  authorizer->setSignInRefused([&told](const QString& reason) { told << reason; });
  fake.oauth().revoke(firstRefreshToken);
  advance(3600);
  // The first round sends the refresh token and has it refused. The later two must fail on what
  // the authorizer remembers, without asking the service.
  for (int i = 0; i < 3; ++i) {
    CloudCapture<DriveFileList> listed;
    drive->listFiles(rootListing(), listed.callback());
    // A request that fails without sending anything answers on a later turn of the main queue.
    ASSERT_TRUE(spinUntil([&] {
      advance(0);
      return listed.done();
    }));
    EXPECT_FALSE(listed.ok());
  }
  // The journal is not cleared in this test, so this one refresh is the total for all three
  // requests, as is the single reason in `told`.
  EXPECT_EQ(refreshes().size(), 1u);
  EXPECT_TRUE(listings().empty());
  EXPECT_EQ(told, QStringList{u"Token has been expired or revoked."_s});
  EXPECT_TRUE(authorizer->isSignInRefused());
  EXPECT_TRUE(authorizer->session().refreshToken.isEmpty());
  // The access token is emptied along with the refresh token, so a refused session keeps neither.
  EXPECT_TRUE(authorizer->session().accessToken.isEmpty());
}

}  // namespace
