#include "WindowPlacement.h"

#include <algorithm>

namespace pelmora {

QRect WindowPlacement::underStatusItem(const QRect& icon, const QSize& size, const QRect& screen,
                                       const QPoint& pointer) {
  const QRect anchor = icon.isEmpty() ? QRect(pointer, QSize(0, 0)) : icon;
  const int anchorTop = anchor.y();
  const int anchorBottom = anchor.y() + anchor.height();
  const bool opensAbove = screen.isValid() && anchorTop + anchor.height() / 2 > screen.y() + screen.height() / 2;

  int x = anchor.x();
  int y = opensAbove ? anchorTop - kDrop - size.height() : anchorBottom + kDrop;
  if (screen.isValid()) {
    const int maxX = screen.x() + screen.width();
    if (x + size.width() > maxX) x = maxX - size.width() - kRightMargin;
    // A window taller than the room above the icon still starts on the screen.
    if (opensAbove) y = std::max(y, screen.y());
  }
  return {QPoint(x, y), size};
}

std::optional<QRect> WindowPlacement::dockedToEdge(Qt::Edge edge, const QRect& workArea) {
  if (!workArea.isValid()) return std::nullopt;
  switch (edge) {
    case Qt::LeftEdge: return QRect(workArea.x(), workArea.y(), kDockedWidth, workArea.height());
    case Qt::RightEdge:
      return QRect(workArea.x() + workArea.width() - kDockedWidth, workArea.y(), kDockedWidth, workArea.height());
    default: return std::nullopt;
  }
}

}  // namespace pelmora
