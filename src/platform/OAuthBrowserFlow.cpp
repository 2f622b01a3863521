/*
 * Carries one browser sign-in from listening to the token exchange. start() needs the listener's
 * redirect address before it can build the page, so it waits on the listener first, then stores a
 * new Running and opens the browser. A redirect handed to take() is matched against the stored
 * state and marks the sign-in answered; exchange() then uses the verifier and redirect address
 * kept in Running. Expiry or a browser failure goes through end() instead.
 */
#include "OAuthBrowserFlow.h"

#include "platform/ExternalBrowserAgent.h"
#include "platform/MainThread.h"
#include "platform/RedirectListener.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

struct OAuthBrowserFlow::Running {
  QString state;
  QString verifier;
  QString redirectUri;
  std::unique_ptr<ExternalBrowserAgent> agent;
  // Set once the redirect came, or the sign-in gave up: it takes no redirect any more.
  bool answered = false;
  CloudRequest exchange;
};

OAuthBrowserFlow::OAuthBrowserFlow(Scheduler& scheduler, Workspace& workspace, std::shared_ptr<OAuthClient> client,
                                   const QString& redirectPath, quint16 port)
    : workspace_(workspace),
      client_(std::move(client)),
      listener_(std::make_unique<RedirectListener>(scheduler, redirectPath, port)) {
  listener_->expired = [this] {
    // Once answered, the sign-in may be exchanging its code, and a late expiry must not report it
    // as given up.
    if (!running_ || running_->answered) return;
    running_->agent->dismiss();
    end(QString());
  };
}

OAuthBrowserFlow::~OAuthBrowserFlow() {
  // The client is shared and may outlive this object, so its destructor cannot be relied on to
  // cancel the exchange.
  if (running_) running_->exchange.cancel();
}

void OAuthBrowserFlow::setArrived(std::function<void(const QUrl&)> arrived) { listener_->arrived = std::move(arrived); }

bool OAuthBrowserFlow::isSigningIn() const {
  // running_ stays set after a sign-in ends, so its presence alone proves nothing.
  return running_ && (!running_->answered || running_->exchange.isActive());
}

Result<void> OAuthBrowserFlow::start(const PageParameters& parameters) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (running_) {
    running_->exchange.cancel();
    running_->agent->dismiss();
  }
  // Cleared before listening, so that a failure to listen leaves no old state for take() to match.
  running_.reset();
  const Result<QString> redirect = listener_->wait();
  if (!redirect) return redirect.error();
  auto running = std::make_unique<Running>();
  running->state = OAuthClient::newState();
  running->verifier = OAuthClient::newVerifier();
  running->redirectUri = *redirect;
  running->agent = std::make_unique<ExternalBrowserAgent>(workspace_);
  const QUrl page =
      client_->authorizationUrl(parameters({running->redirectUri, running->state, OAuthClient::challenge(running->verifier)}));
  // Stored before the browser is asked, so that an error reported during that call finds the
  // sign-in to end.
  running_ = std::move(running);
  running_->agent->presentRequest(page, [this, alive = std::weak_ptr<int>(lifetime_)](Error error) {
    if (!alive.expired()) end(error.description);
  });
  return {};
}

void OAuthBrowserFlow::end(const QString& reason) {
  // gaveUp comes last: a handler that calls start() from it does not have its new listening
  // stopped here.
  if (running_) running_->answered = true;
  listener_->stop();
  if (gaveUp) gaveUp(reason);
}

std::optional<QUrlQuery> OAuthBrowserFlow::take(const QUrl& url) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!running_ || running_->answered) return std::nullopt;
  QUrlQuery query(url);
  if (query.queryItemValue(u"state"_s, QUrl::FullyDecoded) != running_->state) return std::nullopt;
  running_->answered = true;
  running_->agent->dismiss();
  listener_->stop();
  return query;
}

void OAuthBrowserFlow::exchange(const QString& code, OAuthClient::Done<OAuthTokenAnswer> done) {
  if (!running_) return;
  running_->exchange = client_->exchangeCode(code, running_->verifier, running_->redirectUri, std::move(done));
}

}  // namespace pelmora
