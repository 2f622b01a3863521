/*
 * Drives FakeDrive through real HTTP requests and checks both the answers and the state the fake
 * holds afterwards. A test seeds files through the C++ interface or over HTTP, sends requests
 * through the fixture's helpers, and then reads JSON, headers, the request journal or the stored
 * file. The fixed bearer token works because FakeOAuth accepts any non-empty one until strict
 * checking is switched on, which the sign-in test does only after it holds a real token. The
 * upload test also talks over a raw socket, so that it can see a connection being cut.
 */
#include "fakes/FakeDrive.h"
#include "fakes/FakeOAuth.h"

#include "support/HttpCall.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class FakeDriveTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs against a fake
  // that did not start.
  void SetUp() override { ASSERT_NE(drive.start(), 0); }

  // pathAndQuery goes into the URL as it is, so callers must have percent encoded it already.
  HttpAnswer call(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                  const QByteArray& contentType = "application/json") {
    return http.send(method, drive.origin() + pathAndQuery, {{"Authorization", "Bearer G"}, {"Content-Type", contentType}}, body);
  }

  // QUrlQuery takes a value as already encoded: a literal %41 would turn into A and a + would stay
  // bare. Encoding each value first avoids that, so 'root' in parents travels as
  // %27root%27%20in%20parents. Keys are passed through unencoded.
  HttpAnswer listFiles(const QList<QPair<QString, QString>>& params) {
    QUrlQuery query;
    for (const auto& [key, value] : params) query.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    return call("GET", u"/drive/v3/files?"_s + query.toString(QUrl::FullyEncoded));
  }

  // Keeps the order of the answer, so comparing the result also checks sorting. An answer without
  // a files array, such as an error, gives an empty list just like a search with no match; check
  // the status first where that matters.
  static QStringList names(const HttpAnswer& answer) {
    QStringList found;
    for (const QJsonValue& file : answer.json()["files"_L1].toArray()) found << file["name"_L1].toString();
    return found;
  }

  // GoogleTest builds a new fixture for each test, so files, tokens and the journal do not carry
  // over from one to the next.
  FakeDrive drive;
  HttpCall http;
};

TEST_F(FakeDriveTest, PagesFollowThePageSizeAndTheToken) {
  for (int i = 0; i < 5; ++i) drive.addFile(u"f%1"_s.arg(i), "x");
  QStringList seen;
  QString token;
  int pages = 0;
  // Five files at two a page come as 2, 2 and 1, and the last page has no token, which ends the
  // loop. The limit of 10 stops a fake that kept handing out tokens from hanging the test.
  do {
    QList<QPair<QString, QString>> params{{u"q"_s, u"'root' in parents and trashed=false"_s}, {u"pageSize"_s, u"2"_s}};
    if (!token.isEmpty()) params.append({u"pageToken"_s, token});
    const HttpAnswer page = listFiles(params);
    ASSERT_EQ(page.status, 200) << page.body.toStdString();
    seen << names(page);
    token = page.json()["nextPageToken"_L1].toString();
    ++pages;
  } while (!token.isEmpty() && pages < 10);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen.size(), 5);

  // With no pageSize in the request the default applies, so 4 of the 5 files come back. A page
  // token the fake did not issue is an error, not a fresh start.
  drive.setDefaultPageSize(4);
  EXPECT_EQ(names(listFiles({{u"q"_s, u"'root' in parents"_s}})).size(), 4);
  EXPECT_EQ(listFiles({{u"pageToken"_s, u"bogus"_s}}).status, 400);
}

