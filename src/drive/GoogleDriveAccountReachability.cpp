// A Google Drive account offline and back online.
#include "GoogleDriveAccount.h"

#include "drive/DriveAccountElement.h"
#include "platform/MainThread.h"

namespace pelmora {

// The callback holds a plain `this`; the watch it is given to is a member of the same account.
void GoogleDriveAccount::activate() {
  reachability_.start(CoreContext::current().notifications(), [this] { reachabilityChanged(); });
}

void GoogleDriveAccount::deactivate() { reachability_.stop(); }

// Without a Drive root there is nothing to disable or refill, so the change is ignored.
void GoogleDriveAccount::reachabilityChanged() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (const std::shared_ptr<DriveAccountElement> root = driveRoot()) followReachability(CoreContext::current(), *root);
}

}  // namespace pelmora
