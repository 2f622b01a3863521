/*
 * Checks how changes on disk reach the rows of loaded folders. Some tests build a monitor whose
 * watcher cannot open and feed it events by hand, which makes batches and timing exact; the others
 * run shell commands against the context's own monitor and spin until the rows follow. Rows are
 * compared as pointers, since a row must survive a new listing of its folder, and the delegate's
 * recorded calls tell how many refreshes a change caused.
 */
#include "local/FileSystemMonitor.h"

#include "elements/Defaults.h"
#include "local/FileUtil.h"
#include "platform/FileOps.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"
#include "support/Spin.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;
using F = FileEventFlag;

namespace {

// Fails as the system does when a process has no descriptors left. A monitor given this function
// gets no events from the kernel, so a test decides alone what arrives and when.
int failingOpen(int) {
  errno = EMFILE;
  return -1;
}

class FileSystemMonitorTest : public test::LocalFolderFixture {
 protected:
  // False also when the account has no element for the folder, so a folder that was never loaded
  // simply lists nothing.
  bool lists(const std::shared_ptr<LocalFolder>& account, const fs::path& folder, const QString& name) {
    const auto element = account->elementForPath(folder);
    return element && child(*element, name) != nullptr;
  }
  // Counts since the calls were last cleared; tests clear them right before the change they
  // measure.
  int refreshes() const { return static_cast<int>(delegate.calls.count(u"refreshFiles"_s)); }
};

TEST_F(FileSystemMonitorTest, EventRulesDecideWhichLoadedFoldersTakeTheChange) {
  // The path is relative to the folder of the case. An empty one stands for an event that names no
  // place, as when events were lost.
  struct Event {
    const char* path;
    FileEventFlags flags;
    bool stillWriting = false;
  };
  // Every item an event names is on disk by the time the events arrive, and so is a sentinel in every
  // folder: a folder that takes the named items shows them and not the sentinel, a folder listed whole
  // shows the sentinel too.
  struct Case {
    // A folder in "changed" takes just the items named by the events, one in "relisted" is read
    // whole again. A folder in neither must stay as it was.
    const char* name;
    std::vector<Event> events;
    std::vector<const char*> changed;
    std::vector<const char*> relisted;
  } cases[] = {
      {"created in a loaded subfolder", {{"b/sub/new", F::itemCreated | F::itemIsFile}}, {"b/sub"}, {}},
      {"removed", {{"b/x", F::itemRemoved | F::itemIsFile}}, {"b"}, {}},
      {"renamed", {{"b/x", F::itemRenamed | F::itemIsDir}}, {"b"}, {}},
      {"modified", {{"b/x", F::itemModified | F::itemIsFile}}, {"b"}, {}},
      {"attributes", {{"b/x", F::itemInodeMetaMod | F::itemIsFile}}, {"b"}, {}},
      {"extended attributes only", {{"b/x", F::itemXattrMod | F::itemIsFile}}, {}, {}},
      {"finder droppings", {{"b/.DS_Store", F::itemCreated | F::itemIsFile}}, {}, {}},
      {"folder never loaded", {{"b/cold/inner/x", F::itemCreated | F::itemIsFile}}, {}, {}},
      {"root sharing a prefix", {{"bc/x", F::itemCreated | F::itemIsFile}}, {"bc"}, {}},
      {"a write into a file still open waits", {{"b/x", F::itemModified | F::itemIsFile, true}}, {}, {}},
      {"events lost: every loaded folder", {{"", F::mustScanSubDirs | F::kernelDropped}}, {}, {"b", "b/sub", "bc"}},
      {"a subfolder itself moved", {{"b/sub", F::rootChanged}}, {}, {}},
      {"one batch, one reload per folder",
       {{"b/x", F::itemCreated | F::itemIsFile}, {"b/y", F::itemRemoved | F::itemIsFile}, {"b/z", F::itemModified}},
       {"b"},
       {}},
  };
  // Compares the text, since comparing the pointers themselves would compare addresses.
  const auto has = [](const std::vector<const char*>& folders, const char* folder) {
    return std::find_if(folders.begin(), folders.end(), [&](const char* f) { return std::string_view(f) == folder; }) !=
           folders.end();
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path world = path("case" + std::to_string(++n));
    // "bc" begins with the path of "b" without lying in it, which catches a match on bare path
    // text. "b/cold" exists but is not loaded below.
    for (const char* folder : {"b/sub", "b/cold", "bc"}) fs::create_directories(world / folder);
    FileSystemMonitor monitor(context(), failingOpen);  // no real events: only those fed here
    auto b = makeAccount(world / "b", false);
    auto bc = makeAccount(world / "bc", false);
    monitor.addFolder(b);
    monitor.addFolder(bc);
    openRoot(b);
    openRoot(bc);
    child(*b->rootElement, u"sub"_s)->loadChildren(true);
    // Written after the folders were loaded, so a sentinel can show up only through a whole new
    // listing.
    for (const char* folder : {"b", "b/sub", "b/cold", "bc"}) std::ofstream(world / folder / "sentinel");
    std::vector<FileEvent> events;
    std::vector<fs::path> made;
    for (const Event& e : c.events) {
      const fs::path at = *e.path ? world / e.path : fs::path();
      // An item called removed or renamed is created too. In the "removed" case b/x must therefore
      // appear in its row list: the disk decides what is shown, the flag only says where to look.
      if (!at.empty() && !fs::exists(at)) {
        fs::create_directories(at.parent_path());
        std::ofstream(at) << "data";
        made.push_back(at);
      }
      events.push_back({at, e.flags, {}, e.stillWriting});
    }
    // Loading the folders above may have refreshed rows as well; those calls must not count.
    delegate.calls.clear();

    monitor.handleEvents(events);

    for (const char* folder : {"b", "b/sub", "b/cold", "bc"}) {
      const auto& account = std::string_view(folder).starts_with("bc") ? bc : b;
      const bool changed = has(c.changed, folder);
      const bool relisted = has(c.relisted, folder);
      EXPECT_EQ(lists(account, world / folder, u"sentinel"_s), relisted) << folder;
      for (const fs::path& at : made) {
        // An item is checked against its direct parent alone. Names with a leading dot are left
        // out here, so for .DS_Store the sentinel and the refresh count are what show that nothing
        // happened.
        if (at.parent_path() != world / folder || at.filename().native().starts_with(".")) continue;
        EXPECT_EQ(lists(account, world / folder, QFile::decodeName(at.filename().c_str())), changed || relisted)
            << at.native();
      }
    }
    // One refresh for each folder, not for each event: the batch of three items in "b" expects 1,
    // the lost events expect 3.
    EXPECT_EQ(refreshes(), static_cast<int>(c.changed.size() + c.relisted.size()));
    accounts.clear();
  }
}

TEST_F(FileSystemMonitorTest, WritesIntoAFileStillOpenReachItsRowOnceClosedOrQuiet) {
  using Millis = Scheduler::Millis;
  // The cases enclose two limits. After the last burst 400 ms is too short to count as quiet and
  // 500 ms is enough. Under steady writing the first refresh comes after more than 1600 ms (5
  // bursts, 4 gaps of 400) and by 2000 ms (6 bursts, 5 gaps). The ten bursts with 500 ms of quiet
  // take 1400 ms in all, so there it is the quiet that brings the refresh.
  struct Case {
    const char* name;
    Millis gap;  // between two bursts of writes
    int bursts;
    bool closed;     // the writer closes the file after the last burst
    Millis after;    // then the clock moves on this far
    bool refreshed;  // and the row has taken the writes
  } cases[] = {
      {"closed after ten bursts", Millis(100), 10, true, Millis(0), true},
      {"ten bursts, still open, not yet quiet", Millis(100), 10, false, Millis(400), false},
      {"ten bursts, still open, then quiet", Millis(100), 10, false, Millis(500), true},
      {"never quiet: at most the longest wait", Millis(400), 5, false, Millis(0), false},
      {"never quiet, one burst more", Millis(400), 6, false, Millis(0), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "w" + std::to_string(++n);
    // Empty at first, so any size above zero proves that the row was read again.
    write(folder + "/growing.log", "");
    FileSystemMonitor monitor(context(), failingOpen);
    auto account = makeAccount(path(folder), false);
    monitor.addFolder(account);
    auto top = openRoot(account);
    const auto row = child(*top, u"growing.log"_s);
    ASSERT_TRUE(row);
    const fs::path file = path(folder + "/growing.log");
    delegate.calls.clear();
    std::string content;
    for (int burst = 0; burst < c.bursts; ++burst) {
      // No wait before the first burst: n bursts span n - 1 gaps.
      if (burst > 0) advance(std::chrono::duration<double>(c.gap).count());
      content += std::string(1000, 'x');
      write(folder + "/growing.log", content);
      monitor.handleEvents({{file, F::itemModified | F::itemIsFile, {}, true}});
    }
    // The same event without the still-writing mark tells that the file was closed, and the row
    // must then follow with no time passing.
    if (c.closed) monitor.handleEvents({{file, F::itemModified | F::itemIsFile}});
    advance(std::chrono::duration<double>(c.after).count());
    EXPECT_EQ(child(*top, u"growing.log"_s), row) << "one row object throughout";
    EXPECT_EQ(top->children.count(), 1);
    EXPECT_EQ(row->size.value_or(0) > 0, c.refreshed) << row->size.value_or(-1);
    // The exact size, 10 bursts of 1000 bytes, is expected only after closing. A row refreshed
    // during the writing may lag behind the file.
    if (c.closed) {
      EXPECT_EQ(row->size, static_cast<qint64>(content.size()));
    }
    EXPECT_EQ(refreshes(), c.refreshed ? 1 : 0);
    accounts.clear();
  }
}

TEST_F(FileSystemMonitorTest, AFinishedDownloadIsNoticedOnAnyEventForIt) {
  // The account is recognised as the download folder through the user directories file, so that
  // file has to exist before the account is made. It is removed right afterwards, as later tests
  // should not find it.
  const fs::path config =
      QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).toStdString();
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << path("Downloads").native() << "\"\n";
  mkdir("Downloads/cold");
  auto downloads = makeAccount(path("Downloads"));
  fs::remove(config / "user-dirs.dirs");
  ASSERT_TRUE(downloads->isDownloadFolder);
  openRoot(downloads);
  const fs::path file = path("Downloads/cold/report.pdf");
  // The file is listed as pending but not written, and its folder "cold" is not loaded. An event
  // that changes just the owner must still be matched with the pending entry, clear it and list
  // the account's root again, which the sentinel shows.
  downloads->pendingCompletedDownloads.insert(file);
  write("Downloads/sentinel");
  delegate.calls.clear();

  FileSystemMonitor::of(context()).handleEvents({{file, F::itemChangeOwner | F::itemIsFile}});
  EXPECT_TRUE(lists(downloads, path("Downloads"), u"sentinel"_s));
  EXPECT_TRUE(downloads->pendingCompletedDownloads.empty());
  EXPECT_EQ(refreshes(), 1);
}

TEST_F(FileSystemMonitorTest, ChangesByAnotherProgramRelistTheLoadedFolderAndKeepItsRows) {
  // Each command gets the quoted folder for %1; arg() fills in every place where the marker
  // stands, so "mv" has it in both paths.
  struct Case {
    const char* name;
    QString command;
    QStringList expected;
    const char* oldNow;  // the name the row of old.txt has afterwards; none when it is gone
    bool oldRedated;
  } cases[] = {
      {"create", u"touch %1/new.txt"_s, {u"keep.txt"_s, u"new.txt"_s, u"old.txt"_s}, "old.txt", false},
      {"delete", u"rm %1/old.txt"_s, {u"keep.txt"_s}, nullptr, false},
      {"rename", u"mv %1/old.txt %1/renamed.txt"_s, {u"keep.txt"_s, u"renamed.txt"_s}, "renamed.txt", false},
      {"modify", u"echo more >> %1/old.txt"_s, {u"keep.txt"_s, u"old.txt"_s}, "old.txt", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(++n);
    write(folder + "/keep.txt");
    write(folder + "/old.txt");
    auto top = openRoot(makeAccount(path(folder)));
    const auto keep = child(*top, u"keep.txt"_s);
    const auto old = child(*top, u"old.txt"_s);
    const auto oldDate = old->lastModifiedDate;
    shell(c.command.arg(quoted(path(folder))));
    // Modifying leaves the names as they are, so that case must also wait for a new date;
    // otherwise the wait would end before the change was seen.
    EXPECT_TRUE(test::spinUntil([&] {
      return names(*top) == c.expected && (!c.oldRedated || old->lastModifiedDate != oldDate);
    })) << names(*top).join(u", "_s).toStdString();
    // The same pointer, not just the same name: a listing that built new rows would fail here.
    EXPECT_EQ(child(*top, u"keep.txt"_s), keep);
    if (c.oldNow) {
      EXPECT_EQ(child(*top, QString::fromUtf8(c.oldNow)), old) << "the same item keeps its row";
    }
    accounts.clear();
  }
}

TEST_F(FileSystemMonitorTest, OwnChangesAndOtherAccountsAreLeftAlone) {
  mkdir("t/b/sub");
  mkdir("t/bc");
  auto b = makeAccount(path("t/b"));
  auto bc = makeAccount(path("t/bc"));
  auto bTop = openRoot(b);
  auto bcTop = openRoot(bc);
  child(*bTop, u"sub"_s)->loadChildren(true);

  // Made before the two foreign changes, so that once those show, its own events have had their
  // chance to arrive. The foreign file goes into "t/b/sub" and not "t/b", because a new listing of
  // "t/b" would rightly show own.txt too.
  ASSERT_TRUE(context().fileOps().createFile(path("t/b/own.txt")));
  shell(u"touch %1"_s.arg(quoted(path("t/bc/theirs.txt"))));
  shell(u"touch %1"_s.arg(quoted(path("t/b/sub/theirs.txt"))));
  EXPECT_TRUE(
      test::spinUntil([&] { return child(*bcTop, u"theirs.txt"_s) && lists(b, path("t/b/sub"), u"theirs.txt"_s); }));
  EXPECT_FALSE(child(*bTop, u"own.txt"_s)) << "the program's own change is not reported";
}

TEST_F(FileSystemMonitorTest, AFolderMadeHereShowsWhatAnotherProgramSavesIntoItAtOnce) {
  test::RecordingAlerts alerts;
  context().setAlerts(&alerts);
  mkdir("box");
  auto top = openRoot(makeAccount(path("box")));
  // As the outline does with a new folder: inserted, then expanded.
  const auto expandNew = [&](FileElement::Ptr made) {
    top->appendChild(made);
    made->setExpanded(true);
    made->loadChildren(true);
  };
  // The callback has run by the time createFolder returns, so the row is looked up at once without
  // spinning.
  top->createFolder(u"New"_s, expandNew);
  const auto made = child(*top, u"New"_s);
  ASSERT_TRUE(made);
  shell(u"touch %1"_s.arg(quoted(path("box/New/saved.txt"))));
  EXPECT_TRUE(test::spinUntil([&] { return child(*made, u"saved.txt"_s) != nullptr; }, std::chrono::seconds(3)))
      << "well within the time the program's own changes are remembered";

  // A New Folder that fails (the name is taken) is no change of the program's: the folder stays seen.
  top->createFolder(u"New"_s, expandNew);
  // The alert proves that the second attempt failed, which the rest of the test depends on.
  ASSERT_EQ(alerts.shown.size(), 1);
  shell(u"touch %1"_s.arg(quoted(path("box/New/second.txt"))));
  EXPECT_TRUE(test::spinUntil([&] { return child(*made, u"second.txt"_s) != nullptr; }, std::chrono::seconds(3)));
  // The alerts object lives on this stack frame, so the context must let go of it before the test
  // returns.
  context().setAlerts(nullptr);
}

TEST_F(FileSystemMonitorTest, AFolderAndItsParentChangedTogetherKeepTheirRowsAndExpansion) {
  write("top/sub/a.txt");
  write("top/sub/deeper/b.txt");
  auto top = openRoot(makeAccount(path("top")));
  const auto sub = child(*top, u"sub"_s);
  sub->setExpanded(true);
  sub->loadChildren(true);
  const auto deeper = child(*sub, u"deeper"_s);
  deeper->setExpanded(true);
  deeper->loadChildren(true);
  // One command touches three nested folders, so their changes come close together. Listing "top"
  // again must not replace "sub", or the rows held here would no longer belong to the tree. Later
  // rounds check that the folders are still followed after the earlier ones.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "new" + std::to_string(round) + ".txt";
    shell(u"touch %1 %2 %3"_s.arg(quoted(path("top/" + name)), quoted(path("top/sub/" + name)),
                                  quoted(path("top/sub/deeper/" + name))));
    const QString added = QString::fromStdString(name);
    ASSERT_TRUE(test::spinUntil([&] { return child(*top, added) && child(*sub, added) && child(*deeper, added); }));
    EXPECT_EQ(child(*top, u"sub"_s), sub);
    EXPECT_EQ(child(*sub, u"deeper"_s), deeper);
    EXPECT_TRUE(sub->isExpanded() && deeper->isExpanded());
  }
}

TEST_F(FileSystemMonitorTest, TheRowsOfAnItemMovedByAnotherProgramFollowItIntoTheResultsAndTheTree) {
  write("a/dir/dir-notes.txt");
  write("a/dir/inner/x.txt");
  auto account = makeAccount(root);
  auto top = openRoot(account);
  const auto a = child(*top, u"a"_s);
  // Loaded before the search, so that the tree already has its own row for "dir". The results get
  // a second row for the same folder, and a move has to reach both.
  a->loadChildren(true);
  const auto twin = std::dynamic_pointer_cast<LocalFileElement>(child(*a, u"dir"_s));
  twin->loadChildren(true);
  top->search(u"dir"_s);  // the metadata search: the folder and the file below it
  // advance(0) lets work that is already due run without moving the clock; spinning alone covers
  // only real time.
  ASSERT_TRUE(test::spinUntil([&] {
    advance(0);
    return top->children.count() == 2;
  }));
  const auto folder = std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"dir"_s));
  const auto notes = std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"dir-notes.txt"_s));
  ASSERT_TRUE(folder && notes);
  folder->loadChildren(true);  // expanded among the results
  const auto inner = std::dynamic_pointer_cast<LocalFileElement>(child(*folder, u"inner"_s));

  // Only the folder is renamed on disk. The rows for dir-notes.txt and "inner" get no rename of
  // their own, so their paths must be rebuilt from the folder's new place.
  shell(u"mv %1 %2"_s.arg(quoted(path("a/dir")), quoted(path("a/moved"))));
  ASSERT_TRUE(test::spinUntil([&] { return notes->url() == path("a/moved/dir-notes.txt"); }));
  EXPECT_EQ(top->children.count(), 2) << "the results stay, pointed at the new place";
  EXPECT_EQ(folder->url(), path("a/moved"));
  EXPECT_EQ(inner->url(), path("a/moved/inner"));
  // Waited for separately, as the row in the tree may follow later than the rows in the results.
  EXPECT_TRUE(test::spinUntil([&] { return twin->url() == path("a/moved"); }));
  EXPECT_EQ(child(*a, u"moved"_s), twin) << "the row set aside by the search, kept and renamed";
  EXPECT_TRUE(top->showsResults());
}

