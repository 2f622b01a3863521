/*
 * Runs the Google Drive sign-in from the browser page to the stored session against a fake Google
 * server, a keyring in memory and a clock that is moved with advance. The fixture installs the
 * sign-in in the account service and turns account notices into the strings of events, so a test
 * can compare their order too. A sign-in test starts a flow, answers it at the redirect address,
 * lets queued work run with settle and then looks at rows, keyring items, log lines and token
 * requests. A restore test goes the other way: it fills the keyring and the stored list first and
 * then loads. The second fixture lists through real accounts, so that a refused refresh travels
 * back to the row.
 */
#include "drive/GoogleDriveAuth.h"

#include "drive/DriveAccountElement.h"
#include "drive/GoogleDriveAccount.h"

#include "elements/AccountDefault.h"
#include "elements/AccountService.h"
#include "elements/DropboxSignIn.h"
#include "elements/FileElement.h"
#include "elements/UninitializedAccount.h"
#include "fakes/FakeDrive.h"
#include "platform/DriveClient.h"
#include "platform/Notifications.h"
#include "platform/OAuthSession.h"
#include "platform/RedirectListener.h"
#include "platform/UserDefaults.h"
#include "support/CloudCapture.h"
#include "support/GoogleSignInFixture.h"
#include "support/HttpCall.h"
#include "support/MemorySecretStore.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Only to see that nothing of Google's reaches it.
class RecordingDropboxSignIn final : public DropboxSignIn {
 public:
  // Keeps a reference, so the list must outlive this object. The service owns the object, while
  // the list stays with the fixture, where a test can read it.
  explicit RecordingDropboxSignIn(QList<QUrl>& redirected) : redirected_(redirected) {}
  // Answers inside the call with a null account, so a restore through this class is never left
  // pending.
  void restore(const AccountConfig&, OnceCallback<void(std::shared_ptr<Account>)> completion) override {
    completion(nullptr);
  }
  void startAuthorization() override {}
  bool dropboxInitialized() const override { return false; }
  void removeToken(const QString&) override {}
  void handleRedirect(const QUrl& url) override { redirected_ << url; }

 private:
  QList<QUrl>& redirected_;
};

// A keyring that takes every call and never answers.
class SilentSecretStore final : public SecretStore {
 public:
  void read(const QString&, OnceCallback<void(Result<QByteArray>)> completion) override {
    // Keeping the completion instead of calling it lets a test deliver the answer long after the
    // caller has stopped waiting.
    held.push_back(std::move(completion));
  }
  // The completion is dropped uncalled, so whoever waits for a write or a removal hears nothing.
  void write(const QString&, const QByteArray&, OnceCallback<void(Result<void>)>) override {}
  void remove(const QString&, OnceCallback<void(Result<void>)>) override {}
  // In the order of the reads. Each can be called once.
  std::vector<OnceCallback<void(Result<QByteArray>)>> held;
};

// Uses the service's own naming, so the tests look exactly where the service keeps a session.
QString itemOf(const QUuid& uuid) { return AccountService::driveKeychainItem(uuid); }

class GoogleDriveAuthTest : public GoogleSignInFixture {
 protected:
  // The recorders are connected before install, so what the sign-in shows or logs from its first
  // moment is caught.
  void SetUp() override {
    context().setAlerts(&alerts);
    context().setLogSink(&log);
    service().showApp = [this] { ++windowShown; };
    // Qt drops these connections with observer, so they do not outlive the fixture. The name is
    // taken when the notice comes, which is why a placeholder is recorded as "added Loading..."
    // and the account that follows it under its own name.
    QObject::connect(&context().notifications(), &Notifications::accountAdded, &observer,
                     [this](const std::shared_ptr<Account>& account) { events << u"added "_s + account->name; });
    QObject::connect(&context().notifications(), &Notifications::accountRemoved, &observer,
                     [this] { events << u"removed"_s; });
    QObject::connect(&context().notifications(), &Notifications::accountsLoaded, &observer,
                     [this] { events << u"loaded"_s; });
    install(settings());
  }
  // The base is taken down while the recorders are still connected. After that the context has to
  // let go of both pointers, because alerts and log are members that die with the fixture.
  void TearDown() override {
    GoogleSignInFixture::TearDown();
    context().setAlerts(nullptr);
    context().setLogSink(nullptr);
  }

  // May be called again inside a test to replace the settings, since a sign-in gets them when it
  // is installed. Every Dropbox recorder writes to the same list, so earlier redirects stay
  // visible.
  void install(const GoogleDriveAuth::Settings& settings) {
    installSignIn(settings);
    service().setDropboxSignIn(std::make_unique<RecordingDropboxSignIn>(dropboxRedirects));
  }

