/*
 * Folds the selected rows into one set of flags. compute starts from empty(), whose true flags
 * hold until a row disproves them, and raises further all-of flags only for a complete selection.
 * The loop then clears or sets flags row by row, and those that depend on the number of rows are
 * settled after it.
 */
#include "SelectionDetail.h"

#include "elements/FileElement.h"

#include <QSet>

namespace pelmora {

// The element must not be null, as its fields are read at once.
SelectionRow SelectionRow::forElement(const std::shared_ptr<FileElement>& element) {
  SelectionRow row;
  row.element = element;
  row.accountId = element->accountId;
  row.isFolder = element->isFolder;
  row.isPackage = element->isPackage();
  row.isModifiable = element->isModifiable();
  row.canShowInfo = element->canShowInfo();
  return row;
}

SelectionDetail SelectionDetail::empty() {
  SelectionDetail detail;
  detail.trashable = true;
  detail.showsInfo = true;
  detail.allDrive = true;
  detail.allStarred = true;
  return detail;
}

SelectionDetail SelectionDetail::compute(std::span<const SelectionRow> rows, qsizetype selectedRowCount,
                                         bool hasSingleCloudAccount) {
  if (selectedRowCount <= 0 && rows.empty()) return empty();

  SelectionDetail d = empty();
  // With three rows selected and two elements given, complete is false; the loop only ever clears
  // the flags set from it, so they stay false.
  const bool complete = qsizetype(rows.size()) == selectedRowCount;
  d.allDownloadable = d.allActiveTransfers = d.allWebViewable = d.allDuplicatable = d.allLocal = d.allCloud = complete;
  d.selectedElements.reserve(rows.size());
  QSet<QUuid> accountIds;
  QUuid lastAccountId;

  for (const SelectionRow& row : rows) {
    d.selectedElements.push_back(row.element);
    // Rows come in runs of one account.
    if (accountIds.isEmpty() || row.accountId != lastAccountId) accountIds.insert(row.accountId);
    lastAccountId = row.accountId;
    if (!row.isModifiable) {
      d.containsImmutable = true;
      d.trashable = false;
    }
    if (!row.canShowInfo) d.showsInfo = false;

    if (row.isCloud()) {
      if (row.kind == SelectionRow::Kind::dropbox) {
        d.atLeastOneDropbox = true;
        d.allDrive = false;
        d.allWebViewable = false;
      }
      // An active row clears allDownloadable and an inactive one clears allActiveTransfers, so a
      // mix of both leaves the two false.
      if (isActive(row.transferState)) {
        d.atLeastOneActiveTransfer = true;
        d.allDownloadable = false;
      } else {
        d.allDownloadable = d.allDownloadable && row.isDownloadable;
        d.allActiveTransfers = false;
        if (isFinished(row.transferState)) d.atLeastOneCompletedTransfer = true;
      }
      if (row.kind == SelectionRow::Kind::drive) {
        if (row.trashed) d.trashable = false;
        d.allStarred = d.allStarred && row.starred;
        if (row.driveRole != SelectionRow::DriveRole::item) d.allWebViewable = false;
      }
    } else {
      d.allDownloadable = d.allActiveTransfers = d.allWebViewable = d.allCloud = false;
    }

    if (row.kind == SelectionRow::Kind::local) {
      d.allDrive = false;
      // A package counts as a file here although isFolder may be true for it.
      if (!row.isFolder || row.isPackage) d.atLeastOneLocalNotFolder = true;
    } else {
      d.allLocal = d.allDuplicatable = false;
    }
  }

  // False when no row gave an element, since the set is then empty.
  d.allSameAccount = accountIds.size() == 1;
  if (rows.size() == 1) {
    const SelectionRow& only = rows.front();
    if (only.isCloud() && only.driveRole != SelectionRow::DriveRole::virtualFolder) {
      d.uploadable = true;
      // A row that may not change, such as My Drive, is no item of its own to share.
      d.shareable = only.isModifiable;
    }
    d.renameable = only.isModifiable;
  } else if (rows.empty()) {
    // Reached only when rows were selected, because the first return has taken the case of no
    // selection.
    d.uploadable = hasSingleCloudAccount;
  }
  // Has to follow the loop: a single inactive or non-cloud row clears allActiveTransfers, and
  // trashable then keeps what the rows gave it.
  if (d.allActiveTransfers) d.trashable = false;
  return d;
}

}  // namespace pelmora
