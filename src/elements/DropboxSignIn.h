#pragma once

#include "platform/OnceCallback.h"

#include <memory>

class QUrl;

namespace pelmora {

class Account;
struct AccountConfig;

// What the account service asks of the Dropbox sign-in: restoring a stored account from the token kept
// under its altId, unlinking every stored token, and finishing a sign-in from the browser's redirect.
class DropboxSignIn {
 public:
  virtual ~DropboxSignIn() = default;

  // Prepares the client with the token stored under `config.altId` and fetches the signed-in account;
  // null when there is no authorised client or the fetch fails. Answers on the main thread, later.
  virtual void restore(const AccountConfig& config, OnceCallback<void(std::shared_ptr<Account>)> completion) = 0;
  // Clears every stored token and drops the authorised client.
  virtual void unlink() = 0;
  virtual void handleRedirect(const QUrl& url) = 0;
};

}  // namespace pelmora
