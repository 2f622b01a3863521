#pragma once

#include <QString>

namespace pelmora {

class CoreContext;

// The notice that Google Drive support in Pelmora is being retired, as a modal alert. While the build
// names a product site the notice points there ("See <site> for more details") with a first button
// "Go to <site>" that opens its home page; without one it shows only the title and `otherButton`.
// Answers whether the site was opened. Without the window side's alerts nothing is shown.
bool showGoogleDriveSunsetNotice(CoreContext& context, const QString& otherButton);

}  // namespace pelmora
