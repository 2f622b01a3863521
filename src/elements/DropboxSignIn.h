#pragma once

#include "platform/OnceCallback.h"

#include <QString>

#include <memory>

class QUrl;

namespace pelmora {

class Account;
struct AccountConfig;

// What the account service asks of the Dropbox sign-in: starting a sign-in in the browser and finishing it
// from the browser's redirect, restoring a stored account from the token kept under its altId, and
// forgetting the token of one Dropbox user. A finished sign-in reports back through
// AccountService::authValidated and AccountService::authCompletion.
class DropboxSignIn {
 public:
  virtual ~DropboxSignIn() = default;

  // Prepares the client with the token stored under `config.altId` and fetches the signed-in account;
  // null when there is no stored token or the fetch fails. Answers on the main thread, later.
  virtual void restore(const AccountConfig& config, OnceCallback<void(std::shared_ptr<Account>)> completion) = 0;
  // Opens Dropbox's authorization page in the browser and waits for the redirect.
  virtual void startAuthorization() = 0;
  // A sign-in in the browser for the account of `config`, whose stored tokens Dropbox refused; the
  // account it makes takes that account's row. The base does nothing.
  virtual void signInAgain(const AccountConfig&) {}
  // The client has been set up in this run (by a sign-in or a restore); it stays set up.
  virtual bool dropboxInitialized() const = 0;
  // Sets the client up with the app key, once per run.
  virtual void setUpClient() {}
  // Deletes the stored token of the Dropbox user `uid` and stops every client that signs in with it.
  virtual void removeToken(const QString& uid) = 0;
  virtual void handleRedirect(const QUrl& url) = 0;
};

}  // namespace pelmora