TEST_F(FileSystemMonitorTest, FoldersExpandedAmongTheResultsAreWatchedAndListedAgain) {
  write("deep/er/dir/x.txt");
  auto top = openRoot(makeAccount(root));
  top->search(u"dir"_s);
  ASSERT_TRUE(test::spinUntil([&] {
    advance(0);
    return top->showsResults();
  }));
  const auto folder = child(*top, u"dir"_s);
  ASSERT_TRUE(folder);
  folder->loadChildren(true);
  EXPECT_TRUE(FileSystemMonitor::of(context()).watcher().isWatching(path("deep/er/dir")));

  // Two changes with different targets: y.txt belongs in a folder expanded among the results,
  // root-change.txt in the root, whose children are hidden by the results.
  shell(u"touch %1 %2"_s.arg(quoted(path("deep/er/dir/y.txt")), quoted(path("root-change.txt"))));
  EXPECT_TRUE(test::spinUntil([&] { return child(*folder, u"y.txt"_s) != nullptr; }));
  // A change in the root itself goes to its rows set aside; the results stay on show.
  EXPECT_TRUE(test::spinUntil([&] {
    // listedChildren() gives the rows of the folder itself even while results are shown; the new
    // file must be there and, as checked below, not among the results.
    for (const auto& row : top->listedChildren())
      if (row->name() == u"root-change.txt"_s) return true;
    return false;
  }));
  EXPECT_TRUE(top->showsResults());
  EXPECT_EQ(names(*top), QStringList{u"dir"_s});
}

