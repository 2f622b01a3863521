#include "X11EventSource.h"

#include "platform/PlatformContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointF>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

constexpr quint16 kModifierMasks = 0xff;

}  // namespace

Qt::KeyboardModifiers X11EventSource::modifiersOf(quint16 mask) {
  Qt::KeyboardModifiers modifiers;
  if (mask & XCB_MOD_MASK_SHIFT) modifiers |= Qt::ShiftModifier;
  if (mask & XCB_MOD_MASK_CONTROL) modifiers |= Qt::ControlModifier;
  if (mask & XCB_MOD_MASK_1) modifiers |= Qt::AltModifier;
  if (mask & XCB_MOD_MASK_4) modifiers |= Qt::MetaModifier;
  return modifiers;
}

std::optional<EventType> X11EventSource::translate(quint16 rawType, quint32 detail, quint16 pointerMask,
                                                   quint16 lastModifiers) {
  switch (rawType) {
    case XCB_INPUT_RAW_BUTTON_PRESS:
      if (detail == 1) return EventType::LeftMouseDown;
      if (detail == 3) return EventType::RightMouseDown;
      return std::nullopt;
    case XCB_INPUT_RAW_BUTTON_RELEASE:
      // On the release the query already shows the button up: the raw event's number tells which it was.
      if (detail == 1) return EventType::LeftMouseUp;
      return std::nullopt;
    case XCB_INPUT_RAW_MOTION:
      if (pointerMask & XCB_KEY_BUT_MASK_BUTTON_1) return EventType::LeftMouseDragged;
      return std::nullopt;
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE:
      if ((pointerMask & kModifierMasks) != (lastModifiers & kModifierMasks)) return EventType::FlagsChanged;
      return std::nullopt;
    default: return std::nullopt;
  }
}

X11EventSource::X11EventSource(PlatformContext& context) : context_(context) {
  auto* app = qGuiApp;
  auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return;
  connection_ = x11->connection();
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

X11EventSource::~X11EventSource() {
  if (!ready_) return;
  monitors_.clear();
  selectEvents();
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11EventSource::setUp() {
  if (ready_) return true;
  if (connection_ == nullptr) return false;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_input_id);
  if (extension == nullptr || !extension->present) return false;
  // Ask for 2.2: at 2.0 the server stops sending raw events while another program grabs the pointer for a
  // drag. The first version query on a connection fixes its version; Qt's own asks for 2.2 too.
  Reply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr),
      &std::free);
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
    return false;
  opcode_ = extension->major_opcode;
  ready_ = true;
  QCoreApplication::instance()->installNativeEventFilter(this);
  return true;
}

int X11EventSource::addMonitor(quint32 mask, Handler handler) {
  if (!setUp()) {
    if (!unavailableLogged_) {
      unavailableLogged_ = true;
      context_.log(u"Watching clicks in other programs is not available on this desktop (%1)."_s.arg(
          QGuiApplication::platformName()));
    }
    return 0;
  }
  const int token = nextToken_++;
  monitors_.emplace(token, std::make_pair(mask, std::move(handler)));
  selectEvents();
  return token;
}

void X11EventSource::removeMonitor(int token) {
  if (monitors_.erase(token) != 0) selectEvents();
}

// Selects only the raw events some monitor wants: raw motion in particular arrives for every pointer move
// on the whole screen.
void X11EventSource::selectEvents() {
  quint32 wanted = 0;
  for (const auto& [token, monitor] : monitors_) wanted |= monitor.first;
  quint32 raw = 0;
  if (wanted & (eventMask(EventType::LeftMouseDown) | eventMask(EventType::RightMouseDown)))
    raw |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
  if (wanted & eventMask(EventType::LeftMouseUp)) raw |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
  // Motion needs the presses and releases of the left button too: they tell when motion is a drag.
  if (wanted & eventMask(EventType::LeftMouseDragged))
    raw |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
  if (wanted & eventMask(EventType::FlagsChanged))
    raw |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
  if (raw == selected_) return;
  const bool newKeys =
      (raw & XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS) && !(selected_ & XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS);
  const bool newMotion = (raw & XCB_INPUT_XI_EVENT_MASK_RAW_MOTION) && !(selected_ & XCB_INPUT_XI_EVENT_MASK_RAW_MOTION);
  if (newKeys || newMotion) {
    // Learn the state that came before the selection: a press made earlier sends no event now.
    const Pointer pointer = queryPointer();
    if (newKeys) lastModifiers_ = pointer.rawModifiers;
    if (newMotion) leftDown_ = pointer.leftButton;
  }
  selected_ = raw;
  // The master devices only: selecting for all devices through Qt's connection would replace Qt's own
  // selection on the root window.
  struct {
    xcb_input_event_mask_t head;
    quint32 mask;
  } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, raw};
  xcb_input_xi_select_events(connection_, root_, 1, &selection.head);
  xcb_flush(connection_);
}

