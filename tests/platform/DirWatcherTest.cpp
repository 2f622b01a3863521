/*
 * Runs DirWatcher against real folders in a temporary directory and checks which events reach a
 * listener. Changes come from two sides: shell commands act as another program, while FileOps
 * makes the program's own changes and shares one OwnChanges with the watcher. The fixture gathers
 * delivered batches in one list, and the tests turn the event loop until an expected entry shows
 * up. To prove that something is not reported, a test makes a later marker change and waits for
 * that first. The remaining tests cover the inotify descriptor's lifetime, an overflowing kernel
 * queue and a watcher that cannot start.
 */
#include "platform/DirWatcher.h"

#include "platform/FileOps.h"
#include "platform/OwnChanges.h"
#include "support/ContextTest.h"
#include "support/RecordingLog.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

class DirWatcherTest : public test::ContextTest {
 protected:
  // Batches are flattened into one list in order of arrival. Nothing empties it but the tests
  // themselves, so an old event can still satisfy a later wait.
  DirWatcherTest() {
    QObject::connect(&watcher, &DirWatcher::eventsReceived, &watcher, [this](const std::vector<FileEvent>& batch) {
      events.insert(events.end(), batch.begin(), batch.end());
    });
  }

  // Changes made by another program.
  static void shell(const QString& command) {
    // Blocks until the command has ended. A failed assertion here leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(QProcess::execute(u"/bin/sh"_s, {u"-c"_s, command}), 0) << command.toStdString();
  }
  // Quoted for the shell, because some folder names below contain spaces. The path itself must
  // hold no single quote.
  QString q(const std::string& relative) const {
    return u"'"_s % QFile::decodeName((root / relative).c_str()) % u"'"_s;
  }
  fs::path path(const std::string& relative) const { return root / relative; }

  // Every bit in flags must be set on one event, though it may carry more. With empty flags the
  // mask test is 0 == 0, so whatever event has that path matches.
  bool hasEvent(const fs::path& where, FileEventFlags flags) const {
    return std::any_of(events.begin(), events.end(),
                       [&](const FileEvent& e) { return e.path == where && (e.flags & flags) == flags; });
  }
  bool waitFor(const fs::path& where, FileEventFlags flags) {
    return test::spinUntil([&] { return hasEvent(where, flags); });
  }

  // Order matters here: root is read from dir, and the watcher receives the address of own, so own
  // must be built before it and destroyed after it.
  QTemporaryDir dir;
  fs::path root{QFile::encodeName(dir.path()).toStdString()};
  OwnChanges own;
  DirWatcher watcher{&own};
  std::vector<FileEvent> events;
};

TEST_F(DirWatcherTest, ReportsWhatAnotherProgramChangesInAWatchedFolder) {
  using F = FileEventFlag;
  struct Case {
    const char* name;
    QString command;
    const char* path;
    FileEventFlags flags;
  } cases[] = {
      {"create", u"touch %1/new.txt"_s, "new.txt", F::itemCreated | F::itemIsFile},
      {"create folder", u"mkdir %1/newdir"_s, "newdir", F::itemCreated | F::itemIsDir},
      {"delete", u"rm %1/old.txt"_s, "old.txt", F::itemRemoved | F::itemIsFile},
      {"rename away", u"mv %1/old.txt %1/renamed.txt"_s, "old.txt", F::itemRenamed | F::itemIsFile},
      {"rename onto", u"mv %1/old.txt %1/renamed.txt"_s, "renamed.txt", F::itemRenamed | F::itemIsFile},
      {"modify", u"echo more >> %1/old.txt"_s, "old.txt", F::itemModified | F::itemIsFile},
      {"attributes", u"chmod 600 %1/old.txt"_s, "old.txt", F::itemInodeMetaMod | F::itemIsFile},
  };
  // Each case gets a folder of its own. They reuse the name old.txt, and an event left from an
  // earlier case would otherwise pass for the one awaited.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("case-") + c.name;
    fs::create_directory(path(folder));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // watch begins and its writing cannot be taken for the tested change.
    std::ofstream(path(folder + "/old.txt")) << "old";
    ASSERT_TRUE(watcher.watch(path(folder)));
    shell(c.command.arg(q(folder)));
    EXPECT_TRUE(waitFor(path(folder + "/" + c.path), c.flags));
    watcher.unwatch(path(folder));
  }

  // Subfolders are not watched with their parent.
  events.clear();
  fs::create_directories(path("parent/child"));
  ASSERT_TRUE(watcher.watch(path("parent")));
  // deep.txt is touched before top.txt, so once top.txt has been reported, an event for deep.txt
  // would already be in the list.
  shell(u"touch %1/deep.txt %2/top.txt"_s.arg(q("parent/child"), q("parent")));
  ASSERT_TRUE(waitFor(path("parent/top.txt"), FileEventFlag::itemCreated));
  EXPECT_FALSE(hasEvent(path("parent/child/deep.txt"), {}));
}

