#pragma once

#include "BrowserSignInFixture.h"
#include "drive/GoogleDriveAuth.h"
#include "elements/AccountService.h"
#include "elements/FileElement.h"
#include "fakes/FakeDrive.h"
#include "platform/OAuthSession.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace pelmora::test {

// A signed-in Google Drive account as the sign-in makes it: named by the e-mail, holding the authorizer
// its Drive client would send requests with.
class SignedInAccount final : public Account {
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::shared_ptr<SignedInAccount> make(const AccountConfig& config, const OAuthSession& session,
                                               std::shared_ptr<RefreshingAuthorizer> authorizer) {
    auto account = std::make_shared<SignedInAccount>(Key{}, config, session.email, std::move(authorizer));
    attachRoot(account);
    return account;
  }
  SignedInAccount(Key, const AccountConfig& config, const QString& email,
                  std::shared_ptr<RefreshingAuthorizer> authorizer)
      : Account(email, config, FileElement::make(config.uuid, QStringLiteral("root"), email, QString(), true)),
        authorizer(std::move(authorizer)) {}

  const std::shared_ptr<RefreshingAuthorizer> authorizer;
};

// The Google sign-in against the fake Drive's OAuth endpoints, with a browser that does what the user
// would.
class GoogleSignInFixture : public BrowserSignInFixture {
 protected:
  static inline const QString kClientId = QStringLiteral("123456789012-abc.apps.googleusercontent.com");

  GoogleSignInFixture() {
    EXPECT_NE(fake.start(), 0);
    fake.oauth().setStrict(true);
  }

  GoogleDriveAuth::Settings settings() {
    GoogleDriveAuth::Settings settings;
    settings.endpoints = {QUrl(fake.origin() + QStringLiteral("/o/oauth2/v2/auth")),
                          QUrl(fake.origin() + QStringLiteral("/token")), kClientId, QStringLiteral("secret-1")};
    settings.now = [this] { return wallClock(); };
    return settings;
  }
  // Gives the account service a Google sign-in that makes SignedInAccounts.
  GoogleDriveAuth& installSignIn(const GoogleDriveAuth::Settings& settings) {
    auto auth = std::make_unique<GoogleDriveAuth>(
        context(), settings,
        [](const AccountConfig& config, const OAuthSession& session, std::shared_ptr<RefreshingAuthorizer> authorizer) {
          return SignedInAccount::make(config, session, std::move(authorizer));
        });
    auth_ = auth.get();
    context().accountService().setDriveSignIn(std::move(auth));
    return *auth_;
  }
  GoogleDriveAuth& auth() { return *auth_; }

  std::shared_ptr<SignedInAccount> signedIn(qsizetype index) {
    return std::dynamic_pointer_cast<SignedInAccount>(context().accountService().accounts().value(index));
  }
  // A sign-in from the click to the account row.
  void signIn() {
    const qsizetype before = context().accountService().accounts().size();
    auth().startAuthorization();
    approveInBrowser();
    ASSERT_TRUE(settle([&] { return context().accountService().accounts().size() > before && signedIn(0); }));
  }

  FakeDrive fake;

 private:
  GoogleDriveAuth* auth_ = nullptr;
};

}  // namespace pelmora::test
