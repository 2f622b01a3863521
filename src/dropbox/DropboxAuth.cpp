/*
 * Signs Dropbox users in through the browser and brings their accounts back from the keyring. A
 * sign-in opens the authorize page, gets the redirect in handleRedirect, exchanges its code for
 * tokens and asks Dropbox for the user's data before it makes an account. restore starts from the
 * stored session instead and joins the same path at makeClient. Each Dropbox user has one keyring
 * item, rewritten when an authorizer reports changed tokens or a refusal. Answers may come late or
 * not at all, so time limits, lifetime_ and the account's row are checked before anything is done
 * with them.
 */
#include "DropboxAuth.h"

#include "dropbox/DropboxAccount.h"
#include "elements/AccountConfig.h"
#include "elements/AccountService.h"
#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "elements/UninitializedAccount.h"
#include "platform/DropboxClient.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"
#include "platform/OAuthBrowserFlow.h"
#include "platform/OAuthClient.h"
#include "platform/OAuthSession.h"
#include "platform/RedirectListener.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QUrlQuery>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

const QString authErrorPrefix = u"Dropbox auth error:\n"_s;
const QString resumeErrorText = u"Dropbox resume auth error"_s;

// Without an email the text says "this account"; without a reason the brackets go, and the blank
// before them too. Both values are filled in by one arg call, so a "%2" inside the first is not
// taken for a placeholder.
QString refusedText(const QString& email, const QString& reason) {
  const QString who = email.isEmpty() ? u"this account"_s : email;
  const QString why = reason.isEmpty() ? QString() : u" (%1)"_s.arg(reason);
  return u"Dropbox no longer accepts the sign-in of %1%2. Choose Retry Login to sign in again."_s.arg(who, why);
}

}  // namespace

// One users/get_current_account with its time limit; whichever ends first answers.
struct DropboxAuth::Fetch {
  // Held so that the client lives until the call has ended, even if nobody else keeps it.
  std::shared_ptr<DropboxClient> client;
  CloudRequest request;
  ScheduledTask limit;
  // Moved out before it is run, so that it answers at most once.
  OnceCallback<void(CloudResult<DropboxAccountInfo>)> done;
};

// Reading, writing and removing must all use this one name, or a stored session is not found
// again. With an empty bundle id, the uid "42" gives "Pelmora.dropbox.auth.42".
QString DropboxAuth::tokenItem(const QString& uid) {
  const QString bundle = QStringLiteral(PELMORA_BUNDLE_ID);
  return (bundle.isEmpty() ? u"Pelmora"_s : bundle) + u".dropbox.auth."_s + uid;
}

DropboxAuth::Settings DropboxAuth::configured(CoreContext& context) {
  Settings settings;
  settings.authorizePage = QUrl(u"https://www.dropbox.com/oauth2/authorize"_s);
  settings.tokenEndpoint = QUrl(u"https://api.dropboxapi.com/oauth2/token"_s);
  const UserDefaults& defaults = context.userDefaults();
  // A setting of nothing but blanks counts as missing, and the built-in key is used.
  const QString ownKey = defaults.string(QString(kAppKeySetting)).value_or(QString()).trimmed();
  settings.appKey = ownKey.isEmpty() ? QStringLiteral(PELMORA_DROPBOX_APP_KEY) : ownKey;
  if (const std::optional<QString> port = defaults.string(QString(kRedirectPortSetting))) {
    bool number = false;
    // Read into a type wider than the port, so that 70000 is seen to be out of range and logged;
    // cut to 16 bits it would pass as 4464. Text such as "abc" leaves `number` false and is logged
    // as well.
    const uint value = port->trimmed().toUInt(&number);
    if (number && value >= 1 && value <= 65535) {
      settings.redirectPort = static_cast<quint16>(value);
    } else {
      context.log(authErrorPrefix +
                  u"The setting %1 is \"%2\", which is not a port from 1 to 65535; the sign-in "
                  u"listens on port %3"_s.arg(QString(kRedirectPortSetting), *port)
                      .arg(kDefaultRedirectPort));
    }
  }
  return settings;
}

void DropboxAuth::install(CoreContext& context) {
  context.accountService().setDropboxSignIn(std::make_unique<DropboxAuth>(context, configured(context)));
}

