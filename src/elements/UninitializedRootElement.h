#pragma once

#include "AccountElement.h"
#include "FileElement.h"

namespace pelmora {

// The root row of a placeholder account; never enabled.
class UninitializedRootElement final : public FileElement, public AccountElement {
 public:
  static std::shared_ptr<UninitializedRootElement> make(const QUuid& accountId, const QString& name,
                                                        const QString& iconLink);
  UninitializedRootElement(MakeKey key, const QUuid& accountId, const QString& name, const QString& iconLink);

  bool enabled() const override { return false; }
};

}  // namespace pelmora
