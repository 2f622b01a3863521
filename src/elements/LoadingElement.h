#pragma once

#include "FileElement.h"

namespace pelmora {

// The "Loading" row of a folder or search whose results have not arrived.
class LoadingElement final : public FileElement {
 public:
  static constexpr QStringView elementId = u"Loading";

  static std::shared_ptr<LoadingElement> make(const QUuid& accountId);
  LoadingElement(MakeKey key, const QUuid& accountId);
};

}  // namespace pelmora
