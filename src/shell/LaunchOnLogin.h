#pragma once

#include "platform/LoginItem.h"

#include <memory>

namespace pelmora {

class SystemLog;

// Whether the program starts at login: its login item, with the failures written to the system log.
class LaunchOnLogin {
 public:
  LaunchOnLogin(LoginItem item, std::unique_ptr<SystemLog> systemLog);
  ~LaunchOnLogin();

  // The login item is registered for this executable.
  bool isEnabled() const;
  // Registers the login item (written anew, replacing the one there) or removes it. A failure goes to
  // the system log, "Failed to enable launch at login: " and the reason, and changes nothing else.
  void setEnabled(bool on);

  const LoginItem& loginItem() const { return item_; }

 private:
  LoginItem item_;
  std::unique_ptr<SystemLog> systemLog_;
};

}  // namespace pelmora
