#pragma once

#include "DropStackView.h"

#include "elements/Defaults.h"
#include "platform/Scheduler.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <optional>

namespace pelmora {

class AppContext;
class DropPaneViewController;
struct MonitoredEvent;

// The drop pane's window: a small frameless window above the others that takes no focus and stays off the
// taskbar, placed where "dropPaneLocation" says on the screen under the pointer, and faded out when the
// drag ends.
class DropPaneWindowController final : public QWidget {
 public:
  static constexpr double kOpacity = 0.98;
  // The fade lasts this long; then the window closes.
  static constexpr int kFadeMs = 300;
  // The pane's top edge sits this far below the pointer at the cursor position.
  static constexpr int kBelowPointer = 30;

  DropPaneWindowController(AppContext& context, DropStackView::DraggedItems draggedItems);
  ~DropPaneWindowController() override;

  DropPaneViewController& viewController() const { return *viewController_; }

  // Moves the window where the setting says on the screen under the pointer; `event` is the dragged
  // event that brought the pane, whose position the cursor location needs. Shows nothing.
  void place(const MonitoredEvent* event);
  // Shows the window at once, fully; a fade under way stops.
  void showWindow();
  // Fades the window out and closes it. Nothing for a window that is not on screen.
  void fadeOut();
  // Fades the window out and then deletes it; at once when it is not on screen.
  void fadeOutAndDelete();
  bool isFading() const { return fadeTask_.isPending(); }

  // The pane's top-left corner on a screen of frame `screen`, for `location` and a pane of `size`; for the
  // cursor location `pointer` is where the pointer is. None for the location none, and for the cursor
  // location without a pointer.
  static std::optional<QPoint> origin(DropPaneLocation location, const QRect& screen, const QSize& size,
                                      std::optional<QPoint> pointer);

 private:
  void fadeStep(int step);

  AppContext& context_;
  DropPaneViewController* viewController_ = nullptr;
  ScheduledTask fadeTask_;
  bool deleteAfterFade_ = false;
};

}  // namespace pelmora