  AccountService& service() { return context().accountService(); }
  // The cast is unchecked and holds only while the context's store is a MemorySecretStore. A test
  // that sets another store must use its own reference to it.
  MemorySecretStore& keyring() { return static_cast<MemorySecretStore&>(context().secretStore()); }
  // In row order, index 0 being the place a new sign-in takes.
  QStringList names() const {
    QStringList result;
    for (const auto& account : AccountService::shared().accounts()) result << account->name;
    return result;
  }
  // A sign-in whose failure shows the log.
  void signIn() {
    GoogleSignInFixture::signIn();
    // An ASSERT returns only from the function it stands in. A failed base sign-in therefore comes
    // back here like a good one, and each caller has to ask HasFatalFailure again before it uses
    // the account.
    if (HasFatalFailure()) ADD_FAILURE() << log.lines.join(u'|').toStdString();
  }
  // Writes the list that loadAccounts reads: a JSON array whose order is the order of the rows. It
  // holds no sessions, so an account whose keyring item the test does not add is one that cannot
  // be restored.
  void storeList(const QList<QUuid>& drives) {
    QJsonArray array;
    for (const QUuid& uuid : drives) {
      AccountDefault record;
      record.uuid = uuid.toString(QUuid::WithoutBraces).toUpper();
      record.type = 0;
      record.sort = 0;
      array.append(record.toJson());
    }
    userDefaults().setString(u"accounts"_s, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
  }

  RecordingAlerts alerts;
  RecordingLog log;
  QObject observer;
  QStringList events;
  QList<QUrl> dropboxRedirects;
  // Counts the calls of the service's showApp hook.
  int windowShown = 0;
};

// Nobody answers this flow. The test reads the address handed to the workspace and leaves the
// sign-in waiting.
TEST_F(GoogleDriveAuthTest, TheAuthorizationPageAsksForOfflineDriveAccessWithAnS256Challenge) {
  auth().startAuthorization();
  ASSERT_EQ(workspace.openedUrls.size(), 1u);
  const QUrl page = workspace.openedUrls.front();
  EXPECT_EQ(page.toString(QUrl::RemoveQuery), fake.origin() + u"/o/oauth2/v2/auth"_s);
  const QUrlQuery query(page);
  // Fully decoded, so that the scope with its blank and the redirect address compare as plain text
  // even though the query carries them escaped.
  auto value = [&query](const QString& name) { return query.queryItemValue(name, QUrl::FullyDecoded); };
  EXPECT_EQ(value(u"response_type"_s), u"code"_s);
  EXPECT_EQ(value(u"client_id"_s), kClientId);
  EXPECT_EQ(value(u"scope"_s), u"https://www.googleapis.com/auth/drive email"_s);
  EXPECT_EQ(value(u"access_type"_s), u"offline"_s);
  EXPECT_EQ(value(u"code_challenge_method"_s), u"S256"_s);
  // A SHA-256 digest has 32 bytes, which is 256 bits. At 6 bits a character, base64url without
  // padding needs 43 characters for them.
  EXPECT_EQ(value(u"code_challenge"_s).size(), 43);
  // The value differs from flow to flow, so only its length can be checked.
  EXPECT_GE(value(u"state"_s).size(), 32);
  const QUrl redirect(value(u"redirect_uri"_s));
  EXPECT_EQ(redirect.host(), u"127.0.0.1"_s);
  EXPECT_EQ(redirect.path(), u"/oauth2redirect/google"_s);
  // Host and path were compared without the port. This line covers the whole address, port
  // included.
  EXPECT_EQ(value(u"redirect_uri"_s), auth().redirectUri());
  // The listener has to be up by the time the page opens, or the browser would have nowhere to
  // return to.
  EXPECT_TRUE(auth().listener().isListening());
}

TEST_F(GoogleDriveAuthTest, ASignInPutsTheAccountOnTopAndKeepsItsSessionUnderItsItem) {
  fake.setAccountEmail(u"ana@example.com"_s);
  signIn();
  ASSERT_FALSE(HasFatalFailure());

  // No "removed" stands between the two: the account takes the place of its placeholder.
  EXPECT_EQ(events, (QStringList{u"added Loading..."_s, u"added ana@example.com"_s}));
  EXPECT_EQ(windowShown, 1);
  const auto account = signedIn(0);
  EXPECT_EQ(account->brand, Brand::googleDrive);
  EXPECT_EQ(account->sort, Sort::recent);
  EXPECT_TRUE(account->open);
  const QString uuidText = account->uuid.toString(QUuid::WithoutBraces).toUpper();
  EXPECT_TRUE(userDefaults().string(u"accounts"_s).value_or(QString()).contains(uuidText));
  // The keyring write may finish after the row has appeared, so the item is waited for.
  ASSERT_TRUE(settle([&] { return keyring().items.contains(itemOf(account->uuid)); }));
  const auto session = OAuthSession::decode(keyring().items.value(itemOf(account->uuid)));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, u"ana@example.com"_s);
  // The stored session and the one in use must not drift apart, or the next start would begin with
  // an older token.
  EXPECT_EQ(session->accessToken, account->authorizer->session().accessToken);
  EXPECT_FALSE(session->refreshToken.isEmpty()) << "offline access brings a refresh token";
  // Wall-clock milliseconds: kEpoch, plus the time the scheduler has run, plus 3599 seconds of
  // token life. The exact comparison needs the scheduler's clock to stand where it stood when the
  // token came.
  EXPECT_EQ(session->expiresAtMs, kEpoch + scheduler().now().count() + 3599000);
  EXPECT_FALSE(auth().listener().isListening()) << "the listener closes after the sign-in";

