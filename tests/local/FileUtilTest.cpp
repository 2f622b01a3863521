/*
 * Checks how free, duplicate and edited file names are chosen, and what is read from a path:
 * attributes, MIME type and kind. Most tests are tables whose cases fill a folder, ask for a name
 * and compare the answer. Names that are not valid UTF-8 are compared as bytes, because a round
 * trip through QString would turn such bytes into U+FFFD and name another file.
 */
#include "local/FileUtil.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMimeDatabase>
#include <QStringList>
#include <QTemporaryDir>

#include <fstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Goes through std::string with its length, so a zero byte inside a name survives and reaches the
// function under test.
fs::path bytesOf(const QString& name) { return fs::path(QFile::encodeName(name).toStdString()); }

class FileUtilTest : public ::testing::Test {
 protected:
  FileUtilTest() : folder_(dir_.path().toStdString()) {}

  void create(const QStringList& names) {
    for (const QString& name : names) std::ofstream(folder_ / name.toStdString()) << "x";
  }
  // The name of the chosen path, checking that it stays in the folder.
  QString nameOf(const Result<fs::path>& path) {
    // EXPECT and not ASSERT, as ASSERT can be used only in functions that return nothing. A
    // failure gives an empty string, which no case expects.
    EXPECT_TRUE(path.has_value());
    if (!path) return {};
    EXPECT_EQ(path->parent_path(), folder_);
    return QString::fromStdString(path->filename().string());
  }

  // Must stay declared before folder_, whose initial value is read from it.
  QTemporaryDir dir_;
  fs::path folder_;
};

// The existing files, the name asked for and the name that should come back.
struct NameCase {
  QStringList existing;
  QString name;
  QString expected;
};

TEST_F(FileUtilTest, UniqueUrlNumbersTheBaseNameUntilOneIsFree) {
  // The number goes before the last extension only: "a.b.c" becomes "a.b (1).c". A leading dot
  // starts no extension, so ".profile" becomes ".profile (1)". With "report (1).pdf" also taken,
  // counting goes on to 2.
  const NameCase cases[] = {
      {{}, u"report.pdf"_s, u"report.pdf"_s},
      {{u"report.pdf"_s, u"report (1).pdf"_s}, u"report.pdf"_s, u"report (2).pdf"_s},
      {{u"a.b.c"_s}, u"a.b.c"_s, u"a.b (1).c"_s},
      {{u"Archive"_s}, u"Archive"_s, u"Archive (1)"_s},
      {{u".profile"_s}, u".profile"_s, u".profile (1)"_s},
      {{u"résumé.txt"_s}, u"résumé.txt"_s, u"résumé (1).txt"_s},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    QTemporaryDir caseDir;
    // create() and nameOf() both work on folder_, so it is pointed at the new directory before
    // either is called.
    folder_ = caseDir.path().toStdString();
    create(c.existing);
    EXPECT_EQ(nameOf(FileNames::uniqueUrl(c.name, folder_)), c.expected);
  }
}

// A download in flight holds its destination before anything is written there.
TEST_F(FileUtilTest, UniqueUrlSkipsReservedNamesAsWellAsTakenOnes) {
  struct Case {
    QStringList existing;
    QStringList reserved;
    QString expected;
  };
  // A reserved name counts just like a file on disk, and the two can alternate: a.txt exists, "a
  // (1).txt" is reserved, so 2 is chosen. A reservation for another name changes nothing.
  const Case cases[] = {
      {{}, {u"a.txt"_s}, u"a (1).txt"_s},
      {{u"a.txt"_s}, {u"a (1).txt"_s}, u"a (2).txt"_s},
      {{u"a (1).txt"_s}, {u"a.txt"_s}, u"a (2).txt"_s},
      {{}, {u"b.txt"_s}, u"a.txt"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reserved.join(u", "_s).toStdString());
    QTemporaryDir caseDir;
    folder_ = caseDir.path().toStdString();
    create(c.existing);
    // Called with the full path of a candidate, so the folder is compared too.
    const auto reserved = [&c, this](const fs::path& path) {
      return path.parent_path() == folder_ && c.reserved.contains(QString::fromStdString(path.filename().string()));
    };
    EXPECT_EQ(nameOf(FileNames::uniqueUrl(u"a.txt"_s, folder_, reserved)), c.expected);
  }
}

