#pragma once

#include "ContextTest.h"
#include "HttpCall.h"
#include "RecordingWorkspace.h"
#include "Spin.h"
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
// would. The manual clock's zero stands at kEpoch on the wall clock the tokens expire by.
class GoogleSignInFixture : public ContextTest {
 protected:
  static constexpr qint64 kEpoch = 1765500000000;
  static inline const QString kClientId = QStringLiteral("123456789012-abc.apps.googleusercontent.com");

  GoogleSignInFixture() {
    EXPECT_NE(fake.start(), 0);
    fake.oauth().setStrict(true);
    context().setWorkspace(&workspace);
  }
  ~GoogleSignInFixture() override { context().setWorkspace(nullptr); }

  GoogleDriveAuth::Settings settings() {
    GoogleDriveAuth::Settings settings;
    settings.endpoints = {QUrl(fake.origin() + QStringLiteral("/o/oauth2/v2/auth")),
                          QUrl(fake.origin() + QStringLiteral("/token")), kClientId, QStringLiteral("secret-1")};
    settings.now = [this] { return kEpoch + scheduler().now().count(); };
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
  QUrlQuery pageQuery() const { return QUrlQuery(workspace.openedUrls.back()); }
  // Runs the main queue and the sockets until `done` holds.
  bool settle(const std::function<bool()>& done) {
    return spinUntil([&] {
      advance(0);
      return done();
    });
  }
  // The user's part in the browser: the page answers with the redirect to us, which the browser follows.
  void approveInBrowser() {
    ASSERT_FALSE(workspace.openedUrls.empty());
    HttpCall browser;
    const HttpAnswer page = browser.send("GET", workspace.openedUrls.back().toString(QUrl::FullyEncoded));
    ASSERT_EQ(page.status, 302) << page.body.toStdString();
    EXPECT_EQ(browser.send("GET", QString::fromUtf8(page.header("Location"))).status, 200);
  }
  // A sign-in from the click to the account row.
  void signIn() {
    const qsizetype before = context().accountService().accounts().size();
    auth().startAuthorization();
    approveInBrowser();
    ASSERT_TRUE(settle([&] { return context().accountService().accounts().size() > before && signedIn(0); }));
  }

  FakeDrive fake;
  RecordingWorkspace workspace;

 private:
  GoogleDriveAuth* auth_ = nullptr;
};

}  // namespace pelmora::test
