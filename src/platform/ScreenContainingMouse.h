#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <optional>

class QScreen;

namespace pelmora {

// The first screen, in the system's order, whose frame contains the mouse pointer; null when none does.
QScreen* screenContainingMouse();
// The index of the first frame that contains the point; none when no frame does.
std::optional<qsizetype> frameContaining(const QList<QRect>& frames, QPoint point);

}  // namespace pelmora