  // The code went back with the verifier of the page's challenge and the same redirect address.
  const FakeParams form = parseFakeParams(fake.http().requests(u"/token"_s, "POST").at(0).body);
  // An absent field gives an empty string, so a missing parameter fails its own comparison and the
  // others are still checked.
  auto field = [&form](const QString& name) {
    for (const auto& [key, value] : form)
      if (key == name) return value;
    return QString();
  };
  EXPECT_EQ(field(u"grant_type"_s), u"authorization_code"_s);
  // The page carried only the hash of the verifier. Hashing the verifier sent now must give that
  // same text, which ties the exchange to the page that was opened.
  EXPECT_EQ(FakeOAuth::s256(field(u"code_verifier"_s)), pageQuery().queryItemValue(u"code_challenge"_s));
  EXPECT_EQ(field(u"redirect_uri"_s), pageQuery().queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
  EXPECT_EQ(field(u"client_secret"_s), u"secret-1"_s);

  // Its authorizer works: a listing goes through with its token.
  DriveClient client(scheduler(), account->authorizer);
  // This client is made apart from the account, so it has to be pointed at the fake separately.
  client.setBase(QUrl(fake.origin()));
  CloudCapture<DriveFileList> listed;
  client.listFiles(DriveCall::listFiles({}), listed.callback());
  ASSERT_TRUE(spinUntil([&] { return listed.done(); }));
  EXPECT_TRUE(listed.ok()) << listed.error().description.toStdString();
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'|').toStdString();
}

TEST_F(GoogleDriveAuthTest, TwoSignInsOfOneUserGiveTwoAccountsAndTwoItems) {
  signIn();
  signIn();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(names(), (QStringList{u"drive.user@example.com"_s, u"drive.user@example.com"_s}));
  // The newest account is at index 0, so the first sign-in has moved down to index 1.
  const QUuid first = service().accounts().at(1)->uuid, second = service().accounts().at(0)->uuid;
  EXPECT_NE(first, second);
  // Items go by the account's uuid. If they went by the e-mail address, the second session would
  // overwrite the first and one item would remain.
  ASSERT_TRUE(settle([&] { return keyring().items.size() == 2; }));
  EXPECT_TRUE(keyring().items.contains(itemOf(first)));
  EXPECT_TRUE(keyring().items.contains(itemOf(second)));
  EXPECT_EQ(windowShown, 2);
}

// Three redirects in turn: one with a wrong state, one with the right state and a code the fake
// does not know, and the right state once more after the flow has ended.
TEST_F(GoogleDriveAuthTest, OnlyTheRedirectOfTheRunningSignInCountsAndItsCodeIsDecodedOnce) {
  auth().startAuthorization();
  const QString redirect = auth().redirectUri();
  const QString state = pageQuery().queryItemValue(u"state"_s, QUrl::FullyDecoded);
  HttpCall browser;

  // Another state: nothing is added or asked for, and the sign-in goes on waiting.
  EXPECT_EQ(browser.send("GET", redirect + u"?state=forged&code=4%2F0Abc"_s).status, 200);
  // The condition holds from the start. The call is there to let queued work run, so that a
  // request sent by mistake would show up in the next check.
  settle([] { return true; });
  EXPECT_TRUE(fake.http().requests(u"/token"_s).empty());
  EXPECT_TRUE(auth().listener().isListening());
  EXPECT_TRUE(events.isEmpty());

  // The code is escaped in the address as 4%2F0Abc and must reach the token endpoint as 4/0Abc.
  // Passed on undecoded, the form would hold the text 4%2F0Abc and the exchange would fail for
  // real codes too.
  EXPECT_EQ(browser.send("GET", redirect + u"?state="_s + state + u"&code=4%2F0Abc&scope=email"_s).status, 200);
  ASSERT_TRUE(settle([&] { return !log.lines.isEmpty(); }));
  ASSERT_EQ(fake.http().requests(u"/token"_s).size(), 1u);
  const FakeParams form = parseFakeParams(fake.http().requests(u"/token"_s).at(0).body);
  EXPECT_TRUE(form.contains({u"code"_s, u"4/0Abc"_s})) << fake.http().requests(u"/token"_s).at(0).body.toStdString();
  // The fake never issued that code: Google's refusal is logged and nothing is added.
  EXPECT_EQ(log.lines, QStringList{u"Google Drive auth error:\nMalformed auth code."_s});
  EXPECT_TRUE(events.isEmpty());
  EXPECT_FALSE(auth().isSigningIn());

  // The flow has had its answer: the same redirect again does nothing, here or in the Dropbox sign-in.
  service().handleRedirect(QUrl(redirect + u"?state="_s + state + u"&code=again"_s));
  settle([] { return true; });
  EXPECT_EQ(fake.http().requests(u"/token"_s).size(), 1u);
  EXPECT_TRUE(dropboxRedirects.isEmpty());
}

