/*
 * Loads a stored list of six cloud accounts, removes one and checks what the removal leaves in the
 * keyring, in the stored list and in the account's own client. SetUp fills the keyring and the
 * list, then waits for accountsLoaded, so the parameterized test starts from restored rows. Rows
 * are addressed by Row and turned into uuids and keyring items through uuids and item(). The test
 * reads the keyring and the stored list before the removal and derives what it expects from them.
 */
#include "shell/AccountServiceAdapters.h"

#include "drive/GoogleDriveAccount.h"
#include "drive/GoogleDriveAuth.h"
#include "elements/UninitializedAccount.h"
#include "platform/DriveClient.h"
#include "platform/Notifications.h"
#include "platform/OAuthSession.h"
#include "support/CloudCapture.h"
#include "support/DropboxSignInFixture.h"

#include <gtest/gtest.h>

#include <QSet>

#include <map>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The row the user removes, among: a Drive account, a Drive placeholder, a Dropbox account of user 1, two
// of user 2 (one user signed in twice), and a Dropbox placeholder of user 3 whose token Dropbox refuses.
enum class Row { drive, drivePlaceholder, dropboxOne, dropboxTwice, dropboxPlaceholder };

struct RemovalCase {
  const char* name;
  Row row;
  // The keyring items that go with it, by the row whose item it is.
  QList<Row> itemsGone;
  // Whether the removed account's client can still sign its requests.
  bool stillAuthorized;
};

class RemovingAccountsTest : public DropboxSignInFixture, public ::testing::WithParamInterface<RemovalCase> {
 protected:
  void SetUp() override {
    QObject::connect(&context().notifications(), &Notifications::accountRemoved, &observer,
                     [this] { events << u"removed"_s; });
    installSignIn(settings());
    GoogleDriveAuth::Settings google;
    google.endpoints = {QUrl(u"http://127.0.0.1:9/auth"_s), QUrl(u"http://127.0.0.1:9/token"_s), u"id"_s, u"secret"_s};
    // The sign-in's clock is the test scheduler's, so a token ages only when a test advances it.
    google.now = [this] { return kEpoch + scheduler().now().count(); };
    service().setDriveSignIn(std::make_unique<GoogleDriveAuth>(
        context(), google,
        [this](const AccountConfig& config, const OAuthSession& session,
               std::shared_ptr<RefreshingAuthorizer> authorizer) {
          // The map's copy has to be taken before the move into the account. The map holds it
          // weakly and so does not keep the authorizer alive.
          driveAuthorizers[config.uuid] = authorizer;
          return GoogleDriveAccount::make(config, session.email, std::move(authorizer));
        }));

    for (const Row row : {Row::drive, Row::drivePlaceholder, Row::dropboxOne, Row::dropboxTwice, Row::dropboxPlaceholder})
      uuids.emplace(row, QUuid::createUuid());
    // The second row of user 2 has no Row value, as no case removes it.
    secondOfTwo = QUuid::createUuid();
    keyring().items.insert(item(Row::drive),
                           OAuthSession{u"d@example.com"_s, u"ya29.d"_s, u"1//d"_s, kEpoch + 3599000, {}}.encode());
    // These bytes are no encoded session, which makes this row a placeholder.
    keyring().items.insert(item(Row::drivePlaceholder), "not a session");
    keepTokens(u"1"_s, u"sl.one"_s);
    keepTokens(u"2"_s, u"sl.two"_s);
    // The false makes this the refused token, so user 3's row comes up as a placeholder.
    keepTokens(u"3"_s, u"sl.revoked"_s, false);
    storeList({record(uuids[Row::drive], 0), record(uuids[Row::drivePlaceholder], 0),
               record(uuids[Row::dropboxOne], 2, u"1"_s), record(uuids[Row::dropboxTwice], 2, u"2"_s),
               record(secondOfTwo, 2, u"2"_s), record(uuids[Row::dropboxPlaceholder], 2, u"3"_s)});
    QObject::connect(&context().notifications(), &Notifications::accountsLoaded, &observer, [this] { loaded = true; });
    service().initializeAccounts();
    ASSERT_TRUE(settle([&] { return loaded; }));
    // Confirms that the two unusable secrets gave placeholders in the second and sixth rows before
    // a removal is tried.
    ASSERT_EQ(names(), (QStringList{u"d@example.com"_s, u"Unable to access"_s, u"dropbox.user@example.com"_s,
                                    u"dropbox.user@example.com"_s, u"dropbox.user@example.com"_s,
                                    u"Unable to access"_s}));
    // Forgets the calls made while loading, so that the test sees those of the removal alone.
    keyring().calls.clear();
  }

