#include "GoogleDriveSunsetNotice.h"

#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "platform/BuildSettings.h"
#include "platform/Workspace.h"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

bool showGoogleDriveSunsetNotice(CoreContext& context, const QString& otherButton) {
  Alerts* alerts = context.alerts();
  if (alerts == nullptr) return false;
  const QString title = u"Google Drive integration in Pelmora is being sunset"_s;
  const QString site = context.productSite;
  const QUrl home = BuildSettings::productSiteUrl(site);
  // Nothing opens an address we do not own: no site, no text about it and no button for it.
  if (!home.isValid()) {
    alerts->oneButtonAlert(title, QString(), otherButton);
    return false;
  }
  const int answer =
      alerts->twoButtonModal(title, u"See "_s + site + u" for more details"_s, u"Go to "_s + site, otherButton);
  if (answer != Alerts::firstButton) return false;
  context.workspace().openUrl(home);
  return true;
}

}  // namespace pelmora
