#include "platform/PrivateTempDir.h"

#include "platform/InFlightFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace pelmora;
namespace fs = std::filesystem;

namespace {

constexpr uid_t otherUser = 4242;

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A runtime folder, a system temporary folder and a folder of the user's own files that an attack aims
// at, all in one test folder.
class PrivateTempDirTest : public ::testing::Test {
 protected:
  PrivateTempDirTest() {
    for (const fs::path& folder : {runtime, temp, victim}) fs::create_directory(folder);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    writeFile(victim / "keep.txt", "precious");
  }
  ~PrivateTempDirTest() override { fs::remove_all(base); }

  QTemporaryDir dir;
  fs::path base{QFile::encodeName(dir.path()).toStdString()};
  fs::path runtime = base / "runtime";
  fs::path temp = base / "tmp";
  fs::path victim = base / "victim";
  fs::path inRuntime = runtime / "com.tamberlow.Pelmora";
};

TEST_F(PrivateTempDirTest, FoldersAreTheUsersOwnInTheRuntimeFolderOrInAFolderMadeForThem) {
  {
    PrivateTempDir folder(runtime, temp);
    const auto made = folder.makeFolder();
    ASSERT_TRUE(made) << made.error().description.toStdString();
    EXPECT_EQ(made->parent_path(), inRuntime);
    EXPECT_EQ(modeOf(inRuntime), 0700);
    EXPECT_EQ(modeOf(*made), 0700);
    EXPECT_TRUE(fs::is_empty(temp));
  }
  // A runtime folder that others may enter is no place for them: a folder of its own is made instead.
  fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
  fs::path made;
  {
    PrivateTempDir folder(runtime, temp);
    const auto inTemp = folder.makeFolder();
    ASSERT_TRUE(inTemp) << inTemp.error().description.toStdString();
    made = *inTemp;
    EXPECT_EQ(made.parent_path().parent_path(), temp);
    EXPECT_TRUE(made.parent_path().filename().native().starts_with("com.tamberlow.Pelmora-"));
    EXPECT_EQ(modeOf(made.parent_path()), 0700);
    EXPECT_EQ(modeOf(made), 0700);
    ASSERT_TRUE(folder.removeIfEmpty(made));
    EXPECT_FALSE(fs::exists(made));
  }
  EXPECT_TRUE(fs::is_empty(temp)) << "the folder made for the run goes with it once empty";
}

TEST_F(PrivateTempDirTest, AFolderAnotherUserPreparedIsRefusedAndNothingIsMadeInIt) {
  const struct {
    const char* what;
    std::function<void()> prepare;
    const char* reason;
  } cases[] = {
      {"owned by another user",
       [&] {
         fs::create_directory(inRuntime);
         fs::permissions(inRuntime, fs::perms::owner_all, fs::perm_options::replace);
         ASSERT_EQ(::chown(inRuntime.c_str(), otherUser, otherUser), 0) << "the tests run as root";
       },
       "it belongs to another user"},
      {"a link into the user's files", [&] { fs::create_directory_symlink(victim, inRuntime); }, "it is a link"},
      {"open to everybody",
       [&] {
         fs::create_directory(inRuntime);
         fs::permissions(inRuntime, fs::perms::all, fs::perm_options::replace);
       },
       "other users can open it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    PrivateTempDir folder(runtime, temp);
    const auto root = folder.root();
    ASSERT_FALSE(root);
    EXPECT_TRUE(root.error().description.contains(QString::fromLatin1(c.reason)))
        << root.error().description.toStdString();
    EXPECT_FALSE(folder.makeFolder());
    EXPECT_FALSE(folder.remove(inRuntime / "victim" / "keep.txt"));
    EXPECT_FALSE(folder.remove(inRuntime / "keep.txt"));
    EXPECT_EQ(readFile(victim / "keep.txt"), "precious");
    if (!fs::is_symlink(inRuntime)) {
      EXPECT_TRUE(fs::is_empty(inRuntime));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), {}), 1);
    fs::remove(inRuntime);
  }
}

