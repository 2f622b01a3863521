#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QScreen;
class QScrollArea;
class QWidget;

namespace pelmora {

// Where windows go: the browser window under the status icon in the menu-bar mode or at a screen edge when
// the free window is docked, and the program's other windows on the window they belong to. Arithmetic on
// rectangles in global coordinates, and the few calls that apply it to a window.
struct WindowPlacement {
  // Gap between the status icon and the window below (or above) it.
  static constexpr int kDrop = 2;
  // A window that would cross the screen's right edge keeps this far inside it.
  static constexpr int kRightMargin = 10;
  static constexpr int kDockedWidth = 250;

  // The frame of the menu-bar window of `size` for a status icon at `icon` on a screen whose work area is
  // `screen`. The window drops below the icon; when the icon sits in the lower half of the screen (a tray
  // at the bottom) it opens above the icon instead, so placing it again after a change of height keeps its
  // bottom edge and it grows upward. An icon without geometry (empty) places the window at `pointer`,
  // where the click was. An empty `screen` (none known) leaves the point unclamped.
  static QRect underStatusItem(const QRect& icon, const QSize& size, const QRect& screen, const QPoint& pointer);

  // The frame of the free window docked to the left or right edge of the work area: 250 wide, its full
  // height. Other edges give none.
  static std::optional<QRect> dockedToEdge(Qt::Edge edge, const QRect& workArea);

  // The top-left corner of a frame of `size` centred on `over`, moved back inside `workArea` where it would
  // cross an edge; a frame larger than the area keeps its top-left corner in it.
  static QPoint centredOn(const QRect& over, const QSize& size, const QRect& workArea);

  // Sizes the window `window` by its content as it is now, laid out afresh from the innermost layouts out.
  // A window that is not shown does not follow changes of its content by itself, and measured as it is it
  // can answer a size it had before: this is the size it will show with.
  static void fitToLayout(QWidget* window);
  // Room kept on the screen for a window's frame while the window manager has not told its size.
  static constexpr int kFrameAllowance = 64;
  // The size of a window that shows `content` in `scrollView`: the content's laid-out size while that fits
  // the work area's height less `frameHeight`, else that height and room for the vertical scroll bar.
  static QSize scrolledFit(QWidget* content, const QScrollArea* scrollView, const QRect& workArea, int frameHeight);

  // The screen a window of the program opens on: that of `owner` when it is shown, else the one with the
  // pointer.
  static QScreen* screenFor(const QWidget* owner);
  // Puts `dialog` on the window it belongs to before it is shown: transient for `owner` and centred on it
  // when `owner` is shown, else centred on the work area of the screen with the pointer. The dialog must
  // be of a dialog type (Qt::Dialog) for the window manager to keep it above its owner.
  static void placeDialog(QWidget* dialog, QWidget* owner);
  // A window that stays on top (the tray window) covers every window that does not, its own dialogs too:
  // a dialog opened from such a window, while it is shown, stays on top as well. Call before showing it.
  static void keepAboveOwner(QWidget* dialog, const QWidget* owner);
};

}  // namespace pelmora
