#pragma once

#include "elements/TransferState.h"

#include <QSet>
#include <QtGlobal>

#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>

namespace pelmora {

class StatusIconSink;
class TransferStatus;

// The set of all active transfers. It tells the status icon 3 while the set is not empty and 4 when it
// is, only when that changes. It also knows the local destinations the active transfers hold, so that a
// new download never picks a name another one is about to write. One per CoreContext; main thread only.
class TransferTracking final {
 public:
  static constexpr quint8 iconTransferring = 3;
  static constexpr quint8 iconIdle = 4;

  // The current context's tracking.
  static TransferTracking& shared();

  // Called after every change of a status's state that can move it into or out of the active states.
  void update(const TransferStatus& status);
  void update(qint64 statusId, TransferState state);
  // Remembers the state and hands it to the status icon, when there is one.
  void updateStatusIcon(quint8 state);

  // The window mode whose status icon shows the state; null while there is none.
  void setStatusIconSink(StatusIconSink* sink) { sink_ = sink; }

  bool isActive(qint64 statusId) const { return activeTransfers_.contains(statusId); }
  // An active transfer writes to `path`. O(log n) in the number of active transfers.
  bool holdsDestination(const std::filesystem::path& path) const { return heldDestinations_.contains(path); }
  qsizetype activeCount() const { return activeTransfers_.size(); }
  quint8 lastIconState() const { return lastIconState_; }

 private:
  void hold(qint64 statusId, const std::optional<std::filesystem::path>& destination);
  void release(qint64 statusId);

  QSet<qint64> activeTransfers_;
  // The destination of each active transfer that has one, and how many transfers hold each path.
  std::unordered_map<qint64, std::filesystem::path> destinations_;
  std::map<std::filesystem::path, int> heldDestinations_;
  quint8 lastIconState_ = 0;
  StatusIconSink* sink_ = nullptr;
};

}  // namespace pelmora