TEST_F(FileSystemMonitorTest, AWatchedRootIsFollowedWhenRenamedAndDisabledWhenGone) {
  // Taken before any folder is watched, to compare with at the end.
  const int descriptorsBefore = DirWatcher::openInotifyDescriptors();
  write("r/top/sub/a.txt");
  mkdir("other");
  auto other = makeAccount(path("other"));
  auto account = makeAccount(path("r/top"));
  auto top = openRoot(account);
  auto sub = std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"sub"_s));
  sub->loadChildren(true);
  const DirWatcher& watcher = FileSystemMonitor::of(context()).watcher();
  EXPECT_TRUE(watcher.isWatching(path("r/top/sub")));
  EXPECT_FALSE(watcher.isWatching(path("r"))) << "only roots and loaded folders";

  // The parent "r" is not watched at this point, so the rename has to be noticed and resolved from
  // the watch on the root itself.
  shell(u"mv %1 %2"_s.arg(quoted(path("r/top")), quoted(path("r/moved"))));
  ASSERT_TRUE(test::spinUntil([&] { return account->folderUrl == path("r/moved"); }));
  EXPECT_EQ(sub->url(), path("r/moved/sub"));
  EXPECT_TRUE(watcher.isWatching(path("r/moved")));
  EXPECT_TRUE(watcher.isWatching(path("r/moved/sub")));

  shell(u"rm -rf %1"_s.arg(quoted(path("r/moved"))));
  ASSERT_TRUE(test::spinUntil([&] { return !top->enabled(); }));
  // A root that is gone must leave the monitored set as well as the watcher, or its old path would
  // stay claimed.
  EXPECT_EQ(FileSystemMonitor::of(context()).monitoredFolders().count(path("r/moved")), 0u);
  EXPECT_FALSE(watcher.isWatching(path("r/moved")));
  EXPECT_TRUE(watcher.isWatching(path("r"))) << "its parent, to see it come back";

  // Made again at its path: usable again, with what it holds now.
  shell(u"mkdir %1"_s.arg(quoted(path("r/moved"))));
  ASSERT_TRUE(test::spinUntil([&] { return top->enabled(); }));
  EXPECT_TRUE(watcher.isWatching(path("r/moved")));
  // The watch on the parent is needed only while the root is missing.
  EXPECT_FALSE(watcher.isWatching(path("r")));
  shell(u"touch %1"_s.arg(quoted(path("r/moved/again.txt"))));
  EXPECT_TRUE(test::spinUntil([&] { return child(*top, u"again.txt"_s) != nullptr; }));
  // Deleted again so that the account is deactivated while its root is missing. The count of 0
  // below then also proves that the watch on the parent is released.
  shell(u"rm -rf %1"_s.arg(quoted(path("r/moved"))));
  ASSERT_TRUE(test::spinUntil([&] { return !top->enabled(); }));

  other->deactivate();
  account->deactivate();
  EXPECT_EQ(watcher.watchCount(), 0);
  EXPECT_EQ(DirWatcher::openInotifyDescriptors(), descriptorsBefore);
}

