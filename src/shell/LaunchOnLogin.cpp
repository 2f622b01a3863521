#include "LaunchOnLogin.h"

#include "platform/SystemLog.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

LaunchOnLogin::LaunchOnLogin(LoginItem item, std::unique_ptr<SystemLog> systemLog)
    : item_(std::move(item)), systemLog_(std::move(systemLog)) {}

LaunchOnLogin::~LaunchOnLogin() = default;

bool LaunchOnLogin::isEnabled() const { return item_.isRegistered(); }

void LaunchOnLogin::setEnabled(bool on) {
  // One atomic rewrite stands for "unregister, then register": a failed write leaves the old entry.
  const Result<void> done = on ? item_.registerItem() : item_.unregisterItem();
  if (!done && systemLog_)
    systemLog_->write(
        u"Failed to %1 launch at login: %2"_s.arg(on ? u"enable"_s : u"disable"_s, done.error().description));
}

}  // namespace pelmora
