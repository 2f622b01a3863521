#pragma once

#include "browser/AppVisibility.h"

#include <filesystem>
#include <functional>

namespace pelmora {

// What the shell asks of the account service. Without one the program runs with no accounts, the stored
// list counting as read.
class AccountsPort {
 public:
  virtual ~AccountsPort() = default;

  virtual int accountCount() const = 0;
  virtual bool accountsInitializing() const = 0;
  virtual bool defaultsRead() const = 0;
  virtual bool hasSingleCloudAccount() const = 0;
  virtual bool hasGoogleDriveAccount() const { return false; }
  virtual void loadAccounts(std::function<void()> done) = 0;
  // Adds the folder as a local account; the service refuses one that already is an account.
  virtual void addLocalFolder(const std::filesystem::path& folder) = 0;
  // Start the Google sign-in (after the notice that Google Drive support is being retired) and the
  // Dropbox sign-in; the account comes when the browser's redirect does.
  virtual void addGoogleDriveAccount() {}
  virtual void addDropboxAccount() {}
  // Every account hears the new visibility and the one before, in display order.
  virtual void appVisibilityChanged(AppVisibility now, AppVisibility before) = 0;
  // The program is about to quit: every account sends what it must not leave undone, and `done` runs once
  // all of that has been answered.
  virtual void finishBeforeQuit(std::function<void()> done) { done(); }
  // Then every account stops what it still runs or waits to run, while all it uses is still there.
  virtual void cancelAll() {}
};

}  // namespace pelmora
