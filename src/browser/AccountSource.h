#pragma once

#include <QList>
#include <QUuid>

#include <memory>

namespace pelmora {

class Account;
class UninitializedAccount;

// The accounts the browser shows as root rows, in display order, and what the browser asks of their owner.
// The account service implements it; tests fill it by hand.
class AccountSource {
 public:
  using Accounts = QList<std::shared_ptr<Account>>;

  virtual ~AccountSource() = default;

  virtual Accounts accounts() const = 0;
  virtual qsizetype accountCount() const { return accounts().size(); }
  // The account with that uuid; null when there is none.
  virtual std::shared_ptr<Account> accountById(const QUuid& uuid) const;
  // Exactly one account exists and it is a Google Drive or Dropbox account.
  virtual bool hasSingleCloudAccount() const { return false; }

  // Moves the account at `from` to `to` (both valid positions) and stores the list.
  virtual void moveAccount(qsizetype from, qsizetype to) = 0;
  // Stores the list of accounts as it is now.
  virtual void storeAccounts() = 0;
  // Tries again to restore a placeholder account.
  virtual void retryAccount(const std::shared_ptr<UninitializedAccount>& account) = 0;
  // Removes the account with its stored sign-in, where it has one.
  virtual void removeAccount(const std::shared_ptr<Account>& account) = 0;
  // Takes the account out of the list, stores the list and announces the removal.
  virtual void unregisterAccount(const QUuid& uuid) = 0;
};

}  // namespace pelmora
