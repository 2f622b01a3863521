/*
 * Sorts elements into row kinds by their runtime type and works out the text a row shows. The kind
 * decides drawing and menus elsewhere, so a new element type that needs its own look must get a
 * test here, or it is treated as its base type or as a plain file.
 */
#include "RowKind.h"

#include "cloud/CloudFileElement.h"
#include "drive/DriveFileElement.h"
#include "dropbox/DropboxFileElement.h"
#include "elements/Account.h"
#include "elements/AccountElement.h"
#include "elements/FileElement.h"
#include "elements/LoadMoreElement.h"
#include "elements/LoadingElement.h"
#include "elements/UploadElement.h"
#include "local/LocalFileElement.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

// The first match wins, and a cast also matches derived types, so a type must be tested before any
// base class of it. The general cloud test therefore follows the more specific ones, and a plain
// file is what remains.
RowKind rowKind(const FileElement& element) {
  if (dynamic_cast<const AccountElement*>(&element)) return RowKind::accountRoot;
  if (dynamic_cast<const LoadingElement*>(&element)) return RowKind::loading;
  if (dynamic_cast<const LoadMoreElement*>(&element)) return RowKind::loadMore;
  if (dynamic_cast<const LocalFileElement*>(&element)) return RowKind::localFile;
  if (dynamic_cast<const UploadElement*>(&element)) return RowKind::upload;
  if (dynamic_cast<const DropboxFileElement*>(&element)) return RowKind::dropboxFile;
  if (dynamic_cast<const DriveFileElement*>(&element)) return RowKind::driveFile;
  if (dynamic_cast<const CloudFileElement*>(&element)) return RowKind::cloudFile;
  return RowKind::file;
}

bool isAccountRoot(const FileElement& element) { return dynamic_cast<const AccountElement*>(&element) != nullptr; }

QString rowTitle(const FileElement& element) {
  const auto* root = dynamic_cast<const AccountElement*>(&element);
  // Rows that are not roots, and roots in use, show the bare name.
  if (!root || root->enabled()) return element.name();
  // A local folder is never offline: its root, or the placeholder of one that could not be restored,
  // cannot be used because its folder cannot be reached.
  const std::shared_ptr<Account> account = element.account.lock();
  // The account is held weakly. If it is already gone the row counts as no local folder, so a root
  // named Work reads "[Offline] Work".
  const bool localFolder = account && account->brand == Brand::macOS;
  return (localFolder ? u"[Inaccessible] "_s : u"[Offline] "_s) + element.name();
}

}  // namespace pelmora
