/*
 * Checks how recorded changes are matched against file events, so that a program's own work can be
 * told from that of others. arrived, left and moved record a change, claims asks whether an event
 * belongs to one, and endOfBatch drops the records whose events were read; a record left unread
 * ends by age instead. A last test covers the names and bit values of the event flags.
 */
#include "platform/FileEventFlag.h"
#include "platform/OwnChanges.h"

#include <gtest/gtest.h>

#include <QString>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

TEST(OwnChangesTest, ClaimsOnlyTheEventsOfTheRecordedChangeToTheRecordedItem) {
  using F = FileEventFlag;
  enum class Kind { arrived, left };
  // For an arrived item the exact path counts, with created, modified, attribute and rename
  // events. For one that left, removed and renamed events count, and a removal below the path as
  // well. A trailing slash or a dot part in the event's path changes nothing, and /t/gone2 is not
  // inside /t/gone.
  struct Case {
    const char* name;
    Kind kind;
    const char* event;
    FileEventFlags flags;
    bool claimed;
  } cases[] = {
      {"made", Kind::arrived, "/t/new", F::itemCreated | F::itemIsDir, true},
      {"its first contents", Kind::arrived, "/t/new", F::itemModified | F::itemIsFile, true},
      {"its attributes", Kind::arrived, "/t/new", F::itemInodeMetaMod | F::itemIsFile, true},
      {"moved in", Kind::arrived, "/t/new/", F::itemRenamed | F::itemIsFile, true},
      {"saved into the folder made", Kind::arrived, "/t/new/saved.txt", F::itemCreated | F::itemIsFile, false},
      {"a neighbour", Kind::arrived, "/t/new2", F::itemCreated | F::itemIsFile, false},
      {"removed after it was made", Kind::arrived, "/t/new", F::itemRemoved | F::itemIsFile, false},
      {"the folder's own move", Kind::arrived, "/t/new", F::rootChanged, false},
      {"removed", Kind::left, "/t/gone", F::itemRemoved | F::itemIsDir, true},
      {"moved away or trashed", Kind::left, "/t/./gone", F::itemRenamed | F::itemIsDir, true},
      {"what was inside", Kind::left, "/t/gone/inner/x", F::itemRemoved | F::itemIsFile, true},
      {"made again", Kind::left, "/t/gone", F::itemCreated | F::itemIsDir, false},
      {"written inside", Kind::left, "/t/gone/x", F::itemModified | F::itemIsFile, false},
      {"the watched folder itself", Kind::left, "/t/gone", F::rootChanged, false},
      {"a name sharing the prefix", Kind::left, "/t/gone2", F::itemRemoved | F::itemIsFile, false},
      {"dropped events", Kind::left, "", F::mustScanSubDirs | F::kernelDropped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnChanges own;
    if (c.kind == Kind::arrived)
      own.arrived("/t/new");
    else
      own.left("/t/gone");
    EXPECT_EQ(own.claims(c.event, c.flags), c.claimed);
  }
}

TEST(OwnChangesTest, ARecordIsUsedUpByTheBatchThatReadItsEventsOrElseByTime) {
  using F = FileEventFlag;
  std::chrono::milliseconds now = 0ms;
  // The injected clock lets the test choose a record's age.
  OwnChanges own(1000ms, [&] { return now; });
  own.moved("/t/a", "/t/b");
  // One batch holds all the events one change causes.
  EXPECT_TRUE(own.claims("/t/a", F::itemRenamed | F::itemIsFile));
  EXPECT_TRUE(own.claims("/t/b", F::itemRenamed | F::itemIsFile));
  // Claiming does not use a record up: /t/b is claimed twice before endOfBatch.
  EXPECT_TRUE(own.claims("/t/b", F::itemInodeMetaMod | F::itemIsFile));
  own.endOfBatch();
  EXPECT_TRUE(own.empty());
  // Another program writing into the moved file afterwards is reported.
  EXPECT_FALSE(own.claims("/t/b", F::itemModified | F::itemIsFile));

  // A record whose events never come (an unwatched folder) ends with its lifetime.
  own.arrived("/t/c");
  own.endOfBatch();
  EXPECT_FALSE(own.empty()) << "a batch that did not read its events leaves it";
  now = 1000ms;
  EXPECT_TRUE(own.claims("/t/c", F::itemCreated));
  own.arrived("/t/d");
  // /t/d was recorded at 1000, so its age is 1001, one past the lifetime. An age of exactly 1000,
  // as for /t/c above, still counts.
  now = 2001ms;
  EXPECT_FALSE(own.claims("/t/d", F::itemCreated));
  EXPECT_TRUE(own.empty());
}

TEST(FileEventFlagTest, DescriptionNamesTheOptionsInAscendingOrder) {
  EXPECT_EQ(fileEventFlagsDescription({}), u"none"_s);
  EXPECT_EQ(fileEventFlagsDescription(FileEventFlag::itemIsFile | FileEventFlag::itemXattrMod),
            u"itemXattrMod, itemIsFile"_s);
  // 0x1 and 0x20 are named; the top bit has no flag and is left out.
  EXPECT_EQ(fileEventFlagsDescription(FileEventFlags::fromInt(0x80000020u | 0x1u)), u"mustScanSubDirs, rootChanged"_s);
  EXPECT_EQ(kAllFileEventFlags.front(), FileEventFlag::none);
  for (size_t i = 1; i < kAllFileEventFlags.size(); ++i) {
    // Entry 1 is bit 0 and entry 6 is 0x20: after none, the list goes up bit by bit without a gap.
    EXPECT_EQ(static_cast<quint32>(kAllFileEventFlags[i]), 1u << (i - 1));
    EXPECT_FALSE(fileEventFlagName(kAllFileEventFlags[i]).isEmpty());
  }
  EXPECT_EQ(fileEventFlagName(FileEventFlag::itemCloned), u"itemCloned"_s);
}

}  // namespace
