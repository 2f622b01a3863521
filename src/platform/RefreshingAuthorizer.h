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
// refresh token keeps the one there was. Each new session is handed to the owner to store.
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
};

}  // namespace pelmora
