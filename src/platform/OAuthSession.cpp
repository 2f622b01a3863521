/*
 * Turns a sign-in into compact JSON and back, and reads the email address out of an id_token. Both
 * directions must use the same keys, and decode() treats a missing key as the field's default, so
 * encode() can leave out an unknown expiry and an unset refusal.
 */
#include "OAuthSession.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QByteArray OAuthSession::encode() const {
  QJsonObject object{
      {"email"_L1, email}, {"access_token"_L1, accessToken}, {"refresh_token"_L1, refreshToken}, {"scope"_L1, scope}};
  // A JSON number is a double, exact for whole numbers up to 2^53, far above today's millisecond
  // timestamps of about 1.7e12.
  if (expiresAtMs > 0) object.insert("expires_at_ms"_L1, double(expiresAtMs));
  if (signInRefused) object.insert("sign_in_refused"_L1, true);
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<OAuthSession> OAuthSession::decode(const QByteArray& bytes) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  OAuthSession session;
  session.email = object.value("email"_L1).toString();
  session.accessToken = object.value("access_token"_L1).toString();
  session.refreshToken = object.value("refresh_token"_L1).toString();
  session.scope = object.value("scope"_L1).toString();
  session.expiresAtMs = static_cast<qint64>(object.value("expires_at_ms"_L1).toDouble());
  session.signInRefused = object.value("sign_in_refused"_L1).toBool();
  // A refused session is valid without tokens, since they were dropped; rejecting it would lose
  // the refusal.
  if (session.accessToken.isEmpty() && session.refreshToken.isEmpty() && !session.signInRefused) return std::nullopt;
  return session;
}

QString OAuthSession::emailFromIdToken(const QString& idToken) {
  const QStringList parts = idToken.split(u'.');
  if (parts.size() != 3) return {};
  // The length is filled up to a multiple of 4: 86 characters get two "=", 43 get one and 88 none.
  QByteArray encoded = parts.at(1).toLatin1();
  // JWTs leave out the padding.
  encoded.append((4 - encoded.size() % 4) % 4, '=');
  const auto payload =
      QByteArray::fromBase64Encoding(encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!payload) return {};
  return QJsonDocument::fromJson(*payload).object().value("email"_L1).toString();
}

}  // namespace pelmora
