#pragma once

#include "drive/DriveFileElement.h"
#include "drive/SpecialDriveElement.h"

#include <QList>

#include <optional>

namespace pelmora {

class DriveAccountElement;

// The rows an account has of its own: its root, My Drive, the virtual folders and the shared drives'
// roots. None of them is an item that can be renamed, trashed, deleted, shared or moved.
bool isFixedDriveRow(const FileElement& element);
// The text that refuses `verb` ("renamed", "shared", …) for a fixed row.
QString fixedDriveRowText(const FileElement& element, const QString& verb);

// The fixed rows below a Google Drive account's root. All are folders; none can be renamed, trashed,
// shown in Get Info or opened on the web. Each is made from the root, whose account id and service it
// takes.

// My Drive: a plain folder listing of "root"; takes drops.
class DriveRootElement final : public DriveFileElement {
 public:
  static std::shared_ptr<DriveRootElement> make(const DriveAccountElement& root);
  using DriveFileElement::DriveFileElement;

  bool canShowInfo() const override { return false; }
  bool isModifiable() const override { return false; }
  bool isWebViewable() const override { return false; }
};

// One shared drive: a plain folder listing of the drive's id; takes drops and can be downloaded. It has
// no parent and no account link, and neither have the rows listed in it.
class DriveDriveElement final : public DriveFileElement {
 public:
  static std::shared_ptr<DriveDriveElement> make(const DriveFileElement& from, const DriveDrive& drive);
  using DriveFileElement::DriveFileElement;

  bool canShowInfo() const override { return false; }
  bool isModifiable() const override { return false; }
  bool isWebViewable() const override { return false; }
};

// Shared Drives: one row per shared drive, listed through drives.list.
class DrivesDriveElement final : public DriveFileElement, public SpecialDriveElement {
 public:
  // With its drive rows made at once from `drives`.
  static std::shared_ptr<DrivesDriveElement> make(const DriveAccountElement& root, const QList<DriveDrive>& drives);
  DrivesDriveElement(MakeKey key, const DriveAccountElement& root);

  // Replaces the drive rows by those of `drives`; with none (a failed listing) the row empties.
  virtual void buildSharedDriveChildren(const std::optional<QList<DriveDrive>>& drives);
  void loadChildren(bool expanding) override;

  bool acceptsDrops() const override { return false; }
  bool canShowInfo() const override { return false; }
  bool isModifiable() const override { return false; }
  bool isWebViewable() const override { return false; }
};

// Shared With Me, Starred and Trash: listings by a query of their own.
class SharedWithMeDriveElement final : public DriveFileElement, public SpecialDriveElement {
 public:
  static std::shared_ptr<SharedWithMeDriveElement> make(const DriveAccountElement& root);
  SharedWithMeDriveElement(MakeKey key, const DriveAccountElement& root);

  bool acceptsDrops() const override { return false; }
  bool canShowInfo() const override { return false; }
  bool isModifiable() const override { return false; }
  bool isWebViewable() const override { return false; }
};

class StarredDriveElement final : public DriveFileElement, public SpecialDriveElement {
 public:
  static std::shared_ptr<StarredDriveElement> make(const DriveAccountElement& root);
  StarredDriveElement(MakeKey key, const DriveAccountElement& root);

  bool acceptsDrops() const override { return false; }
  bool canShowInfo() const override { return false; }
  bool isModifiable() const override { return false; }
  bool isWebViewable() const override { return false; }
};

class TrashDriveElement final : public DriveFileElement, public SpecialDriveElement {
 public:
  static const QString trashQueryFields;

  static std::shared_ptr<TrashDriveElement> make(const DriveAccountElement& root);
  TrashDriveElement(MakeKey key, const DriveAccountElement& root);

  bool acceptsDrops() const override { return true; }
  bool canShowInfo() const override { return false; }
  bool isModifiable() const override { return false; }
  bool isWebViewable() const override { return false; }

  // Rows of this account dropped here go to the Drive trash at once, without the question the Move to
  // Trash command asks; items of other accounts and local files are left where they are.
  void moveElements(quint8 mode, const QList<Ptr>& elements) override;
  void moveFromOtherAccount(const std::vector<std::shared_ptr<CloudFileElement>>& elements) override;
  void receiveUrl(quint8, const QUrl&) override {}
  void receiveUrls(quint8, const QList<QUrl>&) override {}

 private:
  void trashOwn(const QList<Ptr>& elements);
};

}  // namespace pelmora