TEST_F(FakeDriveTest, QueriesSelectAsTheSearchLanguageSays) {
  const QString folder = drive.addFolder(u"Projects"_s);
  drive.addFile(u"Bob's plan.txt"_s, "first draft", folder, u"text/plain"_s);
  drive.addFile(u"Notes 2.txt"_s, "mentions plan", folder, u"text/plain"_s);
  // One file is both trashed and starred, so it serves three cases: it must be found by each flag
  // alone, which shows that a query does not leave out trashed files by itself, and must be
  // dropped by "not trashed".
  const QString old = drive.addFile(u"old.txt"_s, "x", folder, u"text/plain"_s);
  drive.modify(old, [](FakeDrive::File& f) { f.trashed = true; f.starred = true; });
  const QString shared = drive.addFile(u"from alice.pdf"_s, "pdf", u"root"_s, u"application/pdf"_s);
  drive.modify(shared, [](FakeDrive::File& f) { f.sharedWithMe = true; });

  struct Case {
    QString q;
    QStringList expected;  // empty with `invalid` set: a 400 answer
    bool invalid = false;
  };
  // The two text files match through different halves of the "or": one has "plan" in its name, the
  // other only in its content.
  const QString search = u"(name contains 'plan' or fullText contains 'plan') and trashed=false and mimeType != '%1'"_s.arg(FakeDrive::kFolder);
  // After C++ unescaping the second query holds Bob\'s, an escaped quote inside the literal. In
  // the third the literal ends after Bob and the leftover s' makes the query invalid.
  const Case cases[] = {
      {u"'%1' in parents and trashed=false"_s.arg(folder), {u"Bob's plan.txt"_s, u"Notes 2.txt"_s}},
      {u"name contains 'Bob\\'s'"_s, {u"Bob's plan.txt"_s}},
      {u"name contains 'Bob's'"_s, {}, true},
      {u"name contains 'unterminated"_s, {}, true},
      {search, {u"Bob's plan.txt"_s, u"Notes 2.txt"_s}},
      {u"name contains 'lan'"_s, {}},  // name matching works on word starts
      {u"trashed"_s, {u"old.txt"_s}},
      {u"starred"_s, {u"old.txt"_s}},
      {u"sharedWithMe"_s, {u"from alice.pdf"_s}},
      {u"mimeType = '%1'"_s.arg(FakeDrive::kFolder), {u"Projects"_s}},
      {u"not trashed and name = 'old.txt'"_s, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q.toStdString());
    const HttpAnswer answer = listFiles({{u"q"_s, c.q}});
    if (c.invalid) {
      EXPECT_EQ(answer.status, 400);
      // The error must name the parameter at fault, here q.
      EXPECT_EQ(answer.json()["error"_L1]["errors"_L1][0]["location"_L1].toString(), u"q"_s);
      continue;
    }
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(names(answer), c.expected);
  }
}

TEST_F(FakeDriveTest, OrderByFieldsAndSharedDrivesBehaveAsTheServiceDoes) {
  // "b 12" is added before "b 2" and also sorts first as plain text, so only a comparison of the
  // numbers 2 and 12 gives the expected order. The folder, added later and last by name, must
  // still come first.
  drive.addFile(u"b 12"_s, "x");
  drive.addFile(u"b 2"_s, "x");
  drive.addFolder(u"z folder"_s);
  const QString team = drive.addSharedDrive(u"Team"_s);
  drive.addFile(u"team.txt"_s, "x", team);

  // The mask has a space before starred, which the fake must tolerate. It leaves out parents, so
  // that key must be missing from the files below.
  const QString fields = u"kind,nextPageToken,files(mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,modifiedTime,shortcutDetails, starred)"_s;
  const HttpAnswer sorted = listFiles({{u"q"_s, u"'root' in parents and trashed=false"_s},
                                       {u"orderBy"_s, u"folder,name_natural"_s},
                                       {u"fields"_s, fields},
                                       {u"includeItemsFromAllDrives"_s, u"true"_s},
                                       {u"supportsAllDrives"_s, u"true"_s}});
  ASSERT_EQ(sorted.status, 200) << sorted.body.toStdString();
  EXPECT_EQ(names(sorted), QStringList({u"z folder"_s, u"b 2"_s, u"b 12"_s}));
  // Index 1 is "b 2", the first real file after the folder. Its one byte of content is reported as
  // the string "1", since the API writes 64-bit sizes as JSON strings.
  const QJsonObject first = sorted.json()["files"_L1][1].toObject();
  EXPECT_EQ(first["size"_L1].toString(), u"1"_s);
  EXPECT_TRUE(first.contains("starred"_L1));
  EXPECT_FALSE(first.contains("parents"_L1));
  EXPECT_EQ(http.send("GET", first["iconLink"_L1].toString()).header("Content-Type"), "image/png");

  EXPECT_EQ(listFiles({{u"orderBy"_s, u"modifiedTime desc"_s}, {u"fields"_s, u"files(id,nmae)"_s}}).status, 400);
  // Items of a shared drive stay hidden from a plain listing even when the query names that drive
  // as parent; they show up once both flags are sent.
  const QString inTeam = u"'%1' in parents"_s.arg(team);
  EXPECT_TRUE(names(listFiles({{u"q"_s, inTeam}})).isEmpty());
  EXPECT_EQ(names(listFiles({{u"q"_s, inTeam}, {u"includeItemsFromAllDrives"_s, u"true"_s}, {u"supportsAllDrives"_s, u"true"_s}})),
            QStringList({u"team.txt"_s}));
}

