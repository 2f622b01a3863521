/*
 * Checks two helpers of DesktopWorkspace: fileUrl, which turns a path into a URL without losing
 * bytes, and iconNamesForFile, which lists icon names for a real file on disk. The second test
 * builds its files in a temporary directory.
 */
#include "platform/Workspace.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

TEST(DesktopWorkspaceTest, FileUrlsKeepTheBytesOfTheName) {
  // A lone 0xe9 is not valid UTF-8, so it must come through as %E9 undecoded; an unescaped # would
  // begin the fragment.
  EXPECT_EQ(DesktopWorkspace::fileUrl("/tmp/caf\xe9 #1.txt").toString(QUrl::FullyEncoded),
            u"file:///tmp/caf%E9%20%231.txt"_s);
  EXPECT_EQ(DesktopWorkspace::fileUrl("/home/ann/r\xc3\xa9sum\xc3\xa9.txt").toLocalFile(),
            u"/home/ann/r\u00e9sum\u00e9.txt"_s);
}

TEST(DesktopWorkspaceTest, IconNamesComeFromTheFileType) {
  QTemporaryDir dir;
  const fs::path root = QFile::encodeName(dir.path()).toStdString();
  fs::create_directory(root / "folder");
  std::ofstream(root / "notes.txt") << "text";
  std::ofstream(root / "picture.png") << "\x89PNG\r\n\x1a\n";
  struct Case {
    const char* name;
    QString first;
    QString last;
  } cases[] = {
      {"folder", u"inode-directory"_s, u"folder"_s},
      {"notes.txt", u"text-plain"_s, u"text-x-generic"_s},
      {"picture.png", u"image-png"_s, u"text-x-generic"_s},
  };
  // Only the ends of the list are compared: the file's own type first, the generic fallback last.
  for (const Case& c : cases) {
    const QStringList names = DesktopWorkspace::iconNamesForFile(root / c.name);
    ASSERT_FALSE(names.isEmpty()) << c.name;
    EXPECT_EQ(names.first(), c.first) << c.name;
    EXPECT_EQ(names.last(), c.last) << c.name;
  }
}

}  // namespace
