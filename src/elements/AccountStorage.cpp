/*
 * Stores the account list as compact JSON text in one user default and parses it back. Saving
 * turns the accounts into text first, then has the old value checked by the same reader that loads
 * it, and only then overwrites it. A value that the reader rejects is moved to a spare key.
 */
#include "AccountStorage.h"

#include "Account.h"
#include "elements/CoreContext.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The first key "<key>-unreadable", "<key>-unreadable-2", … that holds nothing yet.
QString freeUnreadableKey(const UserDefaults& defaults, const QString& key) {
  const QString base = key + u"-unreadable"_s;
  QString candidate = base;
  // Numbering starts at 2 because the bare name counts as the first: with "accounts-unreadable"
  // taken, the next try is "accounts-unreadable-2".
  for (int n = 2; defaults.contains(candidate); ++n) candidate = base + u'-' + QString::number(n);
  return candidate;
}

}  // namespace

void AccountStorage::save(const QList<std::shared_ptr<Account>>& accounts, const QString& key) const {
  PELMORA_ASSERT_MAIN_THREAD();
  QJsonArray array;
  for (const auto& account : accounts) array.append(AccountDefault::from(*account).toJson());
  const QString text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));

  CoreContext& context = CoreContext::current();
  // This must come before setString, which would otherwise overwrite the only copy of an
  // unreadable list.
  if (const std::optional<QString> keptKey = keepUnreadable(key))
    context.log(u"The stored account list could not be read; it was kept under \"%1\" before saving"_s.arg(*keptKey));
  context.userDefaults().setString(key, text);
}

std::optional<QString> AccountStorage::keepUnreadable(const QString& key) const {
  PELMORA_ASSERT_MAIN_THREAD();
  UserDefaults& defaults = CoreContext::current().userDefaults();
  // A stored empty array reads as an empty list, not as none, so it counts as readable and is not
  // moved.
  if (!defaults.contains(key) || read(key)) return std::nullopt;
  const QString keptKey = freeUnreadableKey(defaults, key);
  // Copied before the removal, and as the raw value, since its text may be what cannot be read.
  defaults.setValue(keptKey, defaults.value(key));
  defaults.remove(key);
  return keptKey;
}

std::optional<QList<AccountDefault>> AccountStorage::read(const QString& key) const {
  const std::optional<QString> text = CoreContext::current().userDefaults().string(key);
  if (!text) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QList<AccountDefault> records;
  const QJsonArray array = document.array();
  records.reserve(array.size());
  for (const QJsonValue& value : array) {
    std::optional<AccountDefault> record = AccountDefault::fromJson(value);
    // One bad record rejects the whole list. Returning the rest would let the next save drop that
    // record for good.
    if (!record) return std::nullopt;
    records.append(std::move(*record));
  }
  return records;
}

}  // namespace pelmora
