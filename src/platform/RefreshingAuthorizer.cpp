#include "RefreshingAuthorizer.h"

#include "platform/MainThread.h"
#include "platform/OAuthClient.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

CloudError signInAgain() {
  return CloudError::make(Error::Kind::Service, 401, {}, u"The sign-in has no usable token; sign in again"_s);
}

}  // namespace

RefreshingAuthorizer::RefreshingAuthorizer(std::shared_ptr<OAuthClient> client, OAuthSession session, WallClock now)
    : client_(std::move(client)), session_(std::move(session)), now_(std::move(now)) {}

RefreshingAuthorizer::~RefreshingAuthorizer() { refresh_.cancel(); }

QByteArray RefreshingAuthorizer::bearer() const { return "Bearer " + session_.accessToken.toUtf8(); }

bool RefreshingAuthorizer::needsRefresh() const {
  if (session_.accessToken.isEmpty() || refusedToken_) return true;
  if (session_.expiresAtMs <= 0) return false;
  return session_.expiresAtMs - now_() < std::chrono::milliseconds(kRefreshMargin).count();
}

void RefreshingAuthorizer::authorize(Done done) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!refresh_.isActive() && !needsRefresh()) {
    done(bearer());
    return;
  }
  waiting_.push_back(std::move(done));
  refresh();
}

void RefreshingAuthorizer::refused(const QByteArray& authorization, const CloudError& refusal, Done done) {
  PELMORA_ASSERT_MAIN_THREAD();
  Q_UNUSED(refusal);
  // Refused with a token that a refresh has replaced since: the new one gets its try.
  if (authorization != bearer() && !session_.accessToken.isEmpty() && !refusedToken_ && !refresh_.isActive()) {
    done(bearer());
    return;
  }
  if (authorization == bearer()) refusedToken_ = true;
  waiting_.push_back(std::move(done));
  refresh();
}

void RefreshingAuthorizer::refresh() {
  if (refresh_.isActive()) return;
  if (session_.refreshToken.isEmpty()) {
    refreshed(signInAgain());
    return;
  }
  refresh_ = client_->refresh(session_.refreshToken,
                              [this](CloudResult<OAuthTokenAnswer> answer) { refreshed(std::move(answer)); });
}

void RefreshingAuthorizer::refreshed(CloudResult<OAuthTokenAnswer> answer) {
  std::vector<Done> waiting = std::exchange(waiting_, {});
  if (!answer) {
    const bool refused = answer.error().reason == u"invalid_grant"_s || session_.refreshToken.isEmpty();
    if (refused) {
      // Sending the refused token again would only be refused again.
      session_.accessToken.clear();
      session_.refreshToken.clear();
      session_.expiresAtMs = 0;
      refusedToken_ = false;
    }
    // The owner may let go of this object when told: everything else is done first.
    const bool tell = refused && !cleared_ && !signInRefusedSeen_;
    if (refused) signInRefusedSeen_ = true;
    const auto signInRefused = signInRefused_;
    for (Done& done : waiting) done(answer.error());
    if (tell && signInRefused) signInRefused(answer.error().description);
    return;
  }
  session_.accessToken = answer->accessToken;
  if (!answer->refreshToken.isEmpty()) session_.refreshToken = answer->refreshToken;
  session_.expiresAtMs = answer->expiresInSecs > 0 ? now_() + answer->expiresInSecs * 1000 : 0;
  if (!answer->scope.isEmpty()) session_.scope = answer->scope;
  refusedToken_ = false;
  if (sessionChanged_) sessionChanged_(session_);
  const QByteArray value = bearer();
  for (Done& done : waiting) done(value);
}

void RefreshingAuthorizer::clear() {
  cleared_ = true;
  refresh_.cancel();
  session_ = OAuthSession{session_.email, {}, {}, 0, {}};
  std::vector<Done> waiting = std::exchange(waiting_, {});
  for (Done& done : waiting) done(signInAgain());
}

}  // namespace pelmora
