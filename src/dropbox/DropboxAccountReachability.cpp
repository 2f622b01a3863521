// A Dropbox account offline and back online.
#include "DropboxAccount.h"

#include "DropboxAccountElement.h"
#include "platform/MainThread.h"

namespace pelmora {

// The callback captures a bare `this`; the watch is a member, so it is destroyed along with the
// account.
void DropboxAccount::activate() {
  reachability_.start(CoreContext::current().notifications(), [this] { reachabilityChanged(); });
}

void DropboxAccount::deactivate() { reachability_.stop(); }

void DropboxAccount::reachabilityChanged() {
  PELMORA_ASSERT_MAIN_THREAD();
  // The checked cast also covers a null root, for which nothing happens.
  if (const auto root = std::dynamic_pointer_cast<DropboxAccountElement>(rootElement))
    followReachability(CoreContext::current(), *root);
}

}  // namespace pelmora