TEST_F(DirWatcherTest, LeavesOutOnlyTheEventsOfTheProgramsOwnChanges) {
  FileOps ops(&own);
  fs::create_directories(path("w/folder/inner"));
  std::ofstream(path("w/a.txt")) << "a";
  ASSERT_TRUE(watcher.watch(path("w")));
  ASSERT_TRUE(watcher.watch(path("w/folder")));

  // From here to the trash call every change succeeds and must stay silent. The folder removed has
  // content and a watch of its own, so its removal is noticed both from inside and from its
  // parent.
  ASSERT_TRUE(ops.createFile(path("w/made.txt")));
  ASSERT_TRUE(ops.createFolder(path("w/madedir")));
  ASSERT_TRUE(ops.move(path("w/a.txt"), path("w/b.txt")));
  ASSERT_TRUE(ops.copy(path("w/b.txt"), path("w/c.txt")));
  ASSERT_TRUE(ops.remove(path("w/folder")));
  ASSERT_TRUE(ops.trash(path("w/c.txt")));
  // Failures are no changes of the program's: what another program then does to those items is seen.
  ASSERT_FALSE(ops.createFile(path("w/made.txt")));
  // Both calls fail because the name is taken, the second by a plain file. Had they left a record
  // in OwnChanges, the echo and rm further down could be hidden.
  ASSERT_FALSE(ops.createFolder(path("w/b.txt")));
  shell(u"touch %1"_s.arg(q("w/sentinel")));  // another program's change, after all of ours

  ASSERT_TRUE(waitFor(path("w/sentinel"), FileEventFlag::itemCreated));
  for (const FileEvent& event : events) {
    // A watched folder's own removal is always told: whoever shows that folder must learn it is gone.
    const bool folderItself = event.path == path("w/folder") && event.flags == FileEventFlag::rootChanged;
    EXPECT_TRUE(event.path == path("w/sentinel") || folderItself)
        << event.path << " " << fileEventFlagsDescription(event.flags).toStdString();
  }
  // The removed folder's watch went with it.
  EXPECT_TRUE(test::spinUntil([&] { return watcher.watchCount() == 1; }));

  // Another program changing the same items right after is reported: inside the folder the program made,
  // the file it made, the file it moved, the one it failed to make.
  ASSERT_TRUE(watcher.watch(path("w/madedir")));
  // Emptied so that the waits below can only be met by the shell's changes.
  events.clear();
  shell(u"touch %1 && echo x >> %2 && rm %3"_s.arg(q("w/madedir/saved.txt"), q("w/made.txt"), q("w/b.txt")));
  EXPECT_TRUE(waitFor(path("w/madedir/saved.txt"), FileEventFlag::itemCreated));
  EXPECT_TRUE(waitFor(path("w/made.txt"), FileEventFlag::itemModified));
  EXPECT_TRUE(waitFor(path("w/b.txt"), FileEventFlag::itemRemoved));
  // Nothing may stay recorded once the events have come in, since a leftover would swallow a later
  // change by someone else.
  EXPECT_TRUE(own.empty());
}

TEST_F(DirWatcherTest, TellsWhereAnItemMovedWithinTheWatchedFoldersCameFrom) {
  fs::create_directories(path("one"));
  fs::create_directories(path("two"));
  std::ofstream(path("one/f.txt")) << "f";
  ASSERT_TRUE(watcher.watch(path("one")));
  ASSERT_TRUE(watcher.watch(path("two")));
  // The touch runs only after the move, so new.txt marks the point where the move's events have
  // been delivered and g.txt can be looked up without waiting.
  shell(u"mv %1 %2 && touch %3"_s.arg(q("one/f.txt"), q("two/g.txt"), q("one/new.txt")));
  ASSERT_TRUE(waitFor(path("one/new.txt"), FileEventFlag::itemCreated));
  const auto arrived =
      std::find_if(events.begin(), events.end(), [&](const FileEvent& e) { return e.path == path("two/g.txt"); });
  ASSERT_NE(arrived, events.end());
  EXPECT_EQ(arrived->movedFrom, path("one/f.txt"));
  // The old path's own event and the unrelated new.txt must carry no origin.
  for (const FileEvent& event : events) {
    if (event.path != path("two/g.txt")) {
      EXPECT_TRUE(event.movedFrom.empty()) << event.path;
    }
  }
}

