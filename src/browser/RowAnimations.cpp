/*
 * Keeps changing rows repainting with a one-shot timer task that is set again only while there is
 * work. Starting a pulse, or painting a Loading row, puts the row on one of two lists and arms the
 * next frame. The frame empties both lists, asks for the repaints and keeps only the pulses that
 * have time left. Painters then read the opacity and the angle from the scheduler's clock, so a
 * late frame changes smoothness but not timing.
 */
#include "RowAnimations.h"

#include "FileOutlineView.h"
#include "OutlineModel.h"
#include "ViewController.h"
#include "browser/BrowserContext.h"
#include "desktop/AlertUtil.h"
#include "elements/FileElement.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <utility>

namespace pelmora {

RowAnimations::RowAnimations(ViewController& browser) : browser_(browser) {}

RowAnimations::~RowAnimations() = default;

void RowAnimations::pulse(const QModelIndex& index) {
  PELMORA_ASSERT_MAIN_THREAD();
  OutlineModel& model = browser_.model();
  const std::shared_ptr<FileElement>& element = model.elementAt(index);
  if (!element) return;
  model.setPulseStart(index, browser_.context().scheduler().now());
  // A row is listed once however often it pulses; a repeated pulse only moves its start time.
  if (std::find(pulsing_.begin(), pulsing_.end(), QPersistentModelIndex(index)) == pulsing_.end())
    pulsing_.emplace_back(index);
  model.repaintTag(element->tag);
  arm();
}

double RowAnimations::nameOpacity(const QModelIndex& index) const {
  const std::optional<Scheduler::Millis> start = browser_.model().pulseStart(index);
  if (!start) return 1.0;
  return AlertUtil::pulseOpacity(browser_.context().scheduler().now() - *start);
}

void RowAnimations::loadingPainted(const QModelIndex& index) {
  if (std::find(loadingShown_.begin(), loadingShown_.end(), QPersistentModelIndex(index)) == loadingShown_.end())
    loadingShown_.emplace_back(index);
  arm();
}

double RowAnimations::spinnerAngle() const {
  const qint64 into = browser_.context().scheduler().now().count() % spinPeriod.count();
  // At 12250 ms with a 1000 ms period, 250 ms are into the turn, which gives 90 degrees.
  return 360.0 * static_cast<double>(into) / static_cast<double>(spinPeriod.count());
}

void RowAnimations::arm() {
  // One pending frame serves both lists, so rows added meanwhile wait for it.
  if (timer_.isPending()) return;
  timer_ = browser_.context().scheduler().after(frame, [this] { runFrame(); });
}

void RowAnimations::runFrame() {
  OutlineModel& model = browser_.model();
  const Scheduler::Millis now = browser_.context().scheduler().now();
  std::vector<QPersistentModelIndex> still;
  for (const QPersistentModelIndex& row : std::exchange(pulsing_, {})) {
    const std::optional<Scheduler::Millis> start = model.pulseStart(row);
    // A row that was removed, or whose start was cleared elsewhere, drops out here without a
    // repaint.
    if (!row.isValid() || !start) continue;
    // The last frame paints the name as it was, and the row leaves the list.
    if (now - *start >= AlertUtil::pulseDuration)
      model.setPulseStart(row, std::nullopt);
    else
      still.push_back(row);
    model.repaintTag(model.elementAt(row)->tag);
  }
  pulsing_ = std::move(still);

  // Only the Loading rows painted since the last frame are in view; their repaint brings them back into
  // the list. Once none is painted, no frame follows for them.
  FileOutlineView& outline = browser_.outline();
  QWidget* viewport = outline.viewport();
  for (const QPersistentModelIndex& row : std::exchange(loadingShown_, {})) {
    if (!row.isValid() || !viewport->isVisible()) continue;
    const QRect rect = outline.visualRect(row);
    if (rect.isValid() && rect.intersects(viewport->rect())) viewport->update(rect);
  }
  // Pulses need the next frame armed here; a Loading row arms its own when its painter calls
  // loadingPainted().
  if (!pulsing_.empty()) arm();
}

}  // namespace pelmora