DropboxAuth::DropboxAuth(CoreContext& context, Settings settings) : context_(context), settings_(std::move(settings)) {
  // A clock given in the settings is kept. The expiry times and the authorizers must use the same
  // one, or a token would be judged by another time than it was stamped with.
  if (!settings_.now) settings_.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

DropboxAuth::~DropboxAuth() = default;

// Both begin and restore come through here, and the first call builds the client and the flow that
// later ones share. Until then flow_ is null, which listener, isSigningIn and handleRedirect allow
// for.
void DropboxAuth::setUp() {
  if (initialized_) return;
  initialized_ = true;
  oauth_ = std::make_shared<OAuthClient>(
      context_.scheduler(),
      OAuthEndpoints{settings_.authorizePage, settings_.tokenEndpoint, settings_.appKey, QString()});
  flow_ = std::make_unique<OAuthBrowserFlow>(context_.scheduler(), context_.workspace(), oauth_, QString(kRedirectPath),
                                             settings_.redirectPort);
  CoreContext* owner = &context_;
  // The lambdas capture the context and not this object. The redirect goes through the account
  // service.
  flow_->setArrived([owner](const QUrl& url) { owner->accountService().handleRedirect(url); });
  flow_->gaveUp = [owner](const QString& reason) {
    // An empty reason means that the time ran out, which is noted in the debug log only.
    if (reason.isEmpty())
      qCDebug(lcDropbox) << "The Dropbox sign-in got no answer in time";
    else
      owner->log(authErrorPrefix + reason);
  };
}

RedirectListener* DropboxAuth::listener() const { return flow_ ? &flow_->listener() : nullptr; }

bool DropboxAuth::isSigningIn() const { return flow_ && flow_->isSigningIn(); }

void DropboxAuth::startAuthorization() {
  PELMORA_ASSERT_MAIN_THREAD();
  // A signInAgain that was never finished leaves its config behind; tokensArrived would then give
  // this new sign-in the old account's uuid.
  again_.reset();
  begin();
}

void DropboxAuth::signInAgain(const AccountConfig& config) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Kept until tokensArrived takes it out, so that the new tokens go to the account that is
  // already listed.
  again_ = config;
  begin();
}

void DropboxAuth::begin() {
  // Checked before the flow is started, since the page cannot be asked for a code without a
  // client_id. The user is told where the key belongs, or the log is when there are no alerts.
  if (settings_.appKey.isEmpty()) {
    const QString text =
        u"This copy of Pelmora has no Dropbox app key to sign in with. Register an app with Dropbox, put its "
        u"key under %1 in %2, then choose Dropbox again."_s.arg(QString(kAppKeySetting),
                                                                context_.userDefaults().location());
    if (Alerts* alerts = context_.alerts())
      alerts->oneButtonAlert(u"Dropbox sign-in is not set up"_s, text, u"OK"_s);
    else
      context_.log(authErrorPrefix + text);
    return;
  }
  setUp();
  // Offline access brings a refresh token: the short-lived access token alone would end the account's
  // sign-in within hours.
  const Result<void> started = flow_->start([this](const OAuthBrowserFlow::Start& start) {
    // The challenge is the SHA-256 hash of a secret that stays on this side (PKCE), so the code
    // from the redirect is not enough by itself to get tokens.
    return QList<QPair<QString, QString>>{{u"client_id"_s, settings_.appKey},
                                          {u"response_type"_s, u"code"_s},
                                          {u"code_challenge"_s, start.challenge},
                                          {u"code_challenge_method"_s, u"S256"_s},
                                          {u"token_access_type"_s, u"offline"_s},
                                          {u"redirect_uri"_s, start.redirectUri},
                                          {u"state"_s, start.state}};
  });
  if (started) return;
  context_.log(authErrorPrefix + started.error().description);
  // The port is fixed, so trying again changes nothing: the user has to choose another one.
  const QString text =
      started.error().description +
      u". Another program may be using that port. To sign in through another port, register the redirect URI "
      u"http://127.0.0.1:PORT%1 for your Dropbox app, put the port under %2 in %3, and start Pelmora again."_s.arg(
          QString(kRedirectPath), QString(kRedirectPortSetting), context_.userDefaults().location());
  if (Alerts* alerts = context_.alerts()) alerts->oneButtonAlert(u"Dropbox sign-in could not start"_s, text, u"OK"_s);
}