  // Drive items are named by the account's uuid and Dropbox items by the user id, so both rows of
  // user 2 share one item.
  QString item(Row row) const {
    switch (row) {
      case Row::drive:
      case Row::drivePlaceholder: return AccountService::driveKeychainItem(uuids.at(row));
      case Row::dropboxOne: return DropboxAuth::tokenItem(u"1"_s);
      case Row::dropboxTwice: return DropboxAuth::tokenItem(u"2"_s);
      case Row::dropboxPlaceholder: return DropboxAuth::tokenItem(u"3"_s);
    }
    return QString();
  }
  // Whether a request of the account's client would still be signed (none for a placeholder).
  std::optional<bool> signsRequests(const std::shared_ptr<Account>& account) {
    // For a uuid without an authorizer, operator[] inserts an empty weak pointer whose lock() is
    // null, and the Dropbox check takes over.
    if (const auto authorizer = driveAuthorizers[account->uuid].lock()) {
      std::optional<CloudResult<QByteArray>> signature;
      authorizer->authorize([&signature](CloudResult<QByteArray> result) { signature = std::move(result); });
      settle([&] { return signature.has_value(); });
      // An answer that did not come counts as not signed.
      return signature && signature->has_value();
    }
    if (const auto dropbox = std::dynamic_pointer_cast<DropboxAccount>(account)) {
      CloudCapture<DropboxListing> listed;
      // Dropbox is asked through a whole listing, whose success stands for a signed request.
      dropbox->dropboxClient->listFolder(QString(), listed.callback());
      settle([&] { return listed.done(); });
      return listed.ok();
    }
    return std::nullopt;
  }

  std::map<QUuid, std::weak_ptr<RefreshingAuthorizer>> driveAuthorizers;
  std::map<Row, QUuid> uuids;
  bool loaded = false;
  QUuid secondOfTwo;
  QObject observer;
  QStringList events;
};

TEST_P(RemovingAccountsTest, TakesExactlyItsOwnSecretsAndStoresTheListWithoutIt) {
  const RemovalCase& c = GetParam();
  const auto account = service().accountWithId(uuids[c.row]);
  ASSERT_TRUE(account);
  const QSet<QString> before(keyring().items.keyBegin(), keyring().items.keyEnd());
  // Taken before the removal: the stored list must lose this uuid and keep the others in their
  // order.
  QStringList storedAfter = storedUuids();
  storedAfter.removeAll(text(account->uuid));
  const bool placeholder = std::dynamic_pointer_cast<UninitializedAccount>(account) != nullptr;
  if (!placeholder) {
    // Compared as an optional, so a missing answer fails as well as false.
    ASSERT_EQ(signsRequests(account), true);
  }

  AccountServiceSource(service()).removeAccount(account);
  settle([] { return true; });

  EXPECT_EQ(events, QStringList{u"removed"_s});
  EXPECT_FALSE(service().accountWithId(account->uuid));
  EXPECT_EQ(storedUuids(), storedAfter);
  QSet<QString> expected = before;
  QStringList removals;
  // With itemsGone empty, as for the user listed twice, the keyring must stay as it was, because
  // the other row still needs the item.
  for (const Row gone : c.itemsGone) {
    expected.remove(item(gone));
    removals << u"remove "_s + item(gone);
  }
  EXPECT_EQ(QSet<QString>(keyring().items.keyBegin(), keyring().items.keyEnd()), expected);
  // A list comparison: one removal for each expected item and no other recorded keyring call.
  EXPECT_EQ(keyring().calls, removals);
  if (!placeholder) {
    // The test's own shared_ptr keeps the removed account and its client alive for this request.
    EXPECT_EQ(signsRequests(account), c.stillAuthorized);
  }
}

// stillAuthorized is not read for the two placeholders, whose client is not asked.
const RemovalCase removalCases[] = {
    {"DriveAccount", Row::drive, {Row::drive}, false},
    {"DrivePlaceholder", Row::drivePlaceholder, {Row::drivePlaceholder}, false},
    {"DropboxAccount", Row::dropboxOne, {Row::dropboxOne}, false},
    {"DropboxAccountWhoseUserIsListedTwice", Row::dropboxTwice, {}, true},
    {"DropboxPlaceholder", Row::dropboxPlaceholder, {Row::dropboxPlaceholder}, false},
};

INSTANTIATE_TEST_SUITE_P(EachKindOfCloudRow, RemovingAccountsTest, ::testing::ValuesIn(removalCases),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) { return info.param.name; });

}  // namespace
