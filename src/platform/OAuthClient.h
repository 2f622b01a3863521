#pragma once

#include "platform/CloudTransport.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <vector>

namespace pelmora {

// Where a service signs its users in, and who asks.
struct OAuthEndpoints {
  QUrl authorize;
  QUrl token;
  QString clientId;
  QString clientSecret;  // sent when set
};

// A token endpoint's answer to a code exchange or a refresh.
struct OAuthTokenAnswer {
  QString accessToken;
  QString refreshToken;      // empty when the answer has none
  qint64 expiresInSecs = 0;  // 0 when the answer does not say
  QString idToken;
  QString scope;
  QString uid;  // the Dropbox user the tokens belong to; empty from other services
};

// The calls of the authorization-code grant with PKCE (S256) at a service's token endpoint: the exchange
// of a code and the refresh of an access token. Each call ends within kAnswerLimit; answers arrive on the
// main thread.
class OAuthClient {
 public:
  static constexpr std::chrono::seconds kAnswerLimit{30};

  template <typename T>
  using Done = OnceCallback<void(CloudResult<T>)>;

  OAuthClient(Scheduler& scheduler, OAuthEndpoints endpoints);
  ~OAuthClient();
  OAuthClient(const OAuthClient&) = delete;
  OAuthClient& operator=(const OAuthClient&) = delete;

  const OAuthEndpoints& endpoints() const { return endpoints_; }
  // The authorization page with `parameters` in its query, each percent-encoded once.
  QUrl authorizationUrl(const QList<QPair<QString, QString>>& parameters) const;

  // The exchange of an authorization code, already decoded, with the verifier of its challenge and the
  // redirect address the authorization request named.
  CloudRequest exchangeCode(const QString& code, const QString& verifier, const QString& redirectUri,
                            Done<OAuthTokenAnswer> done);
  CloudRequest refresh(const QString& refreshToken, Done<OAuthTokenAnswer> done);

  // A new code verifier: 64 random bytes in base64url, 86 characters.
  static QString newVerifier();
  // BASE64URL(SHA256(verifier)) without padding.
  static QString challenge(const QString& verifier);
  // A new unguessable state value.
  static QString newState();

  // {"error": …, "error_description": …} into an error value.
  static CloudError parseError(const HttpAnswer& answer);

 private:
  CloudRequest post(const QList<QPair<QString, QString>>& form, Done<OAuthTokenAnswer> done);

  Scheduler& scheduler_;
  OAuthEndpoints endpoints_;
  std::unique_ptr<CloudTransport> transport_;
  // Calls that may still be running; cancelled when the client goes.
  std::vector<CloudRequest> calls_;
};

}  // namespace pelmora
