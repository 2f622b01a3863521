/*
 * These tests drive FileOps against real folders: each test builds items under a temporary root,
 * runs one operation, and checks the result on disk, the error returned and what was recorded in
 * OwnChanges. The fixture owns one OwnChanges and one FileOps that reports to it, so a test can
 * ask afterwards whether a change would be claimed as the program's own. Tests of moves between
 * file systems use a second folder in /dev/shm. Crashes and full disks are played out in forked
 * children, whose signals and limits leave the test process alone, and the parent then inspects
 * what the child left on disk.
 */
#include "platform/FileOps.h"

#include "platform/InFlightFiles.h"
#include "platform/OwnChanges.h"
#include "support/KilledRun.h"
#include "support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <fstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so it is flushed and closed by the end of the statement and the bytes
// can be read by the next line. An existing file is emptied first, which lets tests overwrite an
// item while an operation is running.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A missing file gives an empty string, the same as an empty one. Comparing the result with text
// that is not empty therefore also proves that the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest makes a new fixture for each test, so folders and recorded changes do not carry over.
// The destructor's body runs before the members are destroyed, so the root is already emptied when
// QTemporaryDir takes its turn.
class FileOpsTest : public ::testing::Test {
 protected:
  // QDir cannot remove names that are not UTF-8.
  ~FileOpsTest() override { fs::remove_all(root); }
  // Pass relative names only: joining an absolute path with / would drop the root and reach
  // outside the temporary folder.
  fs::path path(const std::string& relative) const { return root / relative; }
  // Goes through FileOps::list, so hidden entries are left out; allNames is the counterpart that
  // shows them. The result is sorted because a directory's own order is arbitrary.
  std::vector<std::string> names(const fs::path& folder) const {
    auto listed = FileOps::list(folder);
    EXPECT_TRUE(listed.has_value());
    std::vector<std::string> result;
    if (listed)
      for (const DirEntry& entry : *listed) result.push_back(entry.name());
    std::sort(result.begin(), result.end());
    return result;
  }

  QTemporaryDir dir;
  // Declared after dir because it is initialised from it, and members are built in the order of
  // declaration. encodeName keeps the path as the bytes the file system uses.
  fs::path root{QFile::encodeName(dir.path()).toStdString()};
  OwnChanges own;
  // Holds a pointer to own, so own has to be declared before it and outlive it.
  FileOps ops{&own};
};