TEST_F(PrivateTempDirTest, RemovalsNeverFollowALinkThatWasSwappedIn) {
  PrivateTempDir folder(runtime, temp);
  const auto made = folder.makeFolder();
  ASSERT_TRUE(made);
  const fs::path move = *made;

  // A link inside a removed folder goes itself; what it points to stays.
  fs::create_directory(move / "copy");
  writeFile(move / "copy" / "a.txt", "a");
  fs::create_directory_symlink(victim, move / "copy" / "into-victim");
  fs::create_symlink(victim / "keep.txt", move / "copy" / "to-file");
  ASSERT_TRUE(folder.remove(move / "copy"));
  EXPECT_FALSE(fs::exists(move / "copy"));
  EXPECT_EQ(readFile(victim / "keep.txt"), "precious");

  // The move's folder swapped for a link: a copy "inside" it is not removed through the link, and the
  // folder itself goes as the link it now is.
  fs::remove(move);
  fs::create_directory_symlink(victim, move);
  const auto through = folder.remove(move / "keep.txt");
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().description.contains(u"link")) << through.error().description.toStdString();
  EXPECT_FALSE(folder.removeIfEmpty(move / "keep.txt"));
  ASSERT_TRUE(folder.remove(move));
  EXPECT_FALSE(fs::is_symlink(move));
  EXPECT_EQ(readFile(victim / "keep.txt"), "precious");

  // Paths that lead out of the folder are refused.
  for (const fs::path& outside : {victim / "keep.txt", inRuntime / ".." / ".." / "victim" / "keep.txt", inRuntime})
    EXPECT_FALSE(folder.remove(outside)) << outside;
  EXPECT_EQ(readFile(victim / "keep.txt"), "precious");

  // A folder that still holds something stays.
  const auto second = folder.makeFolder();
  ASSERT_TRUE(second);
  writeFile(*second / "b.txt", "b");
  EXPECT_TRUE(folder.removeIfEmpty(*second));
  EXPECT_TRUE(fs::exists(*second / "b.txt"));
}

// Without a private folder of the user's own, the folder made with mkdtemp is remembered; a cleaner that
// removes it and another user (or a link) that takes its name block nothing: a new one is made, and
// nothing is made in or removed through what took the name.
TEST_F(PrivateTempDirTest, AMadeFolderThatWasCleanedAndTakenIsReplacedByANewOne) {
  fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
  const struct {
    const char* what;
    std::function<void(const fs::path&)> take;
  } cases[] = {
      {"a folder of another user",
       [](const fs::path& name) {
         fs::create_directory(name);
         fs::permissions(name, fs::perms::all, fs::perm_options::replace);
         ASSERT_EQ(::chown(name.c_str(), otherUser, otherUser), 0) << "the tests run as root";
       }},
      {"a link into the user's files", [&](const fs::path& name) { fs::create_directory_symlink(victim, name); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateTempDir folder(runtime, temp);
    const auto first = folder.makeFolder();
    ASSERT_TRUE(first) << first.error().description.toStdString();
    const fs::path taken = first->parent_path();
    fs::remove_all(taken);
    c.take(taken);

    const auto second = folder.makeFolder();
    ASSERT_TRUE(second) << second.error().description.toStdString();
    EXPECT_NE(second->parent_path(), taken);
    EXPECT_EQ(second->parent_path().parent_path(), temp);
    EXPECT_EQ(modeOf(second->parent_path()), 0700);
    EXPECT_TRUE(folder.remove(*second));
    EXPECT_FALSE(folder.remove(taken / "keep.txt"));
    EXPECT_EQ(readFile(victim / "keep.txt"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), {}), 1);
    if (!fs::is_symlink(taken)) {
      EXPECT_TRUE(fs::is_empty(taken));
    }
    fs::remove(taken);
  }
}

// The folders made are in the journal of files in flight until they are removed, so that what a killed
// run left in them goes at the next start; one that is removed, that goes once empty, or that something
// else removed first, is struck off.
TEST_F(PrivateTempDirTest, MadeFoldersStayInTheJournalUntilTheyAreRemoved) {
  InFlightFiles inFlight(base / "in-flight");
  PrivateTempDir folder(runtime, temp, &inFlight);
  const auto removed = folder.makeFolder();
  const auto emptied = folder.makeFolder();
  const auto left = folder.makeFolder();
  const auto cleaned = folder.makeFolder();
  ASSERT_TRUE(removed && emptied && left && cleaned);
  writeFile(*removed / "copy.bin", "copy");
  writeFile(*left / "copy.bin", "copy");
  EXPECT_EQ(inFlight.recorded().size(), 4u);
  ASSERT_TRUE(folder.remove(*removed));
  ASSERT_TRUE(folder.removeIfEmpty(*emptied));
  ASSERT_TRUE(folder.removeIfEmpty(*left));
  fs::remove_all(*cleaned);
  EXPECT_FALSE(folder.remove(*cleaned));
  EXPECT_EQ(inFlight.recorded(), std::vector<fs::path>{*left}) << "a folder that still holds a copy stays named";

  InFlightFiles nextStart(base / "in-flight");
  EXPECT_TRUE(nextStart.removeLeftovers().empty());
  EXPECT_FALSE(fs::exists(*left));
  EXPECT_TRUE(fs::exists(inRuntime));
}

}  // namespace
