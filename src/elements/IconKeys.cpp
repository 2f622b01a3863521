/*
 * Names the icons and loads their images. A row or a service carries a string key; the functions
 * here turn enum cases, or Drive icon links, into such keys and pair them with an asset name, and
 * the asset name is what the image loader takes. Keys and asset names are separate sets of
 * strings, so several keys can show one image. Nothing is cached here, so each image request reads
 * and renders the asset again.
 */
#include "IconKeys.h"

#include "platform/Logging.h"

#include <QImageReader>
#include <QList>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QImage assetImage(const QString& asset) {
  // Every asset is SVG and its name has no suffix: said so, Qt reads it without first loading other
  // image format plugins to guess the format.
  QImageReader reader(u":/icons/"_s + asset, "svg");
  // With detection off the reader relies on the "svg" format alone, so an asset with other content
  // gives a null image.
  reader.setAutoDetectImageFormat(false);
  // No scaled size is set, so the image comes out at the SVG's own default size. A failed read is
  // logged and the null image still returned, which callers have to allow for.
  const QImage image = reader.read();
  if (image.isNull()) qCWarning(lcElements) << "Icon asset" << asset << "is missing";
  return image;
}

// The switch has no default, so compilers that warn about unhandled enum values can point out a
// case added without a key.
QString iconKey(GeneralIcon icon) {
  switch (icon) {
    case GeneralIcon::threeDots: return u"threeDots"_s;
    case GeneralIcon::dropboxGlyph: return u"dropboxGlyph"_s;
    case GeneralIcon::driveGlyph: return u"driveGlyph"_s;
    case GeneralIcon::uploadFile: return u"uploadFile"_s;
    case GeneralIcon::uploadFolder: return u"uploadFolder"_s;
    case GeneralIcon::starFolder: return u"starFolder"_s;
  }
  // Reached only by a value outside the enum; the result is then a null string.
  return {};
}

QString assetName(GeneralIcon icon) {
  switch (icon) {
    case GeneralIcon::threeDots: return u"threeHorizontalDotsTemplate"_s;
    case GeneralIcon::dropboxGlyph: return u"dropboxGlyphTemplate"_s;
    case GeneralIcon::driveGlyph: return u"driveGlyphTemplate"_s;
    case GeneralIcon::uploadFile:
    // Two keys lead to this one asset, so the asset name cannot be turned back into a key.
    case GeneralIcon::uploadFolder: return u"uploadFileTemplate"_s;
    case GeneralIcon::starFolder: return u"starTemplate"_s;
  }
  return {};
}

QString assetName(DropboxIcon icon) {
  switch (icon) {
    case DropboxIcon::audio: return u"audio"_s;
    case DropboxIcon::code: return u"code"_s;
    case DropboxIcon::doc: return u"doc"_s;
    case DropboxIcon::file: return u"file"_s;
    case DropboxIcon::folder: return u"folder"_s;
    case DropboxIcon::image: return u"image"_s;
    case DropboxIcon::movie: return u"movie"_s;
    case DropboxIcon::pdf: return u"pdf"_s;
    case DropboxIcon::ppt: return u"ppt"_s;
    case DropboxIcon::proj: return u"proj"_s;
    case DropboxIcon::sharedFolder: return u"sharedFolder"_s;
    case DropboxIcon::spreadsheet: return u"spreadsheet"_s;
    case DropboxIcon::txt: return u"txt"_s;
    case DropboxIcon::zip: return u"zip"_s;
    // The one case whose asset differs from its own name; the key built from it is therefore
    // "dbxPsd".
    case DropboxIcon::photoshop: return u"psd"_s;
    case DropboxIcon::url: return u"url"_s;
  }
  return {};
}

QString iconKey(DropboxIcon icon) {
  const QString asset = assetName(icon);
  // Builds the key from the asset name, not from the enum case, so renaming an asset changes the
  // key as well. "sharedFolder" splits into "S" and "haredFolder" and gives "dbxSharedFolder".
  return u"dbx"_s + asset.left(1).toUpper() + asset.mid(1);
}

