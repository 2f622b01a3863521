#pragma once

#include "desktop/EventMonitor.h"

#include <QAbstractNativeEventFilter>

#include <map>

struct xcb_connection_t;

namespace pelmora {

class PlatformContext;

// Input events of other programs on X11: XInput 2 raw events selected on the root window for the master
// devices. Raw events carry neither the pointer position nor the modifiers, so both come from a pointer
// query. Events over our own windows are left out. Without X11 (Wayland, offscreen) nothing can be
// watched: the first attempt says so in the log and every monitor answers 0.
class X11EventSource final : public GlobalEventSource, public QAbstractNativeEventFilter {
 public:
  explicit X11EventSource(PlatformContext& context);
  ~X11EventSource() override;
  X11EventSource(const X11EventSource&) = delete;
  X11EventSource& operator=(const X11EventSource&) = delete;

  int addMonitor(quint32 mask, Handler handler) override;
  void removeMonitor(int token) override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  struct Pointer {
    QPoint position;
    Qt::KeyboardModifiers modifiers;
    quint16 rawModifiers = 0;
    bool leftButton = false;
  };

  bool setUp();
  void selectEvents();
  Pointer queryPointer() const;
  void deliver(EventType type, quint32 time, const Pointer& pointer);

  PlatformContext& context_;
  xcb_connection_t* connection_ = nullptr;
  quint32 root_ = 0;
  quint8 opcode_ = 0;
  bool ready_ = false;
  bool unavailableLogged_ = false;
  quint32 selected_ = 0;
  quint16 lastModifiers_ = 0;
  int nextToken_ = 1;
  std::map<int, std::pair<quint32, Handler>> monitors_;
};

}  // namespace pelmora
