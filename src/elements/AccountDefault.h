#pragma once

#include <QString>

#include <optional>

class QJsonObject;
class QJsonValue;

namespace pelmora {

class Account;

// One record of the stored account list, as it is kept: the type and sort stay raw numbers here and
// the loader skips the ones it cannot use.
struct AccountDefault {
  QString uuid;  // upper-case 8-4-4-4-12 form
  qint64 type = 0;
  qint64 sort = 0;
  bool open = true;
  std::optional<QString> altId;

  static AccountDefault from(const Account& account);
  // "altId" is written only when present.
  QJsonObject toJson() const;
  // None when a required key is missing or of the wrong JSON type; an "altId" of null reads as none.
  static std::optional<AccountDefault> fromJson(const QJsonValue& value);
};

}  // namespace pelmora
