/*
 * Issues and checks OAuth codes and tokens in memory. A grant stored by issueCode() is traded once
 * through exchange() for an access token and, for offline grants, a refresh token that refresh()
 * can use repeatedly. accepts() then judges access tokens against the sets that these calls,
 * revoke() and expireAccessTokens() keep up to date.
 */
#include "FakeOAuth.h"

#include <QCryptographicHash>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

// The counter makes each value new, while the hash depends only on prefix, kind and counter, so
// the same order of calls gives the same tokens in every run.
QString FakeOAuth::next(QStringView kind) {
  ++counter_;
  const QByteArray random = QCryptographicHash::hash(QByteArray(prefix_.toUtf8() + kind.toUtf8() + QByteArray::number(counter_)),
                                                     QCryptographicHash::Sha256)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  return prefix_ + kind + QString::fromLatin1(random.left(24));
}

QString FakeOAuth::issueCode(const Grant& grant) {
  const QString code = next(u"code");
  codes_.insert(code, grant);
  return code;
}

// The PKCE S256 transform: the unpadded base64url form of the SHA-256 digest, always 43 characters
// long.
QString FakeOAuth::s256(const QString& verifier) {
  return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool FakeOAuth::validVerifier(const QString& verifier) {
  // PKCE allows 43 to 128 characters, both ends included; 42 is too short.
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  return std::all_of(verifier.begin(), verifier.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'~' || c == u'-';
  });
}

std::optional<FakeOAuth::Tokens> FakeOAuth::exchange(const QString& code, const QString& clientId,
                                                     const QString& redirectUri, const QString& verifier,
                                                     Refusal* refusal) {
  *refusal = Refusal::None;
  // A code is good for one exchange, whether or not that exchange succeeds.
  const auto it = codes_.constFind(code);
  if (it == codes_.cend()) {
    *refusal = Refusal::InvalidGrant;
    return std::nullopt;
  }
  // Copied because removing the code invalidates the iterator.
  const Grant grant = *it;
  codes_.remove(code);
  // The client is compared only when both sides name one.
  if (!grant.clientId.isEmpty() && !clientId.isEmpty() && clientId != grant.clientId) {
    *refusal = Refusal::InvalidClient;
    return std::nullopt;
  }
  if (redirectUri != grant.redirectUri) {
    *refusal = Refusal::InvalidGrant;
    return std::nullopt;
  }
  // A grant without a challenge did not use PKCE, so any verifier sent is ignored.
  if (!grant.challenge.isEmpty()) {
    if (verifier.isEmpty()) {
      *refusal = Refusal::InvalidRequest;
      return std::nullopt;
    }
    const QString expected = grant.challengeMethod == u"plain"_s ? verifier : s256(verifier);
    if (expected != grant.challenge) {
      *refusal = Refusal::InvalidVerifier;
      return std::nullopt;
    }
  }
  Tokens tokens;
  tokens.accessToken = next(u"at");
  tokens.scope = grant.scope;
  access_.insert(tokens.accessToken);
  if (grant.offline) {
    tokens.refreshToken = next(u"rt");
    refreshScopes_.insert(tokens.refreshToken, grant.scope);
  }
  return tokens;
}

// The refresh token stays valid and is not replaced, so refreshToken is left empty in the result.
// Access tokens issued earlier keep working.
std::optional<FakeOAuth::Tokens> FakeOAuth::refresh(const QString& refreshToken, Refusal* refusal) {
  *refusal = Refusal::None;
  const auto it = refreshScopes_.constFind(refreshToken);
  if (it == refreshScopes_.cend()) {
    *refusal = Refusal::InvalidGrant;
    return std::nullopt;
  }
  Tokens tokens;
  tokens.accessToken = next(u"at");
  tokens.scope = *it;
  access_.insert(tokens.accessToken);
  return tokens;
}

void FakeOAuth::revoke(const QString& token) {
  access_.remove(token);
  refreshScopes_.remove(token);
  // Removal alone would not be enough: outside strict mode accepts() takes unknown tokens, so a
  // revoked one has to be remembered.
  expired_.insert(token);
}

// Strict mode takes only tokens issued here and still current. Otherwise any non-empty token
// passes unless it was expired or revoked, so tests can use made-up ones.
bool FakeOAuth::accepts(const QString& accessToken) const {
  if (accessToken.isEmpty() || expired_.contains(accessToken)) return false;
  return !strict_ || access_.contains(accessToken);
}

// Refresh tokens are left alone, so a client can recover through refresh().
void FakeOAuth::expireAccessTokens() {
  for (const QString& token : std::as_const(access_)) expired_.insert(token);
  access_.clear();
}

}  // namespace pelmora::test
