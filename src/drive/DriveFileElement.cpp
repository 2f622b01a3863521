/*
 * Turns Drive file records into rows of the file tree and carries out what is asked of a row:
 * listing, opening, renaming, starring, sharing, creating, trashing and moving. A record becomes a
 * row in makeWithFile and refreshes one in takeRecord; both use the same record helpers, which
 * make a shortcut look like its target. Rows hold their service and client weakly and lock them
 * when needed, so a row can outlive them. Rename and star change the row first and put it back if
 * the request fails, through a weak reference to the row.
 */
#include "DriveFileElement.h"

#include "drive/DriveAccountElement.h"
#include "drive/DriveService.h"
#include "drive/DriveVirtualFolders.h"
#include "drive/GoogleDriveAccount.h"
#include "elements/Account.h"
#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "elements/FileServiceDelegate.h"
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "elements/MoveReport.h"
#include "elements/WindowMode.h"
#include "platform/DriveClient.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QUrl>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Types that are exported or opened on the web instead of being fetched as they are. Folders are
// in the list, so a folder is not readilyDownloadable either; a type that is absent is treated as
// a plain file.
constexpr std::array<QLatin1StringView, 7> googleNativeMimeTypes = {
    QLatin1StringView("application/vnd.google-apps.map"),
    QLatin1StringView("application/vnd.google-apps.folder"),
    QLatin1StringView("application/vnd.google-apps.drawing"),
    QLatin1StringView("application/vnd.google-apps.document"),
    QLatin1StringView("application/vnd.google-apps.spreadsheet"),
    QLatin1StringView("application/vnd.google-apps.presentation"),
    QLatin1StringView("application/vnd.google-apps.script")};

// A shortcut gets the icon of its target's type. Other links have the path part "/16/" replaced by
// "/32/"; a link without it stays as it is, and a missing link gives an empty string.
QString recordIconLink(const DriveFile& file, const QString& mimeType) {
  if (file.mimeType.valueOr({}) == DriveFileElement::shortcutMimeType) return driveTypeIconLink(mimeType);
  QString link = file.iconLink.valueOr({});
  return link.replace(u"/16/"_s, u"/32/"_s);
}

}  // namespace

bool DriveFileElement::isGoogleNative(const QString& mimeType) {
  for (const QLatin1StringView native : googleNativeMimeTypes)
    if (mimeType == native) return true;
  return false;
}

// A shortcut to a PDF gives application/pdf, and the shortcut type itself only when the target's
// type is missing. A record with no type at all becomes application/octet-stream, which is not in
// the native list and so is fetched as a plain file.
QString DriveFileElement::recordMimeType(const DriveFile& file) {
  if (file.mimeType.valueOr({}) == shortcutMimeType)
    return file.shortcutTargetMimeType.present() ? file.shortcutTargetMimeType.value : QString(shortcutMimeType);
  return file.mimeType.present() ? file.mimeType.value : u"application/octet-stream"_s;
}

QString DriveFileElement::recordId(const DriveFile& file) {
  // A shortcut is its target: without a target id it has none, its own id is not used.
  const JsonField<QString>& id = file.mimeType.valueOr({}) == shortcutMimeType ? file.shortcutTargetId : file.id;
  return id.present() ? id.value : QString(noId);
}

QString DriveFileElement::recordName(const DriveFile& file) { return file.name.valueOr({}); }

// A null service is allowed and leaves the row with neither service nor client.
DriveFileElement::DriveFileElement(MakeKey key, const QUuid& accountId, const std::shared_ptr<DriveService>& service,
                                   const QString& id, const QString& name, const QString& iconLink, bool isFolder,
                                   QString mimeType, std::optional<Timestamp> lastModifiedDate,
                                   std::optional<Timestamp> createdDate, std::optional<qint64> size)
    : CloudFileElement(key, accountId, id, name, iconLink, isFolder, lastModifiedDate, createdDate, size),
      mimeType(std::move(mimeType)),
      driveService(service),
      googleDriveService(service ? service->googleDriveService : nullptr) {}

// For rows without a Drive record: file stays unset, and so do the parent and the account, which
// makeWithFile takes from its parent row.
DriveFileElement::DrivePtr DriveFileElement::make(const QUuid& accountId, const std::shared_ptr<DriveService>& service,
                                                  const QString& id, const QString& name, const QString& iconLink,
                                                  bool isFolder, const QString& mimeType) {
  return std::make_shared<DriveFileElement>(MakeKey{}, accountId, service, id, name, iconLink, isFolder, mimeType);
}

