#pragma once

#include "desktop/HotKey.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <map>
#include <vector>

struct xcb_connection_t;

namespace pelmora {

class PlatformContext;

// Global hot keys on X11: a passive grab of the key on the root window, also with Caps Lock and Num Lock
// held, and the key presses read from Qt's own connection. Without X11 (Wayland, offscreen) there are no
// global keys: the first attempt says so in the log and every grab answers 0.
class X11HotKeyService final : public HotKeyService, public QAbstractNativeEventFilter {
 public:
  explicit X11HotKeyService(PlatformContext& context);
  ~X11HotKeyService() override;
  X11HotKeyService(const X11HotKeyService&) = delete;
  X11HotKeyService& operator=(const X11HotKeyService&) = delete;

  int grab(KeyCombination combination, Handler handler) override;
  void release(int id) override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  struct Grab {
    KeyCombination combination;
    std::vector<quint8> keycodes;
    quint16 modifiers = 0;
    Handler handler;
  };

  std::vector<quint8> keycodesFor(Qt::Key key) const;
  void ungrab(const Grab& grab);

  PlatformContext& context_;
  xcb_connection_t* connection_ = nullptr;
  quint32 root_ = 0;
  bool unavailableLogged_ = false;
  int nextId_ = 1;
  std::map<int, Grab> grabs_;
  // Context of the queued handler calls; they are dropped with the service.
  QObject receiver_;
};

}  // namespace pelmora