TEST_F(FileSystemMonitorTest, AResultRemovedFromDiskLeavesTheShownResults) {
  write("deep/er/report.txt");
  write("deep/er/report-2.txt");
  // With the simple search the results are complete when search() returns, hence no spinning
  // before the count.
  context().defaults().simpleLocalSearch.setEnabled(true);
  auto top = openRoot(makeAccount(root));
  top->search(u"report"_s);
  ASSERT_EQ(top->children.count(), 2);
  // "deep/er" was not expanded here, yet the removal of a result inside it has to be noticed.
  shell(u"rm %1"_s.arg(quoted(path("deep/er/report.txt"))));
  EXPECT_TRUE(test::spinUntil([&] { return top->children.count() == 1; }));
  EXPECT_EQ(names(*top), QStringList{u"report-2.txt"_s});
}

TEST_F(FileSystemMonitorTest, AWatcherThatCannotStartSaysSo) {
  test::RecordingLog log;
  // The sink is set before the monitor exists, so a message from its start is caught too, and it
  // is reset at the end because the log is a local object.
  context().setLogSink(&log);
  FileSystemMonitor monitor(context(), failingOpen);
  monitor.addFolder(makeAccount(root, false));
  EXPECT_TRUE(log.contains(u"Unable to create file system monitor stream"_s));
  context().setLogSink(nullptr);
}

}  // namespace
