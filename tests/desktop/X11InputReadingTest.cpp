// What the X11 input side makes of the server's raw events and of a dragging program's URI list, and what
// it does where there is no X server.
#include "desktop/X11DragPasteboard.h"
#include "desktop/X11EventSource.h"

#include "support/ContextTest.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

using namespace pelmora;

namespace {

// The server reports modifiers and pressed buttons together in one mask. These names stand for the
// single bits, so that the cases can combine them.
constexpr quint16 kShift = XCB_MOD_MASK_SHIFT;
constexpr quint16 kCtrl = XCB_MOD_MASK_CONTROL;
constexpr quint16 kAlt = XCB_MOD_MASK_1;
constexpr quint16 kNumLock = XCB_MOD_MASK_2;
constexpr quint16 kSuper = XCB_MOD_MASK_4;
constexpr quint16 kCapsLock = XCB_MOD_MASK_LOCK;
constexpr quint16 kButton1 = XCB_KEY_BUT_MASK_BUTTON_1;

// One raw event with the state around it. The detail is the button number for button events and
// the keycode for key events; pointerMask is the state queried with the event, lastModifiers the
// one remembered from before. The expected event is nullopt for input that is dropped.
struct Raw {
  const char* name;
  quint16 rawType;
  quint32 detail;
  quint16 pointerMask;
  quint16 lastModifiers;
  std::optional<EventType> event;
  Qt::KeyboardModifiers modifiers;
};

class RawEventTest : public ::testing::TestWithParam<Raw> {};

// Both functions are static and work on plain numbers, so these cases need no X server.
TEST_P(RawEventTest, TellsTheEventAndItsModifiers) {
  const Raw& c = GetParam();
  EXPECT_EQ(X11EventSource::translate(c.rawType, c.detail, c.pointerMask, c.lastModifiers), c.event);
  EXPECT_EQ(X11EventSource::modifiersOf(c.pointerMask), c.modifiers);
}

// A key event counts only when the modifier bits differ from the remembered ones: Super going from
// 0 to kSuper is a change, while a letter typed with Shift held before and after is none, though
// its modifiers still read as Shift. Button bits stay out of that comparison, or a letter typed
// during a drag would pass for a modifier change. Motion needs the left button and never reports
// modifiers by itself, as the case with Ctrl newly down shows.
INSTANTIATE_TEST_SUITE_P(
    Events, RawEventTest,
    ::testing::Values(
        Raw{"LeftPress", XCB_INPUT_RAW_BUTTON_PRESS, 1, kButton1, 0, EventType::LeftMouseDown, {}},
        Raw{"RightPress", XCB_INPUT_RAW_BUTTON_PRESS, 3, 0, 0, EventType::RightMouseDown, {}},
        Raw{"MiddlePress", XCB_INPUT_RAW_BUTTON_PRESS, 2, 0, 0, std::nullopt, {}},
        Raw{"WheelPress", XCB_INPUT_RAW_BUTTON_PRESS, 4, 0, 0, std::nullopt, {}},
        // On the release the query already shows the button up.
        Raw{"LeftRelease", XCB_INPUT_RAW_BUTTON_RELEASE, 1, kShift, kShift, EventType::LeftMouseUp, Qt::ShiftModifier},
        Raw{"RightRelease", XCB_INPUT_RAW_BUTTON_RELEASE, 3, 0, 0, std::nullopt, {}},
        Raw{"MotionWithTheButton", XCB_INPUT_RAW_MOTION, 0, kButton1 | kSuper | kNumLock, kSuper,
            EventType::LeftMouseDragged, Qt::MetaModifier},
        Raw{"MotionWithout", XCB_INPUT_RAW_MOTION, 0, kCtrl, 0, std::nullopt, Qt::ControlModifier},
        Raw{"SuperDown", XCB_INPUT_RAW_KEY_PRESS, 133, kSuper, 0, EventType::FlagsChanged, Qt::MetaModifier},
        Raw{"AllFour", XCB_INPUT_RAW_KEY_PRESS, 50, kShift | kCtrl | kAlt | kSuper, kCtrl | kAlt | kSuper,
            EventType::FlagsChanged, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier},
        Raw{"SuperUp", XCB_INPUT_RAW_KEY_RELEASE, 133, 0, kSuper, EventType::FlagsChanged, {}},
        // Locks change the mask but are no modifier the watchers compare.
        Raw{"NumLockOn", XCB_INPUT_RAW_KEY_PRESS, 77, kNumLock, 0, EventType::FlagsChanged, {}},
        Raw{"CapsLockHeldBySuper", XCB_INPUT_RAW_KEY_PRESS, 133, kCapsLock | kSuper, kCapsLock, EventType::FlagsChanged,
            Qt::MetaModifier},
        Raw{"ALetter", XCB_INPUT_RAW_KEY_PRESS, 38, kShift, kShift, std::nullopt, Qt::ShiftModifier},
        Raw{"ALetterWithTheButtonDown", XCB_INPUT_RAW_KEY_PRESS, 38, kButton1, 0, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A list as the dragging program hands it over, and whether it counts as bringing files.
struct UriList {
  const char* name;
  QByteArray list;
  bool files;
};

class UriListTest : public ::testing::TestWithParam<UriList> {};

TEST_P(UriListTest, BringsFilesWithAtLeastOneFileUri) {
  EXPECT_EQ(X11DragPasteboard::listsFiles(GetParam().list), GetParam().files);
}

// One file among web addresses is enough. The scheme is compared without regard to case, and a
// line may end in LF alone. Lines starting with # are comments in this format, so a file named
// there does not count, nor does a scheme with no path after it.
INSTANTIATE_TEST_SUITE_P(
    Lists, UriListTest,
    ::testing::Values(UriList{"TwoFiles", "file:///home/a/one.txt\r\nfile:///home/a/two%20words.txt\r\n", true},
                      UriList{"WebOnly", "https://example.com/a\r\nhttp://example.com/b\r\n", false},
                      UriList{"WebThenFile", "https://example.com/a\r\nfile:///tmp/b\r\n", true},
                      UriList{"UpperCaseScheme", "FILE:///tmp/b\n", true},
                      UriList{"CommentNamingAFile", "# file:///tmp/b\r\nhttps://example.com\r\n", false},
                      UriList{"Empty", "", false}, UriList{"SchemeAlone", "file:\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The tests here run on the offscreen platform, where create() has no X connection to use.
class NoX11Test : public test::ContextTest {};

TEST_F(NoX11Test, WithoutAnXServerNoDragIsReadAndTheLogSaysWhy) {
  test::RecordingLog log;
  context().setLogSink(&log);
  // The failure is a null result, which callers have to check for.
  EXPECT_EQ(X11DragPasteboard::create(context()), nullptr);
  // The sink is taken off before the assertions: a failing ASSERT leaves the function at once, and
  // the context would be left with a pointer to a local that is gone.
  context().setLogSink(nullptr);
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines.first().contains(QStringLiteral("drags cannot be watched")));
  // The platform in use is named, so the log tells why there is no X server to ask.
  EXPECT_TRUE(log.lines.first().contains(QStringLiteral("offscreen")));
}

}  // namespace