// Takes the browser's answer in a fixed order: first whether it belongs to the running sign-in,
// then an error, then the code. Each early return is logged and leaves the accounts untouched.
void DropboxAuth::handleRedirect(const QUrl& url) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Not the answer of a running sign-in: a stale or forged request, which leaves a waiting sign-in waiting.
  const std::optional<QUrlQuery> answer = flow_ ? flow_->take(url) : std::nullopt;
  if (!answer) {
    context_.log(u"Dropbox auth 'none'"_s);
    return;
  }
  const QUrlQuery& query = *answer;
  const QString error = query.queryItemValue(u"error"_s, QUrl::FullyDecoded);
  // The user's own refusal on the page is not reported as an error.
  if (error == u"access_denied"_s) {
    context_.log(u"Authorization flow was manually canceled by user"_s);
    return;
  }
  if (!error.isEmpty()) {
    // Dropbox writes the description form-encoded, with '+' for each blank.
    const QString description = query.queryItemValue(u"error_description"_s, QUrl::FullyDecoded).replace(u'+', u' ');
    context_.log(description.isEmpty() ? resumeErrorText : resumeErrorText + u":\n"_s + description);
    return;
  }
  // Decoded exactly once, as it went into the page's query.
  const QString code = query.queryItemValue(u"code"_s, QUrl::FullyDecoded);
  if (code.isEmpty()) {
    context_.log(resumeErrorText + u":\nDropbox sent no authorization code"_s);
    return;
  }
  flow_->exchange(code, [this](CloudResult<OAuthTokenAnswer> tokens) { tokensArrived(std::move(tokens)); });
}

void DropboxAuth::tokensArrived(CloudResult<OAuthTokenAnswer> answer) {
  if (!answer) {
    context_.log(resumeErrorText + u":\n"_s + answer.error().description);
    return;
  }
  // The uid names the keyring item and becomes the account's altId, so tokens without one could be
  // neither stored nor found again.
  if (answer->uid.isEmpty()) {
    context_.log(resumeErrorText + u":\nDropbox did not say which user signed in"_s);
    return;
  }
  OAuthSession session;
  session.accessToken = answer->accessToken;
  session.refreshToken = answer->refreshToken;
  // Dropbox sends a lifetime in seconds, while the session keeps a point in time in milliseconds:
  // 14400 seconds become the present time plus 14400000. A lifetime that is not positive is stored
  // as 0.
  session.expiresAtMs = answer->expiresInSecs > 0 ? settings_.now() + answer->expiresInSecs * 1000 : 0;
  session.scope = answer->scope;

  // Signing an account in again keeps its row: no new one is added, and a failure leaves it as it was.
  const std::optional<AccountConfig> again = std::exchange(again_, std::nullopt);
  AccountConfig config;
  // A repeated sign-in starts from the known config and so keeps its uuid and sort order. again_
  // has been emptied by now, so the next sign-in does not inherit it.
  if (again) {
    config = *again;
  } else {
    config.uuid = QUuid::createUuid();
    config.brand = Brand::dropbox;
    config.sort = Sort::recent;
    config.open = true;
  }
  // Set for a repeated sign-in too: the user may have picked another Dropbox user in the browser,
  // and the keyring item has to match these tokens.
  config.altId = answer->uid;
  // The row has to be there before the fetch starts, since signedInAccountFetched gives up when it
  // finds no uninitialized account under this uuid.
  if (!again) context_.accountService().authValidated(UninitializedAccount::make(config, AccountLoadingPhase::loading));
  const auto client = makeClient(answer->uid, session);
  fetchAccount(client,
               [this, config, session, client, again = again.has_value()](CloudResult<DropboxAccountInfo> info) {
                 signedInAccountFetched(config, session, client, std::move(info), again);
               });
}

void DropboxAuth::signedInAccountFetched(const AccountConfig& config, OAuthSession session,
                                         const std::shared_ptr<DropboxClient>& client,
                                         CloudResult<DropboxAccountInfo> info, bool again) {
  AccountService& service = context_.accountService();
  // The user removed the "Loading..." row meanwhile: nothing of the sign-in stays.
  if (!std::dynamic_pointer_cast<UninitializedAccount>(service.accountWithId(config.uuid))) return;
  // The tokens are kept only once they make an account, so a failure leaves none behind.
  if (!info) {
    context_.log(authErrorPrefix + info.error().description);
    // Only the loading row of a new account is removed; one being signed in again stays listed.
    if (!again) service.unregisterAccount(config.uuid);
    return;
  }
  // Stored with the tokens, so that a later start can name the user in its refusal text without
  // asking Dropbox.
  session.email = info->email;
  // altId was set in tokensArrived, so it holds a value here.
  storeTokens(*config.altId, session);
  service.authCompletion(DropboxAccount::make(config, info->email, client));
}

