/*
 * Counts placements and showings on fake Get Info windows, and builds those windows from whatever
 * the factory's public settings hold at that moment.
 */
#include "FakeGetInfoWindows.h"

namespace pelmora::test {

void FakeInfoWindow::setFrame(const QRect& frame) {
  frame_ = frame;
  ++timesPlaced;
}

void FakeInfoWindow::showElement(const std::shared_ptr<FileElement>& element) {
  shownElement = element;
  ++timesShown;
}

std::unique_ptr<InfoWindow> FakeGetInfoWindows::makeInfoWindow() {
  if (!canMake) return nullptr;
  auto window = std::make_unique<FakeInfoWindow>(screen, defaultFrame, available);
  window->filledSize = filledSize;
  // This raw pointer is valid only while the caller keeps the window alive.
  made.append(window.get());
  return window;
}

}  // namespace pelmora::test
