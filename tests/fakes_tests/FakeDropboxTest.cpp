/*
 * Checks FakeDropbox over HTTP in the request shapes its API uses: JSON bodies for calls about
 * metadata, arguments in a header for calls that carry file bytes, and forms or query strings for
 * OAuth. Tests change the fake's tree directly between requests and then look at what a cursor,
 * upload session or token still gives. Cursors and session ids come from one answer and go
 * unchanged into the next request, so the order of the calls matters within a test.
 */
#include "fakes/FakeDropbox.h"

#include "support/HttpCall.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class FakeDropboxTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(dropbox.start(), 0); }

  // The route comes without a leading slash, as in files/list_folder.
  QString url(const QString& route) const { return dropbox.origin() + u"/2/"_s + route; }

  HttpAnswer rpc(const QString& route, const QJsonObject& args) {
    return http.send("POST", url(route), {{"Authorization", "Bearer T"}, {"Content-Type", "application/json"}},
                     QJsonDocument(args).toJson(QJsonDocument::Compact));
  }

  // The arguments travel in a header and leave the body free for raw bytes. Header text has to be
  // plain ASCII, so the JSON goes through headerSafeJson and not through QJsonDocument, which
  // writes other characters as UTF-8.
  HttpAnswer content(const QString& route, const QJsonObject& args, const QByteArray& body = {}) {
    return http.send("POST", url(route),
                     {{"Authorization", "Bearer T"},
                      {"Content-Type", "application/octet-stream"},
                      {"Dropbox-API-Arg", FakeDropbox::headerSafeJson(args)}},
                     body);
  }

  // Puts the tag before the name, as in "deleted:b.txt", so that a removal cannot be mistaken for
  // a file of the same name.
  static QStringList names(const QJsonObject& listing) {
    QStringList found;
    for (const QJsonValue& entry : listing.value("entries"_L1).toArray()) {
      found << entry[".tag"_L1].toString() + u':' + entry["name"_L1].toString();
    }
    return found;
  }

  FakeDropbox dropbox;
  HttpCall http;
};

TEST_F(FakeDropboxTest, ContinueReturnsExactlyTheChangesSinceTheListing) {
  dropbox.addFile(u"/Docs/b.txt"_s, "b");
  dropbox.addFile(u"/Docs/c.txt"_s, "c");
  // The path is in lower case while the files were added under /Docs: paths match without regard
  // to case.
  const HttpAnswer first = rpc(u"files/list_folder"_s, {{"path"_L1, u"/docs"_s}});
  ASSERT_EQ(first.status, 200) << first.body.toStdString();
  EXPECT_EQ(names(first.json()), QStringList({u"file:b.txt"_s, u"file:c.txt"_s}));

  dropbox.addFile(u"/Docs/a.txt"_s, "a");
  dropbox.remove(u"/Docs/b.txt"_s);
  dropbox.addFile(u"/Other/x.txt"_s, "x");
  // The cursor stands for the folder as it was listed. So c.txt, which did not change, and the
  // file under /Other must both be missing from the answer.
  const HttpAnswer next = rpc(u"files/list_folder/continue"_s, {{"cursor"_L1, first.json()["cursor"_L1]}});
  ASSERT_EQ(next.status, 200) << next.body.toStdString();
  EXPECT_EQ(names(next.json()), QStringList({u"file:a.txt"_s, u"deleted:b.txt"_s}));

  // Uses the newer cursor, which already covers the two changes, so nothing is reported twice.
  const HttpAnswer quiet = rpc(u"files/list_folder/continue"_s, {{"cursor"_L1, next.json()["cursor"_L1]}});
  EXPECT_TRUE(names(quiet.json()).isEmpty());
}

