/*
 * Follows the changes feed page by page: the changed file ids of a page become lookups, the
 * records found are reduced to a set of folder ids, and that set goes to the delegate. Pages are
 * chained by fetchChanges calling itself from its own answer, with the set of tokens read so far
 * shared between the calls. Answers run later than the calls that asked, so each one tests a weak
 * copy of alive_ before it touches a member.
 */
#include "DriveChangesService.h"

#include "elements/ChangesDelegate.h"
#include "elements/CoreContext.h"
#include "elements/SearchField.h"
#include "platform/DriveClient.h"
#include "platform/MainThread.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {
constexpr QLatin1StringView kFolderMimeType{"application/vnd.google-apps.folder"};
}  // namespace

DriveChangesService::DriveChangesService(std::shared_ptr<DriveClient> client, const QUuid& accountId)
    : googleDriveService(std::move(client)), accountId(accountId) {}

DriveChangesService::~DriveChangesService() = default;

DriveCall DriveChangesService::changedFileQuery(const QString& fileId) {
  // Asks for just the three fields addFolders reads; supportsAllDrives lets files of shared drives
  // be found too.
  return DriveCall::getFile(fileId, {{u"fields"_s, u"parents,mimeType,id"_s}, {u"supportsAllDrives"_s, u"true"_s}});
}

// A folder F inside P adds both F and P, a plain file inside P adds P alone; the set merges
// folders named by several changes.
void DriveChangesService::addFolders(const QJsonObject& record, QSet<QString>& ids) {
  const QString id = record.value("id"_L1).toString();
  if (record.value("mimeType"_L1).toString() == kFolderMimeType && !id.isEmpty()) ids.insert(id);
  for (const QJsonValue& parent : record.value("parents"_L1).toArray())
    if (parent.isString()) ids.insert(parent.toString());
}

void DriveChangesService::fetchStartPageToken(OnceCallback<void()> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  googleDriveService->startPageToken([alive = std::weak_ptr<bool>(alive_), this,
                                      completion = std::move(completion)](CloudResult<QString> token) mutable {
    if (alive.expired() || !token) return;
    // An empty token is stored as none, so that it is not taken for a place in the feed.
    startPageToken = token->isEmpty() ? std::nullopt : std::optional<QString>(*token);
    if (completion) completion();
  });
}

void DriveChangesService::fetchChanges(const QString& pageToken) {
  fetchChanges(pageToken, std::make_shared<QSet<QString>>());
}

void DriveChangesService::fetchChanges(const QString& pageToken, const std::shared_ptr<QSet<QString>>& read) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Entered before the request goes out, so a page that names itself as the next one is caught
  // below.
  read->insert(pageToken);
  const DriveCall call = DriveCall::listChanges(
      {{u"pageToken"_s, pageToken}, {u"includeItemsFromAllDrives"_s, u"true"_s}, {u"supportsAllDrives"_s, u"true"_s}});
  googleDriveService->listChanges(call, [alive = std::weak_ptr<bool>(alive_), this,
                                         read](CloudResult<DriveChangeList> list) {
    // A failed read keeps the token: the same changes are read at the next return to the front.
    if (alive.expired() || !list) return;
    QList<DriveCall> lookups;
    for (const DriveChange& change : list->changes)
      if (change.fileId.present()) lookups << changedFileQuery(change.fileId.value);
    fetchChangedFiles(lookups);
    if (!list->newStartPageToken.isEmpty()) startPageToken = list->newStartPageToken;
    if (list->nextPageToken.isEmpty()) return;
    // A feed that names a page already read, or pages without end, would be read for ever.
    if (read->contains(list->nextPageToken) || read->size() >= googleDriveService->pageLimit()) {
      // With a page limit of 3, the answer to the third page finds three tokens in the set and
      // ends here, before a fourth page is asked for.
      CoreContext::current().log(
          u"Google Drive changes error:\nThe feed of changes went on without end; it was read no further after %1 pages"_s
              .arg(read->size()));
      return;
    }
    fetchChanges(list->nextPageToken, read);
  });
}

void DriveChangesService::fetchChangedFiles(const QList<DriveCall>& queries) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (queries.isEmpty()) return;
  const std::weak_ptr<bool> alive = alive_;
  if (queries.size() == 1) {
    googleDriveService->execute(queries.first(), [alive, this](CloudResult<QJsonObject> record) {
      if (alive.expired()) return;
      QSet<QString> ids;
      // A failed lookup leaves the set empty, and the step after it still runs.
      if (record) addFolders(*record, ids);
      changedFilesReceived(ids);
    });
    return;
  }
  // The folders are merged over all parts, so a folder with 5 changed files is handed on once.
  googleDriveService->batch(queries, [alive, this](CloudResult<QList<DriveBatchPart>> parts) {
    if (alive.expired()) return;
    QSet<QString> ids;
    // Failed lookups (files deleted since, for one) add nothing.
    if (parts) {
      for (const DriveBatchPart& part : *parts)
        if (part.result) addFolders(*part.result, ids);
    }
    changedFilesReceived(ids);
  });
}

void DriveChangesService::changedFilesReceived(const QSet<QString>& ids) {
  // While a search is shown the changed folders are not listed again.
  if (!delegate || !SearchField::isEmpty(CoreContext::current())) return;
  delegate->reloadChangedFolders(accountId, ids);
}

}  // namespace pelmora
