/*
 * Signs Google accounts in through the browser and brings them back from the keyring at a later
 * start. A sign-in runs from begin through the redirect in resumeAuthorization and the code
 * exchange to authorizationFinished, which makes the account and stores its session. A restore
 * reads that session and ends in the same maker and makeAuthorizer. One keyring item per account
 * uuid links the paths: sign-in, token refresh and refusal write it, restore reads it and removal
 * deletes it. Callbacks that can outlive this object capture the context instead, or check
 * lifetime_ first.
 */
#include "GoogleDriveAuth.h"

#include "elements/AccountConfig.h"
#include "elements/AccountService.h"
#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "elements/UninitializedAccount.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"
#include "platform/OAuthBrowserFlow.h"
#include "platform/OAuthSession.h"
#include "platform/RedirectListener.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

const QString authErrorPrefix = u"Google Drive auth error:\n"_s;

// An empty reason leaves out the brackets; the reason invalid_grant adds " (invalid_grant)" after
// the e-mail. Both values go in through one arg call, so a "%1" inside either is not replaced
// again.
QString refusedText(const QString& email, const QString& reason) {
  const QString why = reason.isEmpty() ? QString() : u" (%1)"_s.arg(reason);
  return u"Google no longer accepts the sign-in of %1%2. Choose Retry Login to sign in again."_s.arg(email, why);
}

}  // namespace

GoogleDriveAuth::Settings GoogleDriveAuth::configured(CoreContext& context) {
  Settings settings;
  settings.endpoints.authorize = QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_s);
  settings.endpoints.token = QUrl(u"https://oauth2.googleapis.com/token"_s);
  // The id and secret go together: a user's own client replaces the built-in one whole.
  const QString ownId = context.userDefaults().string(QString(kClientIdSetting)).value_or(QString()).trimmed();
  // An id of blanks counts as none. An own id without a secret gets an empty secret, never the
  // built-in one, which belongs to another client.
  if (!ownId.isEmpty()) {
    settings.endpoints.clientId = ownId;
    settings.endpoints.clientSecret =
        context.userDefaults().string(QString(kClientSecretSetting)).value_or(QString()).trimmed();
  } else {
    settings.endpoints.clientId = QStringLiteral(PELMORA_GOOGLE_CLIENT_ID);
    settings.endpoints.clientSecret = QStringLiteral(PELMORA_GOOGLE_CLIENT_SECRET);
  }
  return settings;
}

void GoogleDriveAuth::install(CoreContext& context, AccountMaker maker) {
  context.accountService().setDriveSignIn(
      std::make_unique<GoogleDriveAuth>(context, configured(context), std::move(maker)));
}

// Members are initialised in the order they are declared: client_ reads settings_.endpoints and
// flow_ takes client_, so moving these declarations in the header would hand over unset values.
GoogleDriveAuth::GoogleDriveAuth(CoreContext& context, Settings settings, AccountMaker maker)
    : context_(context),
      settings_(std::move(settings)),
      maker_(std::move(maker)),
      client_(std::make_shared<OAuthClient>(context.scheduler(), settings_.endpoints)),
      flow_(std::make_unique<OAuthBrowserFlow>(context.scheduler(), context.workspace(), client_,
                                               QString(kRedirectPath))) {
  // Filled in here because now() and every authorizer made later use this clock without testing
  // whether it is set.
  if (!settings_.now) settings_.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
  CoreContext* owner = &context_;
  // The redirect is handed to the account service, not straight to resumeAuthorization. Like
  // gaveUp below, the callback captures the context and not this object.
  flow_->setArrived([owner](const QUrl& url) { owner->accountService().handleRedirect(url); });
  flow_->gaveUp = [owner](const QString& reason) {
    // An empty reason means the wait timed out, which gets only a debug line; a real reason goes
    // to the context's log.
    if (reason.isEmpty())
      qCDebug(lcDrive) << "The Google sign-in got no answer in time";
    else
      owner->log(authErrorPrefix + reason);
  };
}

GoogleDriveAuth::~GoogleDriveAuth() = default;

qint64 GoogleDriveAuth::now() const { return settings_.now(); }

