#pragma once

#include "FileElement.h"

namespace pelmora {

// The Show More row at the end of a paged listing or search.
class LoadMoreElement final : public FileElement {
 public:
  static constexpr QStringView elementId = u"LoadMore";

  // Takes the parent's account id and account; `searchString` is set when the row continues a search.
  static std::shared_ptr<LoadMoreElement> make(const std::optional<QString>& nextPageToken, const Ptr& parent,
                                               const std::optional<QString>& searchString);
  LoadMoreElement(MakeKey key, const QUuid& accountId, std::optional<QString> nextPageToken,
                  std::optional<QString> searchString);

  // The service's token for the next page.
  std::optional<QString> nextPageToken;
  // The query when the row continues a search; none when it continues a folder listing.
  std::optional<QString> searchString;
};

}  // namespace pelmora