// Answers with the account when all goes well. A silent or failing keyring and a refused sign-in
// give a failed UninitializedAccount that carries the cause, while a missing uid, missing tokens
// or another failure of the fetch give null.
void DropboxAuth::restore(const AccountConfig& config, OnceCallback<void(std::shared_ptr<Account>)> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  setUp();
  const QString uid = config.altId.value_or(QString());
  if (uid.isEmpty()) {
    completion(nullptr);
    return;
  }
  // Shared by the keyring's answer and the time limit. Whichever comes first moves the completion
  // out, and the other finds it empty and returns.
  struct Pending {
    OnceCallback<void(std::shared_ptr<Account>)> completion;
    ScheduledTask limit;
  };
  auto pending = std::make_shared<Pending>();
  pending->completion = std::move(completion);
  // The keyring may never answer (a locked keyring waits for a prompt nobody sees).
  pending->limit = context_.scheduler().after(kAnswerLimit, [weak = std::weak_ptr<Pending>(pending), uid, config] {
    // Held weakly because Pending owns this task: a strong pointer would be a cycle.
    const auto waiting = weak.lock();
    if (!waiting || !waiting->completion) return;
    qCDebug(lcDropbox) << "The keyring did not answer for the Dropbox user" << uid << "in time";
    auto done = std::move(waiting->completion);
    done(UninitializedAccount::failed(config, UninitializedAccount::keyringUnavailable(
                                                  u"it did not answer within %1 seconds"_s.arg(kAnswerLimit.count()))));
  });
  // lifetime_ belongs to this object, so an expired `alive` means that `this` must not be used any
  // more. The completion is still answered then, with null.
  context_.secretStore().read(tokenItem(uid), [this, alive = std::weak_ptr<int>(lifetime_), pending, config,
                                               uid](Result<QByteArray> stored) {
    if (!pending->completion) return;  // too late
    pending->limit.cancel();
    auto done = std::move(pending->completion);
    if (alive.expired()) return done(nullptr);
    // An item that is not there is no fault of the keyring: it goes on to the case of no usable
    // tokens below. Other errors are shown with the account.
    if (!stored && stored.error().kind != Error::Kind::NotFound)
      return done(
          UninitializedAccount::failed(config, UninitializedAccount::keyringUnavailable(stored.error().description)));
    const std::optional<OAuthSession> session = stored ? OAuthSession::decode(*stored) : std::optional<OAuthSession>();
    if (!session) {
      qCDebug(lcDropbox) << "No usable Dropbox tokens for the user" << uid;
      return done(nullptr);
    }
    // Written by the refusal handler in makeClient at an earlier time. The answer is given without
    // sending a request.
    if (session->signInRefused)
      return done(UninitializedAccount::failed(
          config, {UninitializedAccount::Cause::signInRefused, refusedText(session->email, QString())}));
    // Asked for as well because the error of the fetch does not tell by itself whether Dropbox
    // refused the sign-in or the call failed in some other way.
    std::shared_ptr<RefreshingAuthorizer> authorizer;
    const auto client = makeClient(uid, *session, &authorizer);
    fetchAccount(client, [this, config, client, authorizer,
                          done = std::move(done)](CloudResult<DropboxAccountInfo> info) mutable {
      if (!info) {
        context_.log(authErrorPrefix + info.error().description);
        // Tried again by itself it would only be refused again.
        if (authorizer->isSignInRefused())
          return done(UninitializedAccount::failed(
              config, {UninitializedAccount::Cause::signInRefused, refusedText(QString(), info.error().description)}));
        return done(nullptr);
      }
      done(DropboxAccount::make(config, info->email, client));
    });
  });
}

void DropboxAuth::removeToken(const QString& uid) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (uid.isEmpty()) return;
  // A refresh still running would write the tokens back.
  const auto [first, last] = authorizers_.equal_range(uid);
  // Each makeClient call adds an entry, so one user can have several authorizers and all of them
  // have to be cleared.
  for (auto it = first; it != last; ++it)
    if (const auto authorizer = it->second.lock()) authorizer->clear();
  authorizers_.erase(uid);
  // A failure leaves an item nobody reads again; nothing to tell the user.
  context_.secretStore().remove(tokenItem(uid), nullptr);
}

