#pragma once

#include <QtGlobal>

#include <array>

namespace pelmora {

// The formats a Google-native Drive file can be exported to; the raw value is the position. The Drive
// service maps them onto its MIME types and extensions.
enum class ExportType : quint8 { pdf, msWord, msExcel, msPowerPoint, plainText, csv, jpeg, png, svg, json };

inline constexpr std::array<ExportType, 10> allExportTypes = {
    ExportType::pdf, ExportType::msWord, ExportType::msExcel, ExportType::msPowerPoint, ExportType::plainText,
    ExportType::csv, ExportType::jpeg,   ExportType::png,     ExportType::svg,          ExportType::json};

}  // namespace pelmora
