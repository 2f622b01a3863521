/*
 * Checks how a local account finds its rows by path, follows its folder when that is moved or
 * replaced, and registers the Downloads folder with the file system monitor. The tests change the
 * disk directly and then call reresolveBookmark() themselves, so nothing waits for a change to be
 * noticed. What happened is read from the returned flag, the account's folderUrl and the rows
 * under its root. A folder that cannot be found leaves the root disabled until a later call finds
 * one.
 */
#include "local/LocalFolder.h"

#include "local/FileSystemMonitor.h"
#include "local/FileUtil.h"
#include "support/LocalFolderFixture.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

class LocalFolderTest : public test::LocalFolderFixture {};

TEST_F(LocalFolderTest, ElementForPathFindsLoadedRowsInsideTheFolderOnly) {
  write("t/b/one/two/file.txt");
  write("t/b/cold/x.txt");
  mkdir("t/bc/one");
  auto account = makeAccount(path("t/b"), false);
  auto top = openRoot(account);
  auto one = child(*top, u"one"_s);
  // Rows exist only for loaded folders. "one" and "two" are loaded here, while "cold" stays
  // unloaded so that its file has no row to find.
  one->loadChildren(true);
  child(*one, u"two"_s)->loadChildren(true);
  // The expected value is a row object, and shared pointers compare by address, so an equal row
  // made anew would not pass. A path with a trailing slash must still give the root.
  struct Case {
    fs::path path;
    FileElement::Ptr expected;
  } cases[] = {
      {path("t/b"), top},
      {path("t/b/"), top},
      {path("t/b/one/two/file.txt"), child(*child(*one, u"two"_s), u"file.txt"_s)},
      {path("t/b/cold/x.txt"), nullptr},  // never loaded
      {path("t/bc/one"), nullptr},        // a folder whose path only shares a prefix
      {path("t/b/none"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.native());
    EXPECT_EQ(account->elementForPath(c.path), c.expected);
  }
}

TEST_F(LocalFolderTest, AMovedRootIsFollowedThroughItsBookmarkWithEveryLoadedRowRebased) {
  write("home/notes/deep/a.txt");
  write("home/notes/b.txt");
  mkdir("elsewhere");
  context().defaults().simpleLocalSearch.setEnabled(true);
  auto account = makeAccount(path("home/notes"), false);
  auto top = openRoot(account);
  // This row and the one below it are fetched before the search, which takes them out of the
  // root's children. A rename must reach them there too, or they would come back with dead paths.
  auto deep = std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"deep"_s));
  deep->loadChildren(true);
  auto inner = std::dynamic_pointer_cast<LocalFileElement>(child(*deep, u"a.txt"_s));
  top->search(u"a.txt"_s);  // the rows go aside, a result is shown
  // The result is expected as soon as search() returns. It is a further row for the file that
  // "inner" already stands for, so both must be moved.
  ASSERT_EQ(top->children.count(), 1);
  auto result = std::dynamic_pointer_cast<LocalFileElement>(top->children.at(0));

  // Renamed in place: followed, with every loaded row on the new path.
  fs::rename(path("home/notes"), path("home/renamed"));
  EXPECT_EQ(account->reresolveBookmark(), FileEventFlag::itemRenamed);
  EXPECT_EQ(account->folderUrl, path("home/renamed"));
  EXPECT_EQ(top->url(), path("home/renamed"));
  EXPECT_EQ(top->name(), u"renamed"_s);
  // The root row takes the folder's new name, but the account keeps the name it had.
  EXPECT_EQ(account->name, u"notes"_s);
  EXPECT_EQ(deep->url(), path("home/renamed/deep")) << "a row set aside by the search";
  EXPECT_EQ(inner->url(), path("home/renamed/deep/a.txt"));
  EXPECT_EQ(result->url(), path("home/renamed/deep/a.txt")) << "a search result";
  EXPECT_TRUE(top->enabled());

  // Moved where the bookmark cannot follow: disabled and emptied.
  fs::rename(path("home/renamed"), path("elsewhere/notes"));
  // The first move stayed within "home", while this one leaves it.
  EXPECT_EQ(account->reresolveBookmark(), FileEventFlag::itemRemoved);
  EXPECT_FALSE(top->enabled());
  EXPECT_TRUE(top->children.isEmpty());

  // Back in its folder: found again and usable, with what it holds now.
  fs::rename(path("elsewhere/notes"), path("home/back"));
  // The folder has a third name by now, so neither its first path nor its last known one could
  // have led to it.
  EXPECT_EQ(account->reresolveBookmark(), FileEventFlag::itemRenamed);
  EXPECT_EQ(account->folderUrl, path("home/back"));
  EXPECT_TRUE(top->enabled());
  // Both rows are back after the root had been emptied.
  EXPECT_EQ(names(*top), (QStringList{u"deep"_s, u"b.txt"_s}));
}

