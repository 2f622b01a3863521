#pragma once

#include <QString>
#include <QUrl>

namespace pelmora {

// What this build was configured with (the CMake settings PELMORA_PRODUCT_SITE,
// PELMORA_UPDATE_FEED and PELMORA_SUPPORT_ADDRESS).
// They are read here and nowhere else; each is empty unless the build names it.
namespace BuildSettings {

// The product's web site as a host name, e.g. "example.org"; empty when the build names none.
QString productSite();
// The address of the update feed; empty when the build names none.
QUrl updateFeed();
// The mail address of Contact Support; empty when the build names none.
QString supportAddress();

// The home page of a product site given as a host name: https and the host. Invalid for an empty host, or
// for anything that is not a plain host name.
QUrl productSiteUrl(const QString& host);

}  // namespace BuildSettings

}  // namespace pelmora
