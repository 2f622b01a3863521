/*
 * Runs the Dropbox sign-in and the restoring of stored accounts against a fake Dropbox server, a
 * fake keyring and a clock that moves only through advance(). A sign-in goes from
 * startAuthorization to the opened page, back through the redirect listener, on to the token call
 * and the account fetch, and ends with a row in the account list and tokens in the keyring. The
 * tests follow that path through the notices, log lines, alerts and requests it leaves behind.
 * Network answers arrive asynchronously, so settle() has to come before the checks that depend on
 * them.
 */
#include "dropbox/DropboxAuth.h"

#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "elements/AccountService.h"
#include "elements/UninitializedAccount.h"
#include "platform/DropboxClient.h"
#include "platform/Notifications.h"
#include "platform/OAuthClient.h"
#include "platform/OAuthSession.h"
#include "platform/RedirectListener.h"
#include "platform/UserDefaults.h"
#include "support/CloudCapture.h"
#include "support/DropboxSignInFixture.h"
#include "support/HttpCall.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QUrlQuery>

#include <set>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Returns the first value under the name. A missing field gives a null string, which compares
// equal to an empty one, so absence has to be tested with hasField.
QString field(const FakeParams& params, const QString& name) {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return QString();
}
// Tells a field that was sent empty from one that was not sent, which matters for client_secret:
// it must not be in the form at all.
bool hasField(const FakeParams& params, const QString& name) {
  return std::any_of(params.cbegin(), params.cend(), [&name](const auto& param) { return param.first == name; });
}

// Adds recorders to the sign-in fixture. Notices from the account list are written to events as
// text in the order they arrive, so one comparison checks which came, how many and in what order.
class DropboxAuthTest : public DropboxSignInFixture {
 protected:
  // The recorders are attached before the sign-in is installed, so anything it logs or announces
  // from then on is caught.
  void SetUp() override {
    context().setAlerts(&alerts);
    context().setLogSink(&log);
    service().showApp = [this] { ++windowShown; };
    // Each notice with the list as it stands then.
    QObject::connect(&context().notifications(), &Notifications::accountAdded, &observer,
                     [this](const std::shared_ptr<Account>& account) {
                       // An account that is not in the list when its notice comes is written as
                       // "at -1", so a notice sent before the row is in place shows up in the
                       // comparison.
                       events << u"added %1 at %2"_s.arg(account->name).arg(service().indexOfAccount(*account).value_or(-1));
                       orders << uuids();
                     });
    QObject::connect(&context().notifications(), &Notifications::accountRemoved, &observer,
                     [this] { events << u"removed"_s; });
    QObject::connect(&context().notifications(), &Notifications::accountsLoaded, &observer,
                     [this] { events << u"loaded"_s; });
    installSignIn(settings());
  }
  // The base class is torn down while the recorders are still attached. Only then are the pointers
  // cleared, since alerts and log are members and end with this object.
  void TearDown() override {
    DropboxSignInFixture::TearDown();
    context().setAlerts(nullptr);
    context().setLogSink(nullptr);
  }

  QList<QUuid> uuids() {
    QList<QUuid> result;
    for (const auto& account : service().accounts()) result << account->uuid;
    return result;
  }
  std::vector<FakeRequest> currentAccountCalls() const { return fake.http().requests(u"/2/users/get_current_account"_s); }
  // A sign-in whose failure shows the log.
  void signIn() {
    // An ASSERT that fails in the base method only returns from that method, so the failure is
    // looked up here, and callers have to check HasFatalFailure again before they go on.
    DropboxSignInFixture::signIn();
    if (HasFatalFailure()) ADD_FAILURE() << log.lines.join(u'|').toStdString();
  }
  // Sends the browser back to the redirect address with `query` and this sign-in's state.
  void redirectWith(const QString& query, const QString& state) {
    HttpCall browser;
    EXPECT_EQ(browser.send("GET", redirectUri() + u"?"_s + query + u"&state="_s + state).status, 200);
  }
  // Reads the state from the page that was opened, which ties a redirect to the sign-in now
  // running.
  QString pageState() const { return pageQuery().queryItemValue(u"state"_s, QUrl::FullyDecoded); }

  RecordingAlerts alerts;
  RecordingLog log;
  QObject observer;
  QStringList events;
  // Holds one copy of the list's uuids for each accountAdded notice, so the order can be checked
  // at every step and not just at the end.
  QList<QList<QUuid>> orders;
  int windowShown = 0;
};

