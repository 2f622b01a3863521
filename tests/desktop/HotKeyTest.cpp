// The global hot key over a double of the desktop's registry, and the X11 registry where there is no X11.
#include "desktop/HotKey.h"

#include "desktop/X11EventSource.h"
#include "desktop/X11HotKeyService.h"
#include "support/ContextTest.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

#include <map>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Exclusive like the desktop: a combination held by anyone is refused to everyone else.
class FakeHotKeyService final : public HotKeyService {
 public:
  // Returns 0 for a refusal. Ids start at 1, so 0 never stands for a held combination.
  int grab(KeyCombination combination, Handler handler) override {
    ++grabs;
    for (const auto& [id, held] : held_)
      if (held.first == combination) return 0;
    held_.emplace(nextId_, std::make_pair(combination, std::move(handler)));
    return nextId_++;
  }
  // An id that is not held, 0 included, is ignored.
  void release(int id) override { held_.erase(id); }

  // The user presses the combination.
  void press(KeyCombination combination, quint32 time) {
    // Handlers run while the map is being walked, so they must not release or grab from inside the
    // call.
    for (const auto& [id, held] : held_)
      if (held.first == combination) held.second(time);
  }
  int heldCount() const { return static_cast<int>(held_.size()); }

  int grabs = 0;

 private:
  int nextId_ = 1;
  std::map<int, std::pair<KeyCombination, Handler>> held_;
};

const KeyCombination kToggle = HotKey::toggleWindowCombination();
// Shares Control and Alt with the toggle but has another key and no Super, so the two can be held
// side by side.
const KeyCombination kOther{Qt::Key_D, Qt::ControlModifier | Qt::AltModifier};

TEST(HotKeyTest, TheToggleCombinationIsControlAltSuperC) {
  EXPECT_EQ(kToggle.key, Qt::Key_C);
  EXPECT_EQ(kToggle.modifiers, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

TEST(HotKeyTest, HoldsItsCombinationForItsLifetimeAndPassesTheEventTime) {
  FakeHotKeyService service;
  std::vector<quint32> times;
  {
    // The inner block ends the hot key's life before the service's, so the release can be observed
    // afterwards.
    HotKey hotKey(service, kToggle, [&](quint32 time) { times.push_back(time); });
    EXPECT_TRUE(hotKey.isRegistered());
    service.press(kToggle, 42);
    EXPECT_EQ(times, std::vector<quint32>{42});

    // Refused because the first one still holds the combination; the object is still made and
    // reports the failure through isRegistered.
    HotKey taken(service, kToggle, [](quint32) {});
    EXPECT_FALSE(taken.isRegistered());
  }
  EXPECT_EQ(service.heldCount(), 0);
  // Nobody holds the combination any more, so the list keeps only the press at time 42.
  service.press(kToggle, 43);
  EXPECT_EQ(times.size(), 1u);
}

struct Replacement {
  const char* name;
  KeyCombination first;
  KeyCombination second;
};

class GlobalHotKeyTest : public ::testing::TestWithParam<Replacement> {};

TEST_P(GlobalHotKeyTest, ReplacingLeavesExactlyTheNewHotKey) {
  FakeHotKeyService service;
  GlobalHotKey global(service);
  int oldCalls = 0;
  int newCalls = 0;
  global.set(GetParam().first, [&](quint32) { ++oldCalls; });
  // With the same combination twice, the old hot key has to be released before the new one is
  // grabbed: this service refuses a held combination even to its own holder, and the new hot key
  // would end up unregistered.
  global.set(GetParam().second, [&](quint32) { ++newCalls; });

  ASSERT_NE(global.hotKey(), nullptr);
  EXPECT_TRUE(global.hotKey()->isRegistered());
  EXPECT_EQ(service.heldCount(), 1);
  // Left out when both are the same, since that press would run the new callback as well and make
  // newCalls 2.
  if (!(GetParam().first == GetParam().second)) service.press(GetParam().first, 1);
  service.press(GetParam().second, 2);
  EXPECT_EQ(oldCalls, 0);
  EXPECT_EQ(newCalls, 1);

  // Clearing has to release the combination, so the press that follows runs nothing and newCalls
  // stays at 1.
  global.clear();
  EXPECT_EQ(service.heldCount(), 0);
  service.press(GetParam().second, 3);
  EXPECT_EQ(newCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobalHotKeyTest,
                         ::testing::Values(Replacement{"SameCombination", kToggle, kToggle},
                                           Replacement{"OtherCombination", kOther, kToggle}),
                         [](const auto& info) { return std::string(info.param.name); });

class WithoutX11Test : public test::ContextTest {
 protected:
  WithoutX11Test() { context().setLogSink(&log); }
  // The log is a member of this class and is destroyed before the base, so the context must let go
  // of it first.
  ~WithoutX11Test() override { context().setLogSink(nullptr); }
  test::RecordingLog log;
};

TEST_F(WithoutX11Test, HotKeysAreRefusedAndSaidSoOnce) {
  X11HotKeyService service(context());
  HotKey first(service, kToggle, [](quint32) {});
  HotKey second(service, kOther, [](quint32) {});
  EXPECT_FALSE(first.isRegistered());
  EXPECT_FALSE(second.isRegistered());
  // Stops the test if the count is wrong, because front must not be called on an empty list.
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines.front().startsWith(u"Global hot keys are not available on this desktop (offscreen)"_s))
      << log.lines.front().toStdString();
  // The line names the combination that was asked for first, with the Meta modifier written as
  // Super.
  EXPECT_TRUE(log.lines.front().contains(u"Ctrl+Alt+Super+C"_s)) << log.lines.front().toStdString();
}

TEST_F(WithoutX11Test, GlobalMonitorsDoNotStartAndSaySoOnce) {
  X11EventSource source(context());
  EventMonitor clicks(source, eventMask(EventType::LeftMouseDown), [](const MonitoredEvent&) {});
  EventMonitor drags(source, eventMask(EventType::LeftMouseDragged), [](const MonitoredEvent&) {});
  clicks.start();
  drags.start();
  // A start that the source refuses must leave the monitor stopped, not marked as running with
  // nothing behind it.
  EXPECT_FALSE(clicks.isRunning());
  EXPECT_FALSE(drags.isRunning());
  // Two refused starts on the same source add up to one line.
  EXPECT_EQ(log.lines.size(), 1);
}

}  // namespace
