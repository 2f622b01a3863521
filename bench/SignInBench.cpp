// The Google sign-in against the fake Drive on the same event loop. A listing whose token must be
// refreshed first is set against the same listing with a fresh token, and a whole sign-in from the click
// to the account row (authorization page, redirect to the loopback listener, code exchange, account)
// against a bare HTTP client doing the two exchanges any sign-in needs (authorize, token). Both sides of
// each pair run in turn within one iteration, the order swapped each time, so warm-up and load fall on
// both; the closing table compares medians.

#include "drive/GoogleDriveAuth.h"
#include "elements/Account.h"
#include "elements/AccountService.h"
#include "elements/CoreContext.h"
#include "elements/FileElement.h"
#include "fakes/FakeDrive.h"
#include "platform/DriveClient.h"
#include "platform/OAuthClient.h"
#include "platform/OAuthSession.h"
#include "platform/UserDefaults.h"
#include "support/HttpCall.h"
#include "support/MemorySecretStore.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"

#include "Comparison.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QUrlQuery>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using bench::seconds;

class BenchAccount final : public Account {
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::shared_ptr<BenchAccount> make(const AccountConfig& config, const QString& email) {
    auto account = std::make_shared<BenchAccount>(Key{}, config, email);
    attachRoot(account);
    return account;
  }
  BenchAccount(Key, const AccountConfig& config, const QString& email)
      : Account(email, config, FileElement::make(config.uuid, u"root"_s, email, QString(), true)) {}
};

struct World {
  CoreContext context{std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real};
  RecordingWorkspace workspace;
  FakeDrive fake;
  std::shared_ptr<OAuthClient> oauth;

  World() {
    context.setSecretStore(std::make_unique<MemorySecretStore>());
    context.setWorkspace(&workspace);
    fake.start();
    fake.oauth().setStrict(true);
    for (int i = 0; i < 50; ++i) fake.addFile(u"file %1.txt"_s.arg(i), "x");
    oauth = std::make_shared<OAuthClient>(context.scheduler(), endpoints());
  }
  ~World() { context.setWorkspace(nullptr); }

  OAuthEndpoints endpoints() const {
    return {QUrl(fake.origin() + u"/o/oauth2/v2/auth"_s), QUrl(fake.origin() + u"/token"_s), u"bench-client"_s,
            u"bench-secret"_s};
  }
  // A fresh session straight from the fake, its token good for an hour, or already run out.
  OAuthSession session(bool expired) {
    FakeOAuth::Refusal refusal;
    const QString code = fake.oauth().issueCode({u"bench-client"_s, u"http://127.0.0.1/x"_s, {}, {}, u"drive"_s, true});
    const auto tokens = fake.oauth().exchange(code, u"bench-client"_s, u"http://127.0.0.1/x"_s, {}, &refusal);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return {
        u"bench@example.com"_s, tokens->accessToken, tokens->refreshToken, expired ? now - 1000 : now + 3599000, {}};
  }
};

World* world = nullptr;
bench::Comparison comparison;

// One listing of the root with a token fresh or run out; the time from the request to the answer.
double listOnce(bool needsRefresh, benchmark::State& state) {
  auto authorizer = std::make_shared<RefreshingAuthorizer>(world->oauth, world->session(needsRefresh),
                                                           [] { return QDateTime::currentMSecsSinceEpoch(); });
  DriveClient client(world->context.scheduler(), authorizer);
  client.setBase(QUrl(world->fake.origin()));
  std::optional<CloudResult<DriveFileList>> listed;
  const size_t tokenCalls = world->fake.http().requests(u"/token"_s).size();
  QElapsedTimer timer;
  timer.start();
  client.listFiles(DriveCall::listFiles({{u"q"_s, u"'root' in parents and trashed=false"_s}}),
                   [&listed](CloudResult<DriveFileList> result) { listed.emplace(std::move(result)); });
  if (!spinUntil([&] { return listed.has_value(); }) || !*listed) state.SkipWithError("the listing failed");
  const double taken = seconds(timer);
  if (world->fake.http().requests(u"/token"_s).size() != tokenCalls + (needsRefresh ? 1 : 0))
    state.SkipWithError("the refresh did not happen as set up");
  return taken;
}

void listing(benchmark::State& state) {
  bool refreshFirst = false;
  for (auto _ : state) {
    double fresh = 0, refreshed = 0;
    if (refreshFirst) refreshed = listOnce(true, state);
    fresh = listOnce(false, state);
    if (!refreshFirst) refreshed = listOnce(true, state);
    refreshFirst = !refreshFirst;
    comparison.add("listing, token fresh", fresh);
    comparison.addTime(state, "listing, token refreshed first", refreshed);
  }
}

