/*
 * Reads typed fields out of JSON objects and converts RFC 3339 times to and from Timestamp. The
 * field readers share one pattern: an absent key gives a default JsonField, a value of another
 * type or form gives WrongType, and anything else is Present with its value. A JSON null is not
 * absent, so it counts as WrongType. dateTime() passes its text to parseRfc3339(), which takes
 * fixed-width numbers through digits().
 */
#include "CloudJson.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QTime>

#include <cmath>

namespace pelmora::json {

namespace {

// T{} fills the value, so a wrong-type number reads as 0 and only the state tells it from a real
// 0.
template <typename T>
JsonField<T> wrong() {
  return {FieldState::WrongType, T{}};
}

template <typename T>
JsonField<T> found(T value) {
  return {FieldState::Present, std::move(value)};
}

// Reads `count` decimal digits at `pos`; -1 when they are not all digits.
int digits(const QString& text, qsizetype pos, int count) {
  // This bound lets parseRfc3339() ask for fields of a short text without checking its length
  // first.
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const QChar c = text.at(pos + i);
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

}  // namespace

JsonField<QString> string(const QJsonObject& object, QLatin1StringView key) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return {};
  if (!value.isString()) return wrong<QString>();
  return found(value.toString());
}

JsonField<bool> boolean(const QJsonObject& object, QLatin1StringView key) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return {};
  if (!value.isBool()) return wrong<bool>();
  return found(value.toBool());
}

JsonField<qint64> integer(const QJsonObject& object, QLatin1StringView key) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return {};
  if (!value.isDouble()) return wrong<qint64>();
  const double number = value.toDouble();
  // 1.5 is refused while 3.0 gives 3; past 2^53 a double no longer holds each whole number.
  if (std::floor(number) != number || std::fabs(number) > 9007199254740992.0) return wrong<qint64>();
  return found(value.toInteger());
}

JsonField<qint64> int64String(const QJsonObject& object, QLatin1StringView key) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return {};
  if (!value.isString()) return wrong<qint64>();
  const QString text = value.toString();
  bool ok = false;
  const qint64 number = text.toLongLong(&ok);
  // toLongLong() accepts a plus sign and surrounding spaces, so "+12" and " 12" are turned away
  // here.
  if (!ok || text.isEmpty() || text.front() == u'+' || text.front().isSpace() || text.back().isSpace()) {
    return wrong<qint64>();
  }
  return found(number);
}

JsonField<Timestamp> dateTime(const QJsonObject& object, QLatin1StringView key) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return {};
  if (!value.isString()) return wrong<Timestamp>();
  const auto time = parseRfc3339(value.toString());
  if (!time) return wrong<Timestamp>();
  return found(*time);
}

JsonField<QStringList> stringList(const QJsonObject& object, QLatin1StringView key) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return {};
  if (!value.isArray()) return wrong<QStringList>();
  QStringList list;
  for (const QJsonValue& item : value.toArray()) {
    // One item that is not a string spoils the whole list, while an empty array is Present and
    // empty.
    if (!item.isString()) return wrong<QStringList>();
    list << item.toString();
  }
  return found(list);
}

JsonField<QJsonObject> object(const QJsonObject& object, QLatin1StringView key) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return {};
  if (!value.isObject()) return wrong<QJsonObject>();
  return found(value.toObject());
}

std::optional<Timestamp> parseRfc3339(const QString& text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  // The seconds were read up to position 18, so these at() calls stay in range.
  if (text.at(4) != u'-' || text.at(7) != u'-' || (text.at(10) != u'T' && text.at(10) != u't') || text.at(13) != u':' ||
      text.at(16) != u':') {
    return std::nullopt;
  }
  qsizetype pos = 19;
  qint64 fractionNanos = 0;
  if (pos < text.size() && text.at(pos) == u'.') {
    ++pos;
    qint64 scale = 100000000;
    const qsizetype start = pos;
    while (pos < text.size() && text.at(pos).isDigit()) {
      // ".25" gives 2 * 100000000 + 5 * 10000000 = 250000000 ns; after nine digits scale is 0 and
      // further ones add nothing.
      fractionNanos += (text.at(pos).unicode() - u'0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;  // a zone is required
  int offsetSecs = 0;
  const QChar zone = text.at(pos);
  if (zone == u'Z' || zone == u'z') {
    ++pos;
  } else if (zone == u'+' || zone == u'-') {
    const int hours = digits(text, pos + 1, 2), minutes = digits(text, pos + 4, 2);
    if (hours < 0 || minutes < 0 || text.at(pos + 3) != u':') return std::nullopt;
    offsetSecs = (hours * 3600 + minutes * 60) * (zone == u'-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  const QDate date(year, month, day);
  // QTime has no second 60, so a leap second is read as second 59.
  const QTime time(hour, minute, second == 60 ? 59 : second);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  // The offset is taken off to get UTC: 12:00:00+02:00 has 7200 and becomes 10:00:00Z.
  const qint64 secs = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - offsetSecs;
  return Timestamp::fromNanos(secs * 1000000000 + fractionNanos);
}

QString formatRfc3339(Timestamp time) {
  // Rounds down also before 1970, where plain division would round toward zero: -1 ns gives second
  // -1, shown as 1969-12-31T23:59:59Z. The fraction is dropped.
  const qint64 secs = time.nanos >= 0 ? time.nanos / 1000000000 : -((-time.nanos + 999999999) / 1000000000);
  return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate);
}

}  // namespace pelmora::json
