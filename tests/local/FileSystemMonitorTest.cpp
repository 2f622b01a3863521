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

int failingOpen(int) {
  errno = EMFILE;
  return -1;
}

class FileSystemMonitorTest : public test::LocalFolderFixture {
 protected:
  bool lists(const std::shared_ptr<LocalFolder>& account, const fs::path& folder, const QString& name) {
    const auto element = account->elementForPath(folder);
    return element && child(*element, name) != nullptr;
  }
  int refreshes() const { return static_cast<int>(delegate.calls.count(u"refreshFiles"_s)); }
};

TEST_F(FileSystemMonitorTest, EventRulesDecideWhichLoadedFoldersAreListedAgain) {
  struct Event {
    const char* path;
    FileEventFlags flags;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<const char*> relisted;
  } cases[] = {
      {"created in a loaded subfolder", {{"b/sub/new", F::itemCreated | F::itemIsFile}}, {"b/sub"}},
      {"removed", {{"b/x", F::itemRemoved | F::itemIsFile}}, {"b"}},
      {"renamed", {{"b/x", F::itemRenamed | F::itemIsDir}}, {"b"}},
      {"modified", {{"b/x", F::itemModified | F::itemIsFile}}, {"b"}},
      {"attributes", {{"b/x", F::itemInodeMetaMod | F::itemIsFile}}, {"b"}},
      {"extended attributes only", {{"b/x", F::itemXattrMod | F::itemIsFile}}, {}},
      {"finder droppings", {{"b/.DS_Store", F::itemCreated | F::itemIsFile}}, {}},
      {"folder never loaded", {{"b/cold/inner/x", F::itemCreated | F::itemIsFile}}, {}},
      {"root sharing a prefix", {{"bc/x", F::itemCreated | F::itemIsFile}}, {"bc"}},
      {"dropped events", {{"", F::mustScanSubDirs | F::kernelDropped}}, {}},
      {"a subfolder itself moved", {{"b/sub", F::rootChanged}}, {}},
      {"one batch, one listing",
       {{"b/x", F::itemCreated | F::itemIsFile}, {"b/y", F::itemRemoved | F::itemIsFile}, {"b/z", F::itemModified}},
       {"b"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path world = path("case" + std::to_string(++n));
    for (const char* folder : {"b/sub", "b/cold", "bc"}) fs::create_directories(world / folder);
    FileSystemMonitor monitor(context(), failingOpen);  // no real events: only those fed here
    auto b = makeAccount(world / "b", false);
    auto bc = makeAccount(world / "bc", false);
    monitor.addFolder(b);
    monitor.addFolder(bc);
    openRoot(b);
    openRoot(bc);
    child(*b->rootElement, u"sub"_s)->loadChildren(true);
    for (const char* folder : {"b", "b/sub", "b/cold", "bc"}) std::ofstream(world / folder / "sentinel");
    delegate.calls.clear();

    std::vector<FileEvent> events;
    for (const Event& e : c.events) events.push_back({*e.path ? world / e.path : fs::path(), e.flags});
    monitor.handleEvents(events);

    for (const char* folder : {"b", "b/sub", "b/cold", "bc"}) {
      const bool expected = std::find_if(c.relisted.begin(), c.relisted.end(), [&](const char* f) {
                              return std::string_view(f) == folder;
                            }) != c.relisted.end();
      const auto& account = std::string_view(folder).starts_with("bc") ? bc : b;
      EXPECT_EQ(lists(account, world / folder, u"sentinel"_s), expected) << folder;
    }
    EXPECT_EQ(refreshes(), static_cast<int>(c.relisted.size()));
    accounts.clear();
  }
}

TEST_F(FileSystemMonitorTest, AFinishedDownloadIsNoticedOnAnyEventForIt) {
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
  downloads->pendingCompletedDownloads.insert(file);
  write("Downloads/sentinel");
  delegate.calls.clear();

  context().fileSystemMonitor().handleEvents({{file, F::itemChangeOwner | F::itemIsFile}});
  EXPECT_TRUE(lists(downloads, path("Downloads"), u"sentinel"_s));
  EXPECT_TRUE(downloads->pendingCompletedDownloads.empty());
  EXPECT_EQ(refreshes(), 1);
}

TEST_F(FileSystemMonitorTest, ChangesByAnotherProgramRelistTheLoadedFolderAndKeepItsSiblings) {
  struct Case {
    const char* name;
    QString command;
    QStringList expected;
    bool oldReplaced;
  } cases[] = {
      {"create", u"touch %1/new.txt"_s, {u"keep.txt"_s, u"new.txt"_s, u"old.txt"_s}, false},
      {"delete", u"rm %1/old.txt"_s, {u"keep.txt"_s}, false},
      {"rename", u"mv %1/old.txt %1/renamed.txt"_s, {u"keep.txt"_s, u"renamed.txt"_s}, false},
      {"modify", u"echo more >> %1/old.txt"_s, {u"keep.txt"_s, u"old.txt"_s}, true},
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
    shell(c.command.arg(quoted(path(folder))));
    EXPECT_TRUE(test::spinUntil([&] {
      return names(*top) == c.expected && (!c.oldReplaced || child(*top, u"old.txt"_s) != old);
    })) << names(*top).join(u", "_s).toStdString();
    EXPECT_EQ(child(*top, u"keep.txt"_s), keep);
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
  top->createFolder(u"New"_s, expandNew);
  const auto made = child(*top, u"New"_s);
  ASSERT_TRUE(made);
  shell(u"touch %1"_s.arg(quoted(path("box/New/saved.txt"))));
  EXPECT_TRUE(test::spinUntil([&] { return child(*made, u"saved.txt"_s) != nullptr; }, std::chrono::seconds(3)))
      << "well within the time the program's own changes are remembered";

  // A New Folder that fails (the name is taken) is no change of the program's: the folder stays seen.
  top->createFolder(u"New"_s, expandNew);
  ASSERT_EQ(alerts.shown.size(), 1);
  shell(u"touch %1"_s.arg(quoted(path("box/New/second.txt"))));
  EXPECT_TRUE(test::spinUntil([&] { return child(*made, u"second.txt"_s) != nullptr; }, std::chrono::seconds(3)));
  context().setAlerts(nullptr);
}

TEST_F(FileSystemMonitorTest, AWatchedRootIsFollowedWhenRenamedAndDisabledWhenGone) {
  const int descriptorsBefore = DirWatcher::openInotifyDescriptors();
  write("r/top/sub/a.txt");
  mkdir("other");
  auto other = makeAccount(path("other"));
  auto account = makeAccount(path("r/top"));
  auto top = openRoot(account);
  auto sub = std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"sub"_s));
  sub->loadChildren(true);
  const DirWatcher& watcher = context().fileSystemMonitor().watcher();
  EXPECT_TRUE(watcher.isWatching(path("r/top/sub")));
  EXPECT_FALSE(watcher.isWatching(path("r"))) << "only roots and loaded folders";

  shell(u"mv %1 %2"_s.arg(quoted(path("r/top")), quoted(path("r/moved"))));
  ASSERT_TRUE(test::spinUntil([&] { return account->folderUrl == path("r/moved"); }));
  EXPECT_EQ(sub->url(), path("r/moved/sub"));
  EXPECT_TRUE(watcher.isWatching(path("r/moved")));
  EXPECT_TRUE(watcher.isWatching(path("r/moved/sub")));

  shell(u"rm -rf %1"_s.arg(quoted(path("r/moved"))));
  ASSERT_TRUE(test::spinUntil([&] { return !top->enabled(); }));
  EXPECT_EQ(context().fileSystemMonitor().monitoredFolders().count(path("r/moved")), 0u);
  EXPECT_FALSE(watcher.isWatching(path("r/moved")));

  other->deactivate();
  EXPECT_EQ(watcher.watchCount(), 0);
  EXPECT_EQ(DirWatcher::openInotifyDescriptors(), descriptorsBefore);
}

TEST_F(FileSystemMonitorTest, AResultRemovedFromDiskLeavesTheShownResults) {
  write("deep/er/report.txt");
  write("deep/er/report-2.txt");
  context().defaults().simpleLocalSearch.setEnabled(true);
  auto top = openRoot(makeAccount(root));
  top->search(u"report"_s);
  ASSERT_EQ(top->children.count(), 2);
  shell(u"rm %1"_s.arg(quoted(path("deep/er/report.txt"))));
  EXPECT_TRUE(test::spinUntil([&] { return top->children.count() == 1; }));
  EXPECT_EQ(names(*top), QStringList{u"report-2.txt"_s});
}

TEST_F(FileSystemMonitorTest, AWatcherThatCannotStartSaysSo) {
  test::RecordingLog log;
  context().setLogSink(&log);
  FileSystemMonitor monitor(context(), failingOpen);
  monitor.addFolder(makeAccount(root, false));
  EXPECT_TRUE(log.contains(u"Unable to create file system monitor stream"_s));
  context().setLogSink(nullptr);
}

}  // namespace