// The parent must not be null: account id, service and account all come from it. The new row
// points to its parent but is not put among the parent's children here.
DriveFileElement::DrivePtr DriveFileElement::makeWithFile(const DriveFile& file, const DrivePtr& parent) {
  PELMORA_ASSERT_MAIN_THREAD();
  Q_ASSERT(parent);
  const QString mime = recordMimeType(file);
  auto element = std::make_shared<DriveFileElement>(MakeKey{}, parent->accountId, parent->driveService.lock(),
                                                    recordId(file), recordName(file), recordIconLink(file, mime),
                                                    mime == folderMimeType, mime, file.modifiedTime.optional(),
                                                    file.createdTime.optional(), file.size.optional());
  element->trashed = file.trashed.valueOr(false);
  element->file = file;
  // Decides in makeDownloadQuery between fetching and exporting. The fields taken from the record
  // here are taken in takeRecord as well; the two must be kept in step, or a refreshed row would
  // differ from a new one.
  element->readilyDownloadable = !isGoogleNative(mime);
  element->isDownloadable = mime != mapMimeType;
  element->webViewLink = file.webViewLink.optional();
  element->thumbnailLink = file.thumbnailLink.optional();
  element->starred = file.starred.valueOr(false);
  element->parent = parent;
  element->account = parent->account;
  return element;
}

// Brings an existing row up to date and returns whether one of the compared values changed. The id
// is left as it is, so the record must be of the same item.
bool DriveFileElement::takeRecord(const DriveFile& record) {
  PELMORA_ASSERT_MAIN_THREAD();
  const QString mime = recordMimeType(record);
  const QString icon = recordIconLink(record, mime);
  const std::optional<Timestamp> modified = record.modifiedTime.optional();
  const std::optional<Timestamp> created = record.createdTime.optional();
  const std::optional<qint64> bytes = record.size.optional();
  const bool star = record.starred.valueOr(false);
  const bool inTrash = record.trashed.valueOr(false);
  // Must be worked out before the assignments below, which would make old and new equal. The name
  // and the web and thumbnail links are not compared, so a record that differs only in them
  // returns false.
  const bool shownChanged = mime != mimeType || icon != iconLink() || modified != lastModifiedDate ||
                            created != createdDate || bytes != size || star != starred || inTrash != trashed;
  // The same name in another normal form: the row shows the record's spelling.
  if (const QString name = recordName(record); name != this->name()) setName(name);
  mimeType = mime;
  setIconLink(icon);
  lastModifiedDate = modified;
  createdDate = created;
  size = bytes;
  starred = star;
  trashed = inTrash;
  webViewLink = record.webViewLink.optional();
  thumbnailLink = record.thumbnailLink.optional();
  readilyDownloadable = !isGoogleNative(mime);
  isDownloadable = mime != mapMimeType;
  file = record;
  return shownChanged;
}

// Text after the last dot counts as an extension: "v1.2" stays as it is, while "notes" of type
// application/pdf becomes "notes.pdf". When Qt knows no suffix for the type, the name is kept
// without one.
QString DriveFileElement::fileNameWithExtension(const QString& name, const QString& mimeType) {
  QString local = name;
  local.replace(u'/', u':');
  const qsizetype dot = local.lastIndexOf(u'.');
  if (dot >= 0 && dot + 1 < local.size()) return local;
  const std::optional<QString> extension = preferredExtension(mimeType);
  if (!extension) return local;
  return local + u'.' + *extension;
}

std::optional<QString> DriveFileElement::preferredExtension(const QString& mimeType) {
  const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
  if (!type.isValid() || type.preferredSuffix().isEmpty()) return std::nullopt;
  return type.preferredSuffix();
}

// shared_from_this needs a row that a shared_ptr already owns, so this cannot be used in the
// constructor.
DriveFileElement::DrivePtr DriveFileElement::driveSelf() {
  return std::static_pointer_cast<DriveFileElement>(shared_from_this());
}