TEST_F(DropboxAuthTest, ASignInAsksForOfflinePkceAtTheFixedAddressAndPutsTheAccountOnTop) {
  // Another row stands already: the new one goes above it.
  const AccountConfig other{QUuid::createUuid(), Brand::macOS, Sort::recent, true, std::nullopt};
  // Adding this row raises a notice of its own, so events is cleared before the sign-in starts.
  service().addAccount(UninitializedAccount::make(other, AccountLoadingPhase::error));
  events.clear();
  fake.setAccount(u"ana@example.com"_s, u"Ana Lima"_s);

  auth().startAuthorization();
  ASSERT_EQ(workspace.openedUrls.size(), 1u);
  const QUrl page = workspace.openedUrls.front();
  EXPECT_EQ(page.toString(QUrl::RemoveQuery), fake.origin() + u"/oauth2/authorize"_s);
  const QUrlQuery query(page);
  auto value = [&query](const QString& name) { return query.queryItemValue(name, QUrl::FullyDecoded); };
  EXPECT_EQ(value(u"client_id"_s), kAppKey);
  EXPECT_EQ(value(u"response_type"_s), u"code"_s);
  EXPECT_EQ(value(u"code_challenge_method"_s), u"S256"_s);
  // An S256 challenge is a SHA-256 digest of 32 bytes in base64url without padding, which takes 43
  // characters.
  EXPECT_EQ(value(u"code_challenge"_s).size(), 43);
  EXPECT_EQ(value(u"token_access_type"_s), u"offline"_s);
  EXPECT_EQ(value(u"redirect_uri"_s), redirectUri());
  EXPECT_GE(value(u"state"_s).size(), 32);
  EXPECT_TRUE(auth().listener()->isListening());

  approveInBrowser();
  // The row first holds a placeholder, so this waits until index 0 is a real Dropbox account.
  ASSERT_TRUE(settle([&] { return dropboxAt(0) != nullptr; })) << log.lines.join(u'|').toStdString();
  // The placeholder and the account that takes its place are both announced at index 0, with no
  // removal in between. The row standing there before moves down to index 1.
  EXPECT_EQ(events, (QStringList{u"added Loading... at 0"_s, u"added ana@example.com at 0"_s}));
  EXPECT_EQ(windowShown, 1);
  const auto account = dropboxAt(0);
  EXPECT_EQ(account->sort, Sort::recent);
  EXPECT_TRUE(account->open);
  EXPECT_EQ(account->altId, fake.uid());
  // The stored list keeps the same order as the rows, the new account first.
  EXPECT_EQ(storedUuids(), (QStringList{text(account->uuid), text(other.uuid)}));
  EXPECT_FALSE(auth().listener()->isListening()) << "the listener closes after the sign-in";

  // The code went back with the verifier of the page's challenge, the same address and no secret.
  const auto tokenCalls = fake.http().requests(u"/oauth2/token"_s, "POST");
  ASSERT_EQ(tokenCalls.size(), 1u);
  const FakeParams form = parseFakeParams(tokenCalls.front().body);
  EXPECT_EQ(field(form, u"grant_type"_s), u"authorization_code"_s);
  // Hashing the verifier from the form must give the challenge from the page. This proves that
  // both came from the same sign-in.
  EXPECT_EQ(FakeOAuth::s256(field(form, u"code_verifier"_s)), value(u"code_challenge"_s));
  EXPECT_EQ(field(form, u"redirect_uri"_s), redirectUri());
  EXPECT_EQ(field(form, u"client_id"_s), kAppKey);
  EXPECT_FALSE(hasField(form, u"client_secret"_s));

  // The tokens are kept under the user's item, and the account's client signs in with them.
  ASSERT_TRUE(settle([&] { return keyring().items.contains(DropboxAuth::tokenItem(fake.uid())); }));
  const auto kept = OAuthSession::decode(keyring().items.value(DropboxAuth::tokenItem(fake.uid())));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->email, u"ana@example.com"_s);
  EXPECT_FALSE(kept->refreshToken.isEmpty()) << "offline access brings a refresh token";
  // The expiry is kept as absolute milliseconds on the fake clock: 4 hours are 4 * 3600 * 1000 =
  // 14400000 after now.
  EXPECT_EQ(kept->expiresAtMs, kEpoch + scheduler().now().count() + 14400000);
  // The last account fetch must carry the access token that was stored, so the client and the
  // keyring hold the same one.
  EXPECT_EQ(currentAccountCalls().back().header("Authorization"), "Bearer " + kept->accessToken.toUtf8());
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'|').toStdString();
}

TEST_F(DropboxAuthTest, TheClientIsSetUpOnceAndStaysSetUpWhenTheLastAccountGoes) {
  EXPECT_FALSE(auth().dropboxInitialized());
  signIn();
  ASSERT_FALSE(HasFatalFailure());
  // The pointer is kept to show that later sign-ins reuse this very listener. A second one would
  // have to compete for the same fixed port.
  RedirectListener* const listener = auth().listener();
  EXPECT_TRUE(auth().dropboxInitialized());
  // The same user signs in again and gets a second row, which is why two removals follow.
  signIn();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(auth().listener(), listener);
  EXPECT_EQ(windowShown, 2);

  // Removing index 0 moves the other row up, so the same index is used twice.
  service().removeDropboxAccount(service().accounts().at(0));
  service().removeDropboxAccount(service().accounts().at(0));
  ASSERT_TRUE(service().accounts().isEmpty());
  signIn();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(auth().listener(), listener);
  EXPECT_TRUE(auth().dropboxInitialized());

  // A restore while a sign-in waits leaves that sign-in's listener alone: its redirect still arrives.
  keepTokens(u"77"_s, u"sl.kept"_s);
  storeList({record(QUuid::createUuid(), 2, u"77"_s)});
  auth().startAuthorization();
  service().initializeAccounts();
  approveInBrowser();
  // The three rows are the account from the sign-in before, the restored record and the sign-in
  // that has just been approved.
  ASSERT_TRUE(settle([&] { return service().accounts().size() == 3 && dropboxAt(0) && dropboxAt(2); }))
      << names().join(u'|').toStdString();
  EXPECT_EQ(auth().listener(), listener);
}

