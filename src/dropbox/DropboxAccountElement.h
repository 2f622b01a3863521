#pragma once

#include "DropboxFileElement.h"
#include "elements/AccountElement.h"
#include "elements/IndexedArray.h"

#include <optional>

namespace pelmora {

// The root row of a Dropbox account: the account's top folder, listed with the path "" like any folder.
class DropboxAccountElement final : public DropboxFileElement, public AccountElement {
 public:
  static std::shared_ptr<DropboxAccountElement> make(const QUuid& accountId, std::shared_ptr<DropboxService> service,
                                                     const QString& name);
  DropboxAccountElement(MakeKey key, const QUuid& accountId, std::shared_ptr<DropboxService> service,
                        const QString& name);

  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // Puts back the rows a search set aside, then lists the root.
  void loadChildren(bool expanding) override;

  // The root's own rows while something else (search results) is shown in their place.
  std::optional<IndexedArray> cachedChildren;

 private:
  bool enabled_ = true;
};

}  // namespace pelmora
