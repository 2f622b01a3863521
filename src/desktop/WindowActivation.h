#pragma once

#include <QtGlobal>

class QWidget;

namespace pelmora {

// What the window modes ask of the desktop beyond Qt: coming to the front for a given input event, and
// staying off the taskbar. Outside X11 both fall back to what Qt offers.
struct WindowActivation {
  // Raises and activates the window. With the time of the input event that asked for it (a hot key, a
  // click on the tray), the activation carries that time, so focus-stealing prevention lets it through.
  static void bringToFront(QWidget* window, quint32 eventTime);
  // Keeps the window out of the taskbar and pager; call before each show, since the window manager
  // drops the state of a hidden window.
  static void keepOffTaskbar(QWidget* window);
};

}  // namespace pelmora
