#pragma once

#include "elements/FileServiceDelegate.h"
#include "support/RecordingChangesDelegate.h"

namespace pelmora::test {

// The browser window in both of its roles, as the real one serves them: it records the refreshes and the
// re-listings it is asked for and ignores the rest.
class RecordingChangesBrowser final : public FileServiceDelegate, public ChangesDelegate {
 public:
  void refreshFiles(OnceCallback<void()>) override { ++refreshes; }
  void reload() override {}
  void removed(const ElementList&) override {}
  void expand(const std::shared_ptr<FileElement>&) override {}
  void refreshCell(const std::shared_ptr<FileElement>&) override {}
  void deselect(const std::shared_ptr<FileElement>&) override {}
  void select(const std::shared_ptr<FileElement>&) override {}
  void reloadAndSelect(const ElementList&) override {}
  void confirmRemoval(const ElementList&, const QUuid&, bool, OnceCallback<void()>) override {}
  void reloadExpandedFolders(const QUuid& accountId) override { changes.reloadExpandedFolders(accountId); }
  void reloadChangedFolders(const QUuid& accountId, const QSet<QString>& ids) override {
    changes.reloadChangedFolders(accountId, ids);
  }

  RecordingChangesDelegate changes;
  int refreshes = 0;
};

}  // namespace pelmora::test
