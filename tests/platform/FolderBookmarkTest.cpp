/*
 * Checks that a folder bookmark, a path plus a device and inode identity, survives encoding and
 * still finds its folder after the file system changes. The resolve test walks one bookmark
 * through a sequence of renames, moves and deletions, so each step depends on the state left by
 * the one before.
 */
#include "platform/FolderBookmark.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

class FolderBookmarkTest : public ::testing::Test {
 protected:
  // QDir cannot remove names that are not UTF-8.
  ~FolderBookmarkTest() override { fs::remove_all(root); }
  QTemporaryDir dir;
  // Initialised from dir, so it must stay declared after it.
  fs::path root{QFile::encodeName(dir.path()).toStdString()};
};

TEST_F(FolderBookmarkTest, StoredValueRoundTripsPathsThatAreNotUtf8) {
  // A lone 0xEF byte is not valid UTF-8; the blank, percent sign and quotes also have to survive
  // the encoding.
  const fs::path folder = root / "na\xefve 100% \"q\"";
  fs::create_directory(folder);
  auto bookmark = FolderBookmark::create(folder);
  ASSERT_TRUE(bookmark);
  auto decoded = FolderBookmark::decode(bookmark->encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, *bookmark);
  EXPECT_EQ(decoded->resolve().value().path, folder);

  // The last value has both identity numbers and fails for its relative path.
  for (const QString& bad :
       {u""_s, u"[]"_s, u"{\"path\":\"/x\"}"_s, u"{\"path\":\"rel\",\"device\":\"1\",\"inode\":\"2\"}"_s})
    EXPECT_EQ(FolderBookmark::decode(bad).error().kind, Error::Kind::Decode) << bad.toStdString();
}

TEST_F(FolderBookmarkTest, ResolvesByIdentityThenByARenameInPlaceThenByThePath) {
  fs::create_directory(root / "old");
  fs::create_directory(root / "elsewhere");
  const FolderBookmark bookmark = FolderBookmark::create(root / "old").value();
  const FileId first = bookmark.id;
  const auto identity = [](const fs::path& folder) { return FolderBookmark::create(folder).value().id; };

  EXPECT_EQ(bookmark.resolve().value(), bookmark) << "unchanged";

  fs::rename(root / "old", root / "new");
  EXPECT_EQ(bookmark.resolve().value(), (FolderBookmark{root / "new", first})) << "renamed in place";

  fs::create_directory(root / "old");
  EXPECT_EQ(bookmark.resolve().value(), (FolderBookmark{root / "new", first}))
      << "a rename in place comes before another folder at the path";

  // The renamed folder keeps its inode, but under another parent it is no longer found, so the
  // path decides.
  fs::rename(root / "new", root / "elsewhere/new");
  EXPECT_EQ(bookmark.resolve().value(), (FolderBookmark{root / "old", identity(root / "old")}))
      << "moved away: the folder at its path, with that folder's identity";

  // The same folder after its disk was mounted again under another device number.
  FolderBookmark remounted = FolderBookmark::create(root / "old").value();
  // Only the device differs; the result must carry the current device number, not the stored one.
  remounted.id.device += 1;
  EXPECT_EQ(remounted.resolve().value(), FolderBookmark::create(root / "old").value());

  fs::remove(root / "old");
  auto lost = bookmark.resolve();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, Error::Kind::NotFound);
  std::ofstream(root / "old") << "a file, not a folder";
  EXPECT_FALSE(bookmark.resolve());

  EXPECT_FALSE(FolderBookmark::create(root / "missing"));
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(FolderBookmark::create(root / "file").error().code, ENOTDIR);
}

}  // namespace
