/*
 * Builds the fixed rows of a Google Drive account: My Drive, the shared drives, Shared With Me,
 * Starred and Trash. Each is a folder row with an id chosen here or taken from the drive it stands
 * for. The views over the whole account also hand a search term to SpecialDriveElement, and Trash
 * adds its own field selection. The shared drives come from DriveService::listSharedDrives, whose
 * answer replaces the children of their row. Rows dropped on Trash are trashed one by one instead
 * of being moved.
 */
#include "DriveVirtualFolders.h"

#include "drive/DriveAccountElement.h"
#include "drive/DriveService.h"
#include "platform/MainThread.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The fields every virtual row is made with: the root's account id and service, a folder.
template <typename Row, typename... Extra>
std::shared_ptr<Row> makeRow(const DriveAccountElement& root, Extra&&... extra) {
  auto row = std::make_shared<Row>(std::forward<Extra>(extra)...);
  row->account = root.account;
  return row;
}

}  // namespace

// The casts are on a pointer, so a row of another type gives null instead of throwing. The
// SpecialDriveElement test covers Shared Drives, Shared With Me, Starred and Trash at once, and a
// new view that derives from it is fixed as well.
bool isFixedDriveRow(const FileElement& element) {
  const FileElement* row = &element;
  return dynamic_cast<const DriveAccountElement*>(row) || dynamic_cast<const DriveRootElement*>(row) ||
         dynamic_cast<const DriveDriveElement*>(row) || dynamic_cast<const SpecialDriveElement*>(row);
}

// `verb` has to be a past participle, such as "moved". Both values go in with one arg() call, so a
// row named "50%2" keeps its name; chained calls would put the verb into it.
QString fixedDriveRowText(const FileElement& element, const QString& verb) {
  return u"“%1” belongs to the Google Drive account itself and cannot be %2."_s.arg(element.name(), verb);
}

// Keep nextPageToken here: a files.list answer holds only the fields asked for, and without the
// token further pages could not be reached.
const QString TrashDriveElement::trashQueryFields =
    u"kind,nextPageToken,files(mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,"
    "modifiedTime,md5Checksum,shortcutDetails,trashed)"_s;

// "root" is the Drive API's own alias for the top folder of My Drive, so the row can be listed
// without looking up its real id.
std::shared_ptr<DriveRootElement> DriveRootElement::make(const DriveAccountElement& root) {
  auto row = std::make_shared<DriveRootElement>(MakeKey{}, root.accountId, root.driveService.lock(), u"root"_s,
                                                u"My Drive"_s, u"myDrive"_s, true, QString(folderMimeType));
  row->account = root.account;
  return row;
}

// A drive that comes without an id gets `noId`, and one without a name gets an empty name.
std::shared_ptr<DriveDriveElement> DriveDriveElement::make(const DriveFileElement& from, const DriveDrive& drive) {
  auto row = std::make_shared<DriveDriveElement>(
      MakeKey{}, from.accountId, from.driveService.lock(), drive.id.present() ? drive.id.value : QString(noId),
      drive.name.valueOr({}), u"sharedDrive"_s, true, QString(folderMimeType));
  row->isDownloadable = true;
  return row;
}

DrivesDriveElement::DrivesDriveElement(MakeKey key, const DriveAccountElement& root)
    : DriveFileElement(key, root.accountId, root.driveService.lock(), u"sharedDrives"_s, u"Shared Drives"_s,
                       u"sharedDrives"_s, true, QString(folderMimeType)),
      SpecialDriveElement(QString()) {}

std::shared_ptr<DrivesDriveElement> DrivesDriveElement::make(const DriveAccountElement& root,
                                                             const QList<DriveDrive>& drives) {
  auto row = std::make_shared<DrivesDriveElement>(MakeKey{}, root);
  row->account = root.account;
  row->buildSharedDriveChildren(drives);
  return row;
}

// No value means the listing failed and empties the row, so no outdated drives stay on show. An
// empty list is a valid answer and also leaves no children. The reload is requested in every case.
void DrivesDriveElement::buildSharedDriveChildren(const std::optional<QList<DriveDrive>>& drives) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (drives) {
    IndexedArray::Elements rows;
    rows.reserve(static_cast<size_t>(drives->size()));
    for (const DriveDrive& drive : *drives) rows.push_back(DriveDriveElement::make(*this, drive));
    children.replaceAll(std::move(rows));
  } else if (!children.isEmpty()) {
    children.clear();
  }
  requestReload();
}

// The callback holds the row weakly: an answer that arrives after the row is gone is dropped.
void DrivesDriveElement::loadChildren(bool) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DriveService> service = driveService.lock();
  if (!service) return;
  const std::weak_ptr<DrivesDriveElement> weakSelf = std::static_pointer_cast<DrivesDriveElement>(shared_from_this());
  service->listSharedDrives([weakSelf](std::optional<QList<DriveDrive>> drives) {
    if (const auto self = weakSelf.lock()) self->buildSharedDriveChildren(drives);
  });
}

SharedWithMeDriveElement::SharedWithMeDriveElement(MakeKey key, const DriveAccountElement& root)
    : DriveFileElement(key, root.accountId, root.driveService.lock(), u"sharedWithMe"_s, u"Shared With Me"_s,
                       u"sharedWithMe"_s, true, QString(folderMimeType)),
      SpecialDriveElement(u"sharedWithMe"_s) {}

std::shared_ptr<SharedWithMeDriveElement> SharedWithMeDriveElement::make(const DriveAccountElement& root) {
  return makeRow<SharedWithMeDriveElement>(root, MakeKey{}, root);
}

StarredDriveElement::StarredDriveElement(MakeKey key, const DriveAccountElement& root)
    : DriveFileElement(key, root.accountId, root.driveService.lock(), u"starred"_s, u"Starred"_s, u"starred"_s, true,
                       QString(folderMimeType)),
      SpecialDriveElement(u"starred"_s) {}

std::shared_ptr<StarredDriveElement> StarredDriveElement::make(const DriveAccountElement& root) {
  return makeRow<StarredDriveElement>(root, MakeKey{}, root);
}

// The row's id is "driveTrash", while the search term is "trashed"; the two are not
// interchangeable.
TrashDriveElement::TrashDriveElement(MakeKey key, const DriveAccountElement& root)
    : DriveFileElement(key, root.accountId, root.driveService.lock(), u"driveTrash"_s, u"Trash"_s, u"driveTrash"_s,
                       true, QString(folderMimeType)),
      SpecialDriveElement(u"trashed"_s, trashQueryFields) {}

std::shared_ptr<TrashDriveElement> TrashDriveElement::make(const DriveAccountElement& root) {
  return makeRow<TrashDriveElement>(root, MakeKey{}, root);
}

void TrashDriveElement::trashOwn(const QList<Ptr>& elements) {
  PELMORA_ASSERT_MAIN_THREAD();
  // The copy keeps the rows alive and the loop valid even if trashing changes the caller's list.
  const QList<Ptr> dropped = elements;
  for (const Ptr& element : dropped) {
    // The virtual rows are of this account too, but nothing that can be trashed.
    if (element && element->accountId == accountId && element->isModifiable()) element->trash(true, false);
  }
}

void TrashDriveElement::moveElements(quint8, const QList<Ptr>& elements) { trashOwn(elements); }

// The account check in trashOwn still holds here, so rows with a different accountId are left
// alone.
void TrashDriveElement::moveFromOtherAccount(const std::vector<std::shared_ptr<CloudFileElement>>& elements) {
  trashOwn(QList<Ptr>(elements.begin(), elements.end()));
}

}  // namespace pelmora