TEST_F(FakeDriveTest, BatchAnswersEveryPartWithItsContentId) {
  const QStringList ids{drive.addFile(u"a"_s, "1"), drive.addFile(u"b"_s, "2"), drive.addFile(u"c"_s, "3")};
  QByteArray body;
  // Each part wraps a whole HTTP request: the part's own headers, a blank line, the inner request
  // line and headers, another blank line, then the JSON. The Content-ID is what ties an answer to
  // its request.
  for (int i = 0; i < 3; ++i) {
    body += "--XYZ\r\nContent-Type: application/http\r\nContent-ID: <item" + QByteArray::number(i) +
            ">\r\n\r\nPATCH /drive/v3/files/" + ids[i].toUtf8() +
            "?fields=id,starred HTTP/1.1\r\nContent-Type: application/json\r\n\r\n{\"starred\":true}\r\n";
  }
  body += "--XYZ--\r\n";
  const HttpAnswer answer = call("POST", u"/batch/drive/v3"_s, body, "multipart/mixed; boundary=XYZ");
  ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
  const QByteArray type = answer.header("Content-Type");
  ASSERT_TRUE(type.startsWith("multipart/mixed; boundary="));
  // Takes everything after the first equals sign, so this relies on the boundary being unquoted
  // and the last parameter.
  const QByteArray boundary = type.mid(type.indexOf('=') + 1);
  // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes from
  // the ids below.
  const QList<QByteArray> parts = answer.body.split('\n');
  QStringList contentIds;
  int ok = 0;
  for (const QByteArray& line : parts) {
    if (line.startsWith("Content-ID: ")) contentIds << QString::fromUtf8(line.mid(12).trimmed());
    if (line.startsWith("HTTP/1.1 200")) ++ok;
  }
  EXPECT_EQ(contentIds, QStringList({u"<response-item0>"_s, u"<response-item1>"_s, u"<response-item2>"_s}));
  EXPECT_EQ(ok, 3);
  // Three delimiters open the parts and the closing one starts with the same bytes, which makes
  // four.
  EXPECT_EQ(answer.body.count(QByteArray("--" + boundary)), 4);
  for (const QString& id : ids) EXPECT_TRUE(drive.file(id)->starred);
  // The inner requests are journalled one by one as if sent alone; the outer POST has another path
  // and method and is not counted.
  EXPECT_EQ(drive.http().requests(u"/drive/v3/files/"_s, "PATCH").size(), 3u);
}