TEST_F(GoogleDriveAuthTest, AGoogleRedirectWithNoSignInRunningGoesNowhere) {
  signIn();
  ASSERT_FALSE(HasFatalFailure());
  // The finished sign-in left events and requests of its own. With both cleared, an empty list
  // below means that the stray redirect did nothing.
  events.clear();
  fake.http().clearJournal();
  service().handleRedirect(QUrl(auth().redirectUri() + u"?state=s&code=c"_s));
  settle([] { return true; });
  EXPECT_TRUE(dropboxRedirects.isEmpty());
  EXPECT_TRUE(fake.http().journal().empty());
  EXPECT_TRUE(events.isEmpty());
}

TEST_F(GoogleDriveAuthTest, FailuresBeforeTheTokensAreLoggedAndAddNothing) {
  struct Case {
    const char* name;
    // False makes the workspace refuse the page, so the flow fails before there can be a redirect.
    bool browserOpens;
    // What comes back from the browser, if anything.
    QString redirectQuery;
    QString logged;
  };
  const Case cases[] = {
      {"the browser will not open", false, {}, u"Google Drive auth error:\nUnable to open the browser."_s},
      {"the user says no", true, u"error=access_denied"_s, u"Google Drive auth error:\naccess_denied"_s},
      {"no code", true, u"scope=email"_s, u"Google Drive auth error:\nGoogle sent no authorization code"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    workspace.openSucceeds = c.browserOpens;
    auth().startAuthorization();
    if (!c.redirectQuery.isEmpty()) {
      // The state has to be the right one. With another, the redirect would be ignored and the
      // flow would wait on instead of failing.
      const QString state = pageQuery().queryItemValue(u"state"_s, QUrl::FullyDecoded);
      HttpCall browser;
      browser.send("GET", auth().redirectUri() + u"?"_s + c.redirectQuery + u"&state="_s + state);
    }
    // The result is not asserted: if the wait runs out, the comparison of the log lines fails and
    // shows what was there.
    settle([&] { return !log.lines.isEmpty(); });
    EXPECT_EQ(log.lines, QStringList{c.logged});
    // A failure must end the flow as completely as a success does: listener closed, no longer
    // signing in, no placeholder row and not even a read from the keyring.
    EXPECT_FALSE(auth().listener().isListening());
    EXPECT_FALSE(auth().isSigningIn());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(keyring().calls.isEmpty());
    EXPECT_TRUE(fake.http().requests(u"/token"_s).empty());
  }
}

TEST_F(GoogleDriveAuthTest, ASignInWithoutAnEmailLeavesNoRowAndNoSession) {
  // The tokens are still granted, so this failure comes later than the ones above, when the
  // placeholder row already stands and has to be taken away again.
  fake.setAccountEmail(QString());
  auth().startAuthorization();
  approveInBrowser();
  ASSERT_TRUE(settle([&] { return !log.lines.isEmpty(); }));
  EXPECT_EQ(
      log.lines,
      QStringList{
          u"Google Drive auth error:\nGoogle did not give the e-mail address of the account, so it cannot be added"_s});
  EXPECT_EQ(events, (QStringList{u"added Loading..."_s, u"removed"_s}));
  EXPECT_TRUE(service().accounts().isEmpty());
  EXPECT_TRUE(keyring().items.isEmpty());
  // An empty keyring could also mean that the session was written and then removed. The list of
  // calls shows that it was never written.
  EXPECT_TRUE(keyring().calls.filter(u"write"_s).isEmpty());
}

TEST_F(GoogleDriveAuthTest, AKeyringThatWillNotKeepTheSessionIsLoggedAndTheAccountWorksForThisRun) {
  // The keyring answers with this error until the field is reset.
  keyring().failing = Error{Error::Kind::Unknown, 0, u"The keyring is locked"_s};
  signIn();
  // The sign-in itself has to succeed. The keyring's refusal costs only the stored copy, so it
  // ends in the log and the row stays.
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(settle([&] { return !log.lines.isEmpty(); }));
  EXPECT_EQ(log.lines,
            QStringList{u"Google Drive auth error:\nThe sign-in of drive.user@example.com could not be kept in "
                        u"the keyring, so the account will not come back at the next start: The keyring is "
                        u"locked"_s});
  EXPECT_EQ(names(), QStringList{u"drive.user@example.com"_s});
}

TEST_F(GoogleDriveAuthTest, WithoutAClientTheUserIsToldAndNoBrowserOpens) {
  GoogleDriveAuth::Settings none = settings();
  // Everything but the client id stays valid, so the missing id is the only reason for the
  // refusal.
  none.endpoints.clientId.clear();
  install(none);
  // The second button is the one that continues. The notice is therefore the first alert shown,
  // and the message about the missing client is the second.
  alerts.modalAnswer = Alerts::secondButton;
  service().addGoogleDriveAccount();
  ASSERT_EQ(alerts.shown.size(), 2);
  // The bar ends the title in the recorded text, so this compares the whole title.
  EXPECT_TRUE(alerts.shown.at(1).startsWith(u"Google Drive sign-in is not set up|"_s));
  EXPECT_TRUE(alerts.shown.at(1).contains(u"googleDriveClientId"_s));
  EXPECT_TRUE(workspace.openedUrls.empty());
  EXPECT_FALSE(auth().listener().isListening());
}

TEST_F(GoogleDriveAuthTest, ContinueInTheGoogleDriveNoticeStartsTheSignIn) {
  alerts.modalAnswer = Alerts::secondButton;
  service().addGoogleDriveAccount();
  // The notice is answered inside the call, so the page is already open when it returns.
  ASSERT_EQ(workspace.openedUrls.size(), 1u);
  EXPECT_TRUE(workspace.openedUrls.front().toString().startsWith(fake.origin() + u"/o/oauth2/v2/auth?"_s));
  approveInBrowser();
  // signedIn gives null until a signed-in account stands at that index, so the placeholder does
  // not end the wait.
  EXPECT_TRUE(settle([&] { return signedIn(0) != nullptr; }));
}

TEST_F(GoogleDriveAuthTest, TheClientComesFromTheSettingsBeforeTheBuild) {
  // Read before any setting is stored, so this holds the built-in values. Later results can be
  // compared with it without the test knowing the built-in id.
  const GoogleDriveAuth::Settings built = GoogleDriveAuth::configured(context());
  EXPECT_EQ(built.endpoints.authorize, QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_s));
  EXPECT_EQ(built.endpoints.token, QUrl(u"https://oauth2.googleapis.com/token"_s));
  // The blanks around the id belong to the test: they must be trimmed before the id is used.
  userDefaults().setString(u"googleDriveClientId"_s, u" own.apps.googleusercontent.com "_s);
  userDefaults().setString(u"googleDriveClientSecret"_s, u"own-secret"_s);
  const GoogleDriveAuth::Settings own = GoogleDriveAuth::configured(context());
  EXPECT_EQ(own.endpoints.clientId, u"own.apps.googleusercontent.com"_s);
  EXPECT_EQ(own.endpoints.clientSecret, u"own-secret"_s);
  EXPECT_EQ(own.endpoints.token, built.endpoints.token);
  // A secret alone does not mix with the built-in id.
  userDefaults().remove(u"googleDriveClientId"_s);
  const GoogleDriveAuth::Settings mixed = GoogleDriveAuth::configured(context());
  EXPECT_EQ(mixed.endpoints.clientId, built.endpoints.clientId);
  EXPECT_EQ(mixed.endpoints.clientSecret, built.endpoints.clientSecret);
}

