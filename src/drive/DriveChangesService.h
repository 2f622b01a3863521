#pragma once

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace pelmora {

class ChangesDelegate;
class DriveClient;

// Follows a Google Drive account's changes feed from a start page token, so that the browser can list
// the changed folders again. Made with the account's DriveService.
class DriveChangesService {
 public:
  DriveChangesService(std::shared_ptr<DriveClient> client, const QUuid& accountId)
      : googleDriveService(std::move(client)), accountId(accountId) {}

  const std::shared_ptr<DriveClient> googleDriveService;
  const QUuid accountId;
  ChangesDelegate* delegate = nullptr;
  // Where the next fetch of changes starts; none until one was asked for.
  std::optional<QString> startPageToken;
};

}  // namespace pelmora