TEST_F(FakeDropboxTest, ResetRefusesTheFolderCursorsIssuedBeforeItOnly) {
  dropbox.addFile(u"/Docs/a.txt"_s, "a");
  dropbox.addFile(u"/b.txt"_s, "b");
  // Two cursors for different folders, both taken before the reset, so the test can tell which of
  // them it hits.
  const QJsonValue docs = rpc(u"files/list_folder"_s, {{"path"_L1, u"/docs"_s}}).json()["cursor"_L1];
  const QJsonValue root = rpc(u"files/list_folder"_s, {{"path"_L1, u""_s}}).json()["cursor"_L1];

  dropbox.resetCursors(u"/DOCS"_s);
  const HttpAnswer refused = rpc(u"files/list_folder/continue"_s, {{"cursor"_L1, docs}});
  EXPECT_EQ(refused.status, 409);
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping and would
  // split the macro's argument at the comma.
  EXPECT_EQ(refused.json()["error"_L1].toObject(), (QJsonObject{{".tag"_L1, u"reset"_s}}));
  EXPECT_EQ(refused.json()["error_summary"_L1].toString(), u"reset/.."_s);
  EXPECT_EQ(rpc(u"files/list_folder/continue"_s, {{"cursor"_L1, root}}).status, 200);

  // Listing again is the way out of a reset, since cursors issued after it are good.
  const QJsonValue fresh = rpc(u"files/list_folder"_s, {{"path"_L1, u"/docs"_s}}).json()["cursor"_L1];
  EXPECT_EQ(rpc(u"files/list_folder/continue"_s, {{"cursor"_L1, fresh}}).status, 200);

  // The root is "/" here although a listing asks for it as an empty path. The root cursor, still
  // valid a moment ago, must now be refused.
  dropbox.resetCursors(u"/"_s);
  EXPECT_EQ(rpc(u"files/list_folder/continue"_s, {{"cursor"_L1, root}}).status, 409);
}

TEST_F(FakeDropboxTest, ListingPagesFollowTheLimit) {
  for (int i = 0; i < 5; ++i) dropbox.addFile(u"/f%1.txt"_s.arg(i), "x");
  QStringList seen;
  // The limit is sent only with the first call. The continue calls pass nothing but the cursor,
  // which has to remember it: 2, 2 and 1 entries.
  QJsonObject page = rpc(u"files/list_folder"_s, {{"path"_L1, u""_s}, {"limit"_L1, 2}}).json();
  // Starts at 1 because the first listing is already a page.
  int pages = 1;
  seen << names(page);
  while (page["has_more"_L1].toBool()) {
    page = rpc(u"files/list_folder/continue"_s, {{"cursor"_L1, page["cursor"_L1]}}).json();
    seen << names(page);
    ++pages;
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen.size(), 5);
}