TEST_F(LocalFolderTest, TheBookmarkFindsTheFolderAtItsPathWhenItIsAnotherFolderNowAndKeepsIt) {
  write("home/notes/a.txt");
  auto account = makeAccount(path("home/notes"), false);
  auto top = openRoot(account);
  const QString key = AccountService::bookmarkKey(account->uuid);
  // The stored text is kept to show that a failed lookup does not overwrite it.
  const QString stored = userDefaults().string(key).value();

  // Gone: disabled, and its name stays.
  fs::rename(path("home/notes"), path("away"));
  EXPECT_EQ(account->reresolveBookmark(), FileEventFlag::itemRemoved);
  EXPECT_FALSE(top->enabled());
  EXPECT_EQ(top->name(), u"notes"_s);
  EXPECT_EQ(userDefaults().string(key), stored) << "nothing found, nothing stored";

  // Another folder made at its path (or the same one copied back, or its disk mounted again).
  write("home/notes/b.txt");
  // The path is the same as before, so this flag also reports a folder that was found again, not
  // just one with a new name.
  EXPECT_EQ(account->reresolveBookmark(), FileEventFlag::itemRenamed);
  EXPECT_TRUE(top->enabled());
  // The rows are read anew: "a.txt" went away with the first folder.
  EXPECT_EQ(names(*top), QStringList{u"b.txt"_s});
  // A bookmark made now from the folder at this path must equal the stored one, which therefore
  // describes the second folder and no longer the first.
  const auto now = FolderBookmark::decode(userDefaults().string(key).value());
  EXPECT_EQ(*now, FolderBookmark::create(path("home/notes")).value()) << "its identity is stored from now on";
}

TEST_F(LocalFolderTest, OnlyAnActivatedDownloadsFolderIsTheDownloadsAccount) {
  const fs::path config =
      QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).toStdString();
  fs::create_directories(config);
  mkdir("Downloads/sub");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // when the next line has it read.
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << path("Downloads").native() << "\"\n";
  ASSERT_EQ(FileUtil::downloadsDirectory(), path("Downloads"));

  // Lying inside the Downloads folder is not enough, the path must be the folder itself.
  auto sub = makeAccount(path("Downloads/sub"));
  EXPECT_FALSE(sub->isDownloadFolder);
  auto downloads = makeAccount(path("Downloads"), false);
  EXPECT_TRUE(downloads->isDownloadFolder);
  EXPECT_FALSE(FileSystemMonitor::of(context()).downloadsFolder.lock()) << "made, not added: nothing registered yet";
  EXPECT_EQ(FileSystemMonitor::of(context()).monitoredFolders().count(path("Downloads")), 0u);

  downloads->activate();
  EXPECT_EQ(FileSystemMonitor::of(context()).downloadsFolder.lock(), downloads);
  EXPECT_TRUE(FileSystemMonitor::of(context()).watcher().isWatching(path("Downloads")));
  // The fixture's list also holds accounts, so it is cleared along with both local pointers. Once
  // the last owner is gone, the monitor's weak pointer is empty and no watch may remain.
  accounts.clear();
  downloads.reset();
  sub.reset();
  EXPECT_FALSE(FileSystemMonitor::of(context()).downloadsFolder.lock());
  EXPECT_EQ(FileSystemMonitor::of(context()).watcher().watchCount(), 0);
  // Removed so that this setting does not stay for whatever reads the configuration next.
  fs::remove(config / "user-dirs.dirs");
}

}  // namespace