FileServiceDelegate* DriveFileElement::fileServiceDelegate() const {
  const std::shared_ptr<DriveService> service = driveService.lock();
  return service ? service->fileServiceDelegate() : nullptr;
}

// No page token means the first page. The service is asked for a refresh before `answered` runs.
void DriveFileElement::listChildren(const std::optional<QString>& pageToken, bool resetPaging,
                                    OnceCallback<void()> answered) {
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service) return;
  const std::weak_ptr<DriveService> weakService = service;
  service->listChildren(driveSelf(), pageToken, resetPaging, false, nullptr,
                        [weakService, answered = std::move(answered)](const IndexedArray&) mutable {
                          if (const auto owner = weakService.lock()) owner->requestRefresh();
                          if (answered) answered();
                        });
}

void DriveFileElement::loadChildren(bool expanding) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Expanding a row also resets its paging; a reload for sorting does not.
  listChildren(std::nullopt, expanding, nullptr);
}

void DriveFileElement::loadMore(const std::optional<QString>& pageToken, OnceCallback<void()> answered) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!pageToken) return;
  listChildren(pageToken, false, std::move(answered));
}

void DriveFileElement::sortChildren() {
  PELMORA_ASSERT_MAIN_THREAD();
  // With the whole folder loaded the rows can be ordered here. With 50 of 200 loaded, the first 50
  // in the new order may be other files, so the service is asked again.
  if (childrenAllLoaded) {
    FileElement::sortChildren();
    return;
  }
  // Only part of the folder is here: the service gives the rows in the new order.
  loadChildren(false);
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current)
    if (child->isExpanded()) child->sortChildren();
}

void DriveFileElement::reloadExpandedSubtree() {
  PELMORA_ASSERT_MAIN_THREAD();
  // A fully loaded folder of up to 10 rows is sorted in place. One of 11 rows, or one loaded in
  // part, is listed again with its paging reset, and its expanded folders are then treated the
  // same way.
  if (childrenAllLoaded && children.count() <= 10) {
    FileElement::sortChildren();
    return;
  }
  loadChildren(true);
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& child : current) {
    auto* drive = dynamic_cast<DriveFileElement*>(child.get());
    if (drive && drive->isExpanded()) drive->reloadExpandedSubtree();
  }
}

void DriveFileElement::refreshRowView() {
  if (FileServiceDelegate* delegate = fileServiceDelegate()) delegate->refreshCell(shared_from_this());
}

void DriveFileElement::expandRow() {
  if (FileServiceDelegate* delegate = fileServiceDelegate()) delegate->expand(shared_from_this());
}

void DriveFileElement::requestReload() {
  if (FileServiceDelegate* delegate = fileServiceDelegate()) delegate->refreshFiles();
}

// Google's own document types have no plain file to hand to a local program, so they open on the
// web; folders count as native here too.
void DriveFileElement::openOrDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (isGoogleNative(mimeType))
    viewOnWeb();
  else
    downloadAndOpen();
}

void DriveFileElement::viewOnWeb() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!webViewLink || !openWebPage(*webViewLink)) return;
  // Reached only when the page was opened, so a failed attempt leaves the window as it was.
  if (WindowMode* mode = WindowMode::of(CoreContext::current())) mode->closeMenuBarWindow();
}

// For a shortcut S to a file T, id() gives T and ownId() gives S. Renaming and starring use
// ownId() and so change the shortcut itself; sharing and creating children use id() and so act on
// the target.
QString DriveFileElement::ownId() const {
  if (file && file->mimeType.valueOr({}) == shortcutMimeType && file->id.present()) return file->id.value;
  return id();
}

