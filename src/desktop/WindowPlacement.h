#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace pelmora {

// Where the browser window goes: under the status icon in the menu-bar mode, at a screen edge when the
// free window is docked. Plain arithmetic on rectangles in global coordinates.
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
};

}  // namespace pelmora
