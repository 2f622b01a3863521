#include "WindowReplacePrompt.h"

#include "MasterReplaceViewController.h"
#include "ReplaceViewController.h"
#include "desktop/WindowActivation.h"
#include "platform/MainThread.h"

namespace pelmora {

WindowReplacePrompt::WindowReplacePrompt() = default;

WindowReplacePrompt::~WindowReplacePrompt() = default;

void WindowReplacePrompt::present(const QList<QUrl>& urls, Handler handler) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (urls.isEmpty() || !handler) return;
  if (!window_) {
    window_ = std::make_unique<MasterReplaceWindowController>();
    window_->contentViewController()->emptied = [this] { windowEmptied(); };
  }
  MasterReplaceViewController* master = window_->contentViewController();
  master->add(new ReplaceViewController(master, urls, std::move(handler)));
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  WindowActivation::bringToFront(window_.get(), 0);
}

void WindowReplacePrompt::windowEmptied() {
  // The last answer comes from a button inside the window, which goes once that click has returned.
  MasterReplaceWindowController* window = window_.release();
  window->hide();
  window->deleteLater();
}

}  // namespace pelmora