TEST_F(GoogleDriveAuthTest, AWaitingSignInIsGivenUpAfterTenMinutes) {
  auth().startAuthorization();
  const QString state = pageQuery().queryItemValue(u"state"_s, QUrl::FullyDecoded);
  // In seconds, so 600 pass without an answer.
  advance(10 * 60);
  EXPECT_FALSE(auth().listener().isListening());
  EXPECT_FALSE(auth().isSigningIn());
  // The state is the right one, which leaves the time limit as the only reason to refuse it.
  service().handleRedirect(QUrl(auth().redirectUri() + u"?code=c&state="_s + state));
  settle([] { return true; });
  EXPECT_TRUE(fake.http().requests(u"/token"_s).empty());
  // Even an expired redirect is recognized as Google's and not passed on.
  EXPECT_TRUE(dropboxRedirects.isEmpty());

  // A new sign-in replaces an old one that still waits: only the newest state is taken.
  auth().startAuthorization();
  const QString old = pageQuery().queryItemValue(u"state"_s, QUrl::FullyDecoded);
  auth().startAuthorization();
  // The page that timed out, the replaced one and the newest.
  ASSERT_EQ(workspace.openedUrls.size(), 3u);
  // Address and code are as good as those of the newest flow, and only the state is old. The
  // newest flow must go on waiting afterwards.
  service().handleRedirect(QUrl(auth().redirectUri() + u"?code=c&state="_s + old));
  settle([] { return true; });
  EXPECT_TRUE(auth().listener().isListening());
  EXPECT_TRUE(fake.http().requests(u"/token"_s).empty());
}