void DriveFileElement::rename(const QString& newName) {
  PELMORA_ASSERT_MAIN_THREAD();
  const QString oldName = name();
  if (isFixedDriveRow(*this)) {
    const QString why = fixedDriveRowText(*this, u"renamed"_s);
    CoreContext& context = CoreContext::current();
    context.log(u"Google drive rename error:\n"_s + why);
    if (Alerts* alerts = context.alerts())
      alerts->oneButtonAlert(u"Unable to rename "_s + oldName + u" to "_s + newName, why, u"OK"_s);
    return;
  }
  // Checked before the name is changed: without a client no answer would come to undo it.
  const std::shared_ptr<DriveClient> client = googleDriveService.lock();
  if (!client) return;
  setName(newName);
  refreshRowView();
  const std::weak_ptr<DriveFileElement> weakSelf = driveSelf();
  client->execute(
      DriveCall::updateFile(ownId(), QJsonObject{{u"name"_s, newName}}, {{u"supportsAllDrives"_s, u"true"_s}}),
      [weakSelf, oldName, newName](CloudResult<QJsonObject> answer) {
        if (answer) return;
        CoreContext& context = CoreContext::current();
        context.log(u"Google drive rename error:\n"_s + answer.error().description);
        if (Alerts* alerts = context.alerts())
          alerts->oneButtonAlert(u"Unable to rename "_s + oldName + u" to "_s + newName,
                                 answer.error().toError().description, u"OK"_s);
        // The failure is logged and shown even if the row is gone; only the undo needs the row.
        const auto self = weakSelf.lock();
        if (!self) return;
        self->setName(oldName);
        self->refreshRowView();
      });
}

void DriveFileElement::toggleStarred() {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveClient> client = googleDriveService.lock();
  if (!client) return;
  // The request remembers the wanted state. If starring fails (wanted is true) and the row is
  // still starred, it goes back to false; if a second toggle has already made it false, it is left
  // alone.
  const bool wanted = !starred;
  starred = wanted;
  refreshRowView();
  const std::weak_ptr<DriveFileElement> weakSelf = driveSelf();
  const std::weak_ptr<DriveService> weakService = driveService;
  client->execute(
      DriveCall::updateFile(ownId(), QJsonObject{{u"starred"_s, wanted}}, {{u"supportsAllDrives"_s, u"true"_s}}),
      [weakSelf, weakService, wanted](CloudResult<QJsonObject> answer) {
        const auto self = weakSelf.lock();
        if (!answer) {
          CoreContext::current().log(u"Google drive add/remove starred error:\n"_s + answer.error().description);
          if (!self) return;
          // The server kept the old star; so does the row, unless another toggle has moved it since.
          if (self->starred == wanted) self->starred = !wanted;
          self->refreshRowView();
          return;
        }
        // What belongs in the Starred folder has changed, so it is listed again. This needs the
        // service, the account and a Starred row, but not the row that was toggled.
        const auto service = weakService.lock();
        const auto owner = service ? service->account.lock() : nullptr;
        const auto root = owner ? std::dynamic_pointer_cast<DriveAccountElement>(owner->rootElement) : nullptr;
        if (!root || !root->starredElement) return;
        const std::weak_ptr<DriveService> again = service;
        service->listChildren(root->starredElement, std::nullopt, false, false, nullptr, [again](const IndexedArray&) {
          if (const auto owning = again.lock()) owning->requestRefresh();
        });
      });
}

void DriveFileElement::shareLink(LinkType kind, LinkCallback completion) {
  shareLink(std::optional<LinkType>(kind), std::move(completion));
}

// The plain link is the stored webViewLink and costs no request. The other kinds first let anyone
// with the link read, comment on or edit the file, and then give the same webViewLink. Without a
// kind the role is reader.
void DriveFileElement::shareLink(std::optional<LinkType> kind, LinkCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (isFixedDriveRow(*this)) {
    const QString why = fixedDriveRowText(*this, u"shared"_s);
    CoreContext::current().log(u"Google drive get shareable link error:\n"_s + why);
    if (completion) completion(std::nullopt, SimpleError{why});
    return;
  }
  if (kind == LinkType::get) {
    if (completion) completion(webViewLink, std::nullopt);
    return;
  }
  QString role = u"reader"_s;
  if (kind == LinkType::sharedEditor) role = u"writer"_s;
  if (kind == LinkType::sharedCommenter) role = u"commenter"_s;
  const std::shared_ptr<DriveClient> client = googleDriveService.lock();
  if (!client) return;
  // With allowFileDiscovery off, people get in by the link without the file turning up in
  // searches.
  const QJsonObject permission{{u"type"_s, u"anyone"_s}, {u"role"_s, role}, {u"allowFileDiscovery"_s, false}};
  const std::weak_ptr<DriveFileElement> weakSelf = driveSelf();
  client->execute(
      DriveCall::createPermission(id(), permission, {{u"fields"_s, u"id"_s}, {u"supportsAllDrives"_s, u"true"_s}}),
      [weakSelf, completion = std::move(completion)](CloudResult<QJsonObject> answer) mutable {
        if (!answer) {
          const QString description = answer.error().description;
          CoreContext::current().log(u"Google drive get shareable link error:\n"_s + description);
          if (completion) completion(std::nullopt, SimpleError{description});
          return;
        }
        const auto self = weakSelf.lock();
        // If the row has gone meanwhile, the completion still runs, with neither a link nor an
        // error.
        if (completion) completion(self ? self->webViewLink : std::nullopt, std::nullopt);
      });
}

