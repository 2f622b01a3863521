#pragma once

#include "cloud/CloudReachability.h"
#include "elements/Account.h"

#include <memory>

namespace pelmora {

class DropboxAccountElement;
class DropboxClient;
class DropboxService;

// The account of one signed-in Dropbox user: its client, the service around it and the root row.
class DropboxAccount final : public Account {
  struct MakeKey {
    explicit MakeKey() = default;
  };

 public:
  static std::shared_ptr<DropboxAccount> make(const AccountConfig& config, const QString& name,
                                              std::shared_ptr<DropboxClient> client);
  DropboxAccount(MakeKey, const AccountConfig& config, const QString& name, std::shared_ptr<DropboxClient> client,
                 std::shared_ptr<DropboxService> service);
  // Stops the calls still in flight, so that their completions let go of the rows.
  ~DropboxAccount() override;

  void setFileServiceDelegate(FileServiceDelegate* delegate) override;
  void setTransferDelegate(TransferDelegate* delegate) override;
  // Back at the front with an empty search field, the root and every expanded folder are listed again.
  void appVisibilityChanged(AppVisibility now, AppVisibility before) override;
  // Sorts the root's rows in the new order and asks for a reload.
  void sortChanged() override;
  // Deletes on Dropbox after the browser's confirmation, which always speaks of a deletion that is not
  // permanent; at once when `confirmed`.
  void removeElements(const ElementList& elements, bool confirmed, bool permanent) override;
  // The target row takes the dropped rows, as a cloud account's drop.
  void moveElements(const ElementList& elements, const std::shared_ptr<FileElement>& target) override;

  // Sends the revokes of the links made only to be viewed, which still wait for their time.
  void finishBeforeQuit(OnceCallback<void()> done) override;
  void cancelAll() override;
  // While listed, the account follows the network: offline its root is disabled and emptied, online again
  // it searches again or lists its root through its cursor.
  void activate() override;
  void deactivate() override;
  void reachabilityChanged();

  std::shared_ptr<DropboxAccountElement> dropboxRoot() const;

  const std::shared_ptr<DropboxClient> dropboxClient;
  const std::shared_ptr<DropboxService> dropboxService;

 private:
  ReachabilityWatch reachability_;
};

}  // namespace pelmora