TEST_F(FileUtilTest, DuplicateNameContinuesTheCopyNumber) {
  // A free name comes back unchanged. Otherwise a final " copy" counts as 1 and " copy N" as N,
  // and the search starts one higher: from 7 to 8, or to 9 if 8 is taken. 0 leads to 1, which is
  // written as plain " copy". The match is case-sensitive, so "Notes Copy" gets a new " copy". The
  // longest number is the largest signed 64-bit value; it has no successor, and the result falls
  // back to " copy".
  const NameCase cases[] = {
      {{}, u"Notes.txt"_s, u"Notes.txt"_s},
      {{u"Notes.txt"_s}, u"Notes.txt"_s, u"Notes copy.txt"_s},
      {{u"Notes.txt"_s, u"Notes copy.txt"_s}, u"Notes.txt"_s, u"Notes copy 2.txt"_s},
      {{u"Notes copy.txt"_s}, u"Notes copy.txt"_s, u"Notes copy 2.txt"_s},
      {{u"Notes copy 7.txt"_s}, u"Notes copy 7.txt"_s, u"Notes copy 8.txt"_s},
      {{u"Notes copy 7.txt"_s, u"Notes copy 8.txt"_s}, u"Notes copy 7.txt"_s, u"Notes copy 9.txt"_s},
      {{u"Notes copy 0.txt"_s}, u"Notes copy 0.txt"_s, u"Notes copy.txt"_s},
      {{u"Notes Copy.txt"_s}, u"Notes Copy.txt"_s, u"Notes Copy copy.txt"_s},
      {{u"Photos"_s}, u"Photos"_s, u"Photos copy"_s},
      {{u"big copy 9223372036854775807"_s}, u"big copy 9223372036854775807"_s, u"big copy"_s},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    QTemporaryDir caseDir;
    folder_ = caseDir.path().toStdString();
    create(c.existing);
    EXPECT_EQ(nameOf(FileNames::duplicateName(bytesOf(c.name), folder_)), c.expected);
  }
}

TEST_F(FileUtilTest, NamesThatWouldLeaveTheFolderAreRefused) {
  // Both functions must refuse each name. "a/b" would stay below the folder, but a separator is
  // enough to refuse it; a zero byte would end the path at "nul" in a system call.
  for (const QString& name : {u""_s, u"."_s, u".."_s, u"../escape"_s, u"a/b"_s, u"nul\0l"_s}) {
    SCOPED_TRACE(name.toStdString());
    const auto unique = FileNames::uniqueUrl(name, folder_);
    ASSERT_FALSE(unique.has_value());
    EXPECT_EQ(unique.error().kind, Error::Kind::InvalidInput);
    EXPECT_TRUE(unique.error().description.contains(u"not a valid file name"_s));
    EXPECT_FALSE(FileNames::duplicateName(bytesOf(name), folder_).has_value());
  }
}

TEST_F(FileUtilTest, DuplicateNamesKeepBytesThatAreNotUtf8) {
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
  };
  // The copy suffix goes between bytes that cannot be decoded, even when these are the extension
  // itself, as in "x.\xe9".
  const Case cases[] = {
      {{"bad\xff\xfename.txt"}, "bad\xff\xfename.txt", "bad\xff\xfename copy.txt"},
      {{"bad\xff\xfename.txt", "bad\xff\xfename copy.txt"}, "bad\xff\xfename.txt", "bad\xff\xfename copy 2.txt"},
      {{"caf\xe9 copy 2"}, "caf\xe9 copy 2", "caf\xe9 copy 3"},
      {{"x.\xe9"}, "x.\xe9", "x copy.\xe9"},
      // Shown alike, yet another name: it is free.
      {{"bad\xef\xbf\xbd.txt"}, "bad\xff.txt", "bad\xff.txt"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes bytes that are not text, which keeps the trace readable.
    SCOPED_TRACE(::testing::PrintToString(c.name));
    const fs::path folder = folder_ / "odd";
    fs::create_directory(folder);
    for (const std::string& name : c.existing) std::ofstream(folder / name) << "x";
    const auto duplicate = FileNames::duplicateName(fs::path(c.name), folder);
    ASSERT_TRUE(duplicate.has_value());
    EXPECT_EQ(*duplicate, folder / c.expected);
    // QTemporaryDir cannot remove a name it cannot decode.
    fs::remove_all(folder);
  }
}

TEST(FileUtilEditTest, WhatTheUserLeftOfAShownNameKeepsItsBytes) {
  struct Case {
    std::string current;
    QString typed;
    std::string expected;
  };
  // What the typed name shares with the shown one at its start and end takes the original bytes;
  // the part between is encoded as typed. For "Caf" the match is at the end, so \xe9 is kept. The
  // emoji is 4 bytes but 2 UTF-16 units, so positions in text and bytes differ. In the last case
  // the first U+FFFD stands for \xff and the second is new. Its literals are split because "b"
  // would be read as another hex digit.
  const Case cases[] = {
      // The extension changed in the rename field, which shows undecodable bytes as U+FFFD.
      {"bad\xff\xfename.txt", u"bad\uFFFD\uFFFDname.md"_s, "bad\xff\xfename.md"},
      {"caf\xe9", u"caf\uFFFD (old)"_s, "caf\xe9 (old)"},
      {"caf\xe9", u"Caf\uFFFD"_s, "Caf\xe9"},
      {"\xf0\x9f\x98\x80\xff.txt", u"\U0001F600\uFFFD.md"_s, "\xf0\x9f\x98\x80\xff.md"},
      // A name typed anew, or one that is UTF-8 throughout, is written as typed.
      {"bad\xff\xfename.txt", u"fresh.txt"_s, "fresh.txt"},
      {"r\xc3\xa9sum\xc3\xa9.txt", u"r\u00e9sum\u00e9 2.txt"_s, "r\xc3\xa9sum\xc3\xa9 2.txt"},
      {"a\xef\xbf\xbd.txt", u"a\uFFFD.md"_s, "a\xef\xbf\xbd.md"},
      // A replacement character the user typed in is one.
      {"a\xff"
       "b",
       u"a\uFFFD\uFFFDb"_s,
       "a\xff\xef\xbf\xbd"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.current) + " -> " + c.typed.toStdString());
    EXPECT_EQ(FileNames::editedName(fs::path(c.current), c.typed).native(), c.expected);
  }
}

