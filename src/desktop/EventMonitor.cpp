/*
 * Delivers input events to a handler from two places. EventMonitor registers with a
 * GlobalEventSource and keeps the token; LocalEventMonitor installs a Filter on the application
 * object, which sorts Qt events with kindOf(), drops those outside the mask and lets the handler's
 * answer decide whether delivery goes on. The token or the filter pointer is itself the running
 * state, so a repeated start or stop changes nothing.
 */
#include "EventMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <optional>

namespace pelmora {

EventMonitor::EventMonitor(GlobalEventSource& source, quint32 mask, Handler handler)
    : source_(source), mask_(mask), handler_(std::move(handler)) {}

EventMonitor::~EventMonitor() { stop(); }

void EventMonitor::start() {
  if (token_ != 0) return;
  // The handler is copied so that the monitor can start again after a stop. A refusal leaves the
  // token at 0, and a later start() asks again.
  token_ = source_.addMonitor(mask_, handler_);
}

void EventMonitor::stop() {
  if (token_ == 0) return;
  source_.removeMonitor(token_);
  token_ = 0;
}

namespace {

bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_AltGr: return true;
    default: return false;
  }
}

std::optional<EventType> kindOf(const QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto button = static_cast<const QMouseEvent*>(event)->button();
      if (button == Qt::LeftButton) return EventType::LeftMouseDown;
      if (button == Qt::RightButton) return EventType::RightMouseDown;
      return std::nullopt;
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton) return EventType::LeftMouseUp;
      return std::nullopt;
    case QEvent::MouseMove:
      // A move event names no button of its own, so the held ones are read from buttons(); without
      // the left one it is no drag.
      if (static_cast<const QMouseEvent*>(event)->buttons().testFlag(Qt::LeftButton))
        return EventType::LeftMouseDragged;
      return std::nullopt;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      if (isModifierKey(static_cast<const QKeyEvent*>(event)->key())) return EventType::FlagsChanged;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

// Sees each input event once, as the window system hands it to one of our windows, before the window
// passes it on to its widgets.
class LocalEventMonitor::Filter final : public QObject {
 public:
  Filter(quint32 mask, Handler handler) : mask_(mask), handler_(std::move(handler)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The application's filter is called for widgets too, so only QWindow receivers pass, which
    // also makes the cast below valid. Events sent by program code are not spontaneous and are
    // left alone.
    if (!watched->isWindowType() || !event->spontaneous()) return false;
    const std::optional<EventType> kind = kindOf(event);
    // LeftMouseDown is 1 and LeftMouseDragged 6, so a mask for both is 2 + 64 = 66, and a
    // FlagsChanged event (4096) fails the test.
    if (!kind || (mask_ & eventMask(*kind)) == 0) return false;
    MonitoredEvent monitored;
    monitored.type = *kind;
    monitored.window = static_cast<QWindow*>(watched);
    // Valid because kindOf() answers only for mouse and key events.
    const auto* input = static_cast<const QInputEvent*>(event);
    monitored.modifiers = input->modifiers();
    monitored.time = static_cast<quint32>(input->timestamp());
    // Key events carry no position, so theirs stays at (0, 0).
    if (event->isPointerEvent())
      monitored.globalPosition = static_cast<const QMouseEvent*>(event)->globalPosition().toPoint();
    // A copy: the handler may stop or destroy its monitor, and this filter with it.
    const Handler handler = handler_;
    return handler(monitored) == Disposition::Swallow;
  }

 private:
  quint32 mask_;
  Handler handler_;
};

LocalEventMonitor::LocalEventMonitor(quint32 mask, Handler handler) : mask_(mask), handler_(std::move(handler)) {}

LocalEventMonitor::~LocalEventMonitor() { stop(); }

void LocalEventMonitor::start() {
  // Without an application object there is nothing to filter; the monitor stays stopped and may be
  // started later.
  if (filter_ || QCoreApplication::instance() == nullptr) return;
  filter_ = std::make_unique<Filter>(mask_, handler_);
  QCoreApplication::instance()->installEventFilter(filter_.get());
}

void LocalEventMonitor::stop() {
  if (!filter_) return;
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(filter_.get());
  filter_.reset();
}

}  // namespace pelmora
