#include "GetInfoWindowController.h"

#include "GetInfoViewController.h"
#include "platform/ScreenContainingMouse.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// No maximize button: the window never fills the screen.
constexpr Qt::WindowFlags kFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

}  // namespace

GetInfoWindowController::GetInfoWindowController()
    : QWidget(nullptr, kFlags), content_(new GetInfoViewController(this)) {
  setObjectName(u"GetInfoWindowController"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
  adjustSize();
  // A new window starts in the middle of the screen the pointer is on; the next ones go beside it.
  QScreen* screen = screenContainingMouse();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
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
