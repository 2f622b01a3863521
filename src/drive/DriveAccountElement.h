#pragma once

#include "drive/DriveFileElement.h"
#include "elements/AccountElement.h"

#include <memory>

namespace pelmora {

// The root row of a Google Drive account. Its children are the virtual rows, made on its first listing:
// My Drive, Shared Drives (only while the user has any), Shared With Me, Starred and Trash.
class DriveAccountElement final : public DriveFileElement, public AccountElement {
 public:
  static std::shared_ptr<DriveAccountElement> make(const QUuid& accountId, const std::shared_ptr<DriveService>& service,
                                                   const QString& name);
  DriveAccountElement(MakeKey key, const QUuid& accountId, const std::shared_ptr<DriveService>& service,
                      const QString& name);

  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // Makes the virtual rows once and asks for the shared drives; later calls change nothing.
  void loadChildren(bool expanding) override;
  // Every virtual row sorts (or lists again) its own children; the rows keep their order.
  void sortChildren() override;
  void reloadExpandedSubtree() override;
  // The root has no parent, so no transfer reaches the browser through it.
  void reloadTransfers() override;

  bool acceptsDrops() const override { return false; }
  bool canShowInfo() const override { return false; }
  bool isModifiable() const override { return false; }
  bool isWebViewable() const override { return false; }

  std::shared_ptr<DriveFileElement> myDriveElement;
  std::shared_ptr<DriveFileElement> trashElement;
  std::shared_ptr<DriveFileElement> starredElement;

 private:
  bool enabled_ = true;
};

}  // namespace pelmora
