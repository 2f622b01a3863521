#include "DropPaneWindowController.h"

#include "AppContext.h"
#include "DropPaneViewController.h"

#include "desktop/EventMonitor.h"
#include "desktop/WindowActivation.h"
#include "desktop/WindowPlacement.h"
#include "platform/ScreenContainingMouse.h"

#include <QScreen>
#include <QVBoxLayout>

namespace pelmora {

namespace {

// The fade runs in this many equal steps; the window closes one step after the last.
constexpr int kFadeSteps = 5;
constexpr int kStepMs = DropPaneWindowController::kFadeMs / (kFadeSteps + 1);

}  // namespace

DropPaneWindowController::DropPaneWindowController(AppContext& context, DropStackView::DraggedItems draggedItems)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      context_(context) {
  setObjectName(QStringLiteral("DropPaneWindowController"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowOpacity(kOpacity);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  viewController_ = new DropPaneViewController(context_, std::move(draggedItems), this);
  viewController_->setAutoFillBackground(true);
  layout->addWidget(viewController_);
}

DropPaneWindowController::~DropPaneWindowController() = default;

std::optional<QPoint> DropPaneWindowController::origin(DropPaneLocation location, const QRect& screen,
                                                       const QSize& size, std::optional<QPoint> pointer) {
  const int left = screen.x();
  const int right = screen.x() + screen.width() - size.width();
  const int top = screen.y();
  const int middle = screen.y() + screen.height() / 2 - size.height() / 2;
  const int bottom = screen.y() + screen.height() - size.height();
  switch (location) {
    case DropPaneLocation::None: return std::nullopt;
    case DropPaneLocation::TopLeft: return QPoint(left, top);
    case DropPaneLocation::CenterLeft: return QPoint(left, middle);
    case DropPaneLocation::BottomLeft: return QPoint(left, bottom);
    case DropPaneLocation::TopRight: return QPoint(right, top);
    case DropPaneLocation::CenterRight: return QPoint(right, middle);
    case DropPaneLocation::BottomRight: return QPoint(right, bottom);
    case DropPaneLocation::Cursor: break;
  }
  if (!pointer) return std::nullopt;
  // Centred under the pointer. The bottom edge is kept on the screen, even when the pane then covers the
  // pointer, and so is the left edge, unless the right one would leave it: a pane wider than the screen
  // ends at the screen's right edge.
  QPoint at(pointer->x() - size.width() / 2, pointer->y() + kBelowPointer);
  if (at.y() + size.height() > screen.y() + screen.height()) at.setY(bottom);
  if (at.x() < left) at.setX(left);
  if (at.x() + size.width() > screen.x() + screen.width()) at.setX(right);
  return at;
}

void DropPaneWindowController::place(const MonitoredEvent* event) {
  const QScreen* screen = screenContainingMouse();
  if (screen == nullptr) return;
  WindowPlacement::fitToLayout(this);
  const std::optional<QPoint> at =
      origin(context_.defaults().dropPaneLocation.value(), screen->geometry(), size(),
             event != nullptr ? std::optional<QPoint>(event->globalPosition) : std::nullopt);
  if (at) move(*at);
}

void DropPaneWindowController::showWindow() {
  // A fade of an earlier drag must not close the pane of this one.
  fadeTask_.cancel();
  deleteAfterFade_ = false;
  setWindowOpacity(kOpacity);
  WindowActivation::keepOffTaskbar(this);
  show();
  raise();
}

void DropPaneWindowController::fadeOut() {
  if (!isVisible() || fadeTask_.isPending()) return;
  fadeStep(1);
}

void DropPaneWindowController::fadeOutAndDelete() {
  deleteAfterFade_ = true;
  if (!isVisible()) {
    fadeTask_.cancel();
    deleteLater();
    return;
  }
  fadeOut();
}

void DropPaneWindowController::fadeStep(int step) {
  fadeTask_ = context_.scheduler().after(Scheduler::Millis(kStepMs), [this, step] {
    if (step <= kFadeSteps) {
      setWindowOpacity(kOpacity * (kFadeSteps - step) / kFadeSteps);
      fadeStep(step + 1);
      return;
    }
    close();
    setWindowOpacity(kOpacity);
    if (deleteAfterFade_) deleteLater();
  });
}

}  // namespace pelmora
