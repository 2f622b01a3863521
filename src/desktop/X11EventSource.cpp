#include "X11EventSource.h"

#include "platform/PlatformContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointF>
#include <QScreen>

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

Qt::KeyboardModifiers qtModifiers(quint16 state) {
  Qt::KeyboardModifiers modifiers;
  if (state & XCB_MOD_MASK_SHIFT) modifiers |= Qt::ShiftModifier;
  if (state & XCB_MOD_MASK_CONTROL) modifiers |= Qt::ControlModifier;
  if (state & XCB_MOD_MASK_1) modifiers |= Qt::AltModifier;
  if (state & XCB_MOD_MASK_4) modifiers |= Qt::MetaModifier;
  return modifiers;
}

constexpr quint16 kModifierMasks = 0xff;

}  // namespace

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
  if (wanted & eventMask(EventType::LeftMouseDragged)) raw |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
  if (wanted & eventMask(EventType::FlagsChanged))
    raw |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
  if (raw == selected_) return;
  if ((raw & XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS) && !(selected_ & XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS))
    lastModifiers_ = queryPointer().rawModifiers;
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
  Reply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr), &std::free);
  if (!reply) return pointer;
  // The server counts device pixels; Qt's global coordinates are scaled by the screen's pixel ratio.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  pointer.position = (QPointF(reply->root_x, reply->root_y) / ratio).toPoint();
  pointer.rawModifiers = reply->mask & kModifierMasks;
  pointer.modifiers = qtModifiers(reply->mask);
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
    case XCB_INPUT_RAW_BUTTON_PRESS: {
      const auto* raw = static_cast<const xcb_input_raw_button_press_event_t*>(message);
      if (raw->detail == 1)
        deliver(EventType::LeftMouseDown, raw->time, queryPointer());
      else if (raw->detail == 3)
        deliver(EventType::RightMouseDown, raw->time, queryPointer());
      return true;
    }
    case XCB_INPUT_RAW_BUTTON_RELEASE: {
      const auto* raw = static_cast<const xcb_input_raw_button_release_event_t*>(message);
      if (raw->detail == 1) deliver(EventType::LeftMouseUp, raw->time, queryPointer());
      return true;
    }
    case XCB_INPUT_RAW_MOTION: {
      const auto* raw = static_cast<const xcb_input_raw_motion_event_t*>(message);
      const Pointer pointer = queryPointer();
      if (pointer.leftButton) deliver(EventType::LeftMouseDragged, raw->time, pointer);
      return true;
    }
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE: {
      const auto* raw = static_cast<const xcb_input_raw_key_press_event_t*>(message);
      const Pointer pointer = queryPointer();
      if (pointer.rawModifiers == lastModifiers_) return true;
      lastModifiers_ = pointer.rawModifiers;
      deliver(EventType::FlagsChanged, raw->time, pointer);
      return true;
    }
    default: return false;
  }
}

void X11EventSource::deliver(EventType type, quint32 time, const Pointer& pointer) {
  // Our own windows get their events from Qt; a global monitor reports only other programs' events.
  if (type != EventType::FlagsChanged && QGuiApplication::topLevelAt(pointer.position) != nullptr) return;
  MonitoredEvent event{type, pointer.position, pointer.modifiers, time, {}};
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
