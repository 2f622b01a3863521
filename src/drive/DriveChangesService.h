#pragma once

#include "platform/DriveRecords.h"
#include "platform/OnceCallback.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace pelmora {

class ChangesDelegate;
class DriveClient;

// Follows a Google Drive account's changes feed from a start page token, so that the browser can list
// the changed folders again. Made with the account's DriveService; it runs only when the account asks.
class DriveChangesService {
 public:
  DriveChangesService(std::shared_ptr<DriveClient> client, const QUuid& accountId);
  ~DriveChangesService();
  DriveChangesService(const DriveChangesService&) = delete;
  DriveChangesService& operator=(const DriveChangesService&) = delete;

  // Asks for a fresh token; `completion` runs once it is stored. A failure keeps the old token.
  void fetchStartPageToken(OnceCallback<void()> completion = nullptr);
  // Reads one page of changes from `pageToken` and looks its files up, then reads the next page, if
  // any. The feed's new start token replaces the stored one; a failure keeps it.
  void fetchChanges(const QString& pageToken);
  // Looks up the changed files (one alone, more in batches) and hands the folders they touch to the
  // delegate, unless the search field holds text. An empty list sends nothing.
  void fetchChangedFiles(const QList<DriveCall>& queries);

  // The lookup of one changed file: its id, kind and parents.
  static DriveCall changedFileQuery(const QString& fileId);
  // The folders a looked-up record touches: itself when it is one, and its parents.
  static void addFolders(const QJsonObject& record, QSet<QString>& ids);

  const std::shared_ptr<DriveClient> googleDriveService;
  const QUuid accountId;
  ChangesDelegate* delegate = nullptr;
  // Where the next fetch of changes starts; none until one was asked for.
  std::optional<QString> startPageToken;

 private:
  void changedFilesReceived(const QSet<QString>& ids);
  // `read`: the page tokens of this run of the feed so far.
  void fetchChanges(const QString& pageToken, const std::shared_ptr<QSet<QString>>& read);

  // Answers that arrive after the service is gone are dropped.
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelmora
