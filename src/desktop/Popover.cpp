#include "Popover.h"

#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace pelmora {

namespace {

// Moves `position` the least needed for `size` to lie inside `screen`; the top-left corner stays on the
// screen when the popover is larger than it.
QPoint keptInside(QPoint position, const QSize& size, const QRect& screen) {
  if (screen.isEmpty()) return position;
  position.setX(std::max(std::min(position.x(), screen.x() + screen.width() - size.width()), screen.x()));
  position.setY(std::max(std::min(position.y(), screen.y() + screen.height() - size.height()), screen.y()));
  return position;
}

bool isPress(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TabletPress:
    case QEvent::TouchBegin: return true;
    default: return false;
  }
}

}  // namespace

// A tool-tip window is override-redirect on X11: the window manager neither places nor focuses it, and
// Qt does not activate it when it is clicked. Qt::Popup would grab the keyboard and the pointer and
// swallow the click that closes it.
Popover::Popover(QWidget* content) : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), content_(content) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
}

Popover::~Popover() {
  if (filtering_) qApp->removeEventFilter(this);
}

QPoint Popover::placement(const QRect& target, const QSize& size, const QRect& screen) {
  QPoint position(target.x() + target.width() + kGap, target.y() + (target.height() - size.height()) / 2);
  if (!screen.isEmpty() && position.x() + size.width() > screen.x() + screen.width())
    position.setX(target.x() - kGap - size.width());
  return keptInside(position, size, screen);
}

void Popover::showRelativeTo(QWidget* view, const QRect& rect) {
  if (view == nullptr) return;
  const QRect local = rect.isEmpty() ? view->rect() : rect;
  const QRect target(view->mapToGlobal(local.topLeft()), local.size());
  QScreen* screen = QGuiApplication::screenAt(target.center());
  if (screen == nullptr) screen = view->screen();
  if (targetWindow_ != view->window()) {
    if (targetWindow_) targetWindow_->removeEventFilter(this);
    targetWindow_ = view->window();
    targetWindow_->installEventFilter(this);
  }
  adjustSize();
  move(placement(target, size(), screen != nullptr ? screen->availableGeometry() : QRect()));
  show();
  raise();
}

void Popover::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!filtering_) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
}

void Popover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
}

bool Popover::isInside(QObject* object) const {
  if (auto* widget = qobject_cast<QWidget*>(object)) return widget->window() == this;
  // The native window of a widget gets the press first, then the widget itself.
  if (auto* window = qobject_cast<QWindow*>(object)) return window == windowHandle();
  return true;
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == targetWindow_ && event->type() == QEvent::Hide) {
    hide();
  } else if (isVisible() && isPress(event->type()) && !isInside(watched)) {
    hide();
  } else if (isVisible() && event->type() == QEvent::ApplicationStateChange &&
             static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive) {
    hide();
  }
  return false;
}

}  // namespace pelmora
