#pragma once

// Helpers of the x11 tests, which run on a real X server set up by x11-session.sh.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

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

// Where the window's content sits on the screen, as the X server has it (not as Qt believes it). Asks for
// the native window the widget has now: a tool-tip window gets a new one at each showing, which the widget's
// own winId() does not always follow.
inline QPoint contentOnScreen(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const WId native = window->windowHandle() != nullptr ? window->windowHandle()->winId() : window->winId();
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, static_cast<xcb_window_t>(native), root, 0, 0), nullptr);
  const QPoint position = reply != nullptr ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
  std::free(reply);
  return position;
}

}  // namespace pelmora::test
