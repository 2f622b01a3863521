#pragma once

#include "platform/OnceCallback.h"

#include <QList>
#include <QUuid>

#include <memory>

namespace pelmora {

class FileElement;

// What the accounts and services ask of the browser window for rows and the outline. Called on the main thread.
class FileServiceDelegate {
 public:
  using ElementList = QList<std::shared_ptr<FileElement>>;

  virtual ~FileServiceDelegate() = default;

  // A throttled reload of the whole outline that keeps the selection; `completion` runs after it.
  virtual void refreshFiles(OnceCallback<void()> completion = nullptr) = 0;
  // Reloads the outline at once, keeping the selection.
  virtual void reload() = 0;
  // Takes the elements out of their parents and the outline.
  virtual void removed(const ElementList& elements) = 0;
  virtual void expand(const std::shared_ptr<FileElement>& element) = 0;
  // Redraws the one row that carries the element's tag.
  virtual void refreshCell(const std::shared_ptr<FileElement>& element) = 0;
  virtual void deselect(const std::shared_ptr<FileElement>& element) = 0;
  // Adds the element's row to the selection.
  virtual void select(const std::shared_ptr<FileElement>& element) = 0;
  // Reloads the outline and selects the rows of `elements` again.
  virtual void reloadAndSelect(const ElementList& elements) = 0;
  // Asks the user to confirm a removal from the account `accountId`; `action` runs on the first button.
  virtual void confirmRemoval(const ElementList& elements, const QUuid& accountId, bool permanent,
                              OnceCallback<void()> action) = 0;
};

}  // namespace pelmora
