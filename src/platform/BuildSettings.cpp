#include "BuildSettings.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora::BuildSettings {

QString productSite() { return QStringLiteral(PELMORA_PRODUCT_SITE).trimmed(); }

QUrl updateFeed() {
  const QString address = QStringLiteral(PELMORA_UPDATE_FEED).trimmed();
  return address.isEmpty() ? QUrl() : QUrl(address, QUrl::StrictMode);
}

QString supportAddress() { return QStringLiteral(PELMORA_SUPPORT_ADDRESS).trimmed(); }

QUrl productSiteUrl(const QString& host) {
  if (host.isEmpty()) return {};
  QUrl url;
  url.setScheme(u"https"_s);
  url.setHost(host, QUrl::StrictMode);
  // A host given with a scheme, a path or a port is no host name: setHost refuses it, or it would change.
  if (!url.isValid() || url.host().isEmpty() || url.host() != host.toLower()) return {};
  return url;
}

}  // namespace pelmora::BuildSettings