TEST_F(FakeDriveTest, ResumableUploadResumesAfterACutConnection) {
  // Four units of 256 KiB plus 5 bytes. The i / 251 term breaks the 256-byte period that i * 7
  // alone would have, so a piece stored at the wrong offset does not compare equal by chance.
  QByteArray content(1024 * 1024 + 5, '\0');
  for (qsizetype i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 251);
  const QByteArray total = QByteArray::number(content.size());

  HttpAnswer start = http.send("POST", drive.origin() + u"/upload/drive/v3/files?uploadType=resumable"_s,
                               {{"Authorization", "Bearer G"},
                                {"Content-Type", "application/json; charset=UTF-8"},
                                {"X-Upload-Content-Type", "application/octet-stream"}},
                               R"({"name":"big.bin","parents":["root"]})");
  ASSERT_EQ(start.status, 200) << start.body.toStdString();
  // The first request sends only metadata. Its Location header holds the session URL, which later
  // requests use without an Authorization header.
  const QString session = QString::fromUtf8(start.header("Location"));
  ASSERT_TRUE(session.contains(u"upload_id="_s));

  // A raw socket: QNetworkAccessManager would silently send the request again after the cut.
  drive.http().scriptFailure({"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::CutConnection, 1, 0, 300000});
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), drive.http().port());
  ASSERT_TRUE(socket.waitForConnected(static_cast<int>(kRealWaitLimit.count())));
  const QUrl sessionUrl(session);
  // The end of a Content-Range is inclusive, hence size - 1: here bytes 0-1048580/1048581.
  socket.write("PUT " + sessionUrl.path().toUtf8() + '?' + sessionUrl.query().toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Range: bytes 0-" + QByteArray::number(content.size() - 1) + '/' + total +
               "\r\nContent-Length: " + total + "\r\n\r\n" + content);
  QByteArray received;
  ASSERT_TRUE(spinUntil([&] {
    received += socket.readAll();
    return socket.state() == QAbstractSocket::UnconnectedState;
  }));
  EXPECT_TRUE(received.isEmpty()) << received.toStdString();

  // An empty PUT with * in place of the range asks how much has been stored. Of the 300000 bytes
  // let through, one unit of 262144 is whole and two would need 524288, so byte 262143 is the last
  // one kept.
  const HttpAnswer status = http.send("PUT", session, {{"Content-Range", "bytes */" + total}});
  ASSERT_EQ(status.status, 308);
  EXPECT_EQ(status.header("Range"), "bytes=0-262143");  // whole 256 KiB units of what arrived

  // Goes on at the byte after the reported range, so the 37856 bytes that arrived beyond the whole
  // unit are sent a second time. The content check below shows they are not stored twice.
  const HttpAnswer rest = http.send("PUT", session, {{"Content-Range", "bytes 262144-" + QByteArray::number(content.size() - 1) + '/' + total}},
                                    content.mid(262144));
  ASSERT_EQ(rest.status, 200) << rest.body.toStdString();
  const QString id = rest.json()["id"_L1].toString();
  EXPECT_EQ(drive.file(id)->content, content);
  EXPECT_EQ(drive.file(id)->name, u"big.bin"_s);

  const HttpAnswer download = call("GET", u"/drive/v3/files/%1?alt=media"_s.arg(id));
  EXPECT_EQ(download.body, content);
}

TEST_F(FakeDriveTest, MultipartUploadAndChangesFeed) {
  // The token must be taken before the upload, or the creation would not be among the changes
  // listed later.
  const HttpAnswer start = call("GET", u"/drive/v3/changes/startPageToken"_s);
  const QString token = start.json()["startPageToken"_L1].toString();
  // The header names are in lower case and nothing follows the closing delimiter; both must parse.
  // The line break before a delimiter belongs to the delimiter, so the content is "hi" without
  // one.
  const QByteArray body =
      "--B\r\ncontent-type: application/json\r\n\r\n{\"name\":\"a.txt\",\"parents\":[\"root\"]}\r\n"
      "--B\r\ncontent-type: text/plain\r\n\r\nhi\r\n--B--";
  const HttpAnswer created = call("POST", u"/upload/drive/v3/files?uploadType=multipart"_s, body, "multipart/related; boundary=B");
  ASSERT_EQ(created.status, 200) << created.body.toStdString();
  const QString id = created.json()["id"_L1].toString();
  EXPECT_EQ(drive.file(id)->content, "hi");
  EXPECT_EQ(drive.file(id)->mimeType, u"text/plain"_s);
  EXPECT_EQ(call("DELETE", u"/drive/v3/files/"_s + id).status, 204);

  const HttpAnswer changes = call("GET", u"/drive/v3/changes?pageToken="_s + token);
  ASSERT_EQ(changes.status, 200) << changes.body.toStdString();
  const QJsonArray list = changes.json()["changes"_L1].toArray();
  // Creation and deletion remain two entries for the same file instead of being merged into one.
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0]["fileId"_L1].toString(), id);
  EXPECT_TRUE(list[1]["removed"_L1].toBool());
  EXPECT_FALSE(changes.json()["newStartPageToken"_L1].toString().isEmpty());
  EXPECT_EQ(call("GET", u"/drive/v3/files/"_s + id).json()["error"_L1]["errors"_L1][0]["reason"_L1].toString(), u"notFound"_s);
}