TEST_F(GoogleDriveAuthTest, StoredAccountsComeBackInPlaceAndTheOnesWithoutSessionAreRetried) {
  const QUuid kept = QUuid::createUuid(), missing = QUuid::createUuid(), nameless = QUuid::createUuid();
  const OAuthSession session{u"ana@example.com"_s, u"ya29.x"_s, u"1//r"_s, kEpoch + 3599000, {}};
  keyring().items.insert(itemOf(kept), session.encode());
  OAuthSession withoutEmail = session;
  withoutEmail.email.clear();
  keyring().items.insert(itemOf(nameless), withoutEmail.encode());
  // The entry missing has no keyring item, and nameless has one that decodes but gives no e-mail
  // address. With the good account between them, a row that lost its place would show.
  storeList({missing, kept, nameless});

  service().loadAccounts();
  // The keyring answers later: until then each row stands at its place as "Loading...".
  EXPECT_EQ(names(), (QStringList{u"Loading..."_s, u"Loading..."_s, u"Loading..."_s}));
  // Stays true until each row has either its account or its failure.
  EXPECT_TRUE(service().accountsInitializing);
  // Moves no time and only runs what is due, here the keyring's answers.
  advance(0);
  EXPECT_EQ(names(), (QStringList{u"Unable to access"_s, u"ana@example.com"_s, u"Unable to access"_s}));
  EXPECT_EQ(service().accounts().at(1)->uuid, kept);
  EXPECT_EQ(signedIn(1)->authorizer->session().refreshToken, u"1//r"_s);
  EXPECT_EQ(events.last(), u"loaded"_s);
  // One notice for the whole list, not one for each row.
  EXPECT_EQ(events.count(u"loaded"_s), 1);

  // The failed ones are read again after the retry delay; one whose session is there by now comes back.
  keyring().items.insert(itemOf(missing), session.encode());
  // With the earlier calls gone, the list below shows just the retry. The account kept must not be
  // in it, as its restore succeeded.
  keyring().calls.clear();
  advance(5);
  // The first call covers the retry delay and starts the reads. This one lets the keyring's
  // answers to them arrive.
  advance(0);
  EXPECT_EQ(keyring().calls, (QStringList{u"read "_s + itemOf(missing), u"read "_s + itemOf(nameless)}));
  EXPECT_EQ(names(), (QStringList{u"ana@example.com"_s, u"ana@example.com"_s, u"Unable to access"_s}));
}

TEST_F(GoogleDriveAuthTest, WithoutAKeyringTheRowSaysWhyAndTheAccountComesBackOnceThereIsOne) {
  const QUuid uuid = QUuid::createUuid();
  // The session is there all along and only the keyring cannot be reached, so the account can come
  // back without a new sign-in. The expiry of 0 does not matter here, as the row needs only the
  // stored e-mail address.
  keyring().items.insert(itemOf(uuid), OAuthSession{u"ana@example.com"_s, u"ya29.a"_s, u"1//r"_s, 0, {}}.encode());
  keyring().failing = Error{Error::Kind::Service, 7, u"No Secret Service on the session bus"_s};
  storeList({uuid});
  service().loadAccounts();
  ASSERT_TRUE(settle([&] { return events.contains(u"loaded"_s); }));
  const auto failed = std::dynamic_pointer_cast<UninitializedAccount>(service().accountWithId(uuid));
  ASSERT_TRUE(failed);
  EXPECT_EQ(names(), QStringList{u"Unable to access"_s});
  EXPECT_EQ(failed->failure.cause, UninitializedAccount::Cause::keyringUnavailable);
  EXPECT_TRUE(failed->failure.reason.contains(u"the keyring is not available (No Secret Service on the session bus)"_s))
      << failed->failure.reason.toStdString();

  // It is asked on, less and less often, and the row keeps saying why meanwhile instead of loading again.
  events.clear();
  keyring().calls.clear();
  advance(3600);
  EXPECT_FALSE(events.contains(u"added Loading..."_s)) << events.join(u'|').toStdString();
  const qsizetype reads = keyring().calls.filter(u"read"_s).size();
  // A steady wait of 5 seconds would give 3600 / 5 = 720 reads in this hour. Fewer than 30 shows
  // that the waits grow, and more than 5 shows that the service does not give up.
  EXPECT_GT(reads, 5);
  EXPECT_LT(reads, 30);
  EXPECT_EQ(names(), QStringList{u"Unable to access"_s});

  keyring().failing.reset();
  // No wait is longer than the cap, so one read falls within this time wherever the growing delay
  // stands.
  advance(AccountService::kKeyringRetryCapSecs);
  EXPECT_EQ(names(), QStringList{u"ana@example.com"_s});
}

