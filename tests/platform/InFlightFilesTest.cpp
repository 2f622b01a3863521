#include "platform/InFlightFiles.h"

#include "platform/FileOps.h"
#include "support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>

using namespace pelmora;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class InFlightFilesTest : public ::testing::Test {
 protected:
  ~InFlightFilesTest() override { fs::remove_all(root); }

  QTemporaryDir dir;
  fs::path root{QFile::encodeName(dir.path()).toStdString()};
  fs::path journal = root / "cache" / "Pelmora" / "in-flight";
};

// A run killed while its files were on their way: the next start removes exactly what the journal names,
// each item itself, and nothing that merely looks like it; what was struck off stays.
TEST_F(InFlightFilesTest, TheNextStartRemovesExactlyWhatAKilledRunLeftOnItsWay) {
  fs::create_directories(root / "Downloads");
  fs::create_directories(root / "victim");
  writeFile(root / "victim" / "keep.txt", "precious");
  const fs::path part = root / "Downloads" / ".big.iso.Ab12Cd.part";
  const fs::path building = root / "Downloads" / ".pelmora-copy-99-0";
  const fs::path placed = root / "Downloads" / ".done.txt.Zz99Yy.part";
  const fs::path lookalike = root / "Downloads" / ".other.txt.Qq11Ww.part";
  const fs::path notUtf8 = root / "Downloads" / ".caf\xe9.Xx00Xx.part";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InFlightFiles inFlight(journal);
    for (const fs::path& path : {part, building, placed, notUtf8}) inFlight.record(path);
    writeFile(part, "half");
    writeFile(notUtf8, "half");
    fs::create_directories(building / "inner");
    writeFile(building / "inner" / "a.txt", "a");
    fs::create_directory_symlink(root / "victim", building / "into-victim");
    writeFile(placed, "done");
    fs::rename(placed, root / "Downloads" / "done.txt");
    inFlight.forget(placed);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  writeFile(lookalike, "another program's");

  InFlightFiles nextStart(journal);
  EXPECT_EQ(nextStart.recorded().size(), 3u);
  EXPECT_TRUE(nextStart.removeLeftovers().empty());
  for (const fs::path& gone : {part, building, notUtf8}) EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  EXPECT_EQ(readFile(root / "Downloads" / "done.txt"), "done");
  EXPECT_EQ(readFile(lookalike), "another program's") << "a name alike is not a record";
  EXPECT_EQ(readFile(root / "victim" / "keep.txt"), "precious") << "a link inside went as a link";
  EXPECT_TRUE(nextStart.recorded().empty());
  EXPECT_TRUE(InFlightFiles(journal).recorded().empty()) << "the journal on disk is empty too";
}

// As a user without root's rights meets it: a killed copy of a read-only folder left that folder, made
// read-only once full, inside its hidden copy, and it goes with the copy; a leftover in a folder the user
// may not write to stays named, and its error is returned, until a later start can remove it.
TEST_F(InFlightFilesTest, AReadOnlyFolderInsideALeftoverGoesButALeftoverInOneStays) {
  const fs::path copy = root / "Downloads" / ".pelmora-copy-99-0";
  const fs::path stuck = root / "Shared" / ".pelmora-copy-99-1";
  {
    InFlightFiles killedRun(journal);
    killedRun.record(copy);
    killedRun.record(stuck);
  }
  for (const fs::path& made : {copy, stuck}) {
    fs::create_directories(made / "locked");
    writeFile(made / "locked" / "a.txt", "a");
  }
  {
    const test::ReadOnlyFolder inside(QFile::decodeName(QByteArray::fromStdString((copy / "locked").native())));
    const test::ReadOnlyFolder shared(QFile::decodeName(QByteArray::fromStdString(stuck.parent_path().native())));
    InFlightFiles nextStart(journal);
    const std::vector<Error> failures = nextStart.removeLeftovers();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().code, EACCES);
    EXPECT_TRUE(failures.front().description.contains(displayPath(stuck)))
        << failures.front().description.toStdString();
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_EQ(InFlightFiles(journal).recorded(), std::vector<fs::path>{stuck});
  }
  InFlightFiles laterStart(journal);
  EXPECT_TRUE(laterStart.removeLeftovers().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(stuck)));
  EXPECT_TRUE(InFlightFiles(journal).recorded().empty());
}

// However many files went through, the journal holds what is on its way, not their history; a record made
// twice for one path needs striking off twice.
TEST_F(InFlightFilesTest, TheJournalHoldsOnlyWhatIsOnItsWay) {
  InFlightFiles inFlight(journal);
  inFlight.record(root / "kept");
  for (int i = 0; i < 5000; ++i) {
    const fs::path path = root / ("file-" + std::to_string(i) + "-with-a-fairly-long-name.part");
    inFlight.record(path);
    inFlight.forget(path);
  }
  inFlight.record(root / "twice");
  inFlight.record(root / "twice");
  inFlight.forget(root / "twice");
  inFlight.forget(root / "never recorded");
  EXPECT_LT(fs::file_size(journal), 64u << 10);
  std::vector<fs::path> expected = {root / "kept", root / "twice"};
  EXPECT_EQ(InFlightFiles(journal).recorded(), expected);
  inFlight.forget(root / "twice");
  inFlight.forget(root / "kept");
  EXPECT_EQ(fs::file_size(journal), 0u);
}

// A journal that cannot be made keeps nothing, and nothing fails for it.
TEST_F(InFlightFilesTest, WithoutAJournalNothingIsRecordedOrRemoved) {
  writeFile(root / "blocker", "a file where the journal's folder would be");
  for (const fs::path& path : {fs::path(), root / "blocker" / "in-flight"}) {
    SCOPED_TRACE(path.native());
    InFlightFiles inFlight(path);
    inFlight.record(root / "blocker");
    EXPECT_TRUE(inFlight.recorded().empty());
    EXPECT_TRUE(inFlight.removeLeftovers().empty());
    EXPECT_EQ(readFile(root / "blocker"), "a file where the journal's folder would be");
  }
}

}  // namespace