X11EventSource::Pointer X11EventSource::queryPointer() const {
  Pointer pointer;
  ++pointerQueries_;
  Reply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr), &std::free);
  if (!reply) return pointer;
  // The server counts device pixels; Qt's global coordinates are scaled by the screen's pixel ratio.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  pointer.position = (QPointF(reply->root_x, reply->root_y) / ratio).toPoint();
  pointer.mask = reply->mask;
  pointer.rawModifiers = reply->mask & kModifierMasks;
  pointer.modifiers = modifiersOf(reply->mask);
  pointer.leftButton = (reply->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
  return pointer;
}

bool X11EventSource::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return false;
  const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
  if (generic->extension != opcode_) return false;
  switch (generic->event_type) {
    case XCB_INPUT_RAW_BUTTON_PRESS:
    case XCB_INPUT_RAW_BUTTON_RELEASE:
    case XCB_INPUT_RAW_MOTION:
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE: {
      // The raw events share their head: device, time, detail.
      const auto* raw = static_cast<const xcb_input_raw_button_press_event_t*>(message);
      handleRaw(generic->event_type, raw->detail, raw->time);
      return true;
    }
    default: return false;
  }
}

void X11EventSource::handleRaw(quint16 rawType, quint32 detail, quint32 time) {
  if (detail == 1 && rawType == XCB_INPUT_RAW_BUTTON_PRESS) leftDown_ = true;
  if (detail == 1 && rawType == XCB_INPUT_RAW_BUTTON_RELEASE) leftDown_ = false;
  // Motion without the left button is no drag: it costs no round trip. Most motion is such.
  if (rawType == XCB_INPUT_RAW_MOTION && !leftDown_) return;
  const Pointer pointer = queryPointer();
  // A release missed (selected after it was made) shows here.
  if (rawType == XCB_INPUT_RAW_MOTION) leftDown_ = pointer.leftButton;
  const std::optional<EventType> type = translate(rawType, detail, pointer.mask, lastModifiers_);
  if (rawType == XCB_INPUT_RAW_KEY_PRESS || rawType == XCB_INPUT_RAW_KEY_RELEASE)
    lastModifiers_ = pointer.rawModifiers;
  if (type) deliver(*type, time, pointer);
}

QWindow* X11EventSource::ownWindowFramed(const QPoint& position) {
  const QWindowList windows = QGuiApplication::topLevelWindows();
  for (QWindow* window : windows)
    if (window->isVisible() && window->frameGeometry().contains(position)) return window;
  return nullptr;
}

void X11EventSource::deliver(EventType type, quint32 time, const Pointer& pointer) {
  // Over our own windows the event names the window: handlers that want only other programs' events
  // pass over it. Asking the server which window is under the pointer costs round trips; a dragged event,
  // of which a drag sends many, is told by the frames of our windows alone.
  QWindow* own = nullptr;
  if (type == EventType::LeftMouseDragged)
    own = ownWindowFramed(pointer.position);
  else if (type != EventType::FlagsChanged)
    own = QGuiApplication::topLevelAt(pointer.position);
  MonitoredEvent event{type, pointer.position, pointer.modifiers, time, own};
  // Handlers may add or remove monitors: walk a copy of the tokens, and skip those removed meanwhile.
  std::vector<int> tokens;
  for (const auto& [token, monitor] : monitors_)
    if (monitor.first & eventMask(type)) tokens.push_back(token);
  for (int token : tokens) {
    const auto found = monitors_.find(token);
    if (found == monitors_.end()) continue;
    const Handler handler = found->second.second;
    handler(event);
  }
}

}  // namespace pelmora
