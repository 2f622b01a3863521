/*
 * Drives AccountService through loading, retrying, adding, removing and signing in, and compares
 * its rows, its notifications and what it leaves in the settings. Local accounts are real folders
 * in a temporary directory, while cloud accounts come from fake sign-ins that answer at once or
 * when a test tells them to. A test first writes the stored list and installs any sign-ins, then
 * calls loadAccounts, which depends on both. Time passes only through advance(): advance(0) runs
 * what waits for the main queue, and larger steps reach the retry timers.
 */
#include "elements/AccountService.h"

#include "elements/AccountDefault.h"
#include "elements/AccountElement.h"
#include "elements/Defaults.h"
#include "elements/DriveSignIn.h"
#include "elements/DropboxSignIn.h"
#include "elements/FileElement.h"
#include "elements/UninitializedAccount.h"
#include "local/FileSystemMonitor.h"
#include "local/LocalFolder.h"
#include "platform/FolderBookmark.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"
#include "support/ContextTest.h"
#include "support/MemorySecretStore.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"
#include "support/RecordingWorkspace.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <filesystem>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// The root row of a signed-in cloud account: records the searches it is asked to run.
class FakeRoot final : public FileElement, public AccountElement {
 public:
  static std::shared_ptr<FakeRoot> make(const QUuid& accountId) {
    return std::make_shared<FakeRoot>(MakeKey{}, accountId);
  }
  FakeRoot(MakeKey key, const QUuid& accountId)
      : FileElement(key, accountId, u"root"_s, u"root"_s, QString(), true, std::nullopt, std::nullopt, std::nullopt) {}
  // SearchGoesToEveryExpandedEnabledRootInOrder switches this off to stand for an account that
  // cannot be searched at the moment.
  bool enabled() const override { return isEnabled; }
  void search(const QString& query) override { searches << query; }

  bool isEnabled = true;
  QStringList searches;
};

// A signed-in Google Drive or Dropbox account.
class FakeCloudAccount final : public Account {
  // std::make_shared needs a public constructor, so the constructor asks for this private type
  // instead. Outside code cannot name it, and the explicit default constructor keeps a bare {}
  // from standing in for it, which leaves make() as the way in.
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::shared_ptr<FakeCloudAccount> make(const AccountConfig& config, const QString& name) {
    auto account = std::make_shared<FakeCloudAccount>(Key{}, config, name);
    // attachRoot takes the owning shared_ptr, which does not exist until the constructor has
    // returned, so this step cannot move into the constructor.
    attachRoot(account);
    return account;
  }
  FakeCloudAccount(Key, const AccountConfig& config, const QString& name)
      : Account(name, config, FakeRoot::make(config.uuid)) {}
  // The unchecked cast holds because the constructor hands Account a FakeRoot; another kind of
  // root there would make this undefined behaviour.
  FakeRoot& root() const { return static_cast<FakeRoot&>(*rootElement); }
};

// Both sign-ins: each restore waits until the test answers it, unless `answerAtOnce` answers null at once.
class FakeSignIn final : public DriveSignIn, public DropboxSignIn {
 public:
  // The count rises before any answer, so it covers restores answered at once as well as those
  // kept waiting. With answerAtOnce the completion runs inside this call, and the service hears of
  // the failure before restore returns.
  void restore(const AccountConfig& config, OnceCallback<void(std::shared_ptr<Account>)> completion) override {
    ++restores;
    if (answerAtOnce) return completion(nullptr);
    pending.emplace_back(config, std::move(completion));
  }
  void startAuthorization() override { ++authorizations; }
  QString redirectUri() const override { return u"http://127.0.0.1:5000/google"_s; }
  void resumeAuthorization(const QUrl& url) override { resumed << url; }
  void removeAuthorization(const QUuid& uuid) override { removedAuthorizations << uuid; }
  bool dropboxInitialized() const override { return false; }
  void removeToken(const QString& uid) override { removedTokens << uid; }
  void handleRedirect(const QUrl& url) override { redirected << url; }

