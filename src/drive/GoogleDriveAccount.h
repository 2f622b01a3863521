#pragma once

#include "cloud/CloudReachability.h"
#include "elements/Account.h"

#include <memory>

namespace pelmora {

class Authorizer;
class DriveAccountElement;
class DriveClient;
class DriveService;

// A signed-in Google Drive user as an account: its own Drive client, the DriveService around it and the
// root row. Making one has no side effects and sends nothing.
class GoogleDriveAccount final : public Account {
  struct MakeKey {
    explicit MakeKey() = default;
  };

 public:
  // The account named `email` for `config`; its Drive client signs every request through `authorizer`
  // and talks to Google until DriveClient::setBase points it elsewhere.
  static std::shared_ptr<GoogleDriveAccount> make(const AccountConfig& config, const QString& email,
                                                  std::shared_ptr<Authorizer> authorizer);
  GoogleDriveAccount(MakeKey, const AccountConfig& config, const QString& email, std::shared_ptr<DriveService> service);
  ~GoogleDriveAccount() override;

  // Both go to the service; the file-service delegate also to its changes service when it serves that.
  void setFileServiceDelegate(FileServiceDelegate* delegate) override;
  void setTransferDelegate(TransferDelegate* delegate) override;
  // Back at the front with a change token: the changes since it are read and the changed folders listed
  // again. Any other time a fresh token is taken.
  void appVisibilityChanged(AppVisibility now, AppVisibility before) override;
  // Trashes or deletes the account's rows among `elements`; unless confirmed, the browser asks first.
  void removeElements(const ElementList& elements, bool confirmed, bool permanent) override;
  // "10 most recent" lists the folders again, 10 rows at first; any other order sorts what is loaded.
  // The outline reloads after either.
  void sortChanged() override;
  // Rows dropped on a row of this account: the target takes them as a move.
  void moveElements(const ElementList& elements, const std::shared_ptr<FileElement>& target) override;
  void cancelAll() override;

  // While listed, the account follows the network: offline its root is disabled and emptied, online again
  // it searches again or takes its rows back.
  void activate() override;
  void deactivate() override;
  void reachabilityChanged();

  std::shared_ptr<DriveAccountElement> driveRoot() const;
  DriveClient& driveClient() const;

  const std::shared_ptr<DriveService> driveService;

 private:
  ReachabilityWatch reachability_;
};

}  // namespace pelmora