RedirectListener& GoogleDriveAuth::listener() { return flow_->listener(); }

QString GoogleDriveAuth::redirectUri() const { return flow_->listener().redirectUri(); }

bool GoogleDriveAuth::isSigningIn() const { return flow_->isSigningIn(); }

void GoogleDriveAuth::startAuthorization() {
  PELMORA_ASSERT_MAIN_THREAD();
  // Forgets the account of an earlier signInAgain that never finished; otherwise the new tokens
  // would go to that account instead of a new one.
  again_.reset();
  begin();
}

void GoogleDriveAuth::signInAgain(const AccountConfig& config) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Kept until the tokens arrive; authorizationFinished takes it from there and reuses the config,
  // uuid included.
  again_ = config;
  begin();
}

void GoogleDriveAuth::begin() {
  if (settings_.endpoints.clientId.isEmpty()) {
    const QString text =
        u"This copy of Pelmora has no Google client to sign in with. Register a desktop client with Google and "
        u"put its id and secret under %1 and %2 in %3, then choose Google Drive again."_s.arg(
            QString(kClientIdSetting), QString(kClientSecretSetting), context_.userDefaults().location());
    // The explanation still reaches the log when the context has no alerts to show it with.
    if (Alerts* alerts = context_.alerts())
      alerts->oneButtonAlert(u"Google Drive sign-in is not set up"_s, text, u"OK"_s);
    else
      context_.log(authErrorPrefix + text);
    return;
  }
  // Google gives a refresh token only to offline access; without one a restored account fails as soon as
  // its first access token (an hour) runs out.
  const Result<void> started = flow_->start([this](const OAuthBrowserFlow::Start& start) {
    // The state comes back in the redirect and lets take() recognise the answer to this sign-in.
    // The challenge is the PKCE half that travels through the browser: S256 means it is a SHA-256
    // hash, and the code can be exchanged only with the verifier it was made from.
    return QList<QPair<QString, QString>>{{u"response_type"_s, u"code"_s},
                                          {u"client_id"_s, settings_.endpoints.clientId},
                                          {u"redirect_uri"_s, start.redirectUri},
                                          {u"scope"_s, QString(kScopes)},
                                          {u"state"_s, start.state},
                                          {u"code_challenge"_s, start.challenge},
                                          {u"code_challenge_method"_s, u"S256"_s},
                                          {u"access_type"_s, u"offline"_s}};
  });
  if (!started) context_.log(authErrorPrefix + started.error().description);
}

void GoogleDriveAuth::resumeAuthorization(const QUrl& url) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Anything without this sign-in's state is not its answer: it changes nothing, and the sign-in waits on.
  const std::optional<QUrlQuery> answer = flow_->take(url);
  if (!answer) {
    qCDebug(lcDrive) << "A Google redirect without the state of a running sign-in was ignored";
    return;
  }
  const QUrlQuery& query = *answer;
  // Google reports a refusal in the redirect too, for example error=access_denied when the user
  // declines. The readable description is preferred, and the bare error code is used when there is
  // none.
  if (query.hasQueryItem(u"error"_s)) {
    const QString description = query.queryItemValue(u"error_description"_s, QUrl::FullyDecoded);
    context_.log(authErrorPrefix +
                 (description.isEmpty() ? query.queryItemValue(u"error"_s, QUrl::FullyDecoded) : description));
    return;
  }
  // Decoded exactly once: "4%2F0Abc" is the code "4/0Abc".
  const QString code = query.queryItemValue(u"code"_s, QUrl::FullyDecoded);
  if (code.isEmpty()) {
    context_.log(authErrorPrefix + u"Google sent no authorization code"_s);
    return;
  }
  flow_->exchange(code, [this](CloudResult<OAuthTokenAnswer> tokens) { authorizationFinished(std::move(tokens)); });
}

