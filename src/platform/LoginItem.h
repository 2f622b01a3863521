#pragma once

#include "platform/Result.h"

#include <QString>

namespace pelmora {

// The program's entry in the desktop's autostart folder: the session starts what it names at login.
// The entry is one desktop file named after the program's identifier; its Exec names the executable.
class LoginItem {
 public:
  // `folder` is the autostart folder; `executable` the absolute path the entry starts.
  LoginItem(QString folder, QString executable);

  // $XDG_CONFIG_HOME/autostart.
  static QString defaultFolder();
  QString filePath() const;
  const QString& executable() const { return executable_; }

  // The entry is there, not hidden, and starts this executable.
  bool isRegistered() const;
  // Writes the entry, replacing one that is there in one step: a failure leaves the old entry as it was.
  Result<void> registerItem();
  // Removes the entry; nothing to remove is no failure.
  Result<void> unregisterItem();

 private:
  QString folder_;
  QString executable_;
};

}  // namespace pelmora
