/*
 * Talks to the X11 window manager over Qt's own xcb connection, to activate a window and to keep
 * one off the taskbar and pager. On another platform the connection is null: bringToFront() then
 * ends after the plain Qt calls, and keepOffTaskbar() does nothing. Atoms are looked up by name at
 * each use, and requests are flushed at once so that they do not wait in xcb's buffer.
 */
#include "WindowActivation.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace pelmora {

namespace {

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  // The caller owns the reply and must release it with free(). Fetching it waits for the server; a
  // failed request gives null and so XCB_ATOM_NONE.
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<quint16>(std::strlen(name)), name),
                            nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

}  // namespace

void WindowActivation::bringToFront(QWidget* window, quint32 eventTime) {
  if (window == nullptr) return;
  window->raise();
  window->activateWindow();
  xcb_connection_t* connection = x11Connection();
  // A zero time means there is no input event to cite, and winId() would create a native window
  // for a widget that has none.
  if (connection == nullptr || eventTime == 0 || !window->testAttribute(Qt::WA_WState_Created)) return;
  // An activation request from an application (source 1) stamped with the user's event.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window->winId());
  message.type = atom(connection, "_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 1;
  message.data.data32[1] = eventTime;
  message.data.data32[2] = XCB_NONE;
  // Window managers listen for such requests on the root window through these two masks.
  xcb_send_event(connection, 0, rootOf(connection),
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

void WindowActivation::keepOffTaskbar(QWidget* window) {
  xcb_connection_t* connection = x11Connection();
  // Once a window is mapped, its state belongs to the window manager and changes only by request,
  // so the property is written only while it is hidden.
  if (window == nullptr || connection == nullptr || window->isVisible()) return;
  // Qt merges its own states into what the unmapped window already holds.
  const xcb_atom_t states[] = {atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                               atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
  // winId() creates the native window if needed, so the state is there before the first mapping.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                      atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
  xcb_flush(connection);
}

}  // namespace pelmora
