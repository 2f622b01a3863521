#pragma once

#include <QSet>
#include <QString>
#include <QUuid>

namespace pelmora {

// What the cloud services ask of the browser window when folders changed remotely. Called on the main thread.
class ChangesDelegate {
 public:
  virtual ~ChangesDelegate() = default;

  // Lists again the account's root and its expanded rows on screen.
  virtual void reloadExpandedFolders(const QUuid& accountId) = 0;
  // Lists again the account's expanded rows whose id is in `ids` (and the root when "root" is).
  virtual void reloadChangedFolders(const QUuid& accountId, const QSet<QString>& ids) = 0;
};

}  // namespace pelmora