TEST_F(FileOpsTest, ListingSkipsHiddenNamesKeepsBrokenLinksAndBytesThatAreNotUtf8) {
  // The hex escape ends at the dot, which is no hex digit, so the name holds the single byte 0xE9.
  const std::string latin1Name = "caf\xe9.txt";  // not valid UTF-8
  writeFile(path(latin1Name), "x");
  writeFile(path(".hidden"), "x");
  fs::create_directory(path("folder"));
  fs::create_symlink("nowhere", path("broken"));
  fs::create_symlink("folder", path("link"));

  // Sorting compares bytes, and the first letters b, c, f and l settle the order here. The hidden
  // name is missing from the expected list.
  EXPECT_EQ(names(root), (std::vector<std::string>{"broken", latin1Name, "folder", "link"}));
  auto listed = FileOps::list(root);
  ASSERT_TRUE(listed);
  for (const DirEntry& entry : *listed) {
    SCOPED_TRACE(entry.name());
    // Each flag must be true for exactly one entry. The link to a folder counts as linkToDirectory
    // but not as isDirectory, so code that walks down into directories does not follow it.
    EXPECT_EQ(entry.info.brokenLink, entry.name() == "broken");
    EXPECT_EQ(entry.info.linkToDirectory, entry.name() == "link");
    EXPECT_EQ(entry.info.isDirectory(), entry.name() == "folder");
    if (entry.name() == latin1Name) {
      EXPECT_EQ(entry.info.kind, FileKind::File);
      // Asking again by the entry's path shows that the odd byte survived listing: had it been
      // converted through text, the path would no longer name a file.
      EXPECT_TRUE(FileOps::info(entry.path).has_value());
    }
  }

  auto missing = FileOps::list(path("gone"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_TRUE(missing.error().description.contains(u"gone"_s)) << missing.error().description.toStdString();
}

// A large folder is read by worker threads: every item still arrives once, in the directory's own order,
// with its own size and identity, after the count of names.
TEST_F(FileOpsTest, ALargeFolderIsListedWholeInTheDirectorysOrderWithEachItemsOwnStatx) {
  // The sizes repeat only after 97 files: f0 holds 0 bytes, f96 holds 96 and f97 holds 0 again. A
  // result handed to a neighbouring item would show up as a wrong size.
  constexpr int kItems = 6000;
  for (int i = 0; i < kItems; ++i)
    writeFile(path("f" + std::to_string(i)), std::string(static_cast<size_t>(i % 97), 'x'));
  fs::create_directory(path("sub"));
  writeFile(path(".hidden"), "x");
  // The reference order comes straight from readdir. Testing for a leading dot drops ".", ".." and
  // ".hidden", which leaves the 6000 files and "sub". Nothing may be added to the folder between
  // this pass and the listing, or the two orders could differ.
  std::vector<std::string> directoryOrder;
  {
    DIR* listing = ::opendir(root.c_str());
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = ::readdir(listing))
      if (entry->d_name[0] != '.') directoryOrder.emplace_back(entry->d_name);
    ::closedir(listing);
  }

  std::size_t counted = 0;
  std::vector<std::string> seen;
  bool allMatch = true;
  // The first callback receives the number of names, the second each item. The second appends to a
  // plain vector without a lock, so the test relies on items being delivered one at a time even
  // though worker threads read them.
  const auto listed = FileOps::listEach(
      root, [&](std::size_t names) { counted = names; },
      [&](std::string_view name, const FileInfo& info) {
        EXPECT_EQ(counted, directoryOrder.size()) << "the count comes first";
        seen.emplace_back(name);
        // A separate lookup by path is the yardstick for the delivered info. This local own hides
        // the fixture's member of that name.
        const auto own = FileOps::info(root / name);
        // The results are folded into one flag, so a mix-up gives one failure message instead of
        // thousands.
        allMatch = allMatch && own && own->id == info.id && own->size == info.size && own->kind == info.kind &&
                   own->modified == info.modified;
      });
  ASSERT_TRUE(listed);
  EXPECT_EQ(seen, directoryOrder);
  EXPECT_TRUE(allMatch) << "an item arrived with another item's statx";
  // 6000 files and "sub" make 6001, so listNames leaves ".hidden" out as well.
  EXPECT_EQ(FileOps::listNames(root)->size(), static_cast<size_t>(kItems + 1));
}

TEST_F(FileOpsTest, InfoKeepsNanosecondsAndIdentitySurvivesARename) {
  writeFile(path("a"), "12345");
  // utimensat takes the access time first and the modification time second, and the two differ so
  // that swapped fields are noticed.
  const struct timespec times[2] = {{1700000000, 123456789}, {1700000001, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("a").c_str(), times, 0), 0);
  auto info = FileOps::info(path("a"));
  ASSERT_TRUE(info);
  // 1700000001 seconds times 10^9 plus 987654321 gives this value. It needs more digits than a
  // double can hold exactly, so the time has to stay an integer all the way.
  EXPECT_EQ(info->modified.nanos, 1700000001987654321LL);
  EXPECT_EQ(info->accessed.nanos, 1700000000123456789LL);
  EXPECT_EQ(info->size, 5);

  // Within one file system the move is a rename, which keeps the inode. Comparing with the
  // identity read before the move shows that the item was not copied.
  ASSERT_TRUE(ops.move(path("a"), path("b")));
  EXPECT_EQ(FileOps::identity(path("b")).value(), info->id);
}

TEST_F(FileOpsTest, MoveNeverReplacesAndReportsWhy) {
  writeFile(path("a"), "a");
  writeFile(path("b"), "b");
  fs::create_directories(path("dir/sub"));
  struct Case {
    const char* from;
    const char* to;
    Error::Kind kind;
    int code;
  } cases[] = {
      {"a", "b", Error::Kind::Exists, EEXIST},
      {"missing", "c", Error::Kind::NotFound, ENOENT},
      {"dir", "dir/sub/dir", Error::Kind::Io, EINVAL},
  };
  // The cases cover a taken target, a missing source and a folder moved into its own subfolder.
  // Each must give both the general kind and the system's own code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    auto moved = ops.move(path(c.from), path(c.to));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, c.kind);
    EXPECT_EQ(moved.error().code, c.code);
    EXPECT_FALSE(moved.error().description.isEmpty());
  }
  EXPECT_EQ(readFile(path("a")), "a");
  EXPECT_EQ(readFile(path("b")), "b");
  EXPECT_TRUE(own.empty()) << "a move that failed records nothing";
}

TEST_F(FileOpsTest, MoveAcrossFileSystemsCopiesThenRemoves) {
  // /dev/shm is a file system held in memory, normally separate from the one with the temporary
  // folder.
  QTemporaryDir other(u"/dev/shm/pelmora-test-XXXXXX"_s);
  ASSERT_TRUE(other.isValid());
  const fs::path elsewhere = QFile::encodeName(other.path()).toStdString();
  // The test depends on this: on one device the move would be a plain rename, and the copying path
  // would pass without having run.
  ASSERT_NE(FileOps::identity(root)->device, FileOps::identity(elsewhere)->device);
  fs::create_directories(path("tree/inner"));
  writeFile(path("tree/inner/f"), "data");
  fs::create_symlink("inner/f", path("tree/link"));

  ASSERT_TRUE(ops.move(path("tree"), elsewhere / "tree"));
  EXPECT_FALSE(FileOps::exists(path("tree")));
  EXPECT_EQ(readFile(elsewhere / "tree/inner/f"), "data");
  // The link's text is compared, not what it leads to. A relative link has to be carried over as
  // written.
  EXPECT_EQ(fs::read_symlink(elsewhere / "tree/link"), "inner/f");

  // The source name is free again after the move and now holds a file, while the target still
  // holds the folder. The second move must fail and leave this file, showing that a taken name is
  // refused across file systems too.
  writeFile(path("tree"), "new");
  auto refused = ops.move(path("tree"), elsewhere / "tree");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(readFile(path("tree")), "new");
}