  // Answers the pending restore of `uuid` with a signed-in account, or with nothing.
  void answer(const QUuid& uuid, bool signedIn) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->first.uuid != uuid) continue;
      // The entry is moved out and erased before its completion runs, because the completion may
      // lead to another restore. That would append to `pending` and could invalidate `it`. The
      // return that follows keeps the loop from using the erased iterator.
      auto [config, completion] = std::move(*it);
      pending.erase(it);
      completion(signedIn ? FakeCloudAccount::make(config, u"user@example.com"_s) : nullptr);
      return;
    }
    // Reached when the service never asked for this account or the test has already answered it.
    // The failure is recorded and the test goes on.
    ADD_FAILURE() << "no restore waits for " << uuid.toString().toStdString();
  }

  bool answerAtOnce = true;
  int restores = 0;
  QStringList removedTokens;
  QList<QUuid> removedAuthorizations;
  int authorizations = 0;
  QList<QUrl> resumed;
  QList<QUrl> redirected;
  // Restores not yet answered, oldest first. Each completion can be called once, so an entry
  // leaves the list when it is answered.
  std::vector<std::pair<AccountConfig, OnceCallback<void(std::shared_ptr<Account>)>>> pending;
};

// Builds a stored record with the uuid in upper case and without braces, the form the tests
// compare with the saved list. In these tests type 0 is Google Drive, 2 is Dropbox and 3 is a
// local folder; altId carries the Dropbox user whose token goes with the account.
AccountDefault record(const QUuid& uuid, qint64 type, std::optional<QString> altId = std::nullopt) {
  AccountDefault result;
  result.uuid = uuid.toString(QUuid::WithoutBraces).toUpper();
  result.type = type;
  result.sort = 1;
  result.altId = std::move(altId);
  return result;
}

class AccountServiceTest : public ContextTest {
 protected:
  AccountServiceTest() {
    context().setAlerts(&alerts);
    // All three handlers append to the one `events` list, so a test can check the order between
    // kinds of notification as well as their number. Using `observer` as the receiver ends the
    // connections when the fixture goes.
    QObject::connect(&context().notifications(), &Notifications::accountAdded, &observer,
                     [this](const std::shared_ptr<Account>& account) { events << u"added "_s + account->name; });
    QObject::connect(&context().notifications(), &Notifications::accountRemoved, &observer,
                     [this] { events << u"removed"_s; });
    QObject::connect(&context().notifications(), &Notifications::accountsLoaded, &observer,
                     [this] { events << u"loaded"_s; });
  }
  ~AccountServiceTest() override { fs::remove_all(root); }

  AccountService& service() { return AccountService::shared(); }
  // Installs the fake for both cloud kinds.
  FakeSignIn& signIns() {
    // Later calls find `drive` set and return the same fake, so counts gathered so far survive.
    // The service owns both fakes and the fixture keeps plain pointers, which are null until this
    // has run once. Two instances are made so that Drive and Dropbox calls are counted apart.
    if (!drive) {
      auto driveFake = std::make_unique<FakeSignIn>();
      auto dropboxFake = std::make_unique<FakeSignIn>();
      drive = driveFake.get();
      dropbox = dropboxFake.get();
      service().setDriveSignIn(std::move(driveFake));
      service().setDropboxSignIn(std::move(dropboxFake));
    }
    return *drive;
  }

