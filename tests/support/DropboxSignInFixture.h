/*
 * Runs the Dropbox sign-in from the click to the account row without a real browser or service.
 * The constructor starts the fake and registers the redirect address; a test then calls
 * installSignIn(), usually with settings(), before it uses auth() or signIn(). Tokens live in the
 * in-memory keyring and the account list in the user defaults, where keepTokens() and storeList()
 * can place what an earlier run would have left.
 */
#pragma once

#include "BrowserSignInFixture.h"
#include "MemorySecretStore.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAuth.h"
#include "elements/AccountDefault.h"
#include "elements/AccountService.h"
#include "fakes/FakeDropbox.h"
#include "platform/DropboxClient.h"
#include "platform/OAuthSession.h"
#include "platform/UserDefaults.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace pelmora::test {

// The Dropbox sign-in against the fake Dropbox, with a browser that does what the user would. The app is
// registered with the fake for one redirect address on a port that was free when the test began.
class DropboxSignInFixture : public BrowserSignInFixture {
 protected:
  static inline const QString kAppKey = QStringLiteral("k3y0fth1sapp0k5");

  DropboxSignInFixture() {
    EXPECT_NE(fake.start(), 0);
    fake.oauth().setStrict(true);
    fake.setAppKey(kAppKey);
    port = freePort();
    fake.registerRedirectUri(redirectUri());
  }

  // The probe stops listening when it goes out of scope, which leaves its port free for the
  // sign-in to listen on.
  static quint16 freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
    return probe.serverPort();
  }
  QString redirectUri() const { return QStringLiteral("http://127.0.0.1:%1/oauth2redirect/dropbox").arg(port); }

  // Returns a fresh copy that a test can change before installing it. The redirect port must stay
  // the registered one for the fake to know the address.
  DropboxAuth::Settings settings() {
    DropboxAuth::Settings settings;
    settings.appKey = kAppKey;
    settings.redirectPort = port;
    settings.authorizePage = QUrl(fake.origin() + QStringLiteral("/oauth2/authorize"));
    settings.tokenEndpoint = QUrl(fake.origin() + QStringLiteral("/oauth2/token"));
    settings.apiBase = QUrl(fake.origin());
    settings.contentBase = QUrl(fake.origin());
    // Token expiry follows the manual clock, so advance() can make a token run out.
    settings.now = [this] { return wallClock(); };
    return settings;
  }
  DropboxAuth& installSignIn(const DropboxAuth::Settings& settings) {
    auto auth = std::make_unique<DropboxAuth>(context(), settings);
    // The account service takes ownership below; auth_ merely points to the object and is valid as
    // long as the service keeps it.
    auth_ = auth.get();
    context().accountService().setDropboxSignIn(std::move(auth));
    return *auth_;
  }
  DropboxAuth& auth() { return *auth_; }
  AccountService& service() { return context().accountService(); }
  // The cast relies on the store that ContextTest installs; a test that puts in another kind must
  // not call this.
  MemorySecretStore& keyring() { return static_cast<MemorySecretStore&>(context().secretStore()); }

  std::shared_ptr<DropboxAccount> dropboxAt(qsizetype index) {
    // Null for an index outside the list as well as for an account of another kind.
    return std::dynamic_pointer_cast<DropboxAccount>(service().accounts().value(index));
  }
  QStringList names() {
    QStringList result;
    for (const auto& account : service().accounts()) result << account->name;
    return result;
  }
  // A sign-in from the click to the account row.
  void signIn() {
    const qsizetype before = service().accounts().size();
    auth().startAuthorization();
    approveInBrowser();
    // Waits for a longer list whose first row is a Dropbox account, since the row may appear some
    // time after the browser has its page.
    ASSERT_TRUE(settle([&] { return service().accounts().size() > before && dropboxAt(0); }));
  }

  // Tokens of `uid` as an earlier run kept them; the fake takes the access token unless told otherwise.
  void keepTokens(const QString& uid, const QString& accessToken, bool accepted = true) {
    // With `accepted` false the keyring holds a token that the fake was not told about.
    if (accepted) fake.oauth().addAccessToken(accessToken);
    keyring().items.insert(DropboxAuth::tokenItem(uid),
                           OAuthSession{QStringLiteral("kept@example.com"), accessToken, {}, 0, {}}.encode());
  }
  static AccountDefault record(const QUuid& uuid, qint64 type, std::optional<QString> altId = std::nullopt) {
    AccountDefault result;
    // Upper case without braces, the same form text() gives, so that the two can be compared as
    // strings.
    result.uuid = uuid.toString(QUuid::WithoutBraces).toUpper();
    result.type = type;
    result.sort = 1;
    result.altId = std::move(altId);
    return result;
  }
  // Replaces the whole stored list. storedUuids() reads the same "accounts" key back and gives an
  // empty list when nothing is stored.
  void storeList(const QList<AccountDefault>& records) {
    QJsonArray array;
    for (const auto& each : records) array.append(each.toJson());
    userDefaults().setString(QStringLiteral("accounts"),
                             QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
  }
  QStringList storedUuids() {
    QStringList result;
    const auto stored = userDefaults().string(QStringLiteral("accounts")).value_or(QString());
    for (const auto& each : QJsonDocument::fromJson(stored.toUtf8()).array())
      result << each.toObject().value(QStringLiteral("uuid")).toString();
    return result;
  }
  static QString text(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

  FakeDropbox fake;
  quint16 port = 0;

 private:
  DropboxAuth* auth_ = nullptr;
};

}  // namespace pelmora::test