// Builds a client whose authorizer reports to the keyring and the account service. authorizers_
// holds weak pointers only, so the list keeps no authorizer alive, yet lets removeToken find by
// uid those still in use.
std::shared_ptr<DropboxClient> DropboxAuth::makeClient(const QString& uid, const OAuthSession& session,
                                                       std::shared_ptr<RefreshingAuthorizer>* made) {
  // Forget the authorizers that are gone.
  for (auto it = authorizers_.begin(); it != authorizers_.end();)
    it = it->second.expired() ? authorizers_.erase(it) : ++it;
  auto authorizer = std::make_shared<RefreshingAuthorizer>(oauth_, session, settings_.now);
  CoreContext* context = &context_;
  // Without this write the next start would read the tokens from before the change.
  authorizer->setSessionChanged([context, uid](const OAuthSession& changed) {
    // The authorizer outlives this sign-in object; the context outlives both.
    context->secretStore().write(tokenItem(uid), changed.encode(), [context, uid](Result<void> written) {
      if (written) return;
      context->log(authErrorPrefix + u"The new token of the Dropbox user %1 could not be kept in the keyring: %2"_s.arg(
                                         uid, written.error().description));
    });
  });
  authorizer->setSignInRefused([context, uid, email = session.email](const QString& reason) {
    // Kept as refused, so that no later start sends the refused tokens again.
    OAuthSession refused;
    // The tokens are left empty on purpose, while the email stays for the text that restore shows.
    refused.email = email;
    refused.signInRefused = true;
    context->secretStore().write(tokenItem(uid), refused.encode(), nullptr);
    // Every account of this user signs in with the same tokens.
    AccountService& service = context->accountService();
    for (const auto& account : std::as_const(service.accounts()))
      if (account->brand == Brand::dropbox && account->altId == uid)
        service.signInRefused(account->uuid, refusedText(email, reason));
  });
  // Has to come before the client is made, which moves the pointer away.
  authorizers_.emplace(uid, authorizer);
  if (made) *made = authorizer;
  auto client = std::make_shared<DropboxClient>(context_.scheduler(), std::move(authorizer));
  if (!settings_.apiBase.isEmpty()) client->setApiBase(settings_.apiBase);
  if (!settings_.contentBase.isEmpty()) client->setContentBase(settings_.contentBase);
  return client;
}

// Runs the call and its time limit side by side. fetches_ owns the Fetch until one of them calls
// finish, and the address serves as the key by which finish sees whether it is the first.
void DropboxAuth::fetchAccount(const std::shared_ptr<DropboxClient>& client,
                               OnceCallback<void(CloudResult<DropboxAccountInfo>)> done) {
  auto fetch = std::make_shared<Fetch>();
  fetch->client = client;
  fetch->done = std::move(done);
  Fetch* key = fetch.get();
  fetches_.emplace(key, fetch);
  const auto finish = [this, key](CloudResult<DropboxAccountInfo> result, bool timedOut) {
    const auto found = fetches_.find(key);
    // The other side has answered already.
    if (found == fetches_.end()) return;
    // Erasing drops the map's pointer, but the limit, the request and the callback are still
    // needed below. The entry goes before the callback runs, so that whatever the callback does
    // finds this fetch ended.
    const std::shared_ptr<Fetch> ended = found->second;
    fetches_.erase(found);
    ended->limit.cancel();
    // When the call itself has answered there is nothing left to stop.
    if (timedOut) ended->request.cancel();
    auto answer = std::move(ended->done);
    answer(std::move(result));
  };
  // Armed before the call, so that at the same moment this limit comes before the call's own idle limit.
  fetch->limit = context_.scheduler().after(kAnswerLimit, [finish] {
    finish(CloudError::make(Error::Kind::Network, 0, {},
                            u"Dropbox did not answer within %1 seconds"_s.arg(kAnswerLimit.count())),
           true);
  });
  fetch->request =
      client->currentAccount([finish, alive = std::weak_ptr<int>(lifetime_)](CloudResult<DropboxAccountInfo> info) {
        // finish works on this object's map, so an answer that comes after the object's end is
        // dropped here.
        if (!alive.expired()) finish(std::move(info), false);
      });
}

// A failed write is only logged: signedInAccountFetched does not wait for it and completes the
// account anyway, so the loss shows at the next start. The callback captures the context, not this
// object, which may be gone by then.
void DropboxAuth::storeTokens(const QString& uid, const OAuthSession& session) {
  CoreContext* context = &context_;
  context_.secretStore().write(
      tokenItem(uid), session.encode(), [context, email = session.email](Result<void> written) {
        if (written) return;
        context->log(authErrorPrefix +
                     u"The sign-in of %1 could not be kept in the keyring, so the account will not come back at the "
                     u"next start: %2"_s.arg(email, written.error().description));
      });
}

}  // namespace pelmora
