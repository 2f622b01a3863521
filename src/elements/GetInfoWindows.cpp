/*
 * Places and shows Get Info windows, at most one made per element and handed to that element to
 * keep. What is remembered here is a frame for each screen, so that the next new window can be
 * placed relative to the last one placed there. The order matters on first use: the window is
 * filled, then placed by its filled size, its frame recorded, and last it is shown.
 */
#include "GetInfoWindows.h"

#include "Defaults.h"
#include "FileElement.h"
#include "elements/CoreContext.h"
#include "platform/MainThread.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Moves `frame` the least needed to lie inside `available`; a frame larger than the screen keeps its
// top-left corner on the screen.
QRect keptInside(QRect frame, const QRect& available) {
  // With no usable screen area there is nothing to clamp against, so the frame stays as it is.
  if (available.isEmpty()) return frame;
  const int maxLeft = available.x() + available.width() - frame.width();
  const int maxTop = available.y() + available.height() - frame.height();
  // The right limit is applied first and the left edge last, so the left edge wins. For a frame
  // 1200 wide on a screen 1000 wide starting at 0, maxLeft is -200 and the result is 0.
  frame.moveLeft(std::max(std::min(frame.x(), maxLeft), available.x()));
  frame.moveTop(std::max(std::min(frame.y(), maxTop), available.y()));
  return frame;
}

}  // namespace

GetInfoWindows::~GetInfoWindows() = default;

QRect GetInfoWindows::placement(const QRect& previous, const QRect& frame, const QRect& available, bool cascade) {
  QRect placed = frame;
  // Where the screen leaves it no room to go on, a window would open on the previous one's place.
  const auto startAgain = [&] {
    // The test needs the clamped position: only a window pushed back by the full offset has the
    // previous one's top-left corner.
    if (placed.topLeft() != previous.topLeft() || available.isEmpty()) return placed;
    placed.moveTopLeft(available.topLeft());
    return keptInside(placed, available);
  };
  if (cascade) {
    placed.moveTopLeft(QPoint(previous.x() + 22, previous.y() + 22));
    placed = keptInside(placed, available);
    return startAgain();
  }
  placed.moveTopLeft(QPoint(previous.x() + previous.width() + 140, previous.y()));
  placed = keptInside(placed, available);
  // On a 1000 by 800 screen at the origin with windows 300 by 400, a previous window at (540, 100)
  // asks for x 980 and gets 700, still to its right, so the top stays. From (700, 100) the clamp
  // gives 700 again, so the top becomes 128.
  if (placed.x() <= previous.x()) {
    placed.moveTop(placed.y() + 28);
    placed = keptInside(placed, available);
  }
  return startAgain();
}

void GetInfoWindows::showInfo(FileElement& element) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!element.getInfoWindow()) {
    std::unique_ptr<InfoWindow> window = makeInfoWindow();
    if (!window) return;
    InfoWindow& made = *window;
    // Moving the pointer does not move the window itself, so `made` goes on referring to it while
    // the element holds it.
    element.setGetInfoWindow(std::move(window));
    const std::optional<QString> screen = made.screen();
    if (!screen) return;
    made.fill(element.shared_from_this());
    const auto previous = framesByScreen_.constFind(*screen);
    if (previous != framesByScreen_.cend()) {
      const bool cascade = CoreContext::current().defaults().cascadeGetInfo.enabled().value_or(false);
      made.setFrame(placement(*previous, made.frame(), made.availableGeometry(), cascade));
    }
    // Reads the frame back from the window rather than storing the computed one, and does so for a
    // screen's first window too, which keeps its default position.
    framesByScreen_.insert(*screen, made.frame());
  }
  element.getInfoWindow()->showElement(element.shared_from_this());
}

}  // namespace pelmora
