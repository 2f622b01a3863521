/*
 * Turns a selection summary into the list of flag names that are set, so a test can compare the
 * whole summary in one go and a mismatch names the flags involved.
 */
#pragma once

#include "elements/SelectionDetail.h"

#include <QStringList>

#include <utility>

namespace pelmora::test {

// The names of the summary's true flags, in the record's order.
inline QStringList trueFlags(const SelectionDetail& d) {
  // The order of this table is the order of the result: a summary with only trashable and allLocal
  // set gives "allLocal", "trashable". A flag without an entry here would go unnoticed by tests
  // that compare the list.
  const std::pair<const char*, bool> flags[] = {
      {"atLeastOneActiveTransfer", d.atLeastOneActiveTransfer},
      {"atLeastOneCompletedTransfer", d.atLeastOneCompletedTransfer},
      {"allDownloadable", d.allDownloadable},
      {"allActiveTransfers", d.allActiveTransfers},
      {"allWebViewable", d.allWebViewable},
      {"allDuplicatable", d.allDuplicatable},
      {"allLocal", d.allLocal},
      {"allCloud", d.allCloud},
      {"allSameAccount", d.allSameAccount},
      {"atLeastOneDropbox", d.atLeastOneDropbox},
      {"atLeastOneLocalNotFolder", d.atLeastOneLocalNotFolder},
      {"uploadable", d.uploadable},
      {"shareable", d.shareable},
      {"trashable", d.trashable},
      {"renameable", d.renameable},
      {"containsImmutable", d.containsImmutable},
      {"showsInfo", d.showsInfo},
      {"allDrive", d.allDrive},
      {"allStarred", d.allStarred},
  };
  QStringList names;
  for (const auto& [name, on] : flags)
    if (on) names.append(QString::fromLatin1(name));
  return names;
}

}  // namespace pelmora::test
