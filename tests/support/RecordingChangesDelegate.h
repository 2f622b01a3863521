/*
 * Appends every re-listing request to a list in call order, so a repeated request shows up as a
 * second entry rather than being merged.
 */
#pragma once

#include "elements/ChangesDelegate.h"

#include <QList>
#include <QPair>

namespace pelmora::test {

// A browser double that keeps every re-listing request.
class RecordingChangesDelegate final : public ChangesDelegate {
 public:
  void reloadExpandedFolders(const QUuid& accountId) override { expandedReloads.append(accountId); }
  void reloadChangedFolders(const QUuid& accountId, const QSet<QString>& ids) override {
    // Account and ids stay paired, so a test can tell which account asked for which folders.
    changedReloads.append({accountId, ids});
  }

  QList<QUuid> expandedReloads;
  QList<QPair<QUuid, QSet<QString>>> changedReloads;
};

}  // namespace pelmora::test
