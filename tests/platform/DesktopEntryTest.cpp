// Desktop files as launchers read them: values escaped, Exec arguments quoted, field codes expanded.
#include "platform/DesktopEntry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// One row of the quoting table. The name ends up in the test's own name, so it must be unique and
// hold nothing but letters, digits and underscores.
struct Quoting {
  const char* name;
  QString argument;
  QString quoted;  // as the Exec value holds it, before the file's own escaping
};

class DesktopEntryQuotingTest : public ::testing::TestWithParam<Quoting> {};

TEST_P(DesktopEntryQuotingTest, AnArgumentIsQuotedOnlyWhereTheFormatAsks) {
  EXPECT_EQ(DesktopEntry::quoteExecArgument(GetParam().argument), GetParam().quoted);
}

// A percent sign is doubled but does not call for quotes by itself, while a blank or a single
// quote does. Inside the quotes a double quote, dollar, backtick or backslash gets a backslash in
// front. An empty argument becomes a bare pair of quotes, since it would otherwise vanish from the
// line.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DesktopEntryQuotingTest,
    ::testing::Values(Quoting{"Plain", u"/usr/bin/pelmora"_s, u"/usr/bin/pelmora"_s},
                      Quoting{"Blank", u"/opt/My Apps/pelmora"_s, u"\"/opt/My Apps/pelmora\""_s},
                      Quoting{"Percent", u"/opt/100%/pelmora"_s, u"/opt/100%%/pelmora"_s},
                      Quoting{"BlankAndPercent", u"/opt/a b%c"_s, u"\"/opt/a b%%c\""_s},
                      Quoting{"Escaped", u"/o/\"q\"$x`y`\\z"_s, u"\"/o/\\\"q\\\"\\$x\\`y\\`\\\\z\""_s},
                      Quoting{"SingleQuote", u"/o/it's"_s, u"\"/o/it's\""_s}, Quoting{"Empty", u""_s, u"\"\""_s}),
    [](const auto& info) { return std::string(info.param.name); });

// Written to a file, read back and expanded as a launcher does: every argument comes back as it was, and
// the files take the place of the field code, each one argument.
TEST(DesktopEntryTest, ExecArgumentsRoundTripThroughTheFile) {
  // The line break and tab must survive the file's line format, the empty string must stay an
  // argument, and the last character of the sixth entry takes two UTF-16 units in a QString.
  const QStringList awkward{u"/opt/My Apps/100% pelmora"_s,
                            u"a\\b"_s,
                            u"\"quoted\" $HOME `cmd` $(x);y&z|w>v<u~t*s?r#q"_s,
                            u"new\nline\ttab"_s,
                            u" leading blank"_s,
                            u"ü€ 𝄞"_s,
                            u""_s};
  // These names look like shell text and a field code, but they are inserted as they are: scanning
  // them again after the insertion would trip over the percent sign in the second.
  const QStringList files{u"/f/a b;$(x).txt"_s, u"/f/%F"_s};
  for (const QString& argument : awkward) {
    DesktopEntry entry;
    // The field code is passed apart from the arguments. As an argument its percent sign would be
    // doubled, and it would come back as literal text instead of the files.
    entry.set(u"Desktop Entry"_s, u"Exec"_s, DesktopEntry::execLine({argument, u"--service"_s}, u"%F"_s));
    // Two layers are undone in turn: parsing removes the file's escapes, then expandExec removes
    // the Exec quoting.
    const std::optional<DesktopEntry> read = DesktopEntry::parse(entry.toUtf8());
    ASSERT_TRUE(read) << argument.toStdString();
    const std::optional<QString> exec = read->value(u"Desktop Entry"_s, u"Exec"_s);
    ASSERT_TRUE(exec) << argument.toStdString();
    EXPECT_EQ(DesktopEntry::expandExec(*exec, files), QStringList({argument, u"--service"_s}) + files)
        << entry.toUtf8().constData();
  }
}

// The file escapes the backslash once more: a literal one inside quotes is four of them on disk.
TEST(DesktopEntryTest, TheFileFormEscapesBackslashesAndLineBreaks) {
  DesktopEntry entry;
  // The blank forces quotes, in which the one backslash becomes two; the file's escaping makes
  // them four, which the C++ literal below spells as eight.
  entry.set(u"Desktop Entry"_s, u"Exec"_s, DesktopEntry::execLine({u"/a\\b c"_s}));
  // The leading blank is written as an escape because a reader drops blanks after the equals sign,
  // and a raw line break would end the entry.
  entry.set(u"Desktop Entry"_s, u"Comment"_s, u" two\nlines"_s);
  entry.set(u"Desktop Action copy"_s, u"Name"_s, u"Copy"_s);
  EXPECT_EQ(entry.toUtf8(),
            "[Desktop Entry]\nExec=\"/a\\\\\\\\b c\"\nComment=\\stwo\\nlines\n\n[Desktop Action copy]\nName=Copy\n");
}