// Each case starts a sign-in and answers it with one kind of redirect. The forged one comes last
// because its sign-in keeps waiting, and the check after the loop starts from there.
TEST_F(DropboxAuthTest, ARedirectThatBringsNoTokensIsLoggedAndAddsNoRow) {
  struct Case {
    const char* name;
    QString query;  // what the browser comes back with
    bool ownState;  // with the state of the running sign-in
    QString logged;
    bool stillWaits;
  };
  const Case cases[] = {
      {"the user says no", u"error=access_denied&error_description=The+user+chose+not+to+give+your+app+access"_s, true,
       u"Authorization flow was manually canceled by user"_s, false},
      {"an error with its text", u"error=server_error&error_description=Try+again+later"_s, true,
       u"Dropbox resume auth error:\nTry again later"_s, false},
      {"an error without text", u"error=temporarily_unavailable"_s, true, u"Dropbox resume auth error"_s, false},
      {"the code is refused", u"code=never-issued"_s, true,
       u"Dropbox resume auth error:\ncode doesn't exist or has expired"_s, false},
      {"not this sign-in's answer", u"code=forged"_s, false, u"Dropbox auth 'none'"_s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    auth().startAuthorization();
    redirectWith(c.query, c.ownState ? pageState() : u"forged"_s);
    // Both sides are negated, so the comparison asks that isSigningIn() equals stillWaits. The
    // forged redirect is logged but must leave the sign-in running, while the other cases must end
    // it.
    ASSERT_TRUE(settle([&] { return !log.lines.isEmpty() && !auth().isSigningIn() == !c.stillWaits; }));
    settle([] { return true; });
    EXPECT_EQ(log.lines, QStringList{c.logged});
    // The listener follows the sign-in: closed once it has ended, open while the real answer can
    // still come.
    EXPECT_EQ(auth().listener()->isListening(), c.stillWaits);
    EXPECT_TRUE(events.isEmpty());
    // Not even a read may reach the keyring, since no tokens were received and no account is
    // involved.
    EXPECT_TRUE(keyring().calls.isEmpty());
    EXPECT_TRUE(currentAccountCalls().empty());
  }
  // With nothing running a redirect is nobody's.
  log.lines.clear();
  // The forged case left its sign-in waiting, and ten minutes on it is over. The log was cleared
  // before the clock moved, so the single line expected below also shows that running out of time
  // logs nothing.
  advance(10 * 60);
  service().handleRedirect(QUrl(redirectUri() + u"?code=late&state=s"_s));
  EXPECT_EQ(log.lines, QStringList{u"Dropbox auth 'none'"_s});
  // Counted over all cases: "never-issued" went to the token endpoint, while the codes "forged"
  // and "late" were dropped before any exchange.
  EXPECT_EQ(fake.http().requests(u"/oauth2/token"_s).size(), 1u) << "only the refused code was sent";
}

// After Dropbox gave the tokens, the account they belong to must be fetched; when that fails the sign-in
// is said to have failed, its row goes and no token stays.
TEST_F(DropboxAuthTest, ASignInWhoseAccountCannotBeFetchedRemovesItsRowAndKeepsNoToken) {
  struct Case {
    const char* name;
    FakeFailureKind failure;
    QString logged;
  };
  const Case cases[] = {
      {"Dropbox refuses", FakeFailureKind::Forbidden, u"Dropbox auth error:\nno_permission/.."_s},
      {"Dropbox never answers", FakeFailureKind::Slow, u"Dropbox auth error:\nDropbox did not answer within 30 seconds"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    events.clear();
    FakeFailure failure{"POST", u"/2/users/get_current_account"_s, c.failure};
    failure.delayMs = FakeFailure::untilReleased;
    fake.http().scriptFailure(failure);
    // The request log grows from case to case, so the wait compares with the count before this
    // sign-in.
    const auto calls = currentAccountCalls().size();
    auth().startAuthorization();
    approveInBrowser();
    ASSERT_TRUE(settle([&] { return currentAccountCalls().size() > calls; }));
    if (c.failure == FakeFailureKind::Slow) {
      // 29.9 seconds must leave the row loading, and the next 0.1 reaches the limit of 30.
      // Checking both sides pins the limit from below and above.
      advance(29.9);
      EXPECT_EQ(names(), QStringList{u"Loading..."_s});
      advance(0.1);
    }
    ASSERT_TRUE(settle([&] { return !log.lines.isEmpty(); }));
    EXPECT_EQ(log.lines, QStringList{c.logged});
    // The placeholder is announced and then removed. It does not stay as an "Unable to access"
    // row, as a stored account's row does when its restore fails.
    EXPECT_EQ(events, (QStringList{u"added Loading... at 0"_s, u"removed"_s}));
    EXPECT_TRUE(service().accounts().isEmpty());
    EXPECT_TRUE(storedUuids().isEmpty());
    settle([] { return true; });
    EXPECT_TRUE(keyring().items.isEmpty());
    // The held answer is let go only after the checks, so the slow case fails through the time
    // limit and not through a late answer.
    fake.http().releaseHeld();
  }
}

TEST_F(DropboxAuthTest, ASignInWhoseRowWasRemovedWhileLoadingAddsNothing) {
  // With the fetch held back, the row can be removed while it is still a placeholder, which is
  // also why the cast below finds an UninitializedAccount.
  FakeFailure held{"POST", u"/2/users/get_current_account"_s, FakeFailureKind::Slow};
  held.delayMs = FakeFailure::untilReleased;
  fake.http().scriptFailure(held);
  auth().startAuthorization();
  approveInBrowser();
  ASSERT_TRUE(settle([&] { return !currentAccountCalls().empty(); }));
  service().removeAccount(std::dynamic_pointer_cast<UninitializedAccount>(service().accounts().at(0)));
  fake.http().releaseHeld();
  // Waits for the fetch to be over. The list is empty already, so without this the checks would
  // pass before the late answer had been handled.
  ASSERT_TRUE(settle([&] { return auth().accountFetches() == 0; }));
  EXPECT_TRUE(service().accounts().isEmpty());
  EXPECT_TRUE(storedUuids().isEmpty());
  EXPECT_FALSE(keyring().items.contains(DropboxAuth::tokenItem(fake.uid())));
}

TEST_F(DropboxAuthTest, StoredAccountsStandInOrderWhileTheirAnswersComeInAnyOrder) {
  const QUuid one = QUuid::createUuid(), two = QUuid::createUuid(), three = QUuid::createUuid();
  keepTokens(u"1"_s, u"sl.one"_s);
  keepTokens(u"2"_s, u"sl.two"_s);
  keepTokens(u"3"_s, u"sl.three"_s);
  storeList({record(one, 2, u"1"_s), record(two, 2, u"2"_s), record(three, 2, u"3"_s)});
  // The first two answers are held back, so the last record is answered first.
  FakeFailure held{"POST", u"/2/users/get_current_account"_s, FakeFailureKind::Slow};
  held.delayMs = FakeFailure::untilReleased;
  held.times = 2;
  fake.http().scriptFailure(held);

  service().loadAccounts();
  EXPECT_EQ(names(), (QStringList{u"Loading..."_s, u"Loading..."_s, u"Loading..."_s}));
  // Two rows still loading means that the one answer not held back has arrived.
  ASSERT_TRUE(settle([&] { return names().count(u"Loading..."_s) == 2; }));
  settle([] { return true; });
  EXPECT_EQ(names().count(u"dropbox.user@example.com"_s), 1);
  // The loaded notice must wait for all the stored accounts, so one answer out of three is not
  // enough.
  EXPECT_FALSE(events.contains(u"loaded"_s));
  // The count returned confirms that both held requests were really waiting, so the answers did
  // come out of order.
  EXPECT_EQ(fake.http().releaseHeld(), 2);
  ASSERT_TRUE(settle([&] { return events.contains(u"loaded"_s); }));

  EXPECT_EQ(events.last(), u"loaded"_s);
  EXPECT_EQ(events.count(u"loaded"_s), 1);
  // Whenever a row came or changed, the rows stood in stored order.
  const QList<QUuid> stored{one, two, three};
  // Each copy must match the start of the stored order as far as it reaches: a copy with two rows
  // has to be {one, two}.
  for (const QList<QUuid>& order : std::as_const(orders)) EXPECT_EQ(order, stored.mid(0, order.size()));
  for (qsizetype i = 0; i < 3; ++i) {
    ASSERT_TRUE(dropboxAt(i));
    // The users were stored as "1", "2" and "3", so row i must carry i + 1. This catches an answer
    // that landed in another account's row.
    EXPECT_EQ(dropboxAt(i)->altId, QString::number(i + 1));
  }
  std::set<QByteArray> bearers;
  for (const FakeRequest& call : currentAccountCalls()) bearers.insert(call.header("Authorization"));
  // A set is compared because the order of the calls does not matter here, only that each account
  // was fetched with its own token.
  EXPECT_EQ(bearers, (std::set<QByteArray>{"Bearer sl.one", "Bearer sl.two", "Bearer sl.three"}));
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'|').toStdString();
}

TEST_F(DropboxAuthTest, AccountsThatCannotBeRestoredAreRetriedThroughLoadingAgain) {
  const QUuid refused = QUuid::createUuid(), tokenless = QUuid::createUuid(), noAltId = QUuid::createUuid();
  keepTokens(u"1"_s, u"sl.revoked"_s, false);
  // Three ways to fail: a token Dropbox does not accept, a user without an item in the keyring,
  // and a record that names no user.
  storeList({record(refused, 2, u"1"_s), record(tokenless, 2, u"2"_s), record(noAltId, 2)});

  service().loadAccounts();
  EXPECT_EQ(names(), (QStringList{u"Loading..."_s, u"Loading..."_s, u"Unable to access"_s}))
      << "a record without altId fails at once";
  // Accounts that fail count as answered too, so the loaded notice comes although none was
  // restored.
  ASSERT_TRUE(settle([&] { return events.contains(u"loaded"_s); }));
  EXPECT_EQ(names(), (QStringList{u"Unable to access"_s, u"Unable to access"_s, u"Unable to access"_s}));
  EXPECT_EQ(log.lines, QStringList{u"Dropbox auth error:\nThe sign-in has no usable token; sign in again"_s});
  ASSERT_EQ(currentAccountCalls().size(), 1u) << "nothing is sent without a token";

  // Retry Login on the tokenless row once its user's tokens are there.
  keepTokens(u"2"_s, u"sl.two"_s);
  events.clear();
  // Index 1 is the tokenless row. The retry puts a new placeholder there, so the second retry
  // below takes the row from the list again.
  const auto placeholder = std::dynamic_pointer_cast<UninitializedAccount>(service().accounts().at(1));
  service().retryAccount(placeholder);
  EXPECT_EQ(names().at(1), u"Loading..."_s);
  // A second retry while it loads starts nothing.
  service().retryAccount(std::dynamic_pointer_cast<UninitializedAccount>(service().accounts().at(1)));
  ASSERT_TRUE(settle([&] { return dropboxAt(1) != nullptr; }));
  settle([] { return true; });
  EXPECT_EQ(events, (QStringList{u"added Loading... at 1"_s, u"added dropbox.user@example.com at 1"_s}));
  EXPECT_EQ(currentAccountCalls().size(), 2u);
  // The load reads twice, as the record without altId has no item to look up, and the retry reads
  // once. A second retry that had started would make it four.
  EXPECT_EQ(keyring().calls.filter(u"read"_s).size(), 3) << keyring().calls.join(u'|').toStdString();
  // The account comes back under its stored uuid, so it is the same row and not a new account.
  EXPECT_EQ(dropboxAt(1)->uuid, tokenless);
}

TEST_F(DropboxAuthTest, WithoutAKeyringTheRowSaysWhyAndTheAccountComesBackOnceThereIsOne) {
  keepTokens(u"1"_s, u"sl.one"_s);
  // Each keyring call now fails with this error, although the tokens are there, so a keyring out
  // of reach has to be told apart from a missing sign-in.
  keyring().failing = Error{Error::Kind::Service, 7, u"No Secret Service on the session bus"_s};
  const QUuid uuid = QUuid::createUuid();
  storeList({record(uuid, 2, u"1"_s)});
  service().loadAccounts();
  ASSERT_TRUE(settle([&] { return events.contains(u"loaded"_s); }));
  const auto failed = std::dynamic_pointer_cast<UninitializedAccount>(service().accountWithId(uuid));
  ASSERT_TRUE(failed);
  EXPECT_EQ(names(), QStringList{u"Unable to access"_s});
  EXPECT_EQ(failed->failure.cause, UninitializedAccount::Cause::keyringUnavailable);
  EXPECT_TRUE(failed->failure.reason.contains(u"the keyring is not available (No Secret Service on the session bus)"_s))
      << failed->failure.reason.toStdString();
  // Without the keyring there is no token, so no request goes to Dropbox.
  EXPECT_TRUE(currentAccountCalls().empty());

  events.clear();
  // During this hour the keyring is tried again and again, as the count of reads shows, but the
  // row must not flicker back to "Loading..." each time.
  advance(3600);
  EXPECT_FALSE(events.join(u'|').contains(u"Loading..."_s)) << events.join(u'|').toStdString();
  EXPECT_GT(keyring().calls.filter(u"read"_s).size(), 5);

  // Once it answers, the account is fetched on real sockets: the clock stops there.
  keyring().failing.reset();
  // The old calls are cleared so that the first new one marks the moment of the next retry.
  keyring().calls.clear();
  // Moves second by second and stops at the first keyring call, which must come within the cap.
  // Going further would also use up the thirty seconds the account fetch is allowed.
  for (int second = 0; second < AccountService::kKeyringRetryCapSecs && keyring().calls.isEmpty(); ++second) advance(1);
  ASSERT_FALSE(keyring().calls.isEmpty());
  ASSERT_TRUE(settle([&] { return dropboxAt(0) != nullptr; }));
  EXPECT_EQ(dropboxAt(0)->uuid, uuid);
}

TEST_F(DropboxAuthTest, ARestoreWithNoAnswerGivesUpAfterThirtySeconds) {
  keepTokens(u"1"_s, u"sl.one"_s);
  storeList({record(QUuid::createUuid(), 2, u"1"_s)});
  FakeFailure held{"POST", u"/2/users/get_current_account"_s, FakeFailureKind::Slow};
  held.delayMs = FakeFailure::untilReleased;
  fake.http().scriptFailure(held);
  service().initializeAccounts();
  // The request must have left before the clock moves, so that the time limit runs out on a call
  // that was really sent.
  ASSERT_TRUE(settle([&] { return !currentAccountCalls().empty(); }));
  advance(29.9);
  EXPECT_EQ(names(), QStringList{u"Loading..."_s});
  EXPECT_FALSE(events.contains(u"loaded"_s));
  advance(0.1);
  // A stored account keeps its row when the fetch times out, so that it can be retried later. The
  // loaded notice still comes.
  EXPECT_EQ(names(), QStringList{u"Unable to access"_s});
  EXPECT_EQ(events.last(), u"loaded"_s);
  EXPECT_EQ(log.lines, QStringList{u"Dropbox auth error:\nDropbox did not answer within 30 seconds"_s});
  // The answer that comes after all changes nothing.
  fake.http().releaseHeld();
  settle([] { return true; });
  EXPECT_EQ(names(), QStringList{u"Unable to access"_s});
}

TEST_F(DropboxAuthTest, RefreshedTokensGoBackUnderTheUsersItemUntilItsAccountIsRemoved) {
  signIn();
  ASSERT_FALSE(HasFatalFailure());
  const auto account = dropboxAt(0);
  const QString item = DropboxAuth::tokenItem(fake.uid());
  ASSERT_TRUE(settle([&] { return keyring().items.contains(item); }));
  // Keeps the first access token, so that the refreshed one can be told from it.
  const QString first = OAuthSession::decode(keyring().items.value(item))->accessToken;

  // Four hours on, the token has run out: the next call refreshes it first, as a public client.
  advance(4 * 3600);
  // Moving the clock makes the token old for the client, and this makes the fake server stop
  // accepting it as well.
  fake.oauth().expireAccessTokens();
  CloudCapture<DropboxListing> listed;
  account->dropboxClient->listFolder(QString(), listed.callback());
  ASSERT_TRUE(settle([&] { return listed.done(); }));
  EXPECT_TRUE(listed.ok()) << listed.error().description.toStdString();
  const auto refreshes = fake.http().requests(u"/oauth2/token"_s);
  // One call exchanged the code at the sign-in and one refreshed the token. A third would mean a
  // needless refresh.
  ASSERT_EQ(refreshes.size(), 2u);
  const FakeParams form = parseFakeParams(refreshes.back().body);
  EXPECT_EQ(field(form, u"grant_type"_s), u"refresh_token"_s);
  EXPECT_EQ(field(form, u"client_id"_s), kAppKey);
  EXPECT_FALSE(hasField(form, u"client_secret"_s));
  // The new token is written to the keyring asynchronously, so the item is watched until its
  // access token differs from the first.
  ASSERT_TRUE(settle([&] { return OAuthSession::decode(keyring().items.value(item))->accessToken != first; }));
  // The listing went out with the refreshed token, the same one that is now stored.
  EXPECT_EQ(fake.http().requests(u"/2/files/list_folder"_s).back().header("Authorization"),
            "Bearer " + OAuthSession::decode(keyring().items.value(item))->accessToken.toUtf8());

  // A refresh still running when the account is removed does not bring its tokens back.
  advance(4 * 3600);
  FakeFailure held{"POST", u"/oauth2/token"_s, FakeFailureKind::Slow};
  held.delayMs = FakeFailure::untilReleased;
  fake.http().scriptFailure(held);
  CloudCapture<DropboxListing> again;
  account->dropboxClient->listFolder(QString(), again.callback());
  // The third token call is the second refresh. Once it has been sent and is held, the account can
  // be removed in the middle of it.
  ASSERT_TRUE(settle([&] { return fake.http().requests(u"/oauth2/token"_s).size() == 3u; }));
  service().removeDropboxAccount(account);
  fake.http().releaseHeld();
  ASSERT_TRUE(settle([&] { return again.done(); }));
  settle([] { return true; });
  // The waiting listing still gets its callback, with an error, so a caller is not left without an
  // answer.
  EXPECT_FALSE(again.ok());
  // Checked after the refresh was answered: a late write would put back tokens for a user whose
  // account is gone.
  EXPECT_FALSE(keyring().items.contains(item));
}

TEST_F(DropboxAuthTest, AStartThatCannotListenOrHasNoAppKeyOpensNoBrowser) {
  QTcpServer squatter;
  // Takes the port the sign-in is set to use, so its listener cannot open.
  ASSERT_TRUE(squatter.listen(QHostAddress(QHostAddress::LocalHost), port));
  auth().startAuthorization();
  EXPECT_EQ(log.lines, QStringList{u"Dropbox auth error:\nUnable to listen for the sign-in on 127.0.0.1 port %1"_s.arg(port)});
  // The user sees why, and which setting chooses another port.
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown.front().startsWith(u"Dropbox sign-in could not start|"_s))
      << alerts.shown.front().toStdString();
  EXPECT_TRUE(alerts.shown.front().contains(u"Unable to listen for the sign-in on 127.0.0.1 port %1"_s.arg(port)));
  EXPECT_TRUE(alerts.shown.front().contains(u"dropboxRedirectPort"_s));
  EXPECT_TRUE(alerts.shown.front().contains(userDefaults().location()));
  // Cleared so that the count further down covers only the alert about the missing key.
  alerts.shown.clear();
  EXPECT_TRUE(workspace.openedUrls.empty());
  // A start that failed must not count as running, or the next start could not be told from a
  // second one.
  EXPECT_FALSE(auth().isSigningIn());
  // Once the port is free again the next start listens.
  squatter.close();
  auth().startAuthorization();
  EXPECT_EQ(workspace.openedUrls.size(), 1u);
  EXPECT_TRUE(auth().listener()->isListening());

  DropboxAuth::Settings keyless = settings();
  keyless.appKey.clear();
  installSignIn(keyless);
  auth().startAuthorization();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown.front().startsWith(u"Dropbox sign-in is not set up|"_s));
  EXPECT_TRUE(alerts.shown.front().contains(u"dropboxAppKey"_s));
  // Still the one page from the start that succeeded, so the start without a key opened none.
  EXPECT_EQ(workspace.openedUrls.size(), 1u);
  // The newly installed sign-in stops at the missing key before it sets up a listener.
  EXPECT_EQ(auth().listener(), nullptr);
}

