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
  fs::path root{QFile::encodeName(dir.path()).toStdString()};
};

TEST_F(FolderBookmarkTest, StoredValueRoundTripsPathsThatAreNotUtf8) {
  const fs::path folder = root / "na\xefve 100% \"q\"";
  fs::create_directory(folder);
  auto bookmark = FolderBookmark::create(folder);
  ASSERT_TRUE(bookmark);
  auto decoded = FolderBookmark::decode(bookmark->encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, *bookmark);
  EXPECT_EQ(decoded->resolve().value(), folder);

  for (const QString& bad :
       {u""_s, u"[]"_s, u"{\"path\":\"/x\"}"_s, u"{\"path\":\"rel\",\"device\":\"1\",\"inode\":\"2\"}"_s})
    EXPECT_EQ(FolderBookmark::decode(bad).error().kind, Error::Kind::Decode) << bad.toStdString();
}

TEST_F(FolderBookmarkTest, ResolveFollowsARenameInPlaceOnly) {
  fs::create_directory(root / "old");
  fs::create_directory(root / "elsewhere");
  const FolderBookmark bookmark = FolderBookmark::create(root / "old").value();

  fs::rename(root / "old", root / "new");
  EXPECT_EQ(bookmark.resolve().value(), root / "new");

  fs::create_directory(root / "old");  // same name, another folder
  EXPECT_EQ(bookmark.resolve().value(), root / "new");

  fs::rename(root / "new", root / "elsewhere/new");
  auto lost = bookmark.resolve();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, Error::Kind::NotFound);

  EXPECT_FALSE(FolderBookmark::create(root / "missing"));
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(FolderBookmark::create(root / "file").error().code, ENOTDIR);
}

}  // namespace