TEST_F(GoogleDriveAuthTest, ARestoreTheKeyringNeverAnswersEndsAfterThirtySeconds) {
  auto silent = std::make_unique<SilentSecretStore>();
  // Taken before the move: from the next line on the context owns the store, and the test reaches
  // it only through this reference.
  SilentSecretStore& store = *silent;
  context().setSecretStore(std::move(silent));
  storeList({QUuid::createUuid()});
  service().initializeAccounts();
  EXPECT_EQ(names(), QStringList{u"Loading..."_s});
  // Just short of the limit nothing may have changed. The 0.1 seconds further down complete the
  // 30.
  advance(29.9);
  EXPECT_EQ(names(), QStringList{u"Loading..."_s});
  EXPECT_FALSE(events.contains(u"loaded"_s));
  advance(0.1);
  EXPECT_EQ(names(), QStringList{u"Unable to access"_s});
  EXPECT_EQ(events.last(), u"loaded"_s);
  const auto failed = std::dynamic_pointer_cast<UninitializedAccount>(service().accounts().at(0));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->failure.cause, UninitializedAccount::Cause::keyringUnavailable);
  EXPECT_TRUE(failed->failure.reason.contains(u"the keyring is not available (it did not answer within 30 seconds)"_s))
      << failed->failure.reason.toStdString();
  // An answer that comes after all changes nothing.
  ASSERT_EQ(store.held.size(), 1u);
  // The session is a valid one, so only its lateness can keep it from replacing the failed row.
  store.held.front()(QByteArray(OAuthSession{u"a@b.c"_s, u"t"_s, u"r"_s, 0, {}}.encode()));
  EXPECT_EQ(names(), QStringList{u"Unable to access"_s});
}

TEST_F(GoogleDriveAuthTest, ARefreshedTokenGoesBackIntoTheKeyring) {
  signIn();
  ASSERT_FALSE(HasFatalFailure());
  const auto account = signedIn(0);
  ASSERT_TRUE(settle([&] { return keyring().items.contains(itemOf(account->uuid)); }));
  const auto before = OAuthSession::decode(keyring().items.value(itemOf(account->uuid)));
  ASSERT_TRUE(before);

  // 3600 seconds are one more than the token's life of 3599. The fake drops its access tokens as
  // well, so a listing that succeeds proves that a new token was fetched.
  advance(3600);
  fake.oauth().expireAccessTokens();
  DriveClient client(scheduler(), account->authorizer);
  client.setBase(QUrl(fake.origin()));
  CloudCapture<DriveFileList> listed;
  client.listFiles(DriveCall::listFiles({}), listed.callback());
  ASSERT_TRUE(spinUntil([&] { return listed.done(); }));
  ASSERT_TRUE(listed.ok()) << listed.error().description.toStdString();
  // Lets the keyring write that followed the refresh finish before the item is read.
  advance(0);
  const auto after = OAuthSession::decode(keyring().items.value(itemOf(account->uuid)));
  ASSERT_TRUE(after);
  EXPECT_NE(after->accessToken, before->accessToken);
  EXPECT_EQ(after->accessToken, account->authorizer->session().accessToken);
  // The refresh token must be carried over into the new session. Without it, the account could not
  // renew its access after the next expiry.
  EXPECT_EQ(after->refreshToken, before->refreshToken);
  EXPECT_EQ(after->email, before->email);
}

// Real Google Drive accounts, listing from the fake, whose stored sign-in Google may have revoked.
class RefusedGoogleSignInTest : public GoogleDriveAuthTest {
 protected:
  // Replaces the base's sign-in with one that builds its accounts through the function given here.
  // The settings cover only the sign-in's own addresses, so the function has to point each
  // account's client at the fake too.
  void SetUp() override {
    GoogleDriveAuthTest::SetUp();
    service().setDriveSignIn(std::make_unique<GoogleDriveAuth>(
        context(), settings(),
        [this](const AccountConfig& config, const OAuthSession& session,
               std::shared_ptr<RefreshingAuthorizer> authorizer) {
          auto account = GoogleDriveAccount::make(config, session.email, std::move(authorizer));
          account->driveClient().setBase(QUrl(fake.origin()));
          return account;
        }));
  }
  // The token endpoint also takes the code exchange of a sign-in, so the requests are filtered by
  // their grant type.
  std::vector<FakeRequest> refreshes() const {
    std::vector<FakeRequest> out;
    for (const FakeRequest& call : fake.http().requests(u"/token"_s, "POST"))
      if (call.body.contains("grant_type=refresh_token")) out.push_back(call);
    return out;
  }
  // Null while the row holds a working account or is gone, so it both answers whether the account
  // has failed and gives access to the failure.
  std::shared_ptr<UninitializedAccount> placeholder(const QUuid& uuid) {
    return std::dynamic_pointer_cast<UninitializedAccount>(service().accountWithId(uuid));
  }
};

