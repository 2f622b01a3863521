#pragma once

#include "elements/DriveSignIn.h"
#include "platform/OAuthClient.h"
#include "platform/RefreshingAuthorizer.h"

#include <QString>
#include <QUuid>

#include "elements/AccountConfig.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pelmora {

class CoreContext;
class OAuthBrowserFlow;
class RedirectListener;
struct OAuthSession;

// The Google sign-in: a new account signs in in the user's browser (the authorization-code grant with
// PKCE, the redirect coming back to 127.0.0.1), its session goes into the keyring under the account's
// item, and each start restores the account from there. Every account gets an authorizer of its own that
// refreshes its token and writes the new one back. Installed into the account service, which owns it.
class GoogleDriveAuth final : public DriveSignIn {
 public:
  // Makes the account of a session: the config, the session (its e-mail is the account's name) and the
  // authorizer its Drive client sends requests with. Null when it cannot.
  using AccountMaker = std::function<std::shared_ptr<Account>(const AccountConfig& config, const OAuthSession& session,
                                                              std::shared_ptr<RefreshingAuthorizer> authorizer)>;

  struct Settings {
    OAuthEndpoints endpoints;
    // The wall clock the tokens' expiry is read against; the system's unless set.
    RefreshingAuthorizer::WallClock now;
  };

  // Full access to Drive, and the e-mail address that names the account.
  static constexpr QLatin1StringView kScopes{"https://www.googleapis.com/auth/drive email"};
  static constexpr QLatin1StringView kRedirectPath{"/oauth2redirect/google"};
  // The settings that override the client this build was made with.
  static constexpr QLatin1StringView kClientIdSetting{"googleDriveClientId"};
  static constexpr QLatin1StringView kClientSecretSetting{"googleDriveClientSecret"};
  // A restore that has no keyring answer by then gives up, and the account is retried later.
  static constexpr std::chrono::seconds kRestoreLimit{30};

  // Google's endpoints, with the client named in the settings, else the one this build was made with.
  static Settings configured(CoreContext& context);
  // Makes the sign-in with the configured settings and hands it to the context's account service.
  static void install(CoreContext& context, AccountMaker maker);

  GoogleDriveAuth(CoreContext& context, Settings settings, AccountMaker maker);
  ~GoogleDriveAuth() override;
  GoogleDriveAuth(const GoogleDriveAuth&) = delete;
  GoogleDriveAuth& operator=(const GoogleDriveAuth&) = delete;

  void restore(const AccountConfig& config, OnceCallback<void(std::shared_ptr<Account>)> completion) override;
  // Opens Google's authorization page in the browser and waits for the redirect; replaces a sign-in that
  // is still waiting. Without a client id the user is told so and no browser opens.
  void startAuthorization() override;
  // The same, for the account of `config` whose sign-in Google refused: the account it makes keeps that
  // account's uuid, place and settings.
  void signInAgain(const AccountConfig& config) override;
  // The redirect address of the running sign-in, or of the last one.
  QString redirectUri() const override;
  void resumeAuthorization(const QUrl& url) override;
  void removeAuthorization(const QUuid& uuid) override;

  RedirectListener& listener();
  // A sign-in waits for its redirect or for its tokens.
  bool isSigningIn() const;

 private:
  struct Flow;

  void begin();
  void authorizationFinished(CloudResult<OAuthTokenAnswer> answer);
  std::shared_ptr<RefreshingAuthorizer> makeAuthorizer(const QUuid& uuid, const OAuthSession& session);
  void storeSession(const QUuid& uuid, const OAuthSession& session);
  qint64 now() const;

  CoreContext& context_;
  Settings settings_;
  AccountMaker maker_;
  std::shared_ptr<OAuthClient> client_;
  // The browser part of the latest sign-in; a new one replaces it.
  std::unique_ptr<OAuthBrowserFlow> flow_;
  // The account the latest sign-in signs in again, if it does.
  std::optional<AccountConfig> again_;
  // The authorizer handed out for each account, so that removing the account stops it.
  std::map<QUuid, std::weak_ptr<RefreshingAuthorizer>> authorizers_;
  // Tells keyring answers that arrive after this object has gone to stay away.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace pelmora
