#pragma once

// Helpers of the x11 tests, which run on a real X server set up by x11-session.sh.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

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

}  // namespace pelmora::test
