#pragma once

#include "elements/FileServiceDelegate.h"

#include <QStringList>

namespace pelmora::test {

// A browser double that records each call as "verb" or "verb:id,id" and keeps the pending confirmation.
class RecordingFileServiceDelegate final : public FileServiceDelegate {
 public:
  void refreshFiles(OnceCallback<void()> completion = nullptr) override;
  void reload() override;
  void removed(const ElementList& elements) override;
  void expand(const std::shared_ptr<FileElement>& element) override;
  void refreshCell(const std::shared_ptr<FileElement>& element) override;
  void deselect(const std::shared_ptr<FileElement>& element) override;
  void select(const std::shared_ptr<FileElement>& element) override;
  void reloadAndSelect(const ElementList& elements) override;
  void confirmRemoval(const ElementList& elements, const QUuid& accountId, bool permanent,
                      OnceCallback<void()> action) override;

  // Answers the last confirmation with the first button.
  void confirm();

  QStringList calls;
  // refreshFiles runs its completion at once while true.
  bool completeRefreshes = true;
  // removed() also takes the elements out of their parents, as the browser does, while true.
  bool removesRows = false;
  OnceCallback<void()> pendingRemoval;
  bool pendingPermanent = false;
  QUuid pendingAccountId;
};

}  // namespace pelmora::test