struct Expansion {
  const char* name;
  QString exec;
  std::optional<QStringList> arguments;  // none: malformed
};

// Each line is expanded with the same two files, the second with a blank in its name, so a path
// split at blanks would show.
class DesktopEntryExpansionTest : public ::testing::TestWithParam<Expansion> {};

TEST_P(DesktopEntryExpansionTest, FieldCodesGiveTheFilesAndMalformedLinesGiveNothing) {
  EXPECT_EQ(DesktopEntry::expandExec(GetParam().exec, {u"/a"_s, u"/b c"_s}), GetParam().arguments);
}

// The single-file code takes just the first file, and the URL code gives plain paths here. Codes
// without a value add no argument, not even an empty one. Quotes must enclose a whole argument and
// a file code must stand alone, or the entire line is refused; a doubled percent sign is fine in
// either place.
INSTANTIATE_TEST_SUITE_P(
    Lines, DesktopEntryExpansionTest,
    ::testing::Values(Expansion{"Files", u"pelmora %F"_s, QStringList{u"pelmora"_s, u"/a"_s, u"/b c"_s}},
                      Expansion{"Urls", u"pelmora %U"_s, QStringList{u"pelmora"_s, u"/a"_s, u"/b c"_s}},
                      Expansion{"OneFile", u"pelmora %f"_s, QStringList{u"pelmora"_s, u"/a"_s}},
                      Expansion{"OtherCodesGiveNothing", u"pelmora %i %c %k x"_s, QStringList{u"pelmora"_s, u"x"_s}},
                      Expansion{"Quoted", u"\"/opt/a b\"  \t-x"_s, QStringList{u"/opt/a b"_s, u"-x"_s}},
                      Expansion{"EscapesInQuotes", u"\"a\\\"b\\$c\\\\d\""_s, QStringList{u"a\"b$c\\d"_s}},
                      Expansion{"LiteralPercent", u"100%% \"a%%b\""_s, QStringList{u"100%"_s, u"a%b"_s}},
                      Expansion{"EmptyQuoted", u"a \"\""_s, QStringList{u"a"_s, u""_s}},
                      Expansion{"UnclosedQuote", u"\"/opt/a b"_s, std::nullopt},
                      Expansion{"QuoteInsideAnArgument", u"a\"b\""_s, std::nullopt},
                      Expansion{"TextAfterQuotes", u"\"a\"b"_s, std::nullopt},
                      Expansion{"FieldCodeInQuotes", u"\"%F\""_s, std::nullopt},
                      Expansion{"FieldCodeInsideAnArgument", u"a%F"_s, std::nullopt},
                      Expansion{"PercentAtTheEnd", u"pelmora %"_s, std::nullopt},
                      Expansion{"UnknownFieldCode", u"pelmora %z"_s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopEntryTest, ReadingKeepsTheFirstOfAKeyAndRefusesWhatIsNoDesktopFile) {
  // The input mixes a comment, a blank line, a CRLF ending and blanks around an equals sign, none
  // of which may reach a group name or value.
  const std::optional<DesktopEntry> entry = DesktopEntry::parse(
      "# comment\n\n[Desktop Entry]\r\nName = Pelmora\nName=Other\nHidden=true\n[Nemo Action]\nExec=a\\sb\\;c\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value(u"Desktop Entry"_s, u"Name"_s), u"Pelmora"_s);
  EXPECT_EQ(entry->value(u"Desktop Entry"_s, u"Hidden"_s), u"true"_s);
  // The list separator's escape stays for the reader of a list.
  EXPECT_EQ(entry->value(u"Nemo Action"_s, u"Exec"_s), u"a b\\;c"_s);
  // A key is looked up in its own group alone, so the Name of the first group does not show
  // through here.
  EXPECT_EQ(entry->value(u"Nemo Action"_s, u"Name"_s), std::nullopt);

  EXPECT_FALSE(DesktopEntry::parse("Name=outside any group\n"));
  EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\njust words\n"));
}

TEST(DesktopEntryTest, WritingReplacesTheFileWithItsModeAndFailsWithoutItsFolder) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"entry.desktop"_s);
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // Writing over these bytes without cutting the file short would leave their tail behind the new
  // ones.
  old.write("old contents that are longer than the new ones");
  old.close();

  ASSERT_TRUE(DesktopEntry::writeFile(path, "new", 0755));
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "new");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so a stray one would
  // fail the comparison too.
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  const QString nowhere = dir.filePath(u"missing/entry.desktop"_s);
  const Result<void> failed = DesktopEntry::writeFile(nowhere, "new", 0644);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().description.startsWith(u"Unable to write "_s + nowhere + u": "_s))
      << failed.error().description.toStdString();
  EXPECT_FALSE(QFileInfo::exists(nowhere));
  // Hidden files are listed as well, so a temporary file left by either write would show up.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"entry.desktop"_s});
}

}  // namespace
