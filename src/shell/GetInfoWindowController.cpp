#include "GetInfoWindowController.h"

#include "GetInfoViewController.h"
#include "desktop/WindowPlacement.h"
#include "platform/ScreenContainingMouse.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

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

QSize GetInfoWindowController::decoration() const {
  const auto framed = [](const QWidget* window) {
    const QSize added = window->frameGeometry().size() - window->size();
    return window->isVisible() && (added.width() > 0 || added.height() > 0) ? std::optional<QSize>(added)
                                                                            : std::nullopt;
  };
  if (const std::optional<QSize> own = framed(this)) return *own;
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (const QWidget* window : windows)
    if (const auto* other = dynamic_cast<const GetInfoWindowController*>(window); other != nullptr && other != this)
      if (const std::optional<QSize> theirs = framed(other)) return *theirs;
  return {WindowPlacement::kFrameAllowance, WindowPlacement::kFrameAllowance};
}

void GetInfoWindowController::fitToContent() {
  const QScreen* shownOn = screen();
  const QRect workArea = shownOn != nullptr ? shownOn->availableGeometry() : QRect();
  const QSize around = decoration();
  const int frameHeight = around.height();
  QSize size = WindowPlacement::scrolledFit(content_, scrollView_, workArea, frameHeight);
  // A name without a place to break would make the window wider than the screen: what does not fit is cut.
  if (workArea.isValid()) size.setWidth(std::min(size.width(), std::max(workArea.width() - around.width(), 1)));
  resize(size);
  if (!workArea.isValid()) return;
  const QPoint at = frameGeometry().topLeft();
  const int right = workArea.x() + workArea.width() - size.width() - around.width();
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