// Turns the token answer into a session, then the session into an account. The steps are ordered
// so that each early return leaves nothing half made: the row is added only once tokens exist, and
// the session is stored only once the account does.
void GoogleDriveAuth::authorizationFinished(CloudResult<OAuthTokenAnswer> answer) {
  if (!answer) {
    context_.log(authErrorPrefix + answer.error().description);
    return;
  }
  OAuthSession session;
  session.email = OAuthSession::emailFromIdToken(answer->idToken);
  session.accessToken = answer->accessToken;
  session.refreshToken = answer->refreshToken;
  // The lifetime in seconds becomes a point in time in milliseconds: 3600 seconds received at
  // 1,000,000 gives 4,600,000. A missing or negative lifetime is stored as 0.
  session.expiresAtMs = answer->expiresInSecs > 0 ? now() + answer->expiresInSecs * 1000 : 0;
  session.scope = answer->scope;

  // Signing an account in again keeps its row: no new one is added, and a failure leaves it as it was.
  const std::optional<AccountConfig> again = std::exchange(again_, std::nullopt);
  AccountService& service = context_.accountService();
  // The user may have removed the row, or it may have become a working account, while the browser
  // was open. A missing account casts to null as well, so both cases drop the tokens.
  if (again && !std::dynamic_pointer_cast<UninitializedAccount>(service.accountWithId(again->uuid))) {
    qCDebug(lcDrive) << "The account signed in again is no longer waiting for it";
    return;
  }
  AccountConfig config;
  if (again) {
    config = *again;
  } else {
    // A new account gets its uuid before it is made, because the loading row, the authorizer and
    // the keyring item all go by it. The row shows the sign-in in progress and is unregistered
    // below if the account fails.
    config.uuid = QUuid::createUuid();
    config.brand = Brand::googleDrive;
    config.sort = Sort::recent;
    config.open = true;
    service.authValidated(UninitializedAccount::make(config, AccountLoadingPhase::loading));
  }

  // Nothing of a sign-in that cannot become an account stays: no row, no stored session.
  std::shared_ptr<Account> account;
  QString failure;
  // The e-mail is tested first since it names the account; without one neither the authorizer nor
  // the account is made.
  if (session.email.isEmpty())
    failure = u"Google did not give the e-mail address of the account, so it cannot be added"_s;
  else if (!(account = maker_(config, session, makeAuthorizer(config.uuid, session))))
    failure = u"The Google Drive account of %1 could not be made"_s.arg(session.email);
  if (!account) {
    context_.log(authErrorPrefix + failure);
    if (!again) service.unregisterAccount(config.uuid);
    return;
  }
  // For an account signed in again this overwrites the item that marked it as refused, so the next
  // restore finds usable tokens.
  storeSession(config.uuid, session);
  service.authCompletion(account);
}

// A failed write is only logged: the account goes on working with the session it holds in memory
// until the program ends.
void GoogleDriveAuth::storeSession(const QUuid& uuid, const OAuthSession& session) {
  CoreContext* context = &context_;
  context_.secretStore().write(
      AccountService::driveKeychainItem(uuid), session.encode(),
      [context, email = session.email](Result<void> written) {
        if (written) return;
        context->log(authErrorPrefix +
                     u"The sign-in of %1 could not be kept in the keyring, so the account "
                     u"will not come back at the next start: %2"_s.arg(email, written.error().description));
      });
}

// Makes the authorizer for one account and wires its two events to the keyring: a changed session
// replaces the stored one, and a refused sign-in replaces it with a marker without tokens. Both
// sign-in and restore come through here, so a refreshed token is kept either way.
std::shared_ptr<RefreshingAuthorizer> GoogleDriveAuth::makeAuthorizer(const QUuid& uuid, const OAuthSession& session) {
  auto authorizer = std::make_shared<RefreshingAuthorizer>(client_, session, settings_.now);
  CoreContext* context = &context_;
  authorizer->setSessionChanged([context, uuid](const OAuthSession& changed) {
    // The authorizer outlives this sign-in object; the context outlives both.
    CoreContext* owner = context;
    owner->secretStore().write(
        AccountService::driveKeychainItem(uuid), changed.encode(),
        [owner, email = changed.email](Result<void> written) {
          if (written) return;
          owner->log(authErrorPrefix + u"The new token of %1 could not be kept in the keyring: %2"_s.arg(
                                           email, written.error().description));
        });
  });
  authorizer->setSignInRefused([context, uuid, email = session.email](const QString& reason) {
    // Kept as refused, so that no later start sends the refused token again.
    OAuthSession refused;
    // The e-mail has to stay in the marker: restore drops a session without one before it looks at
    // signInRefused, and the account would then come back as null instead of asking for a new
    // login.
    refused.email = email;
    refused.signInRefused = true;
    context->secretStore().write(AccountService::driveKeychainItem(uuid), refused.encode(), nullptr);
    context->accountService().signInRefused(uuid, refusedText(email, reason));
  });
  // Held weakly, so the map does not keep the authorizer of a closed account alive. Signing in
  // again under the same uuid replaces the entry.
  authorizers_[uuid] = authorizer;
  return authorizer;
}

