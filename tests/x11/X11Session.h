#pragma once

// Helpers of the x11 tests, which run on a real X server set up by x11-session.sh.
#include "support/Spin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

namespace pelmora::test {

inline bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Runs xdotool with the arguments and answers whether it succeeded.
inline bool xdotool(const QStringList& arguments) {
  return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Waits until the X server has handled everything sent so far, then lets Qt dispatch the events that came
// before: a check made afterwards sees every event that the earlier input caused.
inline void syncWithServer() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The tray tells an icon's place a little after it docks (0,0 before that), and the tray host may still
// move it a pixel or two while it lays itself out (trayer first puts a 22 px icon at y = -1). Waits until
// the place is on the screen and has stayed the same for a quarter of a second.
inline bool waitForSettledTrayIcon(const std::function<QRect()>& geometry) {
  QRect last;
  QElapsedTimer unchanged;
  unchanged.start();
  return spinUntil([&] {
    const QRect now = geometry();
    if (now != last) {
      last = now;
      unchanged.restart();
      return false;
    }
    return !now.isEmpty() && now.topLeft() != QPoint() && now.top() >= 0 && unchanged.elapsed() >= 250;
  });
}

inline xcb_window_t nativeWindow(QWidget* window) {
  return static_cast<xcb_window_t>(window->windowHandle() != nullptr ? window->windowHandle()->winId()
                                                                     : window->winId());
}

// Where the window's content sits on the screen, as the X server has it (not as Qt believes it). Asks for
// the native window the widget has now: a tool-tip window gets a new one at each showing, which the widget's
// own winId() does not always follow.
inline QPoint contentOnScreen(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const WId native = nativeWindow(window);
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, static_cast<xcb_window_t>(native), root, 0, 0), nullptr);
  const QPoint position = reply != nullptr ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
  std::free(reply);
  return position;
}

// The whole window as the X server has it: the window manager's frame with its decorations, or the window
// itself where nothing frames it.
inline QRect frameOnScreen(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_window_t outer = nativeWindow(window);
  for (;;) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, outer), nullptr);
    if (tree == nullptr) return {};
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    if (parent == root || parent == XCB_NONE) break;
    outer = parent;
  }
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, outer), nullptr);
  if (geometry == nullptr) return {};
  const int border = geometry->border_width;
  const QRect frame(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
  std::free(geometry);
  return frame;
}

// The window that `window` is transient for, as the window manager reads it (none: 0).
inline xcb_window_t transientFor(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, nativeWindow(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t owner = 0;
  if (reply != nullptr && xcb_get_property_value_length(reply) >= 4)
    owner = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
  std::free(reply);
  return owner;
}

}  // namespace pelmora::test