TEST_F(FileOpsTest, CopyIsRecursiveKeepsModesAndTimesAndRefusesItsOwnInside) {
  fs::create_directories(path("src/deep/er"));
  writeFile(path("src/deep/er/f.sh"), "#!/bin/sh\n");
  writeFile(path("src/.hidden"), "h");
  ::chmod(path("src/deep/er/f.sh").c_str(), 0751);
  // The modification time has 42 nanoseconds, so a copy that kept whole seconds would miss the
  // value 1600000000000000042 expected below.
  const struct timespec times[2] = {{1600000000, 5}, {1600000000, 42}};
  ::utimensat(AT_FDCWD, path("src/deep/er/f.sh").c_str(), times, 0);

  ASSERT_TRUE(ops.copy(path("src"), path("copy")));
  EXPECT_EQ(readFile(path("copy/deep/er/f.sh")), "#!/bin/sh\n");
  EXPECT_EQ(readFile(path("copy/.hidden")), "h");
  auto info = FileOps::info(path("copy/deep/er/f.sh"));
  EXPECT_EQ(info->mode & 07777, 0751u);
  EXPECT_EQ(info->modified.nanos, 1600000000000000042LL);
  // Only the top folder is recorded, so a claim for a folder within the copy must fail.
  EXPECT_TRUE(own.claims(path("copy"), FileEventFlag::itemCreated | FileEventFlag::itemIsDir));
  EXPECT_FALSE(own.claims(path("copy/deep"), FileEventFlag::itemCreated | FileEventFlag::itemIsDir))
      << "only the copy itself is recorded";

  // The last spelling resolves to src/x, which lies inside the source although the text takes a
  // detour, so comparing raw strings would not be enough. "src" is both the source itself and a
  // taken name, hence the two codes accepted below.
  for (const char* inside : {"src/deep/copy", "src", "src/./deep/../x"}) {
    SCOPED_TRACE(inside);
    auto refused = ops.copy(path("src"), path(inside));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().code == EINVAL || refused.error().code == EEXIST);
  }
  EXPECT_FALSE(FileOps::exists(path("src/deep/copy")));
  EXPECT_FALSE(ops.copy(path("src"), path("copy")));
}

TEST_F(FileOpsTest, CopyThatFailsHalfwayLeavesNothingBehind) {
  fs::create_directories(path("src/a"));
  writeFile(path("src/a/ok"), "ok");
  // The pipe sits beside an ordinary file, so the copy may already have written something when it
  // fails. Whichever entry comes first, no target may remain.
  ASSERT_EQ(::mkfifo(path("src/a/pipe").c_str(), 0600), 0);  // cannot be copied
  auto copied = ops.copy(path("src"), path("copy"));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().code, EOPNOTSUPP);
  EXPECT_TRUE(copied.error().description.contains(u"pipe"_s));
  EXPECT_FALSE(FileOps::exists(path("copy")));
  EXPECT_TRUE(FileOps::exists(path("src/a/pipe")));
  EXPECT_TRUE(own.empty()) << "a copy that failed records nothing";
}

// Every entry of a folder, hidden ones included.
std::vector<std::string> allNames(const fs::path& folder) {
  // directory_iterator leaves out "." and ".." by itself but reports other dot names, so a
  // temporary item left behind by an operation appears here. It does not go into subfolders.
  std::vector<std::string> result;
  for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename());
  std::sort(result.begin(), result.end());
  return result;
}