void GoogleDriveAuth::removeAuthorization(const QUuid& uuid) {
  PELMORA_ASSERT_MAIN_THREAD();
  // First: a refresh still running would write the item back.
  if (const auto found = authorizers_.find(uuid); found != authorizers_.end()) {
    // The lock gives null when the account has already let its authorizer go; the entry is erased
    // in both cases.
    if (const auto authorizer = found->second.lock()) authorizer->clear();
    authorizers_.erase(found);
  }
  // A failure leaves an item nobody reads again; nothing to tell the user.
  context_.secretStore().remove(AccountService::driveKeychainItem(uuid), nullptr);
}

// Races the keyring against a time limit and completes once, with whichever comes first. The
// result is the account, a failed placeholder when the keyring has trouble or Google refused the
// sign-in, or null when no usable session is stored.
void GoogleDriveAuth::restore(const AccountConfig& config, OnceCallback<void(std::shared_ptr<Account>)> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  struct Pending {
    OnceCallback<void(std::shared_ptr<Account>)> completion;
    ScheduledTask limit;
  };
  // Shared by the timer and the keyring callback. Whoever moves the completion out first has won,
  // and the other finds it empty and returns.
  auto pending = std::make_shared<Pending>();
  pending->completion = std::move(completion);
  // The timer holds the state weakly because the state owns the timer's task; a strong pointer
  // would make a cycle.
  pending->limit = context_.scheduler().after(kRestoreLimit, [weak = std::weak_ptr<Pending>(pending), config] {
    const auto waiting = weak.lock();
    if (!waiting || !waiting->completion) return;
    qCDebug(lcDrive) << "The keyring did not answer for" << config.uuid << "in time";
    auto done = std::move(waiting->completion);
    done(UninitializedAccount::failed(
        config,
        UninitializedAccount::keyringUnavailable(u"it did not answer within %1 seconds"_s.arg(kRestoreLimit.count()))));
  });
  context_.secretStore().read(
      AccountService::driveKeychainItem(config.uuid),
      [this, alive = std::weak_ptr<int>(lifetime_), pending, config](Result<QByteArray> stored) {
        if (!pending->completion) return;  // too late
        pending->limit.cancel();
        auto done = std::move(pending->completion);
        // Everything before this check uses only `pending`. The lines below use maker_ and
        // makeAuthorizer, which are gone once this object is.
        if (alive.expired()) return done(nullptr);
        if (!stored) {
          qCDebug(lcDrive) << "No Google session for" << config.uuid << ":" << stored.error().description;
          // A missing item means there is no session to restore. Other errors, such as a locked
          // keyring, say nothing about the session, so the account stays as a failed row instead
          // of being given up.
          if (stored.error().kind != Error::Kind::NotFound)
            return done(UninitializedAccount::failed(
                config, UninitializedAccount::keyringUnavailable(stored.error().description)));
          return done(nullptr);
        }
        const std::optional<OAuthSession> session = OAuthSession::decode(*stored);
        if (!session || session->email.isEmpty()) return done(nullptr);
        // Answered without contacting Google, as the marker holds no token to send; the stored
        // reason is not known, so the text goes without one.
        if (session->signInRefused)
          return done(UninitializedAccount::failed(
              config, {UninitializedAccount::Cause::signInRefused, refusedText(session->email, QString())}));
        done(maker_(config, *session, makeAuthorizer(config.uuid, *session)));
      });
}

}  // namespace pelmora
