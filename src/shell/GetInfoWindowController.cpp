#include "GetInfoWindowController.h"

#include "GetInfoViewController.h"
#include "desktop/WindowPlacement.h"
#include "platform/ScreenContainingMouse.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// No maximize button: the window never fills the screen.
constexpr Qt::WindowFlags kFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

}  // namespace

GetInfoWindowController::GetInfoWindowController()
    : QWidget(nullptr, kFlags), content_(new GetInfoViewController()), scrollView_(new QScrollArea(this)) {
  setObjectName(u"GetInfoWindowController"_s);
  scrollView_->setObjectName(u"scrollView"_s);
  scrollView_->setFrameShape(QFrame::NoFrame);
  // The window is as wide as what it shows: only a height the screen cannot give scrolls.
  scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollView_->setWidgetResizable(true);
  scrollView_->setWidget(content_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scrollView_);
  fitToContent();
  // A new window starts in the middle of the screen the pointer is on; the next ones go beside it.
  QScreen* screen = screenContainingMouse();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void GetInfoWindowController::fitToContent() {
  const QScreen* shownOn = screen();
  const QRect workArea = shownOn != nullptr ? shownOn->availableGeometry() : QRect();
  const int knownFrame = frameGeometry().height() - this->height();
  const int frameHeight = isVisible() && knownFrame > 0 ? knownFrame : WindowPlacement::kFrameAllowance;
  const QSize size = WindowPlacement::scrolledFit(content_, scrollView_, workArea, frameHeight);
  resize(size);
  if (!workArea.isValid()) return;
  const QPoint at = frameGeometry().topLeft();
  const int right = workArea.x() + workArea.width() - size.width();
  const int bottom = workArea.y() + workArea.height() - size.height() - frameHeight;
  const QPoint inside(std::max(std::min(at.x(), right), workArea.x()),
                      std::max(std::min(at.y(), bottom), workArea.y()));
  if (inside != at) move(inside);
}

void GetInfoWindowController::elementGone() {
  elementGone_ = true;
  if (!isVisible()) deleteLater();
}

void GetInfoWindowController::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && elementGone_) deleteLater();
}

}  // namespace pelmora
