/*
 * Finds the screen under the mouse pointer by testing the pointer's position against each screen's
 * geometry.
 */
#include "ScreenContainingMouse.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace pelmora {

std::optional<qsizetype> frameContaining(const QList<QRect>& frames, QPoint point) {
  for (qsizetype i = 0; i < frames.size(); ++i)
    if (frames[i].contains(point)) return i;
  return std::nullopt;
}

QScreen* screenContainingMouse() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  // Frames keep the order of `screens`, so an index found in one list is valid in the other.
  QList<QRect> frames;
  frames.reserve(screens.size());
  for (const QScreen* screen : screens) frames.append(screen->geometry());
  const auto index = frameContaining(frames, QCursor::pos());
  return index ? screens[*index] : nullptr;
}

}  // namespace pelmora
