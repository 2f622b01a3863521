/*
 * Signs in to a faked Google account while the context keeps its secrets in the real desktop
 * keyring, then plays a second run and a removal against that same item. A store made just for the
 * check reads the item back, so the test sees what reached the keyring. Reads are repeated until
 * the expected state shows, and the test is skipped when there is no session bus.
 */
#include "drive/GoogleDriveAuth.h"

#include "elements/UninitializedAccount.h"
#include "platform/KeychainSecretStore.h"
#include "platform/OAuthSession.h"
#include "support/GoogleSignInFixture.h"

#include <gtest/gtest.h>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// What a new store finds under the item, read the way a later run reads it.
std::optional<Result<QByteArray>> readFresh(const QString& item) {
  // A separate store, so the answer cannot come from anything the context's own store holds in
  // memory.
  KeychainSecretStore store(PlatformContext::current().scheduler(), PlatformContext::current().networkModule());
  std::optional<Result<QByteArray>> answer;
  store.read(item, [&answer](Result<QByteArray> result) { answer.emplace(std::move(result)); });
  if (!spinUntil([&answer] { return answer.has_value(); })) return std::nullopt;
  return answer;
}

class GoogleDriveSessionKeyringTest : public GoogleSignInFixture {};

TEST_F(GoogleDriveSessionKeyringTest, TheSessionOutlivesTheRunAndGoesWithTheAccount) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus with a keyring";
  context().setSecretStore(std::make_unique<KeychainSecretStore>(context().scheduler(), context().networkModule()));
  fake.setAccountEmail(u"ana@example.com"_s);
  installSignIn(settings());
  signIn();
  ASSERT_FALSE(HasFatalFailure());
  // Copied now, because the account service is reset below and the config is still needed to find
  // and remove the account.
  const AccountConfig config = signedIn(0)->currentConfig();
  const QString item = AccountService::driveKeychainItem(config.uuid);

  std::optional<Result<QByteArray>> stored;
  // Two layers are checked: the optional says that an answer came, the Result that the item was
  // there. A failed read just means another try.
  ASSERT_TRUE(spinUntil([&] {
    stored = readFresh(item);
    return stored && *stored;
  }));
  const auto session = OAuthSession::decode(stored->value());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, u"ana@example.com"_s);
  EXPECT_EQ(session->accessToken, signedIn(0)->authorizer->session().accessToken);

  // The next run finds the account in its place.
  context().resetAccountService();
  context().setSecretStore(std::make_unique<KeychainSecretStore>(context().scheduler(), context().networkModule()));
  installSignIn(settings());
  context().accountService().loadAccounts();
  ASSERT_TRUE(settle([&] { return signedIn(0) != nullptr; }));
  EXPECT_EQ(signedIn(0)->uuid, config.uuid);
  EXPECT_EQ(signedIn(0)->name, u"ana@example.com"_s);

  // Removed, its session goes too.
  context().accountService().removeAccount(UninitializedAccount::make(config, AccountLoadingPhase::error));
  std::optional<Result<QByteArray>> gone;
  // The wait ends at the first failed read, whatever its error, so the kind is checked afterwards.
  ASSERT_TRUE(spinUntil([&] {
    gone = readFresh(item);
    return gone && !*gone;
  }));
  EXPECT_EQ(gone->error().kind, Error::Kind::NotFound);
}

}  // namespace
