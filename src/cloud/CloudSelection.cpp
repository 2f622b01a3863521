/*
 * Copies a cloud file's download flag and transfer state into its selection row; a failed cast
 * leaves the row untouched.
 */
#include "CloudSelection.h"

#include "cloud/CloudFileElement.h"
#include "elements/SelectionDetail.h"

namespace pelmora {

void describeCloudSelection(const FileElement& element, SelectionRow& row) {
  const auto* cloud = dynamic_cast<const CloudFileElement*>(&element);
  if (!cloud) return;
  row.isDownloadable = cloud->isDownloadable;
  row.transferState = cloud->transferStatus->transferState;
}

}  // namespace pelmora
