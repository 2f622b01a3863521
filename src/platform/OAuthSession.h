#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pelmora {

// The sign-in of one cloud account as the keyring keeps it: who signed in, the tokens and when the access
// token runs out.
struct OAuthSession {
  QString email;
  QString accessToken;
  QString refreshToken;
  // Milliseconds since the epoch on the wall clock; 0 when the service did not say.
  qint64 expiresAtMs = 0;
  QString scope;
  // The service refused these tokens and they were dropped: the user has to sign in again.
  bool signInRefused = false;

  // A JSON object.
  QByteArray encode() const;
  // None for anything that is not such an object with an access or a refresh token, or a refused one.
  static std::optional<OAuthSession> decode(const QByteArray& bytes);

  // The "email" claim of an OpenID id_token (a JWT); empty when there is none. The token comes straight
  // from the token endpoint over the connection we opened, so its signature is not checked.
  static QString emailFromIdToken(const QString& idToken);
};

}  // namespace pelmora
