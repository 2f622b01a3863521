#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace pelmora {

// A key with the modifiers held: Qt::Key_A..Z or Qt::Key_0..9 with Ctrl, Alt, Meta (Super) and Shift.
struct KeyCombination {
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers;
  bool operator==(const KeyCombination&) const = default;
};

// The desktop's registry of key combinations that reach us whichever program is active.
class HotKeyService {
 public:
  // Gets the time of the key event (0 when unknown), so the window it shows may come to the front.
  using Handler = std::function<void(quint32 eventTime)>;

  virtual ~HotKeyService() = default;
  // Claims the combination; answers an id, or 0 when the desktop refuses it (another program or hot key
  // of ours holds it, or the desktop has no global keys).
  virtual int grab(KeyCombination combination, Handler handler) = 0;
  virtual void release(int id) = 0;
};

// One global hot key, registered from construction until destruction.
class HotKey {
 public:
  HotKey(HotKeyService& service, KeyCombination combination, HotKeyService::Handler handler);
  ~HotKey();
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

  bool isRegistered() const { return id_ != 0; }
  KeyCombination combination() const { return combination_; }

  // Ctrl+Alt+Super+C: the shortcut that toggles the window.
  static KeyCombination toggleWindowCombination();

 private:
  HotKeyService& service_;
  KeyCombination combination_;
  int id_ = 0;
};

// The program's one global hot key. Replacing it releases the old registration before making the new
// one: registering first would be refused while the old one still holds the combination, and releasing
// the old one afterwards would leave no hot key at all.
class GlobalHotKey {
 public:
  explicit GlobalHotKey(HotKeyService& service) : service_(service) {}

  void set(KeyCombination combination, HotKeyService::Handler handler);
  void clear() { hotKey_.reset(); }
  const HotKey* hotKey() const { return hotKey_.get(); }

 private:
  HotKeyService& service_;
  std::unique_ptr<HotKey> hotKey_;
};

}  // namespace pelmora
