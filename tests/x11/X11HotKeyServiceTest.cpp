// The global hot key on a real X server, pressed by xdotool.
#include "desktop/X11HotKeyService.h"

#include "X11Session.h"
#include "support/ContextTest.h"
#include "support/RecordingLog.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Presses key combinations through xdotool and counts how often the registered handlers run. The
// tests cover lock keys, replacing and clearing a handler, and a combination already grabbed by a
// second X connection. The fixture routes the context's log into a recorder, so a test can require
// silence or one exact message. After a press that must do nothing, a sync with the server comes
// before the count is read.
class HotKeyOnX11 : public test::ContextTest {
 protected:
  HotKeyOnX11() { context().setLogSink(&log); }
  // The log member is destroyed before the base class, so the sink is unset here, or the context
  // would keep a pointer to a dead object.
  ~HotKeyOnX11() override { context().setLogSink(nullptr); }
  void SetUp() override {
    if (!test::onX11()) GTEST_SKIP() << "needs an X server";
  }
  test::RecordingLog log;
};

struct Lock {
  const char* name;
  const char* key;  // toggled before the presses; none for no lock
};

class HotKeyLockTest : public HotKeyOnX11, public ::testing::WithParamInterface<Lock> {};

// Control+Alt+C first: had it fired, the count would already be one when the real combination comes.
TEST_P(HotKeyLockTest, FiresOnceForControlAltSuperCAndNotForControlAltC) {
  X11HotKeyService service(context());
  int fired = 0;
  quint32 time = 0;
  HotKey hotKey(service, HotKey::toggleWindowCombination(), [&](quint32 eventTime) {
    ++fired;
    time = eventTime;
  });
  ASSERT_TRUE(hotKey.isRegistered());
  // The empty key of the None case gives an empty string, so no lock is pressed.
  const QString lock = QString::fromLatin1(GetParam().key);
  if (!lock.isEmpty()) {
    ASSERT_TRUE(test::xdotool({u"key"_s, lock}));
  }

  ASSERT_TRUE(test::xdotool({u"key"_s, u"ctrl+alt+c"_s}));
  test::syncWithServer();
  EXPECT_EQ(fired, 0);
  ASSERT_TRUE(test::xdotool({u"key"_s, u"ctrl+alt+super+c"_s}));
  EXPECT_TRUE(test::spinUntil([&] { return fired > 0; }));
  // The wait above ends at the first firing; this sync gives a second one the chance to show up
  // before the exact count is checked.
  test::syncWithServer();
  EXPECT_EQ(fired, 1);
  EXPECT_NE(time, 0u);
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

// The last argument names each case after its lock, so a failure reads NumLock rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Locks, HotKeyLockTest,
                         ::testing::Values(Lock{"None", ""}, Lock{"NumLock", "Num_Lock"},
                                           Lock{"CapsLock", "Caps_Lock"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotKeyOnX11, ReleasedItFiresNoMore) {
  X11HotKeyService service(context());
  int fired = 0;
  GlobalHotKey global(service);
  global.set(HotKey::toggleWindowCombination(), [&](quint32) { ++fired; });
  // The two handlers add different amounts, so the total tells which ran: 10 means only the
  // second, 1 only the first, 11 both.
  global.set(HotKey::toggleWindowCombination(), [&](quint32) { fired += 10; });
  ASSERT_TRUE(global.hotKey()->isRegistered());
  ASSERT_TRUE(test::xdotool({u"key"_s, u"ctrl+alt+super+c"_s}));
  EXPECT_TRUE(test::spinUntil([&] { return fired > 0; }));
  EXPECT_EQ(fired, 10);

  global.clear();
  ASSERT_TRUE(test::xdotool({u"key"_s, u"ctrl+alt+super+c"_s}));
  test::syncWithServer();
  EXPECT_EQ(fired, 10);
}

TEST_F(HotKeyOnX11, ACombinationAnotherProgramHoldsIsRefusedAndLogged) {
  // A key grab belongs to the client that made it, so a second connection in this process stands
  // for another program.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  // The other program takes Control+Alt+Super+C first.
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 'c');
  ASSERT_NE(codes, nullptr);
  const xcb_keycode_t c = codes[0];
  // The caller owns the keycode list, so the first code is copied out before it is freed.
  std::free(codes);
  xcb_key_symbols_free(symbols);
  const quint16 modifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
  // The checked request waits for the server's answer. A null error means the grab is in place
  // before the service tries the same combination.
  xcb_generic_error_t* error = xcb_request_check(
      other, xcb_grab_key_checked(other, 1, root, modifiers, c, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  X11HotKeyService service(context());
  HotKey refused(service, HotKey::toggleWindowCombination(), [](quint32) {});
  EXPECT_FALSE(refused.isRegistered());
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_EQ(log.lines.front(), u"Unable to register the hot key Ctrl+Alt+Super+C: another program holds it."_s);

  // Released with a round trip, so the server has handled it before we ask again.
  std::free(xcb_request_check(other, xcb_ungrab_key_checked(other, c, root, modifiers)));
  xcb_disconnect(other);
  // The refused hot key is still alive here, so this also shows that a failed registration does
  // not block a later one on the same service.
  int fired = 0;
  HotKey later(service, HotKey::toggleWindowCombination(), [&](quint32) { ++fired; });
  EXPECT_TRUE(later.isRegistered());
  ASSERT_TRUE(test::xdotool({u"key"_s, u"ctrl+alt+super+c"_s}));
  EXPECT_TRUE(test::spinUntil([&] { return fired > 0; }));
}

}  // namespace
