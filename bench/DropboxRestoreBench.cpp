// Restoring 10 stored Dropbox accounts at start, from the load to "accountsLoaded": each user's tokens read
// from the keyring, a client made, users/get_current_account answered by the fake Dropbox on the same event
// loop, the account built in its row. Against the same load of 10 stored local folders (bookmarks resolved,
// folders watched), measured in the same run.

#include "Comparison.h"
#include "dropbox/DropboxAuth.h"
#include "elements/AccountDefault.h"
#include "elements/AccountService.h"
#include "elements/CoreContext.h"
#include "elements/UninitializedAccount.h"
#include "fakes/FakeDropbox.h"
#include "local/LocalFolder.h"
#include "platform/FolderBookmark.h"
#include "platform/Notifications.h"
#include "platform/OAuthSession.h"
#include "platform/UserDefaults.h"
#include "support/MemorySecretStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <filesystem>
#include <string>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Sets up one shared context, fake service, keyring and set of folders, then times how long a
// stored account list takes to load. World prepares both lists in its constructor; for a timed
// pass, restore() replaces the account service, installs the Dropbox sign-in where it is needed
// and calls load(). That stores the list under "accounts", starts the restore and runs the event
// loop until the accountsLoaded notification sets the loaded flag. The sign-in is set on the
// current service, so it has to follow the reset and precede the load.
constexpr int kAccounts = 10;
constexpr int kRuns = 30;

// Members are destroyed in reverse order: observer goes first and takes its notification
// connection with it, before the loaded flag that the connected lambda writes and before the
// context.
struct World {
  CoreContext context{std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Real};
  test::FakeDropbox fake;
  QTemporaryDir dir;
  QString dropboxList;
  QString localList;
  bool loaded = false;
  QObject observer;

  World() {
    // The keyring reference below is taken with an unchecked static_cast, so the memory store has
    // to be installed before it.
    context.setSecretStore(std::make_unique<test::MemorySecretStore>());
    LocalFolder::installKind(context);
    fake.start();
    fake.oauth().setStrict(true);
    auto& keyring = static_cast<test::MemorySecretStore&>(context.secretStore());
    QJsonArray dropbox, local;
    for (int i = 0; i < kAccounts; ++i) {
      const QString uid = QString::number(1000 + i);
      // One token goes both to the fake and into the keyring, filed there under the uid that the
      // record carries as altId. That shared uid links the account to its tokens.
      const QString token = u"sl.bench-"_s + uid;
      fake.oauth().addAccessToken(token);
      keyring.items.insert(DropboxAuth::tokenItem(uid), OAuthSession{u"bench@example.com"_s, token, {}, 0, {}}.encode());
      AccountDefault record;
      record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
      record.type = 2;
      record.sort = 1;
      record.altId = uid;
      dropbox.append(record.toJson());

      const fs::path folder = fs::path(dir.path().toStdString()) / ("folder-" + std::to_string(i));
      fs::create_directories(folder / "inside");
      AccountDefault folderRecord;
      folderRecord.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
      folderRecord.type = 3;
      folderRecord.sort = 1;
      local.append(folderRecord.toJson());
      // The bookmark is filed under the uuid of the record just made, which ties this folder to
      // this account.
      context.userDefaults().setString(AccountService::bookmarkKey(QUuid::fromString(folderRecord.uuid)),
                                       FolderBookmark::create(folder)->encode());
    }
    // Both lists are serialised once here, so no timed pass pays for building the JSON.
    dropboxList = QString::fromUtf8(QJsonDocument(dropbox).toJson(QJsonDocument::Compact));
    localList = QString::fromUtf8(QJsonDocument(local).toJson(QJsonDocument::Compact));
    QObject::connect(&context.notifications(), &Notifications::accountsLoaded, &observer, [this] { loaded = true; });
  }

  void installSignIn() {
    DropboxAuth::Settings settings;
    settings.appKey = u"benchappkey0000"_s;
    settings.authorizePage = QUrl(fake.origin() + u"/oauth2/authorize"_s);
    settings.tokenEndpoint = QUrl(fake.origin() + u"/oauth2/token"_s);
    settings.apiBase = QUrl(fake.origin());
    settings.contentBase = QUrl(fake.origin());
    context.accountService().setDropboxSignIn(std::make_unique<DropboxAuth>(context, settings));
  }

  // One start's load of `list`; false when it did not end with every account restored.
  bool load(const QString& list) {
    context.userDefaults().setString(u"accounts"_s, list);
    // Cleared before the restore starts: a notification sent while initializeAccounts() is still
    // running would otherwise be wiped out, and the wait below would miss it.
    loaded = false;
    context.accountService().initializeAccounts();
    if (!bench::processUntil([this] { return loaded; })) return false;
    const auto& accounts = context.accountService().accounts();
    // The size test is needed as well, since none_of is true for an empty list. Ten accounts of
    // which one is still an UninitializedAccount count as a failed load.
    return accounts.size() == kAccounts &&
           std::none_of(accounts.cbegin(), accounts.cend(), [](const std::shared_ptr<Account>& account) {
             return std::dynamic_pointer_cast<UninitializedAccount>(account) != nullptr;
           });
  }
};

void restore(benchmark::State& state, World& world, bench::Comparison& comparison, const std::string& measure,
             bool dropbox) {
  for (auto _ : state) {
    // Each start has a service of its own, and its Dropbox sign-in not set up yet.
    world.context.resetAccountService();
    if (dropbox) world.installSignIn();
    // Resetting the service and setting up the sign-in stay outside the timed span; writing the
    // list to the defaults, done inside load(), is part of it.
    QElapsedTimer timer;
    timer.start();
    const bool restored = world.load(dropbox ? world.dropboxList : world.localList);
    comparison.addTime(state, measure, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    if (!restored) state.SkipWithError("the accounts were not all restored");
  }
  state.SetItemsProcessed(state.iterations() * kAccounts);
}

}  // namespace

int main(int argc, char** argv) {
  // The folder watcher and the sockets need an application object.
  QCoreApplication app(argc, argv);
  // Declared after the application object, so it is destroyed before that object is. The benchmark
  // lambdas below hold references to it.
  World world;
  bench::Comparison comparison;
  const auto add = [](const char* name, auto function) {
    benchmark::RegisterBenchmark(name, function)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
  };
  add("BM_Restore10LocalFolders",
      [&](benchmark::State& state) { restore(state, world, comparison, "local", false); });
  add("BM_Restore10DropboxAccounts",
      [&](benchmark::State& state) { restore(state, world, comparison, "dropbox", true); });
  comparison.compare({"restore 10 Dropbox accounts to accountsLoaded (fake Dropbox)", "dropbox", "local", "ms", 1e3,
                      {}, "baseline: 10 local folders"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  world.context.resetAccountService();
  comparison.print();
  return 0;
}
