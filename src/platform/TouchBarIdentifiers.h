#pragma once

#include <QStringView>

namespace pelmora {

// The items the browser window's touch bar model makes; they are our own names, kept stable because
// customised bars are stored by them.
inline constexpr QStringView touchBarUploadItem = u"com.tamberlow.Pelmora.upload";
inline constexpr QStringView touchBarDownloadItem = u"com.tamberlow.Pelmora.download";
inline constexpr QStringView touchBarShowInFinderItem = u"com.tamberlow.Pelmora.showInFinder";
inline constexpr QStringView touchBarCustomizationIdentifier = u"com.tamberlow.Pelmora.mainBar";

}  // namespace pelmora