TEST_F(FileUtilTest, ADanglingLinkTakesTheNameAndFolderBytesAreKept) {
  // A folder whose name is not valid UTF-8.
  const fs::path odd = folder_ / std::string("caf\xe9");
  fs::create_directory(odd);
  // The target does not exist, so a check that follows links would call the name free. The link
  // itself has to count as taken.
  fs::create_symlink(odd / "nowhere", odd / "report.pdf");
  const auto unique = FileNames::uniqueUrl(u"report.pdf"_s, odd);
  ASSERT_TRUE(unique.has_value());
  EXPECT_EQ(*unique, odd / "report (1).pdf");
  // QTemporaryDir cannot remove a name it cannot decode.
  fs::remove_all(odd);
}

TEST_F(FileUtilTest, AttributesOfFilesFoldersAndMissingItems) {
  create({u"five.txt"_s});
  // Replaces the single byte written by create() with five, the size expected below.
  std::ofstream(folder_ / "five.txt", std::ios::trunc) << "12345";
  const FileAttributes file = FileUtil::attributes(folder_ / "five.txt");
  EXPECT_EQ(file.size, 5);
  ASSERT_TRUE(file.lastModifiedDate.has_value());
  // Just a lower bound, as the exact time of writing is not known here.
  EXPECT_GT(file.lastModifiedDate->secs(), 1.6e9);
  EXPECT_EQ(FileUtil::fileSize(folder_ / "five.txt"), 5);

  // A folder has a date but no size.
  const FileAttributes folder = FileUtil::attributes(folder_);
  EXPECT_FALSE(folder.size.has_value());
  EXPECT_TRUE(folder.lastModifiedDate.has_value());
  EXPECT_TRUE(FileNames::isDirectory(folder_));
  EXPECT_FALSE(FileNames::isDirectory(folder_ / "five.txt"));

  // A missing item is no error: it equals attributes with nothing set.
  EXPECT_EQ(FileUtil::attributes(folder_ / "missing"), FileAttributes{});
  EXPECT_FALSE(FileNames::isDirectory(folder_ / "missing"));
  EXPECT_FALSE(FileUtil::fileSize(folder_ / "missing").has_value());
}

TEST(FileUtilTypesTest, MimeTypeComesFromTheExtension) {
  // Only the extension counts here, so "Makefile" gets the fallback type although the next test
  // knows its kind by the whole name. The dot in "dir.d" belongs to a folder and must not be taken
  // for an extension.
  const struct {
    QString path;
    QString mimeType;
  } cases[] = {
      {u"/a/report.pdf"_s, u"application/pdf"_s},          {u"photo.png"_s, u"image/png"_s},
      {u"notes.unknownext42"_s, u"binary/octet-stream"_s}, {u"/some/README"_s, u"binary/octet-stream"_s},
      {u"dir.d/Makefile"_s, u"binary/octet-stream"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(FileNames::mimeType(c.path), c.mimeType);
  }
}

// A folder reads "Folder" whatever its name; a file reads as the type its name matches, by extension or
// by whole name, and has no kind when only the default type matches.
TEST(FileUtilTypesTest, KindTakesFolderNessFromTheItemAndTheTypeFromTheName) {
  // The expected text comes from the MIME database of the machine, so the test holds in any
  // language.
  const auto description = [](const char* type) {
    return std::optional<QString>(QMimeDatabase().mimeTypeForName(QString::fromLatin1(type)).comment());
  };
  const struct {
    QString path;
    bool isFolder;
    std::optional<QString> kind;
  } cases[] = {
      {u"/a/report.pdf"_s, false, description("application/pdf")},
      {u"notes.txt"_s, false, description("text/plain")},
      {u"dir.d/Makefile"_s, false, description("text/x-makefile")},
      {u"notes.unknownext42"_s, false, std::nullopt},
      {u"LICENSE-data"_s, false, std::nullopt},
      {u"old.zip"_s, true, u"Folder"_s},
      {u"/some/Projects"_s, true, u"Folder"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // An unknown type would give an empty comment; this makes sure that the database has a real
    // text to compare with.
    ASSERT_TRUE(!c.kind || !c.kind->isEmpty());
    EXPECT_EQ(FileNames::kind(c.path, c.isFolder), c.kind);
  }
}

TEST(FileUtilTypesTest, TheDownloadsFolderIsNamed) {
  // The place depends on the user's settings, so only its form is checked.
  const auto downloads = FileUtil::downloadsDirectory();
  ASSERT_TRUE(downloads.has_value());
  EXPECT_TRUE(downloads->is_absolute());
}

}  // namespace
