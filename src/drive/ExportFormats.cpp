/*
 * Turns an ExportType into the strings a Drive export needs, through plain switches that keep no
 * state. Starting from a file's Google MIME type, defaultExportType picks a format, exportMimeType
 * names it for the request and fileExtension names it for the local file. The menu goes the other
 * way, from a title back to its format.
 */
#include "ExportFormats.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QString exportMimeType(ExportType type) {
  switch (type) {
    case ExportType::pdf: return u"application/pdf"_s;
    case ExportType::msWord: return u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s;
    case ExportType::msExcel: return u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s;
    case ExportType::msPowerPoint:
      return u"application/vnd.openxmlformats-officedocument.presentationml.presentation"_s;
    case ExportType::plainText: return u"text/plain"_s;
    case ExportType::csv: return u"text/csv"_s;
    case ExportType::jpeg: return u"image/jpeg"_s;
    case ExportType::png: return u"image/png"_s;
    case ExportType::svg: return u"image/svg+xml"_s;
    case ExportType::json: return u"application/vnd.google-apps.script+json"_s;
  }
  // Reached only by a value outside the enum, as the switch names all ten cases. Having no default
  // label lets a compiler warn when a new case is missing here.
  return {};
}

QString fileExtension(ExportType type) {
  switch (type) {
    case ExportType::pdf: return u"pdf"_s;
    case ExportType::msWord: return u"docx"_s;
    case ExportType::msExcel: return u"xlsx"_s;
    case ExportType::msPowerPoint: return u"pptx"_s;
    case ExportType::plainText: return u"txt"_s;
    case ExportType::csv: return u"csv"_s;
    case ExportType::jpeg: return u"jpeg"_s;
    case ExportType::png: return u"png"_s;
    case ExportType::svg: return u"svg"_s;
    case ExportType::json: return u"json"_s;
  }
  return {};
}

QString menuTitle(ExportType type) { return u"Export as "_s + fileExtension(type); }

// Compares with the titles menuTitle builds, so a changed wording needs no second edit here.
// "Export as docx" gives msWord; the match is case-sensitive, so "Export as DOCX" gives nothing.
std::optional<ExportType> exportTypeByMenuTitle(const QString& title) {
  for (const ExportType type : allExportTypes)
    if (menuTitle(type) == title) return type;
  return std::nullopt;
}

std::optional<ExportType> defaultExportType(const QString& driveMimeType) {
  if (driveMimeType == u"application/vnd.google-apps.drawing") return ExportType::jpeg;
  if (driveMimeType == u"application/vnd.google-apps.document") return ExportType::msWord;
  if (driveMimeType == u"application/vnd.google-apps.spreadsheet") return ExportType::msExcel;
  if (driveMimeType == u"application/vnd.google-apps.presentation") return ExportType::msPowerPoint;
  if (driveMimeType == u"application/vnd.google-apps.script") return ExportType::json;
  return std::nullopt;
}

}  // namespace pelmora
