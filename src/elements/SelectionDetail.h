#pragma once

#include "elements/TransferState.h"

#include <QUuid>

#include <memory>
#include <span>
#include <vector>

namespace pelmora {

class FileElement;

// What the summary needs to know of one selected row's element. The element classes fill it.
struct SelectionRow {
  // The element's class as the summary tells them apart: placeholder rows and placeholder account roots
  // are `other`.
  enum class Kind : quint8 { other, local, drive, dropbox };
  // What a Drive row is beyond an ordinary item.
  enum class DriveRole : quint8 { item, upload, virtualFolder, root };

  std::shared_ptr<FileElement> element;
  Kind kind = Kind::other;
  DriveRole driveRole = DriveRole::item;  // Drive rows only; a Dropbox upload row is `item` here
  QUuid accountId;
  bool isFolder = false;
  bool isPackage = false;
  bool isModifiable = false;
  bool canShowInfo = false;
  // Cloud rows only.
  bool isDownloadable = false;
  TransferState transferState = TransferState::none;
  // Drive rows only.
  bool trashed = false;
  bool starred = false;

  bool isCloud() const { return kind == Kind::drive || kind == Kind::dropbox; }

  // The facts every element gives, as a row of kind `other`; the local and cloud kinds add their own.
  static SelectionRow forElement(const std::shared_ptr<FileElement>& element);
};

// The summary of the rows selected in the outline that decides which commands are enabled.
struct SelectionDetail {
  // One pass over the rows that gave an element. `selectedRowCount` counts every selected row, also
  // those whose item is no element (then the all-of flags are false); `hasSingleCloudAccount` decides
  // `uploadable` when rows were selected but none gave an element. O(rows).
  static SelectionDetail compute(std::span<const SelectionRow> rows, qsizetype selectedRowCount,
                                 bool hasSingleCloudAccount = false);
  static SelectionDetail compute(std::span<const SelectionRow> rows) { return compute(rows, qsizetype(rows.size())); }
  // No row selected.
  static SelectionDetail empty();

  std::vector<std::shared_ptr<FileElement>> selectedElements;
  bool atLeastOneActiveTransfer = false;
  bool atLeastOneCompletedTransfer = false;
  bool allDownloadable = false;
  bool allActiveTransfers = false;
  bool allWebViewable = false;
  bool allDuplicatable = false;
  bool allLocal = false;
  bool allCloud = false;
  bool allSameAccount = false;
  bool atLeastOneDropbox = false;
  bool atLeastOneLocalNotFolder = false;
  bool uploadable = false;
  bool shareable = false;
  bool trashable = false;
  bool renameable = false;
  bool containsImmutable = false;
  bool showsInfo = false;
  bool allDrive = false;
  bool allStarred = false;
};

}  // namespace pelmora
