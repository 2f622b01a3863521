#include "SystemLog.h"

#include <QString>

#include <syslog.h>

namespace pelmora {

void SyslogSystemLog::write(const QString& text) {
  // The text is an argument, never the format: a "%" in a path is printed as it is.
  ::syslog(LOG_USER | LOG_NOTICE, "%s", text.toUtf8().constData());
}

}  // namespace pelmora
