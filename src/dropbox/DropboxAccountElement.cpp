/*
 * Builds the root row of a Dropbox account and lists its folder. Listing also ends a search: the
 * running request is cancelled, the rows set aside are put back, and only then is the service
 * asked for the listing.
 */
#include "DropboxAccountElement.h"

#include "DropboxService.h"
#include "elements/IconKeys.h"
#include "platform/MainThread.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

std::shared_ptr<DropboxAccountElement> DropboxAccountElement::make(const QUuid& accountId,
                                                                   std::shared_ptr<DropboxService> service,
                                                                   const QString& name) {
  return std::make_shared<DropboxAccountElement>(MakeKey{}, accountId, std::move(service), name);
}

DropboxAccountElement::DropboxAccountElement(MakeKey key, const QUuid& accountId,
                                             std::shared_ptr<DropboxService> service, const QString& name)
    : DropboxFileElement(key, accountId, std::move(service),
                         u"root-"_s + accountId.toString(QUuid::WithoutBraces).toUpper(), name,
                         iconKey(GeneralIcon::dropboxGlyph), true, QString()) {}

void DropboxAccountElement::loadChildren(bool) {
  PELMORA_ASSERT_MAIN_THREAD();
  // A search answer that came after this would put its results in place of the root's own rows.
  searchRequest.cancel();
  // Resetting the optional after the copy makes insertChild, removeChild and listedChildren work
  // on `children` again, and makes showSearchResults return early.
  if (cachedChildren) children.replaceAll(cachedChildren->elements());
  cachedChildren.reset();
  dropboxService->listFolder(dropboxSelf(), dropboxService->refreshAfterListingCompletion());
}

}  // namespace pelmora