TEST_F(FakeDriveTest, SignInRedirectsToAnyLoopbackPortAndChecksTheVerifier) {
  drive.setAccountEmail(u"someone@example.com"_s);
  const QString verifier = u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s;
  // Base64url of the verifier's SHA-256, without padding. Checking it here tells a wrong hash
  // apart from a wrong exchange further down.
  ASSERT_EQ(FakeOAuth::s256(verifier), u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
  auto authorize = [&](const QString& redirect) {
    const HttpAnswer answer = http.send(
        "GET", drive.origin() + u"/o/oauth2/v2/auth?client_id=app&response_type=code&access_type=offline&state=xyz"
                                "&scope=openid%20email&code_challenge_method=S256&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
                                "&redirect_uri="_s + QString::fromUtf8(QUrl::toPercentEncoding(redirect)));
    return answer;
  };
  EXPECT_EQ(authorize(u"https://example.com/cb"_s).status, 400);
  const QString redirect = u"http://127.0.0.1:49321/"_s;
  // The code is decoded from the redirect and encoded again for the form body, so any reserved
  // characters in it survive. The redirect URI is repeated because the exchange is checked against
  // the one the code was issued for.
  auto exchange = [&](const HttpAnswer& authorized, const QString& codeVerifier) {
    const QUrlQuery back(QUrl(QString::fromUtf8(authorized.header("Location"))));
    EXPECT_EQ(back.queryItemValue(u"state"_s), u"xyz"_s);
    return http.send("POST", drive.origin() + u"/token"_s, {{"Content-Type", "application/x-www-form-urlencoded"}},
                     "grant_type=authorization_code&client_id=app&code=" +
                         QUrl::toPercentEncoding(back.queryItemValue(u"code"_s, QUrl::FullyDecoded)) +
                         "&code_verifier=" + codeVerifier.toUtf8() + "&redirect_uri=" + QUrl::toPercentEncoding(redirect));
  };
  // Replacing the last of 43 characters keeps the length and alphabet valid, so the refusal comes
  // from the hash not matching and not from the verifier's form.
  const HttpAnswer wrong = exchange(authorize(redirect), verifier.left(42) + u'A');
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json()["error"_L1].toString(), u"invalid_grant"_s);

  // Authorizes again for a new code, so the result does not depend on whether the refused attempt
  // used up the first one.
  const HttpAnswer granted = exchange(authorize(redirect), verifier);
  ASSERT_EQ(granted.status, 200) << granted.body.toStdString();
  const QStringList jwt = granted.json()["id_token"_L1].toString().split(u'.');
  ASSERT_EQ(jwt.size(), 3);
  // The claims are the middle of the three parts. The signature is not checked.
  const QJsonObject claims = QJsonDocument::fromJson(QByteArray::fromBase64(jwt[1].toLatin1(), QByteArray::Base64UrlEncoding)).object();
  EXPECT_EQ(claims["email"_L1].toString(), u"someone@example.com"_s);

  // From here on only issued tokens count; without this the expiry below could not be seen,
  // because any non-empty bearer would pass.
  drive.oauth().setStrict(true);
  const QByteArray access = granted.json()["access_token"_L1].toString().toUtf8();
  EXPECT_EQ(http.send("GET", drive.origin() + u"/drive/v3/files"_s, {{"Authorization", "Bearer " + access}}).status, 200);
  drive.oauth().expireAccessTokens();
  const HttpAnswer expired = http.send("GET", drive.origin() + u"/drive/v3/files"_s, {{"Authorization", "Bearer " + access}});
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json()["error"_L1]["errors"_L1][0]["reason"_L1].toString(), u"authError"_s);
  // Expiry hits access tokens only, so the refresh token still works and the token it yields must
  // pass the strict check.
  const HttpAnswer refreshed = http.send(
      "POST", drive.origin() + u"/token"_s, {{"Content-Type", "application/x-www-form-urlencoded"}},
      "grant_type=refresh_token&client_id=app&refresh_token=" + QUrl::toPercentEncoding(granted.json()["refresh_token"_L1].toString()));
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_EQ(http.send("GET", drive.origin() + u"/drive/v3/files"_s,
                      {{"Authorization", "Bearer " + refreshed.json()["access_token"_L1].toString().toUtf8()}}).status, 200);
}

}  // namespace
