#pragma once

#include "AccountDefault.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace pelmora {

class Account;

// Reads and writes the account list: one user default holding a JSON array, one record per account in
// display order. The list is always written whole.
struct AccountStorage {
  QString accountDefaultsKey = QStringLiteral("accounts");

  // Writes every account, placeholders included, under `key`. A stored list that cannot be read is
  // first kept under a free key "<key>-unreadable…" and logged, so no stored account is lost.
  void save(const QList<std::shared_ptr<Account>>& accounts, const QString& key) const;
  // Moves a stored value under `key` that cannot be read as a list to the first free key
  // "<key>-unreadable", "<key>-unreadable-2", … and returns that key; none when nothing needed keeping.
  std::optional<QString> keepUnreadable(const QString& key) const;
  // The records under `key`; none when nothing is stored or any record cannot be read.
  std::optional<QList<AccountDefault>> read(const QString& key) const;
};

}  // namespace pelmora
