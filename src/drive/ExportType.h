#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace pelmora {

// The formats a Google-native Drive file can be exported to; the raw value is the position.
enum class ExportType : quint8 { pdf, msWord, msExcel, msPowerPoint, plainText, csv, jpeg, png, svg, json };

inline constexpr std::array<ExportType, 10> allExportTypes = {
    ExportType::pdf, ExportType::msWord, ExportType::msExcel, ExportType::msPowerPoint, ExportType::plainText,
    ExportType::csv, ExportType::jpeg,   ExportType::png,     ExportType::svg,          ExportType::json};

// The `mimeType` of the files.export request.
QString exportMimeType(ExportType type);
// The extension given to the local file of an exported download ("jpeg", not "jpg").
QString fileExtension(ExportType type);
// "Export as " followed by the extension.
QString menuTitle(ExportType type);
// The case behind one of the ten menu titles.
std::optional<ExportType> exportTypeByMenuTitle(const QString& title);
// The format used when a Google-native file is downloaded without a chosen one; none for kinds that
// cannot be exported that way (maps, folders, anything else).
std::optional<ExportType> defaultExportType(const QString& driveMimeType);

}  // namespace pelmora