TEST_F(DropboxAuthTest, TheAppKeyAndPortComeFromTheSettingsBeforeTheBuild) {
  // Read before either setting is stored, so these are the built-in values the cases below fall
  // back to.
  const DropboxAuth::Settings built = DropboxAuth::configured(context());
  EXPECT_EQ(built.authorizePage, QUrl(u"https://www.dropbox.com/oauth2/authorize"_s));
  EXPECT_EQ(built.tokenEndpoint, QUrl(u"https://api.dropboxapi.com/oauth2/token"_s));
  EXPECT_EQ(built.redirectPort, DropboxAuth::kDefaultRedirectPort);
  EXPECT_TRUE(log.lines.isEmpty());

  struct Case {
    const char* name;
    QString key;
    QString port;
    QString appKey;
    quint16 listensOn;
    bool complains;
  };
  const Case cases[] = {
      {"own key and port", u" ownk3y "_s, u"8123"_s, u"ownk3y"_s, 8123, false},
      {"a port that is no number", u"ownk3y"_s, u"eighty"_s, u"ownk3y"_s, DropboxAuth::kDefaultRedirectPort, true},
      {"a port out of range", u"ownk3y"_s, u"70000"_s, u"ownk3y"_s, DropboxAuth::kDefaultRedirectPort, true},
      {"a blank key", u"  "_s, u"0"_s, built.appKey, DropboxAuth::kDefaultRedirectPort, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    userDefaults().setString(u"dropboxAppKey"_s, c.key);
    userDefaults().setString(u"dropboxRedirectPort"_s, c.port);
    const DropboxAuth::Settings own = DropboxAuth::configured(context());
    EXPECT_EQ(own.appKey, c.appKey);
    EXPECT_EQ(own.redirectPort, c.listensOn);
    EXPECT_EQ(log.lines.size(), c.complains ? 1 : 0);
    if (c.complains) {
      // The log line quotes the refused value as it was entered, so the user can find it in the
      // settings.
      EXPECT_TRUE(log.lines.join(u'|').contains(u'"' + c.port + u'"')) << log.lines.join(u'|').toStdString();
    }
  }
}

TEST_F(DropboxAuthTest, ARevokedSignInTurnsEveryAccountOfItsUserIntoRetryLoginAndIsNeverSentAgain) {
  fake.setAccount(u"ana@example.com"_s, u"Ana Lima"_s);
  fake.oauth().addAccessToken(u"sl.one"_s);
  // The access token works at first, while the refresh token is one the fake server refuses. The
  // trouble therefore starts only when a refresh is needed.
  keyring().items.insert(DropboxAuth::tokenItem(fake.uid()),
                         OAuthSession{u"ana@example.com"_s, u"sl.one"_s, u"revoked-refresh"_s, 0, {}}.encode());
  const QUuid first = QUuid::createUuid(), twice = QUuid::createUuid();
  // Two rows belong to one user and so share a single keyring item. What happens to that sign-in
  // concerns both.
  storeList({record(first, 2, fake.uid()), record(twice, 2, fake.uid())});
  service().initializeAccounts();
  ASSERT_TRUE(settle([&] { return events.contains(u"loaded"_s); }));
  ASSERT_TRUE(dropboxAt(0) && dropboxAt(1));
  const auto tokenCalls = [this] { return fake.http().requests(u"/oauth2/token"_s, "POST").size(); };
  // Loading used the stored access token as it was, so the token calls counted from here on come
  // from the refresh.
  ASSERT_EQ(tokenCalls(), 0u);

  // The access token runs out and Dropbox refuses the refresh token.
  fake.oauth().expireAccessTokens();
  // The root is held by its own pointer because it is expanded again below, after its account's
  // row has become a placeholder.
  const FileElement::Ptr root = dropboxAt(0)->rootElement;
  root->loadChildren(true);
  // Collects the causes of the placeholder rows. Real accounts are skipped, so the size of the
  // result tells how many rows have failed.
  const auto refused = [this] {
    QList<UninitializedAccount::Cause> causes;
    for (const auto& account : service().accounts())
      if (const auto placeholder = std::dynamic_pointer_cast<UninitializedAccount>(account))
        causes << placeholder->failure.cause;
    return causes;
  };
  // Only the first account's root was listed, yet the second row must turn as well, since both
  // depend on the refused sign-in.
  ASSERT_TRUE(settle([&] { return refused().size() == 2; }));
  EXPECT_EQ(names(), (QStringList{u"Unable to access"_s, u"Unable to access"_s}));
  EXPECT_EQ(refused(), (QList<UninitializedAccount::Cause>{UninitializedAccount::Cause::signInRefused,
                                                           UninitializedAccount::Cause::signInRefused}));
  // One refused refresh is enough for both rows. The second account must not try the same token
  // again.
  EXPECT_EQ(tokenCalls(), 1u);
  const auto kept = OAuthSession::decode(keyring().items.value(DropboxAuth::tokenItem(fake.uid())));
  ASSERT_TRUE(kept);
  // The item stays in the keyring with a mark instead of being deleted, and the refresh token is
  // taken out of it. A later start can read from it that only a new sign-in helps.
  EXPECT_TRUE(kept->signInRefused);
  EXPECT_TRUE(kept->refreshToken.isEmpty());

  // The row still on screen expanded again, the timed retries and the next start send nothing.
  const qsizetype listingsBefore = fake.http().requests(u"/2/files/list_folder"_s).size();
  root->loadChildren(true);
  service().retryFailedAccounts();
  // A whole day passes, time enough for timed retries, which must leave a refused sign-in alone.
  advance(24 * 3600);
  std::shared_ptr<Account> restored;
  const auto placeholder = std::dynamic_pointer_cast<UninitializedAccount>(service().accounts().at(0));
  // Stands for the next start of the program: restore has only the config and the keyring item to
  // go by, and must hand back a placeholder with the same cause.
  service().dropboxSignIn()->restore(placeholder->config,
                                     [&restored](std::shared_ptr<Account> account) { restored = account; });
  ASSERT_TRUE(settle([&] { return restored != nullptr; }));
  settle([] { return true; });
  const auto restart = std::dynamic_pointer_cast<UninitializedAccount>(restored);
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->failure.cause, UninitializedAccount::Cause::signInRefused);
  EXPECT_EQ(tokenCalls(), 1u);
  // Expanding the old root again sent no listing, so its client stops before the request and not
  // just before the refresh.
  EXPECT_EQ(qsizetype(fake.http().requests(u"/2/files/list_folder"_s).size()), listingsBefore);
  EXPECT_TRUE(workspace.openedUrls.empty());

  // Retry Login signs in in the browser; the account comes back in its own row.
  events.clear();
  // For this cause a retry opens the browser rather than reading the keyring again, so it has to
  // be approved like a first sign-in.
  service().retryAccount(placeholder);
  approveInBrowser();
  ASSERT_TRUE(settle([&] { return dropboxAt(0) != nullptr; }));
  EXPECT_EQ(dropboxAt(0)->uuid, first);
  // Only the row that was retried comes back here. The user's other row is still a placeholder.
  EXPECT_EQ(names(), (QStringList{u"ana@example.com"_s, u"Unable to access"_s}));
  // No "Loading..." row is announced and none is removed: the account takes the place of the
  // placeholder directly, at its old index.
  EXPECT_EQ(events, QStringList{u"added ana@example.com at 0"_s});
  const auto signedInAgain = OAuthSession::decode(keyring().items.value(DropboxAuth::tokenItem(fake.uid())));
  ASSERT_TRUE(signedInAgain);
  // The new tokens replace the marked item, so the next start can use them again.
  EXPECT_FALSE(signedInAgain->signInRefused);
}

}  // namespace