// The MIME type is appended unchanged, without percent-encoding, so "image/svg+xml" keeps its plus
// sign. A key matches only when it is the same string character for character.
QString driveTypeIconLink(const QString& mimeType) {
  return u"https://drive-thirdparty.googleusercontent.com/32/type/"_s + mimeType;
}

QList<std::pair<QString, QString>> driveIconTable() {
  QList<std::pair<QString, QString>> table;
  // For these rows the key and the asset name are the same string, with no link around it.
  for (const auto* row : {u"sharedWithMe", u"starred", u"sharedDrive", u"sharedDrives", u"myDrive", u"driveTrash"})
    table.append({QString::fromUtf16(row), QString::fromUtf16(row)});

  // Asset, then the MIME types that show it. Some cross over on purpose: the Excel workbook type shows
  // the Google spreadsheet image, the older Excel type the workbook image.
  const auto add = [&table](const char16_t* asset, std::initializer_list<const char16_t*> mimeTypes) {
    // Each MIME type becomes one entry whose key is the full link, so the "drive-zip" line yields
    // three entries that share an asset.
    for (const char16_t* mimeType : mimeTypes)
      table.append({driveTypeIconLink(QString::fromUtf16(mimeType)), QString::fromUtf16(asset)});
  };
  add(u"drive-vnd.google-apps.spreadsheet", {u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                             u"application/vnd.google-apps.spreadsheet"});
  // Plain text, RTF and CSV share the image of source code.
  add(u"drive-code", {u"text/csv", u"application/json", u"text/x-java", u"text/x-chdr", u"text/x-c++src", u"text/plain",
                      u"text/rtf", u"application/x-javascript", u"text/xml", u"text/html", u"text/css"});
  add(u"drive-pdf", {u"application/pdf"});
  // Types are listed one by one, with no wildcard: "image/gif" is not here, so its link has no
  // asset in this table.
  add(u"drive-image",
      {u"image/jpeg", u"image/svg+xml", u"image/png", u"image/tiff", u"image/x-photoshop", u"image/x-icon"});
  add(u"drive-vnd.google-apps.folder",
      {u"application/vnd.google-apps.folder", u"application/vnd.google-apps.folder+48"});
  add(u"drive-zip", {u"application/zip", u"application/x-zip-compressed", u"application/x-zip"});
  add(u"drive-vnd.google-apps.document", {u"application/vnd.google-apps.document"});
  add(u"drive-vnd.google-apps.map", {u"application/vnd.google-apps.map"});
  // The shared folder type has its own image, unlike the "+48" folder type, which shows the
  // ordinary folder.
  add(u"drive-vnd.google-apps.folder+shared", {u"application/vnd.google-apps.folder+shared"});
  add(u"drive-octet-stream", {u"binary/octet-stream", u"application/x-pixelmatorteam-pixelmator-document"});
  add(u"drive-epub+zip", {u"application/epub+zip"});
  add(u"drive-msword",
      {u"application/msword", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"});
  add(u"drive-vnd.openxmlformats-officedocument.spreadsheetml.sheet", {u"application/vnd.ms-excel"});
  add(u"drive-vnd.google-apps.presentation", {u"application/vnd.google-apps.presentation"});
  add(u"drive-x-x509-ca-cert", {u"application/x-x509-ca-cert"});
  add(u"drive-audio", {u"audio/mp3"});
  add(u"drive-x-m4a", {u"audio/x-m4a"});
  add(u"drive-vnd.openxmlformats-officedocument.presentationml.presentation",
      {u"application/vnd.openxmlformats-officedocument.presentationml.presentation", u"application/vnd.ms-powerpoint"});
  add(u"drive-video", {u"video/x-msvideo", u"video/quicktime", u"video/mp4"});
  // "application/octet-stream" and "binary/octet-stream" are different keys with different assets.
  add(u"drive-app-octet-stream", {u"application/octet-stream"});
  add(u"drive-vnd.android.package-archive", {u"application/vnd.android.package-archive"});
  return table;
}

}  // namespace pelmora
