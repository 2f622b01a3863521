#include "WindowReplacePrompt.h"

#include "MasterReplaceViewController.h"
#include "ReplaceViewController.h"
#include "desktop/WindowActivation.h"
#include "desktop/WindowPlacement.h"
#include "platform/MainThread.h"

#include <QScreen>

namespace pelmora {

WindowReplacePrompt::WindowReplacePrompt(std::function<QWidget*()> ownerWindow)
    : ownerWindow_(std::move(ownerWindow)) {}

WindowReplacePrompt::~WindowReplacePrompt() = default;

void WindowReplacePrompt::present(const QList<QUrl>& urls, bool isMove, Handler handler) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (urls.isEmpty() || !handler) return;
  if (!window_) {
    window_ = std::make_unique<MasterReplaceWindowController>();
    window_->contentViewController()->emptied = [this] { windowEmptied(); };
    window_->contentViewController()->changed = [this] { fitWindow(); };
  }
  MasterReplaceViewController* master = window_->contentViewController();
  master->add(new ReplaceViewController(master, urls, isMove, std::move(handler)));
  if (window_->isMinimized()) window_->showNormal();
  // Placed with the new prompt in: the size it is centred by includes it.
  if (!window_->isVisible()) WindowPlacement::placeDialog(window_.get(), ownerWindow());
  window_->show();
  WindowActivation::bringToFront(window_.get(), 0);
}

void WindowReplacePrompt::fitWindow() {
  if (!window_) return;
  const QScreen* screen = window_->isVisible() ? window_->screen() : WindowPlacement::screenFor(ownerWindow());
  window_->fitToContent(screen != nullptr ? screen->availableGeometry() : QRect());
}

void WindowReplacePrompt::windowEmptied() {
  // The last answer comes from a button inside the window, which goes once that click has returned.
  MasterReplaceWindowController* window = window_.release();
  window->hide();
  window->deleteLater();
}

}  // namespace pelmora
