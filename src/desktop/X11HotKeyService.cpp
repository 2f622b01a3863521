#include "X11HotKeyService.h"

#include "platform/PlatformContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMetaObject>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Caps Lock and Num Lock (Mod2 on every common keymap) must not stop the key from working.
constexpr quint16 kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr quint16 kIgnoredMasks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
constexpr quint16 kModifierMasks = 0xff;

quint16 xModifiers(Qt::KeyboardModifiers modifiers) {
  quint16 mask = 0;
  if (modifiers.testFlag(Qt::ShiftModifier)) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers.testFlag(Qt::ControlModifier)) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers.testFlag(Qt::AltModifier)) mask |= XCB_MOD_MASK_1;
  if (modifiers.testFlag(Qt::MetaModifier)) mask |= XCB_MOD_MASK_4;
  return mask;
}

// The keysym of a letter or digit key; 0 for keys we do not offer as hot keys.
xcb_keysym_t keysymFor(Qt::Key key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<xcb_keysym_t>('a' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<xcb_keysym_t>(key);
  return 0;
}

QString describe(KeyCombination combination) {
  QString text;
  if (combination.modifiers.testFlag(Qt::ControlModifier)) text += u"Ctrl+"_s;
  if (combination.modifiers.testFlag(Qt::AltModifier)) text += u"Alt+"_s;
  if (combination.modifiers.testFlag(Qt::MetaModifier)) text += u"Super+"_s;
  if (combination.modifiers.testFlag(Qt::ShiftModifier)) text += u"Shift+"_s;
  return text + QKeySequence(combination.key).toString(QKeySequence::PortableText);
}

}  // namespace

X11HotKeyService::X11HotKeyService(PlatformContext& context) : context_(context) {
  auto* app = qGuiApp;
  auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return;
  connection_ = x11->connection();
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  QCoreApplication::instance()->installNativeEventFilter(this);
}

X11HotKeyService::~X11HotKeyService() {
  if (connection_ == nullptr) return;
  for (const auto& [id, grab] : grabs_) ungrab(grab);
  xcb_flush(connection_);
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::vector<quint8> X11HotKeyService::keycodesFor(Qt::Key key) const {
  std::vector<quint8> codes;
  const xcb_keysym_t keysym = keysymFor(key);
  if (keysym == 0) return codes;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
  if (symbols == nullptr) return codes;
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> found(xcb_key_symbols_get_keycode(symbols, keysym), &std::free);
  for (const xcb_keycode_t* code = found.get(); code != nullptr && *code != XCB_NO_SYMBOL; ++code)
    codes.push_back(*code);
  xcb_key_symbols_free(symbols);
  return codes;
}

int X11HotKeyService::grab(KeyCombination combination, Handler handler) {
  if (connection_ == nullptr) {
    if (!unavailableLogged_) {
      unavailableLogged_ = true;
      context_.log(u"Global hot keys are not available on this desktop (%1): %2 does nothing."_s.arg(
          QGuiApplication::platformName(), describe(combination)));
    }
    return 0;
  }
  for (const auto& [id, held] : grabs_) {
    if (held.combination == combination) {
      // X11 lets one client grab a key twice and frees it at the first ungrab: refuse, as for others.
      context_.log(u"Unable to register the hot key %1: it is already registered."_s.arg(describe(combination)));
      return 0;
    }
  }

  Grab grab{combination, keycodesFor(combination.key), xModifiers(combination.modifiers), std::move(handler)};
  if (grab.keycodes.empty()) {
    context_.log(u"Unable to register the hot key %1: no key of the keyboard gives it."_s.arg(describe(combination)));
    return 0;
  }
  // Checked requests: a refusal comes back to us instead of Qt's error log.
  std::vector<xcb_void_cookie_t> cookies;
  for (quint8 keycode : grab.keycodes)
    for (quint16 lock : kLockMasks)
      cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, grab.modifiers | lock, keycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC));
  bool refused = false;
  for (const xcb_void_cookie_t& cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      refused = true;
      std::free(error);
    }
  }
  if (refused) {
    // BadAccess: another program holds the combination. Give back the variants we did get.
    ungrab(grab);
    xcb_flush(connection_);
    context_.log(u"Unable to register the hot key %1: another program holds it."_s.arg(describe(combination)));
    return 0;
  }
  const int id = nextId_++;
  grabs_.emplace(id, std::move(grab));
  return id;
}

void X11HotKeyService::ungrab(const Grab& grab) {
  for (quint8 keycode : grab.keycodes)
    for (quint16 lock : kLockMasks) xcb_ungrab_key(connection_, keycode, root_, grab.modifiers | lock);
}

void X11HotKeyService::release(int id) {
  const auto found = grabs_.find(id);
  if (found == grabs_.end()) return;
  ungrab(found->second);
  xcb_flush(connection_);
  grabs_.erase(found);
}

bool X11HotKeyService::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  const auto* press = static_cast<const xcb_key_press_event_t*>(message);
  if (press->event != root_) return false;
  const quint16 modifiers = press->state & kModifierMasks & ~kIgnoredMasks;
  for (const auto& [id, grab] : grabs_) {
    if (grab.modifiers != modifiers) continue;
    for (quint8 keycode : grab.keycodes) {
      if (keycode != press->detail) continue;
      // Qt handles the event after this filter and takes its time as that of the last user action, which
      // a window shown by the handler needs to come to the front: call the handler after that. It may be
      // released meanwhile, or release itself.
      QMetaObject::invokeMethod(
          &receiver_,
          [this, id = id, time = press->time] {
            const auto found = grabs_.find(id);
            if (found == grabs_.end()) return;
            const Handler handler = found->second.handler;
            handler(time);
          },
          Qt::QueuedConnection);
      return false;
    }
  }
  return false;
}

}  // namespace pelmora
