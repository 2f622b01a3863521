#pragma once

#include "platform/OAuthClient.h"
#include "platform/Result.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace pelmora {

class ExternalBrowserAgent;
class RedirectListener;
class Scheduler;
class Workspace;

// The browser part of a sign-in, one at a time: a loopback listener waits for the redirect, the service's
// authorization page opens in the user's browser with a fresh state and PKCE verifier, and only the
// redirect carrying that state answers the sign-in. The service's own sign-in names the page's parameters
// and reads the answer.
class OAuthBrowserFlow {
 public:
  // What the page of one sign-in needs to name.
  struct Start {
    QString redirectUri;
    QString state;
    QString challenge;
  };
  using PageParameters = std::function<QList<QPair<QString, QString>>(const Start&)>;

  // `port` 0 listens on any free port.
  OAuthBrowserFlow(Scheduler& scheduler, Workspace& workspace, std::shared_ptr<OAuthClient> client,
                   const QString& redirectPath, quint16 port = 0);
  ~OAuthBrowserFlow();
  OAuthBrowserFlow(const OAuthBrowserFlow&) = delete;
  OAuthBrowserFlow& operator=(const OAuthBrowserFlow&) = delete;

  // Every redirect that arrives while listening, whoever it is for.
  void setArrived(std::function<void(const QUrl&)> arrived);
  // Runs when a sign-in ends without its redirect: the browser would not open (its reason) or nobody came
  // back within the listener's limit (no reason).
  std::function<void(const QString& reason)> gaveUp;

  // Replaces a sign-in still running, listens and opens the page. An error says why nothing can listen;
  // then no browser opens.
  Result<void> start(const PageParameters& parameters);
  // The redirect's query when `url` carries the running sign-in's state: the sign-in then takes no other
  // redirect and the listener stops. Nothing otherwise, and a running sign-in waits on.
  std::optional<QUrlQuery> take(const QUrl& url);
  // Exchanges the code of the answered sign-in for tokens; cancelled when the sign-in is replaced or this
  // object goes.
  void exchange(const QString& code, OAuthClient::Done<OAuthTokenAnswer> done);

  // A sign-in waits for its redirect or for its tokens.
  bool isSigningIn() const;
  RedirectListener& listener() { return *listener_; }
  const std::shared_ptr<OAuthClient>& client() const { return client_; }

 private:
  struct Running;
  void end(const QString& reason);

  Workspace& workspace_;
  std::shared_ptr<OAuthClient> client_;
  std::unique_ptr<RedirectListener> listener_;
  std::unique_ptr<Running> running_;
  // Tells a browser failure reported after this object went to stay away.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace pelmora
