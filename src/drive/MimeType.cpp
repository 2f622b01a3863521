/*
 * Turns a Google-native kind into its one-word name and puts that word behind a fixed prefix for
 * the full MIME type: gFolder gives "application/vnd.google-apps.folder".
 */
#include "MimeType.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QString kindWord(MimeType type) {
  switch (type) {
    case MimeType::gFolder: return u"folder"_s;
    case MimeType::gMap: return u"map"_s;
    case MimeType::gDrawing: return u"drawing"_s;
    case MimeType::gDocument: return u"document"_s;
    case MimeType::gSpreadsheet: return u"spreadsheet"_s;
    case MimeType::gPresentation: return u"presentation"_s;
    case MimeType::gScript: return u"script"_s;
    case MimeType::gShortcut: return u"shortcut"_s;
  }
  // Reached only by a value outside the enum.
  return {};
}

QString mimeTypeString(MimeType type) { return u"application/vnd.google-apps."_s + kindWord(type); }

}  // namespace pelmora