TEST_F(DirWatcherTest, FollowsAWatchedFolderThatIsRenamed) {
  fs::create_directories(path("top/sub"));
  fs::create_directories(path("alone"));
  ASSERT_TRUE(watcher.watch(path("top")));
  ASSERT_TRUE(watcher.watch(path("top/sub")));
  ASSERT_TRUE(watcher.watch(path("alone")));

  // Renamed inside a watched folder: the move's two halves say where it went.
  shell(u"mv %1 %2 && touch %2/f"_s.arg(q("top/sub"), q("top/moved")));
  // Nobody called watch() on top/moved, so seeing f there shows that the existing watch took on
  // the new path.
  ASSERT_TRUE(waitFor(path("top/moved/f"), FileEventFlag::itemCreated));
  EXPECT_TRUE(hasEvent(path("top/sub"), FileEventFlag::rootChanged));
  EXPECT_TRUE(watcher.isWatching(path("top/moved")));
  EXPECT_FALSE(watcher.isWatching(path("top/sub")));

  // Renamed where nothing watches its parent: its watch ends until it is watched under the new path.
  shell(u"mv %1 %2"_s.arg(q("alone"), q("alone2")));
  ASSERT_TRUE(waitFor(path("alone"), FileEventFlag::rootChanged));
  EXPECT_FALSE(watcher.isWatching(path("alone")));
  // Left are top and top/moved; watching alone2 then makes three.
  EXPECT_EQ(watcher.watchCount(), 2);
  ASSERT_TRUE(watcher.watch(path("alone2")));
  EXPECT_EQ(watcher.watchCount(), 3);
  shell(u"touch %1"_s.arg(q("alone2/g")));
  EXPECT_TRUE(waitFor(path("alone2/g"), FileEventFlag::itemCreated));

  // Deleted: reported as a root change, and its watch is gone.
  shell(u"rm -r %1"_s.arg(q("top/moved")));
  ASSERT_TRUE(waitFor(path("top/moved"), FileEventFlag::rootChanged));
  EXPECT_TRUE(test::spinUntil([&] { return !watcher.isWatching(path("top/moved")); }));
}

TEST_F(DirWatcherTest, HoldsAnInotifyDescriptorOnlyWhileSomethingIsWatched) {
  const int before = DirWatcher::openInotifyDescriptors();
  fs::create_directories(path("a"));
  fs::create_directories(path("b"));
  // Watches are counted per folder: a is held twice and b once, which makes two folders on a
  // single descriptor. Unwatching a and b once each leaves a with one hold, and releasing that
  // closes the descriptor.
  ASSERT_TRUE(watcher.watch(path("a")));
  ASSERT_TRUE(watcher.watch(path("a")));
  ASSERT_TRUE(watcher.watch(path("b")));
  EXPECT_EQ(DirWatcher::openInotifyDescriptors(), before + 1);
  EXPECT_EQ(watcher.watchCount(), 2);

  watcher.unwatch(path("a"));
  watcher.unwatch(path("b"));
  EXPECT_TRUE(watcher.isWatching(path("a")));  // watched twice
  watcher.unwatch(path("a"));
  EXPECT_FALSE(watcher.isRunning());
  EXPECT_EQ(DirWatcher::openInotifyDescriptors(), before);

  // A failed first watch must not leave the descriptor open.
  auto missing = watcher.watch(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(DirWatcher::openInotifyDescriptors(), before);
}

TEST_F(DirWatcherTest, ReportsDroppedEventsWhenTheKernelQueueOverflows) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  // If the limit cannot be opened, the extraction leaves the 16384 above untouched.
  limitFile >> limit;
  fs::create_directories(path("flood"));
  ASSERT_TRUE(watcher.watch(path("flood")));
  // Each new file causes at least one event, so ten more files than the limit overfill a queue
  // that is not drained meanwhile. xargs splits the names over several touch calls, as one command
  // line may not hold them.
  shell(u"cd %1 && seq 1 %2 | xargs touch"_s.arg(q("flood")).arg(limit + 10));
  // Lost events belong to no known item, hence the empty path.
  EXPECT_TRUE(waitFor({}, FileEventFlag::kernelDropped | FileEventFlag::mustScanSubDirs));
}

TEST_F(DirWatcherTest, AWatcherThatCannotStartSaysSo) {
  test::RecordingLog log;
  fs::create_directories(path("a"));
  // The third argument replaces the call that opens the descriptor. It fails as the system call
  // would, with -1 and errno set, so no real shortage is needed.
  DirWatcher failing(&own, nullptr, [](int) {
    errno = EMFILE;  // as when the process or the user has too many descriptors
    return -1;
  });
  // Set before watch(), because the message is written while starting fails.
  failing.setUserLog([&log](const QString& text) { log.log(text); });
  auto started = failing.watch(path("a"));

  ASSERT_FALSE(started);
  EXPECT_TRUE(log.contains(u"Unable to create file system monitor stream"_s));
  EXPECT_FALSE(failing.isRunning());
  EXPECT_EQ(failing.watchCount(), 0);
}

}  // namespace