TEST_F(RefusedGoogleSignInTest, ARevokedSignInBecomesRetryLoginAndItsTokenIsNeverSentAgain) {
  fake.setAccountEmail(u"ana@example.com"_s);
  fake.addFolder(u"Projects"_s);
  const QUuid uuid = QUuid::createUuid();
  keyring().items.insert(
      itemOf(uuid),
      OAuthSession{u"ana@example.com"_s, u"ya29.stale"_s, u"1//revoked"_s, kEpoch + 3599000, {}}.encode());
  storeList({uuid});
  service().initializeAccounts();
  ASSERT_TRUE(settle([&] { return events.contains(u"loaded"_s); }));
  // Restoring does not find out about the refusal: the row starts as a working account, and the
  // first listing brings the failure.
  const auto drive = std::dynamic_pointer_cast<GoogleDriveAccount>(service().accountWithId(uuid));
  ASSERT_TRUE(drive);
  // Held by the test beyond the account's time in the list, so that the old folder can be expanded
  // again further down.
  const auto root = drive->driveRoot();
  root->loadChildren(true);
  ASSERT_TRUE(root->myDriveElement);
  root->myDriveElement->loadChildren(true);
  ASSERT_TRUE(settle([&] { return placeholder(uuid) != nullptr; }));

  const auto refused = placeholder(uuid);
  EXPECT_EQ(names(), QStringList{u"Unable to access"_s});
  EXPECT_EQ(refused->phase, AccountLoadingPhase::error);
  EXPECT_EQ(refused->failure.cause, UninitializedAccount::Cause::signInRefused);
  EXPECT_TRUE(refused->failure.reason.contains(u"ana@example.com"_s)) << refused->failure.reason.toStdString();
  EXPECT_EQ(refreshes().size(), 1u);
  // The item is rewritten, not removed. The mark and the missing refresh token tell the next start
  // that Google has refused, without asking it again.
  const auto kept = OAuthSession::decode(keyring().items.value(itemOf(uuid)));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->signInRefused);
  EXPECT_TRUE(kept->refreshToken.isEmpty());

  // Expanding again, the timed retries, the network coming back and the next start send nothing.
  root->myDriveElement->loadChildren(true);
  service().retryFailedAccounts();
  advance(24 * 3600);
  std::shared_ptr<Account> restored;
  // Restoring directly through the sign-in plays the next start, where the stored session is all
  // that is known.
  service().driveSignIn()->restore(refused->config,
                                   [&restored](std::shared_ptr<Account> account) { restored = account; });
  ASSERT_TRUE(settle([&] { return restored != nullptr; }));
  settle([] { return true; });
  const auto restart = std::dynamic_pointer_cast<UninitializedAccount>(restored);
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->failure.cause, UninitializedAccount::Cause::signInRefused);
  EXPECT_EQ(refreshes().size(), 1u);
  // The very same object: neither the retries nor the day that passed have replaced the row.
  EXPECT_EQ(placeholder(uuid), refused);
  EXPECT_TRUE(workspace.openedUrls.empty());

  // Retry Login signs in in the browser, and the account comes back in its row.
  service().retryAccount(refused);
  approveInBrowser();
  ASSERT_TRUE(
      settle([&] { return std::dynamic_pointer_cast<GoogleDriveAccount>(service().accountWithId(uuid)) != nullptr; }));
  EXPECT_EQ(names(), QStringList{u"ana@example.com"_s});
  const auto back = std::dynamic_pointer_cast<GoogleDriveAccount>(service().accountWithId(uuid));
  // The root held above belongs to the refused account, so the listing has to start from the new
  // account's root.
  back->driveRoot()->loadChildren(true);
  const auto myDrive = back->driveRoot()->myDriveElement;
  myDrive->loadChildren(true);
  ASSERT_TRUE(
      settle([&] { return myDrive->children.count() == 1 && myDrive->children.at(0)->name() == u"Projects"_s; }));
  // The uuid has stayed the same, so the new session overwrites the refused one in the same item.
  const auto signedInAgain = OAuthSession::decode(keyring().items.value(itemOf(uuid)));
  ASSERT_TRUE(signedInAgain);
  EXPECT_FALSE(signedInAgain->signInRefused);
  EXPECT_FALSE(signedInAgain->refreshToken.isEmpty());
}

}  // namespace
