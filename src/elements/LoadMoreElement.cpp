/*
 * Builds the row that continues a paged listing or search. The constructor gives the base the
 * fixed id and empty values, and make then links the row to its parent, which the constructor
 * alone does not do.
 */
#include "LoadMoreElement.h"

namespace pelmora {

std::shared_ptr<LoadMoreElement> LoadMoreElement::make(const std::optional<QString>& nextPageToken, const Ptr& parent,
                                                       const std::optional<QString>& searchString) {
  // A null parent is not handled: its account id and account are read below, and Q_ASSERT checks
  // it in debug builds only.
  Q_ASSERT(parent);
  auto element = std::make_shared<LoadMoreElement>(MakeKey{}, parent->accountId, nextPageToken, searchString);
  element->parent = parent;
  element->account = parent->account;
  return element;
}

LoadMoreElement::LoadMoreElement(MakeKey key, const QUuid& accountId, std::optional<QString> nextPageToken,
                                 std::optional<QString> searchString)
    : FileElement(key, accountId, elementId.toString(), QString(), QString(), false, std::nullopt, std::nullopt,
                  std::nullopt),
      nextPageToken(std::move(nextPageToken)),
      searchString(std::move(searchString)) {}

}  // namespace pelmora
