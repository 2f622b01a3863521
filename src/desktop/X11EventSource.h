#pragma once

#include "desktop/EventMonitor.h"

#include <QAbstractNativeEventFilter>

#include <map>
#include <optional>

struct xcb_connection_t;

namespace pelmora {

class PlatformContext;

// Input events on X11: XInput 2 raw events selected on the root window for the master devices, whichever
// program they go to. Raw events carry neither the pointer position nor the modifiers, so both come from a
// pointer query, made for motion only while the left button is down. Events over our own windows come too,
// with the window set: another program's drag ends there when it is dropped on one of ours. For dragged
// events the window is the one of ours whose frame holds the pointer, without asking the server. Without X11
// (Wayland, offscreen) nothing can be watched: the first attempt says so in the log and every monitor
// answers 0.
class X11EventSource final : public GlobalEventSource, public QAbstractNativeEventFilter {
 public:
  explicit X11EventSource(PlatformContext& context);
  ~X11EventSource() override;
  X11EventSource(const X11EventSource&) = delete;
  X11EventSource& operator=(const X11EventSource&) = delete;

  int addMonitor(quint32 mask, Handler handler) override;
  void removeMonitor(int token) override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  // What a raw event means, given the state of the pointer query made for it (its button and modifier mask)
  // and the modifier mask of the previous key event: the event to report, if any. A button press or
  // release is told by the raw event's button number; motion counts as a drag while the left button is
  // down; a key event counts only when it changed the modifiers.
  static std::optional<EventType> translate(quint16 rawType, quint32 detail, quint16 pointerMask,
                                            quint16 lastModifiers);
  // Shift, Ctrl, Alt and Super of an X modifier mask; lock states and the other groups do not count.
  static Qt::KeyboardModifiers modifiersOf(quint16 mask);
  // Pointer queries made since creation.
  int pointerQueries() const { return pointerQueries_; }

 private:
  struct Pointer {
    QPoint position;
    Qt::KeyboardModifiers modifiers;
    quint16 rawModifiers = 0;
    // The buttons and modifiers as the server tells them.
    quint16 mask = 0;
    bool leftButton = false;
  };

  bool setUp();
  void selectEvents();
  Pointer queryPointer() const;
  void handleRaw(quint16 rawType, quint32 detail, quint32 time);
  void deliver(EventType type, quint32 time, const Pointer& pointer);
  // One of our visible windows whose frame holds the position, asking the server nothing.
  static QWindow* ownWindowFramed(const QPoint& position);

  PlatformContext& context_;
  xcb_connection_t* connection_ = nullptr;
  quint32 root_ = 0;
  quint8 opcode_ = 0;
  bool ready_ = false;
  bool unavailableLogged_ = false;
  quint32 selected_ = 0;
  quint16 lastModifiers_ = 0;
  // Whether the left button is down, as the raw presses and releases tell: motion asks for the pointer
  // (a round trip to the server) only while it is.
  bool leftDown_ = false;
  mutable int pointerQueries_ = 0;
  int nextToken_ = 1;
  std::map<int, std::pair<quint32, Handler>> monitors_;
};

}  // namespace pelmora