// A copy of a folder or a file, and a move of either to another file system, killed (kill -9) while a
// file's bytes are on their way: the child process stops itself once a file it writes passes 1 MiB, and is
// killed there. Nothing stands under the final name, the original is
// whole, and the next start (a new journal over the one the killed run wrote) removes every hidden copy.
TEST_F(FileOpsTest, ACopyKilledMidwayLeavesNothingUnderItsFinalNameAndNothingAfterTheNextStart) {
  QTemporaryDir other(u"/dev/shm/pelmora-test-XXXXXX"_s);
  ASSERT_TRUE(other.isValid());
  const fs::path elsewhere = QFile::encodeName(other.path()).toStdString();
  // Four times the 1 MiB limit set in the child, so the large file cannot be finished before the
  // child stops.
  std::string big(4 << 20, '\0');
  // Adding i / 4096 shifts the pattern from block to block: block 0 starts with 'a' and block 1
  // with 'v'. A block that is missing, zeroed or out of place would make the comparison fail.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  const fs::path journal = path("cache/in-flight");
  const struct {
    const char* what;
    bool move;
    bool folder;
    fs::path target;
  } cases[] = {{"a folder copied", false, true, path("out/copied")},
               {"a folder moved to another file system", true, true, elsewhere / "moved"},
               {"a file copied", false, false, path("out/copied.bin")},
               {"a file moved to another file system", true, false, elsewhere / "moved.bin"}};
  fs::create_directories(path("out"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives each case its own source, such as "source-cd" for the copied folder and "source-mf"
    // for the moved file.
    const fs::path source = path(std::string("source-") + (c.move ? "m" : "c") + (c.folder ? "d" : "f"));
    if (c.folder) {
      fs::create_directories(source / "sub");
      // The small files stay far below the limit, so the child can only stop at big.bin.
      for (int i = 0; i < 20; ++i) writeFile(source / ("a" + std::to_string(i) + ".txt"), "a");
      writeFile(source / "sub/big.bin", big);
      ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
    } else {
      writeFile(source, big);
    }
    // Taken before the fork, so the tree can be compared after the kill and again after the
    // cleanup.
    const auto original = test::treeOf(source);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The limit applies to this child alone. A write beyond it raises SIGXFSZ, whose handler
      // stops the process in the middle of the copy. The plus sign turns the lambda into the plain
      // function pointer that signal expects.
      const struct rlimit limit = {1 << 20, 1 << 20};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(
          SIGXFSZ, +[](int) { ::raise(SIGSTOP); });
      // The journal is opened in the child, so the killed run is the one that wrote it. Leaving
      // through _exit skips destructors, which would otherwise delete the temporary folders the
      // parent still needs.
      const FileOps plain(nullptr, std::make_shared<InFlightFiles>(journal));
      ::_exit(c.move ? plain.move(source, c.target).has_value() : plain.copy(source, c.target).has_value());
    }
    int status = 0;
    // WUNTRACED makes waitpid return when the child stops, not only when it ends. If the copy had
    // run to its end, the next check would fail.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the copy ended before its large file";
    ::kill(child, SIGKILL);
    // The second wait collects the killed child, so the folders are inspected once it can no
    // longer write to them.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_FALSE(FileOps::exists(c.target)) << "a final name that looks complete";
    // The two listings work as a pair: the one without hidden names must be empty and the one with
    // them must not. The second guards the test itself, because without a partial copy on disk the
    // cleanup below would have nothing to prove.
    EXPECT_TRUE(names(c.target.parent_path()).empty()) << "nothing of the copy has a final name";
    EXPECT_FALSE(allNames(c.target.parent_path()).empty()) << "the copy so far is under a hidden name";
    if (c.folder) {
      // Compared inside EXPECT_TRUE so that a failure does not print 4 MiB of text.
      EXPECT_TRUE(readFile(source / "sub/big.bin") == big);
      EXPECT_EQ(readFile(source / "a0.txt"), "a");
    } else {
      EXPECT_TRUE(readFile(source) == big);
    }
    EXPECT_EQ(test::treeOf(source), original) << "the original is whole";

    // A second journal object over the same file stands for the next start. Cases share their
    // target folders, so the emptiness checks of a later case also depend on this cleanup.
    InFlightFiles nextStart(journal);
    EXPECT_TRUE(nextStart.removeLeftovers().empty());
    EXPECT_EQ(test::leftInFlight(journal, {c.target.parent_path()}), std::vector<std::string>())
        << "nothing of the copy is left after the next start";
    EXPECT_EQ(test::treeOf(source), original);
  }
}

