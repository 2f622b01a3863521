/*
 * Hands a sign-in page to the desktop's browser and refuses a second one until dismiss() clears
 * the flag.
 */
#include "ExternalBrowserAgent.h"

#include "platform/Workspace.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

bool ExternalBrowserAgent::presentRequest(const QUrl& page, OnceCallback<void(Error)> fail) {
  if (inProgress_) return false;
  if (!page.isValid() || page.isEmpty()) return false;
  inProgress_ = true;
  if (!workspace_.openUrl(page)) {
    // Cleared before `fail` runs, so the callback can already present another page.
    inProgress_ = false;
    if (fail) fail(Error{Error::Kind::Unknown, kBrowserFailed, u"Unable to open the browser."_s});
    return false;
  }
  return true;
}

void ExternalBrowserAgent::dismiss(const std::function<void()>& completion) {
  inProgress_ = false;
  if (completion) completion();
}

}  // namespace pelmora