// The two exchanges of a sign-in by a bare client: the authorization page's redirect and the token call.
double bareExchanges(HttpCall& http, benchmark::State& state) {
  const QString verifier = u"v"_s.repeated(43);
  QUrlQuery query;
  query.addQueryItem(u"client_id"_s, u"bench-client"_s);
  query.addQueryItem(u"response_type"_s, u"code"_s);
  query.addQueryItem(u"redirect_uri"_s, u"http://127.0.0.1:1/"_s);
  query.addQueryItem(u"scope"_s, u"drive"_s);
  query.addQueryItem(u"access_type"_s, u"offline"_s);
  query.addQueryItem(u"code_challenge_method"_s, u"plain"_s);
  query.addQueryItem(u"code_challenge"_s, verifier);
  QUrl authorize(world->fake.origin() + u"/o/oauth2/v2/auth"_s);
  authorize.setQuery(query);
  QElapsedTimer timer;
  timer.start();
  const test::HttpAnswer page = http.send("GET", authorize.toString(QUrl::FullyEncoded));
  const QString code =
      QUrlQuery(QUrl(QString::fromUtf8(page.header("Location")))).queryItemValue(u"code"_s, QUrl::FullyDecoded);
  QUrlQuery form;
  form.addQueryItem(u"grant_type"_s, u"authorization_code"_s);
  form.addQueryItem(u"code"_s, QString::fromUtf8(QUrl::toPercentEncoding(code)));
  form.addQueryItem(u"client_id"_s, u"bench-client"_s);
  form.addQueryItem(u"client_secret"_s, u"bench-secret"_s);
  form.addQueryItem(u"redirect_uri"_s, u"http://127.0.0.1:1/"_s);
  form.addQueryItem(u"code_verifier"_s, verifier);
  const test::HttpAnswer tokens =
      http.send("POST", world->fake.origin() + u"/token"_s, {{"Content-Type", "application/x-www-form-urlencoded"}},
                form.toString(QUrl::FullyEncoded).toUtf8());
  if (tokens.status != 200) state.SkipWithError("the bare token exchange failed");
  return seconds(timer);
}

// Pelmora's sign-in from "Continue" to the account row standing in place of "Loading...".
double signInOnce(AccountService& service, HttpCall& browser, benchmark::State& state) {
  QElapsedTimer timer;
  timer.start();
  service.addGoogleDriveAccount();
  const test::HttpAnswer page = browser.send("GET", world->workspace.openedUrls.back().toString(QUrl::FullyEncoded));
  browser.send("GET", QString::fromUtf8(page.header("Location")));
  if (!spinUntil([&] { return !service.accounts().isEmpty() && service.accounts().first()->name != u"Loading..."_s; }))
    state.SkipWithError("no account");
  const double taken = seconds(timer);
  service.unregisterAccount(service.accounts().first()->uuid);
  return taken;
}

void signIn(benchmark::State& state) {
  AccountService& service = world->context.accountService();
  service.setDriveSignIn(std::make_unique<GoogleDriveAuth>(
      world->context, GoogleDriveAuth::Settings{world->endpoints(), {}},
      [](const AccountConfig& config, const OAuthSession& session, std::shared_ptr<RefreshingAuthorizer>) {
        return BenchAccount::make(config, session.email);
      }));
  HttpCall browser, bare;
  bool bareFirst = false;
  for (auto _ : state) {
    // "Continue" in the Google Drive notice: no alerts are set, so the sign-in starts at once.
    double ours = 0, baseline = 0;
    if (bareFirst) baseline = bareExchanges(bare, state);
    ours = signInOnce(service, browser, state);
    if (!bareFirst) baseline = bareExchanges(bare, state);
    bareFirst = !bareFirst;
    comparison.add("sign-in, bare exchanges", baseline);
    comparison.addTime(state, "sign-in, click to account row", ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  World shared;
  world = &shared;
  benchmark::RegisterBenchmark("BM_DriveListingRefreshedAgainstFresh", listing)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(60);
  benchmark::RegisterBenchmark("BM_GoogleSignInAgainstBareExchanges", signIn)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(30);
  comparison.compare({"Drive listing needing a refresh, against a fresh token", "listing, token refreshed first",
                      "listing, token fresh"});
  comparison.compare({"Google sign-in, click to account row, against bare exchanges", "sign-in, click to account row",
                      "sign-in, bare exchanges"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparison.print();
  shared.context.resetAccountService();
  return 0;
}
