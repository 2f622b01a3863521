/*
 * Keeps one window alive while its content is swapped between a browser and a plain view. Both
 * setContent overloads put the new widget into the window before they let go of the old one, and
 * leave just one of browser_ and view_ set, which setMode relies on.
 */
#include "WindowController.h"

#include "browser/BrowserContent.h"
#include "browser/MainWindow.h"

#include <QWidget>

namespace pelmora {

namespace {

// A new window's size until a stored frame or a mode says otherwise.
constexpr QSize kInitialSize(320, 600);

}  // namespace

WindowController::WindowController(UserDefaults& defaults) : window_(std::make_unique<MainWindow>(defaults)) {
  window_->resize(kInitialSize);
}

WindowController::~WindowController() {
  browser_.reset();
  view_.reset();
}

QWidget* WindowController::contentWidget() const { return window_->content(); }

void WindowController::setContent(std::unique_ptr<BrowserContent> browser) {
  if (!browser) return;
  const bool browserBefore = browser_ != nullptr;
  // Read before the swap, since the old browser's widget leaves the window with it.
  const QRect previous = browserBefore ? browser_->widget()->geometry() : QRect();
  window_->setContent(browser->widget());
  if (browserBefore) browser->widget()->setGeometry(previous);
  browser_ = std::move(browser);
  view_.reset();
  const bool menuBar = window_->isMenuBarAppearance();
  // Setting both limits also undoes the fixed size that a plain view had left on the window.
  window_->setMinimumSize(menuBar ? MainWindow::kMenuMinimumSize : QSize(0, 0));
  window_->setMaximumSize(menuBar ? MainWindow::kMenuMaximumSize : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  window_->setBackgroundRole(QPalette::Base);
}

void WindowController::setContent(std::unique_ptr<QWidget> view) {
  if (!view) return;
  const QPoint topLeft = window_->pos();
  window_->setContent(view.get());
  view_ = std::move(view);
  browser_.reset();
  window_->setBackgroundRole(QPalette::Window);
  // Limits of the earlier content would clamp adjustSize, so they go first.
  window_->setMinimumSize(0, 0);
  window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  window_->adjustSize();
  window_->setFixedSize(window_->size());
  window_->move(topLeft);
}

void WindowController::setMode(int mode, bool dragMenuUnsnap) {
  if (mode == 1)
    window_->applyMenuBarAppearance(dragMenuUnsnap);
  else
    window_->applyFreeWindowStyle();
  // Restyling can change the size limits, so a plain view is pinned again.
  if (view_) window_->setFixedSize(window_->size());
  if (browser_) browser_->applyMode(mode);
}

}  // namespace pelmora
