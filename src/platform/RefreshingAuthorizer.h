#pragma once

#include "platform/CloudTransport.h"
#include "platform/OAuthSession.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace pelmora {

class OAuthClient;
struct OAuthTokenAnswer;

// The authorization of one signed-in account: hands out its bearer token and refreshes it at the token
// endpoint when less than kRefreshMargin is left or the service refused it. One refresh runs at a time and
// every request that waits for it gets its outcome; a failed refresh fails them all. An answer without a
// refresh token keeps the one there was. Each new session is handed to the owner to store. A refresh token
// the endpoint refuses (invalid_grant) is dropped with the access token: nothing is sent with either again,
// every request fails at once, and the owner is told once that only a new sign-in helps.
class RefreshingAuthorizer final : public Authorizer {
 public:
  static constexpr std::chrono::seconds kRefreshMargin{60};
  // Milliseconds since the epoch on the wall clock, as the session's expiry counts them.
  using WallClock = std::function<qint64()>;
  using Done = OnceCallback<void(CloudResult<QByteArray>)>;

  RefreshingAuthorizer(std::shared_ptr<OAuthClient> client, OAuthSession session, WallClock now);
  ~RefreshingAuthorizer() override;

  void authorize(Done done) override;
  void refused(const QByteArray& authorization, const CloudError& refusal, Done done) override;

  const OAuthSession& session() const { return session_; }
  // Runs with the session after each refresh that changed it.
  void setSessionChanged(std::function<void(const OAuthSession&)> changed) { sessionChanged_ = std::move(changed); }
  // Runs once, with the service's reason, when the authorizer is left without a token it may use: the
  // endpoint refused the refresh token, or a token is needed and there is none to refresh with.
  void setSignInRefused(std::function<void(const QString& reason)> refused) { signInRefused_ = std::move(refused); }
  bool isSignInRefused() const { return signInRefusedSeen_; }
  // Forgets the tokens (the account was removed): every request from now on fails.
  void clear();
  bool isRefreshing() const { return refresh_.isActive(); }

 private:
  QByteArray bearer() const;
  bool needsRefresh() const;
  void refresh();
  void refreshed(CloudResult<OAuthTokenAnswer> answer);

  std::shared_ptr<OAuthClient> client_;
  OAuthSession session_;
  WallClock now_;
  // The service refused the access token we hold.
  bool refusedToken_ = false;
  CloudRequest refresh_;
  std::vector<Done> waiting_;
  std::function<void(const OAuthSession&)> sessionChanged_;
  std::function<void(const QString&)> signInRefused_;
  bool signInRefusedSeen_ = false;
  // clear() ran: the owner let go of the account, and a refusal is nobody's news.
  bool cleared_ = false;
};

}  // namespace pelmora
