/*
 * Tests the sign-in pieces from small to large: verifiers and challenges, the stored session and
 * its e-mail lookup, the agent that opens the browser page, and token calls. The token test talks
 * over HTTP to a fake server that can refuse or hold back its answers, while the time limit runs
 * on the test scheduler, so real waiting and advanced time are separate steps.
 */
#include "platform/OAuthClient.h"

#include "fakes/FakeDrive.h"
#include "platform/ExternalBrowserAgent.h"
#include "platform/OAuthSession.h"
#include "support/CloudCapture.h"
#include "support/ContextTest.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

QString base64Url(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TEST(PkceTest, ChallengesFollowTheStandardsVectorAndVerifiersAreFreshAndWellFormed) {
  // A published pair: the challenge is the SHA-256 of the verifier's text in unpadded base64url.
  EXPECT_EQ(OAuthClient::challenge(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
            u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
  const QString verifier = OAuthClient::newVerifier();
  EXPECT_TRUE(FakeOAuth::validVerifier(verifier)) << verifier.toStdString();
  EXPECT_NE(OAuthClient::newVerifier(), verifier);
  EXPECT_NE(OAuthClient::newState(), OAuthClient::newState());
}

TEST(OAuthSessionTest, SurvivesTheKeyringAndReadsTheEmailFromTheIdToken) {
  // The expiry does not fit in 32 bits and is no whole second, so a shortened or rounded value
  // would fail below.
  const OAuthSession session{u"ana@example.com"_s, u"ya29.a"_s, u"1//r"_s, 1760000000123, u"email"_s};
  const auto back = OAuthSession::decode(session.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->email, session.email);
  EXPECT_EQ(back->accessToken, session.accessToken);
  EXPECT_EQ(back->refreshToken, session.refreshToken);
  EXPECT_EQ(back->expiresAtMs, session.expiresAtMs);
  for (const QByteArray& junk :
       {QByteArray(), QByteArray("session"), QByteArray("[]"), QByteArray("{\"email\":\"x\"}")})
    EXPECT_FALSE(OAuthSession::decode(junk)) << junk.toStdString();

  // A claim set whose base64url text needs padding, which JWTs leave out.
  const QString claims =
      base64Url(QJsonDocument(QJsonObject{{"email"_L1, u"bb@example.org"_s}}).toJson(QJsonDocument::Compact));
  // Guards the example itself: the 26 bytes of compact JSON give 35 characters, and 35 % 4 is 3,
  // so decoding has to cope with missing padding.
  ASSERT_NE(claims.size() % 4, 0);
  // The claims are the middle one of three parts separated by dots. Claims without an e-mail,
  // claims that cannot be decoded and text without dots all give an empty string.
  EXPECT_EQ(OAuthSession::emailFromIdToken(u"e30."_s + claims + u".sig"_s), u"bb@example.org"_s);
  EXPECT_EQ(OAuthSession::emailFromIdToken(u"e30.e30.sig"_s), QString());
  EXPECT_EQ(OAuthSession::emailFromIdToken(u"e30.!!!.sig"_s), QString());
  EXPECT_EQ(OAuthSession::emailFromIdToken(claims), QString());
}

TEST(ExternalBrowserAgentTest, OpensOnePageAtATimeAndFailsTheFlowWhenTheBrowserWillNot) {
  RecordingWorkspace workspace;
  ExternalBrowserAgent agent(workspace);
  const QUrl page(u"https://accounts.example.com/auth?x=1"_s);
  QStringList failures;
  const auto fail = [&failures](Error error) { failures << QString::number(error.code) + u' ' + error.description; };

  EXPECT_FALSE(agent.presentRequest(QUrl(), fail));
  EXPECT_TRUE(agent.presentRequest(page, fail));
  EXPECT_TRUE(agent.inProgress());
  EXPECT_FALSE(agent.presentRequest(page, fail)) << "a second page while one is open";
  EXPECT_EQ(workspace.openedUrls.size(), 1u);
  bool dismissed = false;
  agent.dismiss([&dismissed] { dismissed = true; });
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(agent.inProgress());
  // Neither the empty URL nor the busy agent called fail: those refusals are told by the return
  // value alone.
  EXPECT_TRUE(failures.isEmpty());

  workspace.openSucceeds = false;
  EXPECT_FALSE(agent.presentRequest(page, fail));
  EXPECT_FALSE(agent.inProgress());
  EXPECT_EQ(failures, QStringList{u"-10 Unable to open the browser."_s});
}

class OAuthClientTest : public ContextTest {
 protected:
  // start gives 0 on failure; a fatal assertion in SetUp keeps the test body from running without
  // a server.
  void SetUp() override { ASSERT_NE(fake.start(), 0); }

  FakeDrive fake;
};

TEST_F(OAuthClientTest, TokenCallsSayWhyTheyFailedAndEndWithinThirtySeconds) {
  OAuthClient oauth(scheduler(), {QUrl(fake.origin() + u"/o/oauth2/v2/auth"_s), QUrl(fake.origin() + u"/token"_s),
                                  u"client-1"_s, u"secret-1"_s});
  CloudCapture<OAuthTokenAnswer> refused;
  oauth.refresh(u"1//unknown"_s, refused.callback());
  ASSERT_TRUE(spinUntil([&] { return refused.done(); }));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(refused.error().reason, u"invalid_grant"_s);
  EXPECT_EQ(refused.error().description, u"Token has been expired or revoked."_s);
  const FakeRequest sent = fake.http().requests(u"/token"_s, "POST").at(0);
  const FakeParams form = parseFakeParams(sent.body);
  EXPECT_EQ(form, (FakeParams{{u"grant_type"_s, u"refresh_token"_s},
                              {u"refresh_token"_s, u"1//unknown"_s},
                              {u"client_id"_s, u"client-1"_s},
                              {u"client_secret"_s, u"secret-1"_s}}));

  fake.http().scriptFailure({"POST", u"/token"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
  CloudCapture<OAuthTokenAnswer> silent;
  oauth.refresh(u"1//unknown"_s, silent.callback());
  // The request must reach the server before time moves. The count is 2 because the refused call
  // is still listed.
  ASSERT_TRUE(spinUntil([&] { return fake.http().requests(u"/token"_s).size() == 2; }));
  advance(29.9);
  EXPECT_FALSE(silent.done());
  advance(0.1);
  ASSERT_TRUE(silent.done());
  EXPECT_EQ(silent.error().description, u"The sign-in service did not answer within 30 seconds"_s);
  EXPECT_EQ(fake.http().releaseHeld(), 1);
  // The condition never holds, so this just runs the loop for 30 ms, time for the released answer
  // to arrive; it must not call the completion a second time.
  spinUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(silent.calls, 1);
}

}  // namespace