TEST_F(FakeDropboxTest, MalformedRequestsGetTheServicePlainTextAnswer) {
  struct Case {
    const char* name;
    QByteArray contentType;
    QByteArray body;
    QByteArray expected;
  };
  // Each case breaks one thing and keeps the rest valid, so the message can be pinned to its
  // cause. These answers are plain text with status 400, unlike the JSON errors with status 409
  // that a well-formed call can get.
  const Case cases[] = {
      {"root as slash", "application/json", R"({"path":"/"})",
       R"(Error in call to API function "files/list_folder": request body: path: Specify the root folder as an empty string rather than as "/".)"},
      {"wrong content type", "text/plain", R"({"path":""})",
       R"(Error in call to API function "files/list_folder": Bad HTTP "Content-Type" header: "text/plain".)"},
      {"body not JSON", "application/json", "{path:",
       R"(Error in call to API function "files/list_folder": request body: could not decode input as JSON)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = http.send("POST", url(u"files/list_folder"_s),
                                        {{"Authorization", "Bearer T"}, {"Content-Type", c.contentType}}, c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(answer.header("Content-Type").startsWith("text/plain"));
    // Only the start is compared, so the answer may go on after the expected text.
    EXPECT_TRUE(answer.body.startsWith(c.expected)) << answer.body.toStdString();
  }
}

TEST_F(FakeDropboxTest, UploadSessionChecksOffsetsAndStoresTheConcatenatedBytes) {
  // Different fill bytes and lengths make a swapped, lost or repeated piece show up in the final
  // comparison.
  const QByteArray one(300000, 'a');
  const QByteArray two(200000, 'b');
  const QByteArray three = "tail";
  const HttpAnswer start = content(u"files/upload_session/start"_s, {}, one);
  ASSERT_EQ(start.status, 200);
  const QString session = start.json()["session_id"_L1].toString();

  // Claims offset 5 while the session holds 300000 bytes. The answer gives the right offset, so a
  // client can carry on from there.
  const HttpAnswer wrong = content(u"files/upload_session/append_v2"_s,
                                   {{"cursor"_L1, QJsonObject{{"session_id"_L1, session}, {"offset"_L1, 5}}}}, two);
  EXPECT_EQ(wrong.status, 409);
  const QJsonObject error = wrong.json()["error"_L1].toObject();
  EXPECT_EQ(error[".tag"_L1].toString(), u"incorrect_offset"_s);
  EXPECT_EQ(error["correct_offset"_L1].toInteger(), one.size());

  // Sends the same bytes at the right offset. The refused call must have stored none of them, or
  // this offset would be wrong too.
  const HttpAnswer append = content(u"files/upload_session/append_v2"_s,
                                    {{"cursor"_L1, QJsonObject{{"session_id"_L1, session}, {"offset"_L1, one.size()}}}}, two);
  EXPECT_EQ(append.status, 200);
  // Success has no result to report, yet the body is the JSON value null and not empty.
  EXPECT_EQ(append.body, "null");
  EXPECT_EQ(append.header("Content-Type"), "application/json");

  // The last bytes come with the finish call itself, and the offset counts only what came before
  // them: 300000 + 200000 = 500000.
  const HttpAnswer finish = content(
      u"files/upload_session/finish"_s,
      {{"cursor"_L1, QJsonObject{{"session_id"_L1, session}, {"offset"_L1, one.size() + two.size()}}},
       {"commit"_L1, QJsonObject{{"path"_L1, u"/Big/file.bin"_s}, {"mode"_L1, u"add"_s}}}},
      three);
  ASSERT_EQ(finish.status, 200) << finish.body.toStdString();
  const QByteArray whole = one + two + three;
  // Looked up in different case from the commit path, which must find the same entry.
  EXPECT_EQ(dropbox.entry(u"/big/FILE.bin"_s)->content, whole);
  EXPECT_EQ(finish.json()["content_hash"_L1].toString(), FakeDropbox::contentHash(whole));
  // The tag tells entry types apart in a listing; here the result can only be a file, so it is
  // left out.
  EXPECT_FALSE(finish.json().contains(".tag"_L1));
}

TEST_F(FakeDropboxTest, ContentHashMatchesTheServiceVectors) {
  // The hash is SHA-256 over the joined SHA-256 digests of 4 MiB blocks. "hello" fits one block,
  // while 4 MiB + 1 bytes need a second block of a single byte, which tests the split. Empty
  // content has no blocks, so its hash is the SHA-256 of nothing.
  EXPECT_EQ(FakeDropbox::contentHash("hello"), u"9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50"_s);
  EXPECT_EQ(FakeDropbox::contentHash(QByteArray(4 * 1024 * 1024 + 1, '\0')),
            u"14a4d47f23a30177885d9820122f17d2d3a55fe63f7f5c27b95f689e0b2accd6"_s);
  EXPECT_EQ(FakeDropbox::contentHash({}), u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s);
}

TEST_F(FakeDropboxTest, DownloadResultHeaderEscapesNonAscii) {
  dropbox.addFile(u"/é.txt"_s, "bytes");
  const HttpAnswer answer = http.send("POST", url(u"files/download"_s),
                                      {{"Authorization", "Bearer T"}, {"Dropbox-API-Arg", R"({"path":"/\u00e9.txt"})"}});
  ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
  EXPECT_EQ(answer.body, "bytes");
  const QByteArray result = answer.header("Dropbox-API-Result");
  // Looks at the raw header before parsing it, because a parser would accept the escaped and the
  // plain letter alike.
  EXPECT_TRUE(result.contains(R"("name":"\u00e9.txt")")) << result.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(result).object()["path_display"_L1].toString(), u"/é.txt"_s);
}

TEST_F(FakeDropboxTest, ScriptedFailuresAnswerInTheServiceFormat) {
  // The empty method lets the failure apply to the POST that rpc sends, and the 7 comes back as
  // Retry-After. The failures are used up in the order they were scripted, one per request, so the
  // third call succeeds.
  dropbox.http().scriptFailure({"", u"/2/files/list_folder"_s, FakeFailureKind::RateLimited, 1, 7});
  dropbox.http().scriptFailure({"", u"/2/files/list_folder"_s, FakeFailureKind::ExpiredToken});
  const HttpAnswer limited = rpc(u"files/list_folder"_s, {{"path"_L1, u""_s}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("Retry-After"), "7");
  EXPECT_EQ(limited.json()["error"_L1]["reason"_L1][".tag"_L1].toString(), u"too_many_requests"_s);
  const HttpAnswer expired = rpc(u"files/list_folder"_s, {{"path"_L1, u""_s}});
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json()["error"_L1][".tag"_L1].toString(), u"expired_access_token"_s);
  EXPECT_EQ(rpc(u"files/list_folder"_s, {{"path"_L1, u""_s}}).status, 200);

  // Requests answered by a scripted failure are journalled too, hence three entries.
  const auto journal = dropbox.http().requests(u"/2/files/list_folder"_s);
  ASSERT_EQ(journal.size(), 3u);
  // Found under a lower-case name although the helper sent it as Authorization.
  EXPECT_EQ(journal[0].header("authorization"), "Bearer T");
  EXPECT_EQ(journal[0].body, R"({"path":""})");
}

