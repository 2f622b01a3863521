#pragma once

#include "platform/Timestamp.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelmora {

// What a record said about one field: nothing, something of the wrong type, or a value (which may be
// empty: "" is present, not missing).
enum class FieldState { Missing, WrongType, Present };

template <typename T>
struct JsonField {
  FieldState state = FieldState::Missing;
  T value{};

  bool present() const { return state == FieldState::Present; }
  bool missing() const { return state == FieldState::Missing; }
  bool wrongType() const { return state == FieldState::WrongType; }
  std::optional<T> optional() const { return present() ? std::optional<T>(value) : std::nullopt; }
  T valueOr(T fallback) const { return present() ? value : fallback; }
};

namespace json {

JsonField<QString> string(const QJsonObject& object, QLatin1StringView key);
JsonField<bool> boolean(const QJsonObject& object, QLatin1StringView key);
// A JSON number that is a whole number.
JsonField<qint64> integer(const QJsonObject& object, QLatin1StringView key);
// An int64 sent as a string of decimal digits, as Drive sends sizes.
JsonField<qint64> int64String(const QJsonObject& object, QLatin1StringView key);
// An RFC 3339 date-time with a zone ("Z" or ±hh:mm) and any fraction of a second.
JsonField<Timestamp> dateTime(const QJsonObject& object, QLatin1StringView key);
JsonField<QStringList> stringList(const QJsonObject& object, QLatin1StringView key);
JsonField<QJsonObject> object(const QJsonObject& object, QLatin1StringView key);

std::optional<Timestamp> parseRfc3339(const QString& text);
// The RFC 3339 form Dropbox and Drive accept: seconds precision, UTC, "Z".
QString formatRfc3339(Timestamp time);

}  // namespace json
}  // namespace pelmora