  fs::path folder(const std::string& name) const {
    // An existing directory is no error here, so a test may ask for the same name more than once.
    fs::create_directories(root / name);
    return root / name;
  }
  // A local folder record with its bookmark, as an earlier run stored it.
  AccountDefault localRecord(const fs::path& path) {
    // The uuid is new on every call, so two records for one path are two accounts. The folder must
    // exist at this point, since the bookmark is made from it; tests that move a folder away do so
    // after this call.
    const QUuid uuid = QUuid::createUuid();
    auto bookmark = FolderBookmark::create(path);
    EXPECT_TRUE(bookmark);
    if (bookmark) userDefaults().setString(AccountService::bookmarkKey(uuid), bookmark->encode());
    return record(uuid, 3);
  }
  void storeList(const QList<AccountDefault>& records) {
    // Replaces the whole stored list, and the order given here is the order in which the rows are
    // expected after a load.
    QJsonArray array;
    for (const auto& each : records) array.append(each.toJson());
    userDefaults().setString(u"accounts"_s, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
  }
  std::optional<QString> storedList() { return userDefaults().string(u"accounts"_s); }
  QStringList storedUuids() {
    QStringList result;
    // A missing list is parsed as an empty string and gives no uuids, just like a stored "[]". A
    // test that must tell the two apart asks storedList() instead.
    const auto array = QJsonDocument::fromJson(storedList().value_or(QString()).toUtf8()).array();
    for (const auto& each : array) result << each.toObject().value(u"uuid"_s).toString();
    return result;
  }
  QStringList names() const {
    QStringList result;
    for (const auto& account : AccountService::shared().accounts()) result << account->name;
    return result;
  }
  std::shared_ptr<UninitializedAccount> placeholderAt(qsizetype index) {
    // Null when the row is a finished account, so the result serves both as a check and as the
    // argument for a removal. The index must lie within the list.
    return std::dynamic_pointer_cast<UninitializedAccount>(service().accounts().at(index));
  }
  bool watching(const fs::path& path) {
    // Dots in the path are folded before the lookup, but symbolic links are not resolved; a caller
    // has to pass the real folder.
    return FileSystemMonitor::of(context()).monitoredFolders().count(path.lexically_normal()) != 0;
  }

  QTemporaryDir dir;
  // Initialised from `dir`, so it has to stay declared after it.
  fs::path root{QFile::encodeName(dir.path()).toStdString()};
  RecordingAlerts alerts;
  QObject observer;
  QStringList events;
  FakeSignIn* drive = nullptr;
  FakeSignIn* dropbox = nullptr;
};

TEST_F(AccountServiceTest, WithoutStoredListTheLoadFinishesAtOnce) {
  // Nothing advances the clock in this test: completion, notification and flags must all be
  // settled by the time loadAccounts returns, and no timer may be left behind.
  bool completed = false;
  service().loadAccounts([&completed] { completed = true; });
  EXPECT_TRUE(completed);
  EXPECT_EQ(events, QStringList{u"loaded"_s});
  EXPECT_TRUE(service().defaultsRead);
  EXPECT_FALSE(service().accountsInitializing);
  EXPECT_EQ(scheduler().pendingCount(), 0);
}

TEST_F(AccountServiceTest, RestoresInStoredOrderAndSkipsRecordsItCannotUse) {
  const fs::path a = folder("A"), b = folder("B");
  AccountDefault badSort = record(QUuid::createUuid(), 2, u"x"_s);
  badSort.sort = -1;
  AccountDefault badUuid = record(QUuid::createUuid(), 3);
  badUuid.uuid = u"not a uuid"_s;
  const AccountDefault driveRecord = record(QUuid::createUuid(), 0);
  // Eight records go in and three rows come out. Type 1, type 7, the folder without a bookmark,
  // the malformed uuid and the sort of -1 are dropped without a row. Folder A, the Drive account
  // and folder B remain, in that order.
  storeList({localRecord(a), record(QUuid::createUuid(), 1), record(QUuid::createUuid(), 3) /* no bookmark */, badUuid,
             record(QUuid::createUuid(), 7), badSort, driveRecord, localRecord(b)});
  const auto before = storedList();

  service().loadAccounts();

  // No Google sign-in yet: the Drive record stands as a failed placeholder in its place.
  EXPECT_EQ(names(), (QStringList{u"A"_s, u"Unable to access"_s, u"B"_s}));
  EXPECT_EQ(events.count(u"loaded"_s), 1);
  EXPECT_EQ(events.last(), u"loaded"_s);
  EXPECT_TRUE(placeholderAt(1)->rootElement->children.isEmpty()) << "a failed row shows no child";
  EXPECT_TRUE(watching(a) && watching(b));
  EXPECT_EQ(storedList(), before) << "loading never writes the list";
  // Sixty seconds run well past both retries of the Drive record, due at 5 and 10 seconds with the
  // default delay.
  advance(60);
  EXPECT_EQ(storedList(), before) << "retrying never writes the list";
}

TEST_F(AccountServiceTest, DropboxRowsHoldTheirPlacesWhileTheirFetchesAnswerInAnyOrder) {
  signIns().answerAtOnce = false;
  dropbox->answerAtOnce = false;
  const QUuid one = QUuid::createUuid(), two = QUuid::createUuid(), three = QUuid::createUuid();
  storeList({record(one, 2, u"dbid:1"_s), record(two, 2, u"dbid:2"_s), record(three, 2, u"dbid:3"_s)});
  bool completed = false;
  service().loadAccounts([&completed] { completed = true; });
  // All three placeholders stand before any answer arrives, which is how later answers find their
  // places whatever their order.
  EXPECT_EQ(names(), (QStringList{u"Loading..."_s, u"Loading..."_s, u"Loading..."_s}));
  EXPECT_TRUE(service().accountsInitializing);

  // The answers come for the second, third and first row. A refusal counts as an answer too: after
  // two of them only `one` is open, and its answer is what completes the load.
  dropbox->answer(two, true);
  dropbox->answer(three, false);
  EXPECT_FALSE(completed);
  EXPECT_EQ(names(), (QStringList{u"Loading..."_s, u"user@example.com"_s, u"Unable to access"_s}));
  dropbox->answer(one, true);
  EXPECT_TRUE(completed);
  EXPECT_FALSE(service().accountsInitializing);
  EXPECT_EQ(names(), (QStringList{u"user@example.com"_s, u"user@example.com"_s, u"Unable to access"_s}));
  EXPECT_EQ(events.count(u"loaded"_s), 1);
  // The two restored rows share a name, so the uuid is what proves that the middle one did not
  // change places.
  EXPECT_EQ(service().accounts().at(1)->uuid, two);
}

TEST_F(AccountServiceTest, AFetchThatAnswersAfterItsRowWasRemovedAddsNothing) {
  signIns();
  dropbox->answerAtOnce = false;
  const QUuid uuid = QUuid::createUuid();
  storeList({record(uuid, 2, u"dbid:1"_s)});
  service().loadAccounts();
  // The row goes while its restore is still open. The late answer must still count towards the end
  // of the load, or the load would never finish, but it may not bring the account back.
  service().removeAccount(placeholderAt(0));
  dropbox->answer(uuid, true);
  EXPECT_TRUE(service().accounts().isEmpty());
  EXPECT_EQ(events.last(), u"loaded"_s) << "the load still finishes";
  EXPECT_TRUE(storedUuids().isEmpty());
}

// The retry delay comes from "loadFavoriteDelay": absent, 0 or negative reads as 5 seconds.
struct DelayCase {
  const char* name;
  // Empty means that the setting is not written at all, which is a different case from a stored 0.
  std::optional<qint64> stored;
  int seconds;
};

class AccountServiceRetryTest : public AccountServiceTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(AccountServiceRetryTest, AFailedAccountIsRetriedTwiceOnTheTimerThenOnlyWhenTheNetworkReturns) {
  if (GetParam().stored) userDefaults().setInteger(u"loadFavoriteDelay"_s, *GetParam().stored);
  const int delay = GetParam().seconds;
  signIns();
  storeList({record(QUuid::createUuid(), 0)});
  service().loadAccounts();
  ASSERT_EQ(drive->restores, 1);

