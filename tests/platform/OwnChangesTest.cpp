#include "platform/FileEventFlag.h"
#include "platform/OwnChanges.h"

#include <gtest/gtest.h>

#include <QString>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

TEST(OwnChangesTest, CoversMarkedPathsAndWhatIsBelowThemUntilTheyExpire) {
  std::chrono::milliseconds now = 0ms;
  OwnChanges own(1000ms, [&] { return now; });
  own.mark("/t/a/folder/");
  struct Case {
    const char* path;
    bool covered;
  } cases[] = {
      {"/t/a/folder", true}, {"/t/a/folder/x/y", true}, {"/t/a/folder2", false},
      {"/t/a", false},       {"/t/a/./folder", true},
  };
  for (const Case& c : cases) EXPECT_EQ(own.covers(c.path), c.covered) << c.path;
  now = 1000ms;
  EXPECT_TRUE(own.covers("/t/a/folder"));
  now = 1001ms;
  EXPECT_FALSE(own.covers("/t/a/folder"));
  EXPECT_TRUE(own.empty());
}

TEST(FileEventFlagTest, DescriptionNamesTheOptionsInAscendingOrder) {
  EXPECT_EQ(fileEventFlagsDescription({}), u"none"_s);
  EXPECT_EQ(fileEventFlagsDescription(FileEventFlag::itemIsFile | FileEventFlag::itemXattrMod),
            u"itemXattrMod, itemIsFile"_s);
  EXPECT_EQ(fileEventFlagsDescription(FileEventFlags::fromInt(0x80000020u | 0x1u)), u"mustScanSubDirs, rootChanged"_s);
  EXPECT_EQ(kAllFileEventFlags.front(), FileEventFlag::none);
  for (size_t i = 1; i < kAllFileEventFlags.size(); ++i) {
    EXPECT_EQ(static_cast<quint32>(kAllFileEventFlags[i]), 1u << (i - 1));
    EXPECT_FALSE(fileEventFlagName(kAllFileEventFlags[i]).isEmpty());
  }
  EXPECT_EQ(fileEventFlagName(FileEventFlag::itemCloned), u"itemCloned"_s);
}

}  // namespace