TEST_F(FakeDropboxTest, CodeExchangeChecksTheVerifierAndTheExactRedirect) {
  const QString verifier = u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s;
  const QString redirect = u"http://127.0.0.1:53682/callback"_s;
  dropbox.registerRedirectUri(redirect);
  auto authorize = [&](const QString& redirectUri) {
    QUrlQuery query;
    query.addQueryItem(u"client_id"_s, u"key"_s);
    query.addQueryItem(u"response_type"_s, u"code"_s);
    query.addQueryItem(u"code_challenge"_s, u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
    query.addQueryItem(u"code_challenge_method"_s, u"S256"_s);
    query.addQueryItem(u"token_access_type"_s, u"offline"_s);
    query.addQueryItem(u"redirect_uri"_s, QString::fromUtf8(QUrl::toPercentEncoding(redirectUri)));
    query.addQueryItem(u"state"_s, u"s1"_s);
    return http.send("GET", dropbox.origin() + u"/oauth2/authorize?"_s + query.toString(QUrl::FullyEncoded));
  };
  // Differs from the registered URI only in the port, 53683 instead of 53682, and that is enough
  // for a refusal even on loopback.
  EXPECT_EQ(authorize(u"http://127.0.0.1:53683/callback"_s).status, 400);

  auto exchange = [&](const QString& code, const QString& codeVerifier) {
    return http.send("POST", dropbox.origin() + u"/oauth2/token"_s, {{"Content-Type", "application/x-www-form-urlencoded"}},
                     "grant_type=authorization_code&client_id=key&code=" + QUrl::toPercentEncoding(code) +
                         "&code_verifier=" + codeVerifier.toUtf8() + "&redirect_uri=" + QUrl::toPercentEncoding(redirect));
  };
  // Decodes the code fully because exchange encodes it again; leaving it encoded would encode it
  // twice.
  auto codeFrom = [](const HttpAnswer& answer) {
    return QUrlQuery(QUrl(QString::fromUtf8(answer.header("Location")))).queryItemValue(u"code"_s, QUrl::FullyDecoded);
  };
  const HttpAnswer redirected = authorize(redirect);
  ASSERT_EQ(redirected.status, 302);
  EXPECT_TRUE(redirected.header("Location").startsWith(QByteArray(redirect.toUtf8() + "?code=")));
  EXPECT_TRUE(redirected.header("Location").endsWith("&state=s1"));
  // The altered verifier still has 43 valid characters, so what fails is the match with the
  // challenge.
  const HttpAnswer refused = exchange(codeFrom(redirected), verifier.left(42) + u'x');
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"_L1].toString(), u"invalid_grant"_s);

  const HttpAnswer granted = exchange(codeFrom(authorize(redirect)), verifier);
  ASSERT_EQ(granted.status, 200) << granted.body.toStdString();
  const QJsonObject tokens = granted.json();
  EXPECT_EQ(tokens["uid"_L1].toString(), dropbox.uid());
  EXPECT_EQ(tokens["account_id"_L1].toString(), dropbox.accountId());
  // The refresh token is there because authorize asked for offline access.
  EXPECT_FALSE(tokens["refresh_token"_L1].toString().isEmpty());

  // The JS SDK sends a refresh in the query string with an empty body.
  const HttpAnswer refreshed = http.send(
      "POST", dropbox.origin() + u"/oauth2/token?grant_type=refresh_token&client_id=key&refresh_token="_s +
                  QString::fromUtf8(QUrl::toPercentEncoding(tokens["refresh_token"_L1].toString())));
  ASSERT_EQ(refreshed.status, 200);
  // A refresh must issue a new access token, not hand back the earlier one.
  EXPECT_NE(refreshed.json()["access_token"_L1], tokens["access_token"_L1]);
}

}  // namespace
