#pragma once

#include "elements/AccountConfig.h"
#include "elements/DropboxSignIn.h"
#include "platform/CloudTransport.h"
#include "platform/DropboxRecords.h"
#include "platform/RefreshingAuthorizer.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace pelmora {

class CoreContext;
class DropboxClient;
class OAuthBrowserFlow;
class OAuthClient;
class RedirectListener;
struct OAuthSession;
struct OAuthTokenAnswer;

// The Dropbox sign-in: a new account signs in in the user's browser (the authorization-code grant with
// PKCE, no client secret, offline access), the browser coming back to a loopback listener on one fixed
// port, since Dropbox accepts only the exact redirect address registered for the app. Each Dropbox user's
// tokens go into the keyring under one item named by the user's uid; every client made from them refreshes
// its token and writes the new one back. Installed into the account service, which owns it.
class DropboxAuth final : public DropboxSignIn {
 public:
  struct Settings {
    // The app key; empty: no sign-in can start.
    QString appKey;
    quint16 redirectPort = kDefaultRedirectPort;
    QUrl authorizePage;
    QUrl tokenEndpoint;
    // Where the clients send their calls; Dropbox's own hosts when empty.
    QUrl apiBase;
    QUrl contentBase;
    // The wall clock the tokens' expiry is read against; the system's unless set.
    RefreshingAuthorizer::WallClock now;
  };

  static constexpr quint16 kDefaultRedirectPort = 53682;
  static constexpr QLatin1StringView kRedirectPath{"/oauth2redirect/dropbox"};
  // The settings that override the app key this build was made with, and the redirect port.
  static constexpr QLatin1StringView kAppKeySetting{"dropboxAppKey"};
  static constexpr QLatin1StringView kRedirectPortSetting{"dropboxRedirectPort"};
  // A restore, or the account fetch of a sign-in, with no answer by then gives up.
  static constexpr std::chrono::seconds kAnswerLimit{30};

  // The keyring item of the tokens of the Dropbox user `uid`.
  static QString tokenItem(const QString& uid);
  // Dropbox's endpoints with the app key and port of the settings, else of this build.
  static Settings configured(CoreContext& context);
  // Makes the sign-in with the configured settings and hands it to the context's account service.
  static void install(CoreContext& context);

  DropboxAuth(CoreContext& context, Settings settings);
  ~DropboxAuth() override;
  DropboxAuth(const DropboxAuth&) = delete;
  DropboxAuth& operator=(const DropboxAuth&) = delete;

  void restore(const AccountConfig& config, OnceCallback<void(std::shared_ptr<Account>)> completion) override;
  // Without an app key the user is told so and no browser opens; a port that cannot be listened on ends
  // the start with a line in the log and an alert that names the setting of the port. Replaces a sign-in that still
  // waits for its redirect.
  void startAuthorization() override;
  // The same, for the account of `config` whose tokens Dropbox refused: the account it makes keeps that
  // account's uuid, place and settings.
  void signInAgain(const AccountConfig& config) override;
  bool dropboxInitialized() const override { return initialized_; }
  void setUpClient() override { setUp(); }
  void removeToken(const QString& uid) override;
  // The redirect of the running sign-in: a code is exchanged for tokens, and the account they belong to
  // is fetched before it is added; a refusal, an error or anything that is not this sign-in's answer is
  // logged.
  void handleRedirect(const QUrl& url) override;

  // Null until the client has been set up.
  RedirectListener* listener() const;
  // A sign-in waits for its redirect or for its tokens.
  bool isSigningIn() const;
  // The users/get_current_account calls of sign-ins and restores still waiting for Dropbox.
  qsizetype accountFetches() const { return static_cast<qsizetype>(fetches_.size()); }

 private:
  struct Fetch;

  // Once per run: the token endpoint's client with the app key, and the listener.
  void setUp();
  void begin();
  void tokensArrived(CloudResult<OAuthTokenAnswer> answer);
  void signedInAccountFetched(const AccountConfig& config, OAuthSession session,
                              const std::shared_ptr<DropboxClient>& client, CloudResult<DropboxAccountInfo> info,
                              bool again);
  // `authorizer`, when given, gets the authorizer the client signs its requests with.
  std::shared_ptr<DropboxClient> makeClient(const QString& uid, const OAuthSession& session,
                                            std::shared_ptr<RefreshingAuthorizer>* authorizer = nullptr);
  // users/get_current_account on `client`, ending with an error after kAnswerLimit.
  void fetchAccount(const std::shared_ptr<DropboxClient>& client,
                    OnceCallback<void(CloudResult<DropboxAccountInfo>)> done);
  void storeTokens(const QString& uid, const OAuthSession& session);

  CoreContext& context_;
  Settings settings_;
  bool initialized_ = false;
  std::shared_ptr<OAuthClient> oauth_;
  // The browser part of the latest sign-in; a new one replaces it.
  std::unique_ptr<OAuthBrowserFlow> flow_;
  // The account the latest sign-in signs in again, if it does.
  std::optional<AccountConfig> again_;
  // Account fetches still waiting for Dropbox; dropped unanswered when this object goes.
  std::map<Fetch*, std::shared_ptr<Fetch>> fetches_;
  // The authorizers handed out, by uid, so that removing a user's token stops them all.
  std::multimap<QString, std::weak_ptr<RefreshingAuthorizer>> authorizers_;
  // Tells keyring answers that arrive after this object has gone to stay away.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace pelmora
