#pragma once

#include "drive/DriveFileElement.h"
#include "elements/AccountElement.h"
#include "elements/Debounced.h"

#include <memory>
#include <optional>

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

  // Stops a running search and brings back the rows set aside for it or while offline; makes the virtual
  // rows once and asks for the shared drives. Calls with the rows in place change nothing.
  void loadChildren(bool expanding) override;

  // Typing: the last text of a burst searches 0.4 s after the last keystroke, for a first few results.
  void searchDebounced(const QString& query) override;
  void quickSearch(const QString& query);
  // Return: every result at once.
  void search(const QString& query) override;
  // The results' Show More row: every remaining result, after those shown.
  void searchMore(const QString& query, const std::optional<QString>& pageToken,
                  OnceCallback<void()> answered) override;
  // Stops the running search and the pending one; the next loadChildren brings the rows back.
  void cancelSearch() override;
  // Sets the shown rows aside, once, and shows a Loading row at the end.
  virtual void showSearchLoading();
  // The shown Loading row goes, even while rows are set aside.
  void removeLoadingElement() override;
  // While rows are set aside, changes addressed to the root reach them. A removed row also leaves the
  // results, so that nothing trashed stays on screen.
  void insertChild(Ptr element, qsizetype index) override;
  void removeChild(const FileElement& element) override;
  void removeChildNamed(const QString& name) override;

  // Everything dropped or handed to the account goes to My Drive.
  void receiveUrls(quint8 mode, const QList<QUrl>& urls) override;
  void moveElements(quint8 mode, const QList<Ptr>& elements) override;
  void moveFromOtherAccount(const std::vector<std::shared_ptr<CloudFileElement>>& elements) override;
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
  // The rows shown before a search or before the account went offline.
  std::optional<IndexedArray> cachedChildren;
  std::unique_ptr<Debounced<QString>> debouncedSearch;

 private:
  std::shared_ptr<DriveAccountElement> rootSelf();

  bool enabled_ = true;
};

}  // namespace pelmora
