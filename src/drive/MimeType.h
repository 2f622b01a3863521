#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

namespace pelmora {

// The Google-native kinds of Drive file, offered when the user creates a new Google document.
enum class MimeType : quint8 { gFolder, gMap, gDrawing, gDocument, gSpreadsheet, gPresentation, gScript, gShortcut };

inline constexpr std::array<MimeType, 8> allMimeTypes = {
    MimeType::gFolder,      MimeType::gMap,          MimeType::gDrawing, MimeType::gDocument,
    MimeType::gSpreadsheet, MimeType::gPresentation, MimeType::gScript,  MimeType::gShortcut};

// "folder", "map", ...
QString kindWord(MimeType type);
// "application/vnd.google-apps." followed by the kind word.
QString mimeTypeString(MimeType type);

}  // namespace pelmora
