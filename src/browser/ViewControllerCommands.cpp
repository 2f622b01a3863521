/*
 * Runs commands on whatever rows are selected at the moment of the call. The commands read the
 * selection afresh, map rows to elements through the model and leave the work to the element, its
 * cell or the workspace. Rename, link and upload do nothing for a selection of several rows, while
 * download and reveal go through the selection and pass over rows of another kind.
 */
#include "ViewController.h"

#include "AccountSource.h"
#include "CloudFileTableCellView.h"
#include "FileTableCellView.h"
#include "OutlineModel.h"
#include "TouchBarModel.h"
#include "browser/BrowserContext.h"
#include "cloud/CloudFileElement.h"
#include "elements/Account.h"
#include "elements/FileElement.h"
#include "elements/UploadElement.h"
#include "local/LocalFileElement.h"
#include "platform/Workspace.h"

#include <filesystem>
#include <vector>

namespace pelmora {

namespace {

// The selected rows' elements of kind T, in row order.
template <typename T>
std::vector<std::shared_ptr<T>> selectedOfKind(const ViewController& browser) {
  std::vector<std::shared_ptr<T>> found;
  const QModelIndexList rows = browser.selectedRows();
  // The cast drops rows of another kind and rows without an element, so the result can be shorter
  // than the selection.
  for (const QModelIndex& row : rows)
    if (auto element = std::dynamic_pointer_cast<T>(browser.model().elementAt(row))) found.push_back(element);
  return found;
}

}  // namespace

TouchBarModel& ViewController::touchBar() {
  if (!touchBar_) touchBar_ = std::make_unique<TouchBarModel>(*this);
  return *touchBar_;
}

void ViewController::renameSelected() {
  const QModelIndexList rows = selectedRows();
  if (rows.size() != 1) return;
  if (const Ptr element = model_->elementAt(rows.first())) FileTableCellView::rename(element);
}

void ViewController::copyShareableLink() {
  const QModelIndexList rows = selectedRows();
  if (rows.size() != 1) return;
  const Ptr element = model_->elementAt(rows.first());
  // The cell's type decides whether there is a link to copy. The pointer form of the cast gives
  // null for other cells, where the reference form would throw.
  const auto* cell = dynamic_cast<const CloudFileTableCellView*>(&cellFor(rows.first()));
  if (!element || cell == nullptr) return;
  // The menu names no kind of link: each service gives its usual one.
  cell->sharedLink(*this, element, std::nullopt);
}

void ViewController::genericDownload() {
  for (const auto& element : selectedOfKind<CloudFileElement>(*this)) {
    // An upload row's transfer would be replaced, and a row that may not be downloaded (an account's root)
    // would fetch a whole account.
    if (dynamic_cast<const UploadElement*>(element.get()) != nullptr || !element->isDownloadable) continue;
    element->download();
  }
}

void ViewController::genericUpload() {
  const std::vector<Ptr> elements = selectedOfKind<FileElement>(*this);
  if (elements.empty()) {
    const AccountSource::Accounts all = accounts_.accounts();
    // With two or more accounts nothing tells which root is meant, so nothing opens.
    if (all.size() == 1 && all.first()->rootElement) all.first()->rootElement->showUploadPanel();
    return;
  }
  if (elements.size() != 1) return;
  const Ptr& element = elements.front();
  // A parent that is gone gives null, and the cast below turns both null and a local folder into
  // no action.
  const Ptr target = element->isFolder ? element : element->parent.lock();
  if (const auto cloud = std::dynamic_pointer_cast<CloudFileElement>(target))
    cloud->showUploadPanelWithCompletion(nullptr);
}

void ViewController::genericShowInFinder() {
  std::vector<std::filesystem::path> paths;
  for (const auto& element : selectedOfKind<LocalFileElement>(*this)) paths.push_back(element->url());
  context_.workspace().reveal(paths);
}

}  // namespace pelmora
