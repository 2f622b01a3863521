#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <utility>

namespace pelmora {

// Icon keys of the fixed rows; a row stores the key, which is the case name.
enum class GeneralIcon : quint8 { threeDots, dropboxGlyph, driveGlyph, uploadFile, uploadFolder, starFolder };

inline constexpr std::array<GeneralIcon, 6> allGeneralIcons = {GeneralIcon::threeDots,    GeneralIcon::dropboxGlyph,
                                                               GeneralIcon::driveGlyph,   GeneralIcon::uploadFile,
                                                               GeneralIcon::uploadFolder, GeneralIcon::starFolder};

// Icon keys of the Dropbox file kinds.
enum class DropboxIcon : quint8 {
  audio,
  code,
  doc,
  file,
  folder,
  image,
  movie,
  pdf,
  ppt,
  proj,
  sharedFolder,
  spreadsheet,
  txt,
  zip,
  photoshop,
  url
};

inline constexpr std::array<DropboxIcon, 16> allDropboxIcons = {
    DropboxIcon::audio,  DropboxIcon::code,  DropboxIcon::doc,          DropboxIcon::file,
    DropboxIcon::folder, DropboxIcon::image, DropboxIcon::movie,        DropboxIcon::pdf,
    DropboxIcon::ppt,    DropboxIcon::proj,  DropboxIcon::sharedFolder, DropboxIcon::spreadsheet,
    DropboxIcon::txt,    DropboxIcon::zip,   DropboxIcon::photoshop,    DropboxIcon::url};

// "threeDots", "uploadFolder", ...
QString iconKey(GeneralIcon icon);
// "dbxAudio", ..., "dbxPsd" for photoshop.
QString iconKey(DropboxIcon icon);
// The image asset each key shows; uploadFolder shares uploadFile's.
// The image of one of our assets (":/icons/<asset>"), read as the SVG it is.
QImage assetImage(const QString& asset);

QString assetName(GeneralIcon icon);
QString assetName(DropboxIcon icon);

// The icon link the Drive service gives items of a MIME type (size 32); such links are answered from
// the table below without a download.
QString driveTypeIconLink(const QString& mimeType);
// The 51 keys of the Drive table with the asset each shows: six virtual rows, then 45 type icon links.
QList<std::pair<QString, QString>> driveIconTable();

}  // namespace pelmora
