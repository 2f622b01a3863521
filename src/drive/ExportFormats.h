#pragma once

#include "elements/ExportType.h"

#include <QString>

#include <optional>

namespace pelmora {

// How Drive names each export format.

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
