#pragma once

#include "FakeHttpServer.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace pelmora::test {

// The authorization-code grant with PKCE that both fakes share: codes handed out by the authorize
// endpoint, their exchange for tokens, refresh tokens, and which access tokens are valid.
class FakeOAuth {
 public:
  struct Grant {
    QString clientId;
    QString redirectUri;
    QString challenge;
    QString challengeMethod;
    QString scope;
    bool offline = true;
  };
  struct Tokens {
    QString accessToken;
    QString refreshToken;  // empty when the grant is not offline or on refresh
    QString scope;
  };
  enum class Refusal { None, InvalidGrant, InvalidVerifier, InvalidRequest, InvalidClient };

  explicit FakeOAuth(QString tokenPrefix) : prefix_(std::move(tokenPrefix)) {}

  QString issueCode(const Grant& grant);
  // Exchanges a code; on a refusal `description` says why, in the wording of the services.
  std::optional<Tokens> exchange(const QString& code, const QString& clientId, const QString& redirectUri,
                                 const QString& verifier, Refusal* refusal);
  std::optional<Tokens> refresh(const QString& refreshToken, Refusal* refusal);
  void revoke(const QString& token);

  // Without strict checking any non-empty bearer is accepted (handy for peers and hand use).
  void setStrict(bool strict) { strict_ = strict; }
  bool accepts(const QString& accessToken) const;
  void addAccessToken(const QString& token) { access_.insert(token); }
  // Makes every access token issued so far expire, as an hour's wait would.
  void expireAccessTokens();

  static QString s256(const QString& verifier);
  static bool validVerifier(const QString& verifier);

 private:
  QString next(QStringView kind);

  QString prefix_;
  QHash<QString, Grant> codes_;
  QHash<QString, QString> refreshScopes_;  // refresh token -> scope
  QSet<QString> access_;
  QSet<QString> expired_;
  bool strict_ = false;
  int counter_ = 0;
};

}  // namespace pelmora::test
