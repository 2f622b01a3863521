#pragma once

#include "platform/Scheduler.h"

#include <QPersistentModelIndex>

#include <vector>

namespace pelmora {

class ViewController;

// The rows that change with time: a name that pulses when the answer it waited for arrives, and the
// spinning arcs of the Loading rows. One timer on the scheduler runs only while there is such a row to
// repaint, and each frame repaints only those rows. What a row shows is worked out from the clock when it
// is painted, so a Loading row scrolled back into view spins again and a pulse ends on time whatever the
// frames. Main thread only.
class RowAnimations final {
 public:
  static constexpr Scheduler::Millis frame{40};
  // One turn of the Loading rows' arc.
  static constexpr Scheduler::Millis spinPeriod{1000};

  explicit RowAnimations(ViewController& browser);
  ~RowAnimations();
  RowAnimations(const RowAnimations&) = delete;
  RowAnimations& operator=(const RowAnimations&) = delete;

  // Starts the pulse of the row's name (again, when it pulses already); the start lives on the row's node.
  void pulse(const QModelIndex& index);
  // The opacity of the row's name now: 1 unless it pulses.
  double nameOpacity(const QModelIndex& index) const;

  // Called by the Loading row's painter: the row is in view, so the next frame repaints it.
  void loadingPainted(const QModelIndex& index);
  // The start angle of the Loading rows' arc now, in degrees.
  double spinnerAngle() const;

  // Whether a frame is due.
  bool isRunning() const { return timer_.isPending(); }

 private:
  void arm();
  void runFrame();

  ViewController& browser_;
  std::vector<QPersistentModelIndex> pulsing_;
  // The Loading rows painted since the last frame.
  std::vector<QPersistentModelIndex> loadingShown_;
  ScheduledTask timer_;
};

}  // namespace pelmora
