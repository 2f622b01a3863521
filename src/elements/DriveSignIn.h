#pragma once

#include "platform/OnceCallback.h"

#include <QString>

#include <memory>

class QUrl;
class QUuid;

namespace pelmora {

class Account;
struct AccountConfig;

// What the account service asks of the Google sign-in: restoring a stored account from its keychain
// item, starting a new sign-in and resuming it from the browser's redirect. A finished sign-in reports
// back through AccountService::authValidated and AccountService::authCompletion.
class DriveSignIn {
 public:
  virtual ~DriveSignIn() = default;

  // The account stored for `config`, or null when its keychain item is missing or unusable. Answers on
  // the main thread, possibly later.
  virtual void restore(const AccountConfig& config, OnceCallback<void(std::shared_ptr<Account>)> completion) = 0;
  virtual void startAuthorization() = 0;
  // A sign-in in the browser for the account of `config`, whose stored sign-in the service refused; the
  // account it makes takes that account's row. The base does nothing.
  virtual void signInAgain(const AccountConfig&) {}
  // Redirects whose address starts with this belong to the Google sign-in.
  virtual QString redirectUri() const = 0;
  // Hands a redirect to the running sign-in; nothing happens when none is running.
  virtual void resumeAuthorization(const QUrl& url) = 0;
  // The account is being removed: its client stops signing requests, and its keyring item is deleted.
  virtual void removeAuthorization(const QUuid& uuid) = 0;
};

}  // namespace pelmora