// To Drive a folder is a file of the folder type, so one request serves both.
void DriveFileElement::createFolder(const QString& name, ElementCallback completion) {
  createFile(QString(folderMimeType), name, std::move(completion));
}

void DriveFileElement::createFile(const QString& mimeType, const QString& name, ElementCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveClient> client = googleDriveService.lock();
  if (!client) return;
  // The name goes as typed: "50%20off" is a name, not an encoded one.
  const QJsonObject metadata{{u"name"_s, name}, {u"mimeType"_s, mimeType}, {u"parents"_s, QJsonArray{id()}}};
  const std::weak_ptr<DriveFileElement> weakSelf = driveSelf();
  client->file(DriveCall::createFile(
                   metadata, {{u"fields"_s, DriveService::newFileQueryFields}, {u"supportsAllDrives"_s, u"true"_s}}),
               [weakSelf, completion = std::move(completion)](CloudResult<DriveFile> made) mutable {
                 if (!made) {
                   CoreContext::current().log(u"Google drive create file error:\n"_s + made.error().description);
                   return;
                 }
                 const auto self = weakSelf.lock();
                 if (!self) return;
                 // The new row has this one as its parent but is not put among its children here;
                 // it is handed to the completion.
                 if (completion) completion(makeWithFile(*made, self));
               });
}

void DriveFileElement::trash(bool confirmed, bool permanent) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (const std::shared_ptr<DriveService> service = driveService.lock())
    service->trash({driveSelf()}, confirmed, permanent);
}

// This row is the destination. Dropped rows are sorted by where they come from: local files are
// uploaded, Drive rows of the same account go to the service in one move, and cloud rows of other
// accounts go through moveFromOtherAccount. When refusesFixedRows answers yes, nothing of the drop
// is moved.
void DriveFileElement::moveElements(quint8, const QList<Ptr>& elements) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = driveSelf();
  if (MoveReport::refusesFixedRows(elements)) return;
  const std::shared_ptr<Account> ownAccount = account.lock();
  std::vector<std::filesystem::path> localFiles;
  QList<std::shared_ptr<DriveFileElement>> sameAccount;
  std::vector<std::shared_ptr<CloudFileElement>> otherAccounts;
  const QList<Ptr> dropped = elements;
  for (const Ptr& element : dropped) {
    // Tested first, so a row with a local file is uploaded whatever kind of row it is.
    if (const std::optional<std::filesystem::path> file = element->localFile()) {
      localFiles.push_back(*file);
    } else if (const auto drive = std::dynamic_pointer_cast<DriveFileElement>(element)) {
      const std::shared_ptr<Account> theirs = drive->account.lock();
      // Accounts are compared by uuid. Two rows without an account count as the same, one with and
      // one without as different.
      const bool same = ownAccount && theirs ? ownAccount->uuid == theirs->uuid : !ownAccount && !theirs;
      if (same)
        sameAccount.append(drive);
      else
        otherAccounts.push_back(drive);
    } else if (const auto cloud = std::dynamic_pointer_cast<CloudFileElement>(element)) {
      otherAccounts.push_back(cloud);
    }
  }
  moveFromOtherAccount(otherAccounts);
  for (const std::filesystem::path& file : localFiles) upload(file, nullptr);
  if (const std::shared_ptr<DriveService> service = driveService.lock()) service->move(sameAccount, keep);
}

// A row without a thumbnail link asks for nothing. The completion gets what the loader gives, so
// it must accept an empty optional.
void DriveFileElement::loadThumbnail(bool, ThumbnailCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!thumbnailLink) return;
  IconService::shared().loadImage(*thumbnailLink,
                                  [completion = std::move(completion)](const std::optional<QImage>& image) mutable {
                                    if (completion) completion(image);
                                  });
}

}  // namespace pelmora