  // With a delay of 5 this stops at 4.5 seconds, where a timer that fires early would show; the
  // next half second lands exactly on the first retry.
  advance(delay - 0.5);
  EXPECT_EQ(drive->restores, 1);
  advance(0.5);
  EXPECT_EQ(drive->restores, 2) << "the first retry pass";
  advance(delay);
  EXPECT_EQ(drive->restores, 3) << "once more, one delay later";
  // With a delay of 5 the tries so far came at 0, 5 and 10 seconds. Fifty quiet seconds show that
  // the timer has given up.
  advance(10.0 * delay);
  EXPECT_EQ(drive->restores, 3);

  // The notification carries no state of its own, so the flag is set before each post. The first
  // post reports a lost network and must cause no try.
  context().isReachable = false;
  context().notifications().postNotification(Notification::Reachability);
  EXPECT_EQ(drive->restores, 3);
  context().isReachable = true;
  context().notifications().postNotification(Notification::Reachability);
  // A returning network gives one try at once and, as the next check shows, one more on the timer,
  // so the account does not fall into endless retrying.
  EXPECT_EQ(drive->restores, 4);
  advance(10.0 * delay);
  EXPECT_EQ(drive->restores, 5);
  EXPECT_EQ(names(), QStringList{u"Unable to access"_s});
}

// Twelve is the case that proves the stored value is used at all: its retries are due at 12 and 24
// seconds instead of 5 and 10.
INSTANTIATE_TEST_SUITE_P(Delays, AccountServiceRetryTest,
                         ::testing::Values(DelayCase{"Absent", std::nullopt, 5}, DelayCase{"Zero", 0, 5},
                                           DelayCase{"Negative", -3, 5}, DelayCase{"Twelve", 12, 12}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

TEST_F(AccountServiceTest, AnUnreachableFolderIsAPlaceholderUntilARetryFindsItAgain) {
  const fs::path away = folder("away");
  const fs::path photos = folder("Photos");
  const AccountDefault stored = localRecord(photos);
  // Moved out of its folder: the bookmark cannot follow it.
  fs::rename(photos, away / "Photos");
  storeList({stored});
  service().loadAccounts();
  ASSERT_EQ(names(), QStringList{u"Photos"_s}) << "a local placeholder keeps its folder's name";
  ASSERT_TRUE(placeholderAt(0));

  // The first retry runs here with the folder still away, so it fails and the placeholder stays.
  advance(5);
  EXPECT_TRUE(placeholderAt(0));
  // Back before the second try: that try compares the account by uuid, not by the placeholder object
  // the failed first try handed on, and restores it.
  fs::rename(away / "Photos", photos);
  advance(5);
  ASSERT_EQ(names(), QStringList{u"Photos"_s});
  // The same uuid shows that the stored account came back, and not a new one made for the same
  // folder.
  EXPECT_EQ(service().accounts().first()->uuid.toString(QUuid::WithoutBraces).toUpper(), stored.uuid);
  EXPECT_TRUE(watching(photos));
}

TEST_F(AccountServiceTest, AFolderMadeAgainAtItsPathIsRestoredAndItsNewIdentityKept) {
  const fs::path photos = folder("Photos");
  const AccountDefault stored = localRecord(photos);
  // Moved where its bookmark cannot follow it, and another folder made in its place.
  fs::rename(photos, folder("away") / "Photos");
  fs::create_directory(photos);
  storeList({stored});
  // The clock is not advanced afterwards, so the folder has to be accepted during the load itself
  // and not by a retry.
  service().loadAccounts();
  ASSERT_EQ(names(), QStringList{u"Photos"_s});
  EXPECT_FALSE(placeholderAt(0));
  EXPECT_TRUE(watching(photos));
  const QUuid uuid = service().accounts().first()->uuid;
  // The stored bookmark now equals one made from the new folder, under the same uuid. If the old
  // one were kept, it would still describe the folder that was moved away.
  EXPECT_EQ(FolderBookmark::decode(userDefaults().string(AccountService::bookmarkKey(uuid)).value()).value(),
            FolderBookmark::create(photos).value());
}

TEST_F(AccountServiceTest, ARemovedAccountIsNotBroughtBackByAPendingRetry) {
  const fs::path away = folder("away");
  const fs::path photos = folder("Photos");
  const AccountDefault local = localRecord(photos);
  fs::rename(photos, away / "Photos");
  signIns();
  const QUuid driveId = QUuid::createUuid();
  storeList({local, record(driveId, 0)});
  service().loadAccounts();
  ASSERT_EQ(names(), (QStringList{u"Photos"_s, u"Unable to access"_s}));

  advance(5);  // both fail again, and each waits for its second try
  // Index 0 is used twice because the Drive row moves up once the local one has gone.
  service().removeAccount(placeholderAt(0));
  service().removeAccount(placeholderAt(0));
  // With the folder back in place a leftover retry would succeed and add a row. Without this step
  // the empty list below would prove little.
  fs::rename(away / "Photos", photos);
  advance(60);
  context().notifications().postNotification(Notification::Reachability);
  advance(60);

  EXPECT_TRUE(service().accounts().isEmpty());
  // The load and the try at 5 seconds make two. Neither the second timed try nor the network
  // notice may ask again for a removed account.
  EXPECT_EQ(drive->restores, 2);
  EXPECT_TRUE(storedUuids().isEmpty());
  service().saveAccounts();
  EXPECT_TRUE(storedUuids().isEmpty()) << "the next save does not store it again";
  EXPECT_FALSE(watching(photos));
}

TEST_F(AccountServiceTest, ASecondLoadKeepsTheOrderAndSchedulesNoSecondRetries) {
  const fs::path a = folder("A");
  signIns();
  storeList({record(QUuid::createUuid(), 0), localRecord(a)});
  service().loadAccounts();
  const auto first = service().accounts();
  // Dropping the events of the first load leaves exactly what the second one announces: every row
  // again, then the end.
  events.clear();
  bool completed = false;
  service().loadAccounts([&completed] { completed = true; });

  EXPECT_TRUE(completed);
  // The lists compare shared pointers, so this holds only if the second load kept the very same
  // account objects instead of building new ones.
  EXPECT_EQ(service().accounts(), first);
  EXPECT_EQ(events, (QStringList{u"added Unable to access"_s, u"added A"_s, u"loaded"_s}));
  advance(5);
  // One restore comes from the first load and one from the pass at 5 seconds. A second set of
  // timers would make it three.
  EXPECT_EQ(drive->restores, 2) << "one retry pass, not two";
}

TEST_F(AccountServiceTest, AnUnreadableListIsKeptAtOnceAndSaidOnce) {
  RecordingLog log;
  context().setLogSink(&log);
  // This is well-formed JSON, yet the list is set aside as a whole. In
  // RestoresInStoredOrderAndSkipsRecordsItCannotUse a malformed uuid costs only its own record.
  const QString broken = uR"([{"uuid":"A","type":3,"sort":1}])"_s;
  userDefaults().setString(u"accounts"_s, broken);
  // The plain key is already taken, so the new copy must go to the next free number, 2, and leave
  // the earlier copy untouched.
  userDefaults().setString(u"accounts-unreadable"_s, u"an earlier copy"_s);

  service().loadAccounts();
  // Kept before anything else is saved, under a key of its own.
  EXPECT_EQ(userDefaults().string(u"accounts-unreadable-2"_s), broken);
  EXPECT_EQ(userDefaults().string(u"accounts-unreadable"_s), u"an earlier copy"_s);
  // The unreadable text is moved, not copied. That is why the second load below finds no list and
  // has nothing to report.
  EXPECT_FALSE(userDefaults().contains(u"accounts"_s));
  EXPECT_EQ(events, QStringList{u"loaded"_s});
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines.first().contains(u"\"accounts-unreadable-2\" in \"memory\""_s));
  // The log line is written during the load, while the alert waits for the main queue.
  advance(0);
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown.first().startsWith(u"Your accounts could not be read|"_s));
  EXPECT_TRUE(alerts.shown.first().contains(u"\"accounts-unreadable-2\" in \"memory\""_s));

  // A second load of the same run, and the next save, keep and say nothing more.
  service().loadAccounts();
  service().saveAccounts();
  advance(0);
  EXPECT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(log.lines.size(), 1);
  EXPECT_FALSE(userDefaults().contains(u"accounts-unreadable-3"_s));
  EXPECT_EQ(storedList(), u"[]"_s);
  // `log` is local to this test, and the context must not keep a pointer to it past the end.
  context().setLogSink(nullptr);
}

TEST_F(AccountServiceTest, AnAddedFolderGoesOnTopAndIsStoredWithItsBookmark) {
  const fs::path a = folder("A"), b = folder("B");
  storeList({localRecord(a)});
  service().loadAccounts();
  service().addLocalFolder(b);
  EXPECT_EQ(names(), QStringList{u"A"_s}) << "the add waits for the main queue";
  advance(0);

  ASSERT_EQ(names(), (QStringList{u"B"_s, u"A"_s}));
  const QUuid added = service().accounts().first()->uuid;
  // Unlike a load, an add writes the list, and the new account stands first there just as it does
  // on screen.
  EXPECT_EQ(storedUuids().first(), added.toString(QUuid::WithoutBraces).toUpper());
  EXPECT_EQ(AccountService::bookmarkUrl(added), b);
  EXPECT_TRUE(watching(b));
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(AccountServiceTest, TheSameFolderCanBeAddedOnlyOnce) {
  const fs::path a = folder("A");
  // The link has a path of its own but leads to A, so comparing the paths as text would let the
  // folder in a second time.
  fs::create_directory_symlink(a, root / "link");
  service().addLocalFolder(a);
  // Two requests before the main queue turns: the second is refused when its turn comes.
  service().addLocalFolder(root / "." / "A");
  advance(0);
  service().addLocalFolder(root / "link");
  advance(0);

  EXPECT_EQ(names(), QStringList{u"A"_s});
  // Both refusals give the same alert: one for the path with a dot in it, one for the link.
  EXPECT_EQ(alerts.shown, QStringList(2, u"Folder already added|Folders can only be added once"_s));
  const auto bookmarks = userDefaults().keys().filter(u"bookmark-"_s);
  EXPECT_EQ(bookmarks.size(), 1) << "nothing of a refused add stays stored";
}

TEST_F(AccountServiceTest, AFailedAddLeavesNothingRegistered) {
  // The path does not exist, so the add ends without a row, a watch or a bookmark, and also
  // without an alert.
  service().addLocalFolder(root / "missing");
  advance(0);
  EXPECT_TRUE(service().accounts().isEmpty());
  EXPECT_TRUE(FileSystemMonitor::of(context()).monitoredFolders().empty());
  EXPECT_TRUE(FileSystemMonitor::of(context()).downloadsFolder.expired());
  EXPECT_TRUE(userDefaults().keys().filter(u"bookmark-"_s).isEmpty());
  // No list at all is stricter than an empty one: a failed add must not even save.
  EXPECT_FALSE(storedList());
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(AccountServiceTest, RemovingAnAccountStopsItsWatchAndStoresTheListWithoutIt) {
  const fs::path a = folder("A"), b = folder("B");
  storeList({localRecord(a), localRecord(b)});
  service().loadAccounts();
  events.clear();
  service().unregisterAccount(service().accounts().first()->uuid);

  // Exactly one notification: the other account is neither announced again nor reloaded.
  EXPECT_EQ(events, QStringList{u"removed"_s});
  EXPECT_EQ(names(), QStringList{u"B"_s});
  EXPECT_FALSE(watching(a));
  EXPECT_TRUE(watching(b));
  EXPECT_EQ(storedUuids(), QStringList{service().accounts().first()->uuid.toString(QUuid::WithoutBraces).toUpper()});
}

TEST_F(AccountServiceTest, RemovingPlaceholdersClearsWhatTheyLeftBehind) {
  signIns();
  // The cast relies on the test context holding a MemorySecretStore, whose `calls` and `items` are
  // read below.
  auto& keyring = static_cast<MemorySecretStore&>(context().secretStore());
  const QUuid driveId = QUuid::createUuid();
  const QString item = u"com.tamberlow.Pelmora.drive.auth."_s + driveId.toString(QUuid::WithoutBraces).toUpper();
  keyring.items.insert(item, "session");
  const AccountConfig other{QUuid::createUuid(), Brand::dropbox, Sort::recent, true, u"dbid:2"_s};
  storeList({record(driveId, 0), record(QUuid::createUuid(), 2, u"dbid:1"_s), record(QUuid::createUuid(), 2)});
  service().loadAccounts();
  // addAccount puts this one on top, so the three stored records now stand at 1, 2 and 3. Each
  // removal at index 1 therefore takes the next of them, and `other` stays at 0 until the end.
  service().addAccount(FakeCloudAccount::make(other, u"other@example.com"_s));

  service().removeAccount(placeholderAt(1));
  advance(0);
  // The list of calls must match exactly, so a lookup of the item, or a removal under another
  // name, would fail here.
  EXPECT_EQ(keyring.calls, QStringList{u"remove "_s + item});
  EXPECT_FALSE(keyring.items.contains(item));
  // Each Dropbox removal takes exactly its own user's token, whatever else is listed.
  service().removeAccount(placeholderAt(1));
  EXPECT_EQ(dropbox->removedTokens, QStringList{u"dbid:1"_s});
  service().removeAccount(placeholderAt(1));
  EXPECT_EQ(dropbox->removedTokens, QStringList{u"dbid:1"_s}) << "a record without altId has no token";
  EXPECT_TRUE(service().hasSingleCloudAccount());
  // The last account is a finished one and not a placeholder; its token is removed too, by the
  // altId in its config.
  service().removeDropboxAccount(service().accounts().first());
  EXPECT_EQ(dropbox->removedTokens, (QStringList{u"dbid:1"_s, u"dbid:2"_s}));
  EXPECT_TRUE(service().accounts().isEmpty());
}

TEST_F(AccountServiceTest, ASignInPutsItsRowOnTopAndStoresTheFinishedAccount) {
  const fs::path a = folder("A");
  storeList({localRecord(a)});
  service().loadAccounts();
  bool shown = false;
  service().showApp = [&shown] { shown = true; };
  const AccountConfig config{QUuid::createUuid(), Brand::googleDrive, Sort::recent, true, std::nullopt};

  // The first half of a sign-in shows a placeholder but saves nothing, so the stored list still
  // holds just folder A. Saving waits for authCompletion.
  service().authValidated(UninitializedAccount::make(config, AccountLoadingPhase::loading));
  EXPECT_TRUE(shown);
  EXPECT_EQ(names(), (QStringList{u"Loading..."_s, u"A"_s}));
  EXPECT_EQ(storedUuids().size(), 1);
  // The finished account has the uuid of the placeholder and takes its place; a different uuid
  // would be a different account.
  service().authCompletion(FakeCloudAccount::make(config, u"user@example.com"_s));
  EXPECT_EQ(names(), (QStringList{u"user@example.com"_s, u"A"_s}));
  EXPECT_EQ(storedUuids().first(), config.uuid.toString(QUuid::WithoutBraces).toUpper());
}

TEST_F(AccountServiceTest, SearchGoesToEveryExpandedEnabledRootInOrder) {
  auto open = FakeCloudAccount::make({QUuid::createUuid(), Brand::dropbox, Sort::recent, true, u"1"_s}, u"open"_s);
  auto collapsed = FakeCloudAccount::make({QUuid::createUuid(), Brand::dropbox, Sort::recent, true, u"2"_s}, u"c"_s);
  auto offline = FakeCloudAccount::make({QUuid::createUuid(), Brand::googleDrive, Sort::recent, true, {}}, u"o"_s);
  open->root().setExpanded(true);
  offline->root().setExpanded(true);
  offline->root().isEnabled = false;
  // Each account goes on top of the one before, so the reversed order here gives the rows open,
  // collapsed, offline.
  for (const auto& account : {offline, collapsed, open}) service().addAccount(account);

  service().search(u"report"_s);
  // The other two roots each fail a single condition: `collapsed` is enabled but not expanded,
  // `offline` is expanded but not enabled. Either condition alone is enough to keep a search away.
  EXPECT_EQ(open->root().searches, QStringList{u"report"_s});
  EXPECT_TRUE(collapsed->root().searches.isEmpty());
  EXPECT_TRUE(offline->root().searches.isEmpty());
}

TEST_F(AccountServiceTest, RedirectsGoToTheSignInTheyBelongTo) {
  signIns();
  // This address begins with the redirectUri of the fake Drive sign-in. The next one has another
  // port and path and goes to Dropbox; neither may reach both.
  service().handleRedirect(QUrl(u"http://127.0.0.1:5000/google?code=1"_s));
  service().handleRedirect(QUrl(u"http://127.0.0.1:5001/dropbox?code=2"_s));
  EXPECT_EQ(drive->resumed, QList<QUrl>{QUrl(u"http://127.0.0.1:5000/google?code=1"_s)});
  EXPECT_EQ(dropbox->redirected, QList<QUrl>{QUrl(u"http://127.0.0.1:5001/dropbox?code=2"_s)});
}

TEST_F(AccountServiceTest, TheGoogleDriveNoticeOpensTheSiteOrGoesOnToTheSignIn) {
  signIns();
  RecordingWorkspace workspace;
  context().setWorkspace(&workspace);
  context().productSite = u"example.org"_s;
  alerts.modalAnswer = Alerts::firstButton;
  service().addGoogleDriveAccount();
  EXPECT_EQ(alerts.shown,
            QStringList{u"Google Drive integration in Pelmora is being sunset|See example.org for more details"_s});
  EXPECT_EQ(alerts.buttons, QStringList{u"Go to example.org|Continue"_s});
  EXPECT_EQ(workspace.openedUrls, std::vector<QUrl>{QUrl(u"https://example.org"_s)});
  // Choosing the site ends the request without a sign-in, yet the notice is still recorded as
  // shown.
  EXPECT_EQ(drive->authorizations, 0);
  EXPECT_TRUE(context().defaults().sunsetGoogleDriveShown.enabled());

  alerts.modalAnswer = Alerts::secondButton;
  service().addGoogleDriveAccount();
  EXPECT_EQ(drive->authorizations, 1);
  EXPECT_EQ(workspace.openedUrls.size(), 1u);
  context().setWorkspace(nullptr);
}

TEST_F(AccountServiceTest, WithoutAProductSiteTheGoogleDriveNoticeNamesNoneAndGoesOnToTheSignIn) {
  signIns();
  RecordingWorkspace workspace;
  context().setWorkspace(&workspace);
  context().productSite.clear();
  service().addGoogleDriveAccount();
  EXPECT_EQ(alerts.shown, QStringList{u"Google Drive integration in Pelmora is being sunset|"_s});
  // Continue is now the first button, the place that the site button holds when a site is set.
  // Code that reads the answer cannot go by position alone.
  EXPECT_EQ(alerts.buttons, QStringList{u"Continue"_s});
  EXPECT_TRUE(workspace.openedUrls.empty());
  EXPECT_EQ(drive->authorizations, 1);
  EXPECT_TRUE(context().defaults().sunsetGoogleDriveShown.enabled());
  context().setWorkspace(nullptr);
}

TEST_F(AccountServiceTest, TheDriveKeyringItemIsNamedAfterTheBundleAndTheUuid) {
  // The uuid is given in lower case and must come out in upper case without braces. The exact name
  // matters: a session kept under one spelling would not be found or removed under another.
  const QUuid uuid = QUuid::fromString(u"{0f8fad5b-d9cb-469f-a165-70867728950e}"_s);
  EXPECT_EQ(AccountService::driveKeychainItem(uuid),
            u"com.tamberlow.Pelmora.drive.auth.0F8FAD5B-D9CB-469F-A165-70867728950E"_s);
}

}  // namespace
