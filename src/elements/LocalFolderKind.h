#pragma once

#include "elements/CoreContext.h"

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

namespace pelmora {

class Account;
struct AccountConfig;

// What the account service and the cloud rows need of local-folder accounts, which the local-folder
// service beside them provides: main and the test fixtures install it on the context before accounts are
// loaded.
class LocalFolderKind : public ContextService {
 public:
  // The context's kind; none until one is installed.
  static const LocalFolderKind* of(CoreContext& context);
  static void install(CoreContext& context, std::unique_ptr<LocalFolderKind> kind);

  // The account of `folder`, already resolved from its bookmark; it registers nothing until activated.
  virtual std::shared_ptr<Account> make(const AccountConfig& config, const std::filesystem::path& folder) const = 0;
  // The name an account of `folder` shows, also while the folder cannot be reached.
  virtual QString displayName(const std::filesystem::path& folder) const = 0;
  // The folder of a local-folder account; none for any other account.
  virtual std::optional<std::filesystem::path> folder(const Account& account) const = 0;
  // The user's Downloads folder as their XDG settings name it (else ~/Downloads); none when unknown.
  virtual std::optional<std::filesystem::path> downloadsDirectory() const = 0;
  // A download into the Downloads folder ended at `path`, so that the Downloads-folder account, while one
  // is watched, reloads that row when its file-system event comes.
  virtual void downloadEnded(const std::filesystem::path& path) const = 0;
};

}  // namespace pelmora
