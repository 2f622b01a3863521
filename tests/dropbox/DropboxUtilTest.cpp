/*
 * Puts a table of file names through DropboxUtil::iconName and compares every returned icon name
 * with the expected one; a mismatch is reported with its file name and the loop goes on.
 */
#include "dropbox/DropboxUtil.h"

#include <gtest/gtest.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Only the text after the last dot counts: "archive.tar.gz" is judged by "gz". "trailing." has
// nothing after its dot, and the dot in "v1.2/readme" belongs to a folder, so both get dbxFile.
TEST(DropboxUtilTest, IconNameFollowsTheLastExtensionInLowerCase) {
  const struct {
    QString name;
    QString icon;
  } cases[] = {
      {u"Report.PDF"_s, u"dbxPdf"_s},   {u"archive.tar.gz"_s, u"dbxZip"_s},
      {u"notes"_s, u"dbxFile"_s},       {u"clip.m4v"_s, u"dbxFile"_s},
      {u"data.csv"_s, u"dbxCode"_s},    {u"README.md"_s, u"dbxCode"_s},
      {u"module.psd1"_s, u"dbxCode"_s}, {u"build.proj"_s, u"dbxCode"_s},
      {u"tool.exe"_s, u"dbxCode"_s},    {u"notes.txt"_s, u"dbxTxt"_s},
      {u"design.psd"_s, u"dbxPsd"_s},   {u"talk.key"_s, u"dbxPpt"_s},
      {u"song.mogg"_s, u"dbxAudio"_s},  {u"movie.webm"_s, u"dbxMovie"_s},
      {u"photo.JPG"_s, u"dbxImage"_s},  {u"sheet.numbers"_s, u"dbxSpreadsheet"_s},
      {u"letter.pages"_s, u"dbxDoc"_s}, {u"site.url"_s, u"dbxUrl"_s},
      {u"trailing."_s, u"dbxFile"_s},   {u"v1.2/readme"_s, u"dbxFile"_s},
  };
  for (const auto& c : cases) EXPECT_EQ(DropboxUtil::iconName(c.name), c.icon) << c.name.toStdString();
}

}  // namespace
