/*
 * Builds the rows that stand in a Dropbox folder for local items being uploaded. Each make()
 * constructs the row from its parent, which must not be null, and then links it to that parent and
 * its account; the constructors take the account id, the service and the leading path from the
 * same parent.
 */
#include "DropboxUploadElement.h"

#include "DropboxUtil.h"
#include "elements/IconKeys.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

QString lastComponent(const QUrl& url) {
  const QString whole = url.toString(QUrl::FullyEncoded);
  const QString encoded = whole.mid(whole.lastIndexOf(u'/') + 1);
  const QString decoded = QUrl::fromPercentEncoding(encoded.toUtf8());
  return decoded.isEmpty() ? encoded : decoded;
}

}  // namespace

std::shared_ptr<DropboxUploadElement> DropboxUploadElement::make(const QUrl& fileUrl, bool isFolder,
                                                                 const std::shared_ptr<DropboxFileElement>& parent) {
  auto row = std::make_shared<DropboxUploadElement>(MakeKey{}, fileUrl, lastComponent(fileUrl), isFolder, parent);
  row->parent = parent;
  row->account = parent->account;
  return row;
}

DropboxUploadElement::DropboxUploadElement(MakeKey key, const QUrl& fileUrl, const QString& name, bool isFolder,
                                           const std::shared_ptr<DropboxFileElement>& parent)
    : DropboxFileElement(key, parent->accountId, parent->dropboxService, fileUrl.toString(QUrl::FullyEncoded), name,
                         DropboxUtil::iconName(name), isFolder, joinPath(parent->path, name)),
      fileUrl(fileUrl) {}

std::shared_ptr<DropboxFolderUploadElement> DropboxFolderUploadElement::make(
    const QUrl& fileUrl, const QString& name, const std::shared_ptr<DropboxFileElement>& parent) {
  auto row = std::make_shared<DropboxFolderUploadElement>(MakeKey{}, fileUrl, name, parent);
  row->parent = parent;
  row->account = parent->account;
  return row;
}

// The icon is fixed here, not told from the name, so a folder called photos.zip still shows as a
// folder.
DropboxFolderUploadElement::DropboxFolderUploadElement(MakeKey key, const QUrl& fileUrl, const QString& name,
                                                       const std::shared_ptr<DropboxFileElement>& parent)
    : DropboxFileElement(key, parent->accountId, parent->dropboxService, fileUrl.toString(QUrl::FullyEncoded), name,
                         iconKey(DropboxIcon::folder), true, joinPath(parent->path, name)),
      fileUrl(fileUrl) {}

}  // namespace pelmora
