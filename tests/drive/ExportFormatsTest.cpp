/*
 * Checks the lookups between Drive mime types, export formats, file extensions and menu titles; no
 * account or service takes part. One test goes from a Drive kind to its default format and on to
 * that format's mime type and extension. The others walk the full lists of formats and kinds, so
 * an entry added there is checked as well.
 */
#include "drive/ExportFormats.h"
#include "drive/MimeType.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(ExportTypeTest, GoogleKindsExportToTheirDefaultFormat) {
  struct Case {
    QString driveMimeType;
    std::optional<ExportType> expected;
    QString exportMime;
    QString extension;
  };
  const Case cases[] = {
      {u"application/vnd.google-apps.document"_s, ExportType::msWord,
       u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s, u"docx"_s},
      {u"application/vnd.google-apps.drawing"_s, ExportType::jpeg, u"image/jpeg"_s, u"jpeg"_s},
      {u"application/vnd.google-apps.script"_s, ExportType::json, u"application/vnd.google-apps.script+json"_s,
       u"json"_s},
      {u"application/vnd.google-apps.spreadsheet"_s, ExportType::msExcel,
       u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s, u"xlsx"_s},
      {u"application/vnd.google-apps.presentation"_s, ExportType::msPowerPoint,
       u"application/vnd.openxmlformats-officedocument.presentationml.presentation"_s, u"pptx"_s},
      {u"application/vnd.google-apps.map"_s, std::nullopt, {}, {}},
      {u"application/vnd.google-apps.folder"_s, std::nullopt, {}, {}},
      {u"application/pdf"_s, std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driveMimeType.toStdString());
    const auto type = defaultExportType(c.driveMimeType);
    ASSERT_EQ(type, c.expected);
    // A map, a folder and a PDF have no default format: there is nothing to dereference, and the
    // empty strings in their cases are not compared.
    if (!type) continue;
    EXPECT_EQ(exportMimeType(*type), c.exportMime);
    EXPECT_EQ(fileExtension(*type), c.extension);
  }
}

TEST(ExportTypeTest, TenMenuTitlesLeadBackToTheirFormat) {
  QSet<QString> titles;
  for (const ExportType type : allExportTypes) {
    const QString title = menuTitle(type);
    EXPECT_EQ(title, u"Export as "_s + fileExtension(type));
    EXPECT_EQ(exportTypeByMenuTitle(title), type);
    titles.insert(title);
  }
  // The set drops duplicates: if two of ten formats shared an extension, it would hold nine
  // titles.
  EXPECT_EQ(titles.size(), 10);
  EXPECT_EQ(exportTypeByMenuTitle(u"Export as docx"_s), ExportType::msWord);
  // The title must match exactly: the format's extension is jpeg, so jpg finds nothing.
  EXPECT_EQ(exportTypeByMenuTitle(u"Export as jpg"_s), std::nullopt);
}

TEST(ExportTypeTest, GoogleKindsNameTheirMimeType) {
  EXPECT_EQ(mimeTypeString(MimeType::gFolder), u"application/vnd.google-apps.folder"_s);
  EXPECT_EQ(mimeTypeString(MimeType::gShortcut), u"application/vnd.google-apps.shortcut"_s);
  for (const MimeType type : allMimeTypes)
    EXPECT_EQ(mimeTypeString(type), u"application/vnd.google-apps."_s + kindWord(type));
}

}  // namespace
