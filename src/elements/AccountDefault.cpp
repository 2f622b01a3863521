/*
 * Converts between an account and its stored JSON record. Reading is strict about JSON types but
 * does not judge the values: a uuid may be any string, and type and sort any whole number.
 */
#include "AccountDefault.h"

#include "Account.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// A JSON number with no fractional part that fits a qint64.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // The bound is 2^63. It is refused at the top, where the largest qint64 is 2^63 - 1, and
  // accepted at the bottom, where -2^63 still fits; without the check the cast below would be
  // undefined.
  if (number < -9.2233720368547758e18 || number >= 9.2233720368547758e18) return std::nullopt;
  // Read as an integer because a double is exact only up to 2^53.
  return value.toInteger(static_cast<qint64>(number));
}

}  // namespace

AccountDefault AccountDefault::from(const Account& account) {
  return AccountDefault{account.uuid.toString(QUuid::WithoutBraces).toUpper(), rawValue(account.brand),
                        rawValue(account.sort), account.open, account.altId};
}

QJsonObject AccountDefault::toJson() const {
  QJsonObject object{{u"uuid"_s, uuid}, {u"type"_s, type}, {u"sort"_s, sort}, {u"open"_s, open}};
  if (altId) object.insert(u"altId"_s, *altId);
  return object;
}

std::optional<AccountDefault> AccountDefault::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const QJsonValue uuid = object.value(u"uuid"_s);
  const std::optional<qint64> type = wholeNumber(object.value(u"type"_s));
  const std::optional<qint64> sort = wholeNumber(object.value(u"sort"_s));
  const QJsonValue open = object.value(u"open"_s);
  if (!uuid.isString() || !type || !sort || !open.isBool()) return std::nullopt;
  AccountDefault record{uuid.toString(), *type, *sort, open.toBool(), std::nullopt};
  const QJsonValue altId = object.value(u"altId"_s);
  // An altId of another type, such as a number, rejects the whole record instead of being dropped.
  if (altId.isString())
    record.altId = altId.toString();
  else if (!altId.isNull() && !altId.isUndefined())
    return std::nullopt;
  return record;
}

}  // namespace pelmora