// A copy that fails removes only what it made: an item another program saved under the final name
// meanwhile stays, whether the copy then fails on a full disk (a file size limit of none from then on, in
// a child process) or on the taken name itself.
TEST_F(FileOpsTest, ACopyThatFailsRemovesOnlyWhatItMadeItself) {
  QTemporaryDir other(u"/dev/shm/pelmora-test-XXXXXX"_s);
  ASSERT_TRUE(other.isValid());
  const fs::path elsewhere = QFile::encodeName(other.path()).toStdString();
  const struct {
    const char* what;
    bool move;
    bool diskFills;
    bool takeWithFolder;
  } cases[] = {{"a copy that fills the disk", false, true, false},
               {"a copy whose name a folder took", false, false, true},
               {"a move to another file system that fills the disk", true, true, true},
               {"a move to another file system whose name a file took", true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = path("src");
    const fs::path target = (c.move ? elsewhere : path("out")) / "target";
    // Both ends are cleared because the cases reuse the same names, and the one before has left an
    // item under the target.
    fs::remove_all(source);
    fs::remove_all(target);
    fs::create_directories(source / "a");
    fs::create_directories(target.parent_path());
    for (const char* name : {"first", "second", "third"}) writeFile(source / "a" / name, name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // This FileOps belongs to the child and has no OwnChanges, since records made here would
      // never reach the parent. With SIGXFSZ ignored, a write over the limit returns an error
      // instead of ending the process.
      FileOps ops;
      bool taken = false;
      ops.setItemCopied([&](const fs::path&) {
        // exchange returns the old value: false on the first call, which goes on, and true
        // afterwards, which returns. The name is thus taken once, while the copy is still under
        // way.
        if (std::exchange(taken, true)) return;
        // Another program saves under the name the copy is heading for.
        if (c.takeWithFolder) {
          fs::create_directories(target / "theirs");
          writeFile(target / "theirs/work.txt", "theirs");
        } else {
          writeFile(target, "theirs");
        }
        // Set only after the other program's file is written and closed, because with a limit of
        // zero that write would fail too. From here on, no file can grow in this child.
        const struct rlimit none = {0, 0};
        if (c.diskFills) ::setrlimit(RLIMIT_FSIZE, &none);
      });
      // The child exits with 0 only if the callback ran and the operation failed. A copy that
      // succeeded, or one that failed before the name was taken, is reported as a test failure.
      const Result<void> done = c.move ? ops.move(source, target) : ops.copy(source, target);
      ::_exit(taken && !done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy failed after the name was taken";
    EXPECT_EQ(readFile(c.takeWithFolder ? target / "theirs/work.txt" : target), "theirs");
    // Hidden names are counted here, so a partial copy left next to the foreign item would be
    // noticed.
    EXPECT_EQ(allNames(target.parent_path()), std::vector<std::string>{"target"}) << "nothing hidden is left";
    EXPECT_EQ(allNames(source / "a"), (std::vector<std::string>{"first", "second", "third"}))
        << "the original is whole";
  }
}

// A move to another file system removes from the original only what it copied: a file saved into the
// folder while it is moved, or into one of its folders, stays with its folder, as does a file that changed
// after it was copied; the move says the original could not be removed whole, and the copy is in place.
TEST_F(FileOpsTest, AMoveAcrossFileSystemsRemovesOnlyWhatItCopied) {
  QTemporaryDir other(u"/dev/shm/pelmora-test-XXXXXX"_s);
  ASSERT_TRUE(other.isValid());
  const fs::path elsewhere = QFile::encodeName(other.path()).toStdString();
  const struct {
    const char* what;
    std::string arrives;  // a new file, relative to the folder; empty: none
    std::string changes;  // a file already copied that changes; empty: none
    // Folders are listed too: "sub" has to stay wherever a file inside it stays, and it has to go
    // in the first case, where nothing inside it is new.
    std::vector<std::string> stays;
  } cases[] = {
      {"a file saved into the folder", "late.txt", "", {"late.txt"}},
      {"a file saved into a folder inside", "sub/late.txt", "", {"sub", "sub/late.txt"}},
      {"a file changed once copied", "", "sub/b.txt", {"sub", "sub/b.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = path("tree");
    const fs::path target = elsewhere / "tree";
    fs::remove_all(source);
    fs::remove_all(target);
    fs::create_directories(source / "sub");
    writeFile(source / "a.txt", "a");
    writeFile(source / "sub/b.txt", "b");
    FileOps ops(&own);
    int copied = 0;
    ops.setItemCopied([&](const fs::path& item) {
      // Once the second file is copied, another program writes: the move has not yet removed anything.
      if (item.filename() == "b.txt" || item.filename() == "a.txt") ++copied;
      // The two files bring the counter to 2 in whichever order they are copied. Raising it to 3
      // right after makes later calls return here, so the interference happens once.
      if (copied != 2) return;
      ++copied;
      if (!c.arrives.empty()) writeFile(source / c.arrives, "new");
      // The new text is seven bytes where the copied file had one, so the size differs even if the
      // time stamp were too coarse to show the change.
      if (!c.changes.empty()) writeFile(source / c.changes, "changed");
    });
    // Starts as false, so the true expected below must have been set by the move. It lets a caller
    // tell this failure, with a complete copy at the target, from one where nothing arrived.
    bool copyInPlace = false;
    const Result<void> moved = ops.move(source, target, &copyInPlace);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(copyInPlace);
    EXPECT_TRUE(moved.error().description.contains(u"could not be removed whole"_s))
        << moved.error().description.toStdString();
    EXPECT_EQ(readFile(target / "a.txt"), "a");
    EXPECT_EQ(readFile(target / "sub/b.txt"), "b");
    // Paths are taken relative to the source and sorted, so "sub" comes before "sub/late.txt" as
    // in the expected lists. A file that was copied and left unchanged must not appear.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(source))
      left.push_back(entry.path().lexically_relative(source));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.stays);
    if (!c.arrives.empty()) {
      EXPECT_EQ(readFile(source / c.arrives), "new");
    }
    if (!c.changes.empty()) {
      EXPECT_EQ(readFile(source / c.changes), "changed");
    }
  }
}

TEST_F(FileOpsTest, ReplacePutsTheNewItemInPlaceAndOnlyThenRemovesTheOldOne) {
  QTemporaryDir other(u"/dev/shm/pelmora-test-XXXXXX"_s);
  ASSERT_TRUE(other.isValid());
  const fs::path elsewhere = QFile::encodeName(other.path()).toStdString();
  struct Case {
    const char* name;
    bool newIsFolder;
    bool oldIsFolder;
    bool keepOriginal;
    bool acrossFileSystems;
  } cases[] = {
      {"file over file, moved", false, false, false, false},
      {"file over file, copied", false, false, true, false},
      {"folder over full folder, moved", true, true, false, false},
      {"folder over file, copied", true, false, true, false},
      {"file over folder, moved", false, true, false, false},
      {"file from another file system, moved", false, false, false, true},
      {"folder from another file system, moved", true, true, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Numbered folders keep the cases apart, so an item left by one cannot satisfy the checks of
    // the next.
    const fs::path box = path("box" + std::to_string(++n));
    const fs::path source = (c.acrossFileSystems ? elsewhere : path("in" + std::to_string(n))) / "item";
    fs::create_directories(source.parent_path());
    fs::create_directories(box);
    // For a folder the new text goes into "inner" within it, and for a file into the item itself.
    // This one path lets both kinds share the code below.
    const fs::path from = c.newIsFolder ? source / "inner" : source;
    if (c.newIsFolder) fs::create_directories(source);
    writeFile(from, "new");
    if (c.oldIsFolder) {
      // The old folder has contents of its own, so the check that "deep" is gone shows a real
      // replacement and not a merge of the two folders.
      fs::create_directories(box / "item/deep");
      writeFile(box / "item/deep/old", "old");
    } else {
      writeFile(box / "item", "old");
    }
    own.endOfBatch();

    const auto replaced = ops.replace(source, box / "item", c.keepOriginal);
    ASSERT_TRUE(replaced) << replaced.error().description.toStdString();
    EXPECT_EQ(readFile(c.newIsFolder ? box / "item/inner" : box / "item"), "new");
    EXPECT_FALSE(FileOps::exists(box / "item/deep"));
    EXPECT_EQ(FileOps::exists(source), c.keepOriginal);
    // Lists hidden names too: neither the old item set aside nor a half-placed new one may remain
    // beside the result.
    EXPECT_EQ(allNames(box), std::vector<std::string>{"item"});
    EXPECT_EQ(allNames(source.parent_path()),
              c.keepOriginal ? std::vector<std::string>{"item"} : std::vector<std::string>{});
    // The claim is for a rename even when the original is kept, so a replacing copy is also
    // recorded as an item renamed into its place. The source has such a record only when it was
    // moved away.
    EXPECT_TRUE(own.claims(box / "item", FileEventFlag::itemRenamed | FileEventFlag::itemIsFile));
    if (!c.keepOriginal) {
      EXPECT_TRUE(own.claims(source, FileEventFlag::itemRenamed | FileEventFlag::itemIsFile));
    }
    // Both cases across file systems use the same source name, so it is cleared for the next one.
    // Removing a path that is already gone is not an error.
    if (c.acrossFileSystems) fs::remove_all(source);
  }
}

TEST_F(FileOpsTest, ReplaceRefusesWhatWouldLoseTheOnlyCopyAndChangesNothing) {
  fs::create_directories(path("box/x/x"));
  fs::create_directories(path("box/target/sub"));
  writeFile(path("box/a"), "only");
  // Two names for one inode. Their paths have nothing in common, so only the file's identity can
  // show that source and target are the same.
  fs::create_hard_link(path("box/a"), path("other-name"));
  writeFile(path("box/x/x/inner"), "inside");
  writeFile(path("box/target/sub/x"), "old");
  struct Case {
    const char* name;
    const char* from;
    const char* to;
  } cases[] = {
      {"the item itself", "box/a", "box/a"},
      {"the item through another spelling", "box/./a", "box/a"},
      {"another name of the same file", "other-name", "box/a"},
      {"a namesake inside it", "box/x/x", "box/x"},
      {"a folder onto an item inside it", "box/target", "box/target/sub/x"},
  };
  const auto before = allNames(path("box"));
  // In the last two cases one item lies inside the other. Clearing box/x away for box/x/x would
  // destroy the very item meant to replace it, and box/target cannot be placed inside itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool keepOriginal : {false, true}) {
      const auto refused = ops.replace(path(c.from), path(c.to), keepOriginal);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, Error::Kind::InvalidInput);
    }
  }
  // The names compared below cover only the top of the box, so the contents deeper down are read
  // one by one.
  EXPECT_EQ(readFile(path("box/a")), "only");
  EXPECT_EQ(readFile(path("other-name")), "only");
  EXPECT_EQ(readFile(path("box/x/x/inner")), "inside");
  EXPECT_EQ(readFile(path("box/target/sub/x")), "old");
  EXPECT_EQ(allNames(path("box")), before);
  EXPECT_TRUE(own.empty());
}

TEST_F(FileOpsTest, AReplaceThatCannotStartLeavesBothItems) {
  fs::create_directories(path("in"));
  fs::create_directories(path("box"));
  writeFile(path("in/a"), "new");
  writeFile(path("box/a"), "old");
  {
    // The lock lasts until the end of this block. The missing source is tried after it, so that
    // its NotFound cannot be mistaken for a refusal by the folder.
    test::ReadOnlyFolder locked(QFile::decodeName(path("box").c_str()));
    for (const bool keepOriginal : {false, true}) {
      const auto refused = ops.replace(path("in/a"), path("box/a"), keepOriginal);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().code, EACCES);
    }
  }
  const auto missing = ops.replace(path("in/missing"), path("box/a"), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
  EXPECT_EQ(readFile(path("in/a")), "new");
  EXPECT_EQ(readFile(path("box/a")), "old");
  EXPECT_EQ(allNames(path("box")), std::vector<std::string>{"a"});
  EXPECT_TRUE(own.empty());
}

TEST_F(FileOpsTest, TrashPutsTheItemInTheDataFolderTrashEvenWhenTheFolderIsMissing) {
  // A fresh data home: Qt alone would write into the current folder.
  QTemporaryDir dataHome;
  const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
  // Two levels are missing, so the operation has to create the whole chain of folders and not just
  // the last one.
  const fs::path missingHome = QFile::encodeName(dataHome.path()).toStdString() + "/not/yet";
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(missingHome.native()));
  writeFile(path("doomed.txt"), "bye");

  auto trashed = ops.trash(path("doomed.txt"));
  // Put back before the first assertion, because a failing ASSERT leaves the test at once and
  // later tests in this process would inherit the temporary data home.
  qputenv("XDG_DATA_HOME", savedHome);
  ASSERT_TRUE(trashed) << trashed.error().description.toStdString();
  EXPECT_EQ(trashed->parent_path(), missingHome / "Trash/files");
  EXPECT_EQ(readFile(*trashed), "bye");
  EXPECT_TRUE(FileOps::exists(missingHome / "Trash/info/doomed.txt.trashinfo"));
  EXPECT_FALSE(FileOps::exists(path("doomed.txt")));
  // Guards against the files folder being created relative to the current folder.
  EXPECT_FALSE(FileOps::exists(fs::current_path() / "files"));

  auto missing = ops.trash(path("doomed.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
}

// Puts a trashed item back where its .trashinfo says it came from, as a file manager's restore does, and
// returns that place. The info file must hold exactly its three lines.
fs::path restoreFromTrash(const fs::path& trashed) {
  // From Trash/files/name, two steps up lead to Trash, and the info file is info/name.trashinfo.
  // The suffix is appended to the raw bytes, so an extension like .txt stays: "doomed.txt" becomes
  // "doomed.txt.trashinfo".
  const fs::path infoPath = trashed.parent_path().parent_path() / "info" / (trashed.filename().native() + ".trashinfo");
  const QList<QByteArray> lines = QByteArray::fromStdString(readFile(infoPath)).split('\n');
  EXPECT_EQ(lines.size(), 4) << readFile(infoPath);  // three lines and the end
  // EXPECT does not stop the function, so this return keeps the indexes below within the list.
  // ASSERT cannot be used in a function that returns a value.
  if (lines.size() != 4) return {};
  EXPECT_EQ(lines[0], "[Trash Info]");
  EXPECT_TRUE(lines[2].startsWith("DeletionDate="));
  EXPECT_TRUE(lines[1].startsWith("Path="));
  // mid(5) skips "Path=". Decoding works on bytes, so "%E9" gives back the single byte 0xE9, which
  // need not be valid UTF-8.
  const fs::path original = QByteArray::fromPercentEncoding(lines[1].mid(5)).toStdString();
  // rename silently replaces an existing file, so the place must be free or the test itself would
  // destroy an item.
  EXPECT_FALSE(FileOps::exists(original));
  fs::rename(trashed, original);
  fs::remove(infoPath);
  return original;
}

TEST_F(FileOpsTest, TrashRecordsEveryNameSoThatItCanBeRestored) {
  // The run has to provide XDG_DATA_HOME, since the items are expected in the Trash below it.
  const fs::path dataHome = QFile::encodeName(qEnvironmentVariable("XDG_DATA_HOME")).toStdString();
  // "100%41.txt" has to be stored with its percent sign encoded, as "100%2541.txt". Written as it
  // is, it would decode to "100A.txt" and be restored under the wrong name.
  const std::string names[] = {
      "caf\xe9",              // not UTF-8
      "bad\xff\xfename.txt",  // not UTF-8
      "line\nbreak.txt",      // would break the Path= line
      "cr\rhere",
      "tab\there",
      "100%41.txt",  // a reader decodes "%41"
      "plain \xc3\xa9 name.txt",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    // The second one finds the name taken in the Trash.
    writeFile(path(name), "first");
    auto first = ops.trash(path(name));
    ASSERT_TRUE(first) << first.error().description.toStdString();
    writeFile(path(name), "second");
    auto second = ops.trash(path(name));
    ASSERT_TRUE(second) << second.error().description.toStdString();
    EXPECT_NE(*first, *second);
    for (const fs::path& trashed : {*first, *second}) EXPECT_EQ(trashed.parent_path(), dataHome / "Trash/files");
    EXPECT_FALSE(FileOps::exists(path(name)));

    // The later item is restored first and then deleted to free the path for the earlier one.
    // Getting "second" and then "first" shows that each trashed item kept its own info file
    // although both came from the same path.
    EXPECT_EQ(restoreFromTrash(*second), path(name));
    EXPECT_EQ(readFile(path(name)), "second");
    fs::remove(path(name));
    EXPECT_EQ(restoreFromTrash(*first), path(name));
    EXPECT_EQ(readFile(path(name)), "first");
  }
}

TEST_F(FileOpsTest, RemoveTakesWholeFoldersButNeverFollowsLinks) {
  fs::create_directories(path("keep"));
  writeFile(path("keep/precious"), "p");
  fs::create_directories(path("gone/sub"));
  writeFile(path("gone/sub/f"), "f");
  // The link leads to a folder outside the one being removed. Following it would delete
  // keep/precious, while removing the link itself leaves that file alone.
  fs::create_directory_symlink(path("keep"), path("gone/link"));

  ASSERT_TRUE(ops.remove(path("gone")));
  EXPECT_FALSE(FileOps::exists(path("gone")));
  EXPECT_EQ(readFile(path("keep/precious")), "p");
  auto again = ops.remove(path("gone"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ENOENT);
  // Removal also records a file deep inside the folder, whereas a copy records just its top item.
  EXPECT_TRUE(own.claims(path("gone/sub/f"), FileEventFlag::itemRemoved | FileEventFlag::itemIsFile));
}

TEST_F(FileOpsTest, CreateIsExclusiveAndNeverEmptiesAFile) {
  writeFile(path("taken.txt"), "contents");
  fs::create_directory(path("taken"));
  // Both kinds of create are tried on both kinds of item, so a file does not give way to a folder
  // of the same name, nor the other way round.
  for (const char* name : {"taken.txt", "taken"}) {
    SCOPED_TRACE(name);
    auto file = ops.createFile(path(name));
    auto folder = ops.createFolder(path(name));
    ASSERT_FALSE(file);
    ASSERT_FALSE(folder);
    EXPECT_EQ(file.error().kind, Error::Kind::Exists);
    EXPECT_EQ(folder.error().code, EEXIST);
  }
  EXPECT_EQ(readFile(path("taken.txt")), "contents");
  EXPECT_TRUE(own.empty()) << "a create that failed records nothing: the existing item is not own";

  ASSERT_TRUE(ops.createFile(path("new.txt")));
  ASSERT_TRUE(ops.createFolder(path("new")));
  EXPECT_EQ(FileOps::info(path("new.txt"))->size, 0);
  EXPECT_TRUE(FileOps::info(path("new"))->isDirectory());
  // Missing parent folders are not created on the way; the call fails instead.
  EXPECT_FALSE(ops.createFile(path("no/such/folder.txt")));
}

TEST_F(FileOpsTest, RemovingAnEmptyFolderRefusesOneThatHoldsAnything) {
  fs::create_directories(path("hidden-only"));
  writeFile(path("hidden-only/.keep"), "k");
  fs::create_directories(path("target"));
  fs::create_directory_symlink(path("target"), path("link"));
  fs::create_directories(path("empty"));
  struct Case {
    const char* name;
    int code;
  };
  // "hidden-only" would look empty in FileOps::list, which skips dot names, so the refusal cannot
  // rest on that listing. The link leads to an empty folder yet gives ENOTDIR, because the link
  // itself is judged and not its target.
  for (const Case& c : {Case{"hidden-only", ENOTEMPTY}, Case{"link", ENOTDIR}, Case{"missing", ENOENT}}) {
    SCOPED_TRACE(c.name);
    auto removed = ops.removeEmptyFolder(path(c.name));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, c.code);
  }
  EXPECT_EQ(readFile(path("hidden-only/.keep")), "k");
  EXPECT_TRUE(FileOps::exists(path("link")));
  EXPECT_TRUE(own.empty()) << "a removal that failed records nothing";

  ASSERT_TRUE(ops.removeEmptyFolder(path("empty")));
  EXPECT_FALSE(FileOps::exists(path("empty")));
  // The record says folder and names the path that is now gone, so the flags cannot be looked up
  // on disk afterwards.
  EXPECT_TRUE(own.claims(path("empty"), FileEventFlag::itemRemoved | FileEventFlag::itemIsDir));
}

}  // namespace
