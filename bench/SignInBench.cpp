// The Google sign-in against the fake Drive on the same event loop: a listing whose token is fresh,
// the same listing when its token must be refreshed first, and a whole sign-in from the click to the
// account row (authorization page, redirect to the loopback listener, code exchange, account).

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

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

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
    oauth = std::make_shared<OAuthClient>(context.network(), context.scheduler(), endpoints());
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

void listing(benchmark::State& state, bool needsRefresh) {
  for (auto _ : state) {
    state.PauseTiming();
    auto authorizer = std::make_shared<RefreshingAuthorizer>(world->oauth, world->session(needsRefresh),
                                                             [] { return QDateTime::currentMSecsSinceEpoch(); });
    DriveClient client(world->context.network(), world->context.scheduler(), authorizer);
    client.setBase(QUrl(world->fake.origin()));
    std::optional<CloudResult<DriveFileList>> listed;
    state.ResumeTiming();
    client.listFiles(DriveCall::listFiles({{u"q"_s, u"'root' in parents and trashed=false"_s}}),
                     [&listed](CloudResult<DriveFileList> result) { listed.emplace(std::move(result)); });
    if (!spinUntil([&] { return listed.has_value(); }) || !*listed) state.SkipWithError("the listing failed");
  }
}

void signIn(benchmark::State& state) {
  AccountService& service = world->context.accountService();
  service.setDriveSignIn(std::make_unique<GoogleDriveAuth>(
      world->context, GoogleDriveAuth::Settings{world->endpoints(), {}},
      [](const AccountConfig& config, const OAuthSession& session, std::shared_ptr<RefreshingAuthorizer>) {
        return BenchAccount::make(config, session.email);
      }));
  HttpCall browser;
  for (auto _ : state) {
    // "Continue" in the Google Drive notice: no alerts are set, so the sign-in starts at once.
    service.addGoogleDriveAccount();
    const test::HttpAnswer page = browser.send("GET", world->workspace.openedUrls.back().toString(QUrl::FullyEncoded));
    browser.send("GET", QString::fromUtf8(page.header("Location")));
    if (!spinUntil(
            [&] { return !service.accounts().isEmpty() && service.accounts().first()->name != u"Loading..."_s; }))
      state.SkipWithError("no account");
    state.PauseTiming();
    service.unregisterAccount(service.accounts().first()->uuid);
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  World shared;
  world = &shared;
  benchmark::RegisterBenchmark("BM_DriveListingFreshToken", listing, false)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_DriveListingAfterRefresh", listing, true)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_GoogleSignInClickToRow", signIn)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  shared.context.resetAccountService();
  return 0;
}
