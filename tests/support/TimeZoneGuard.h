/*
 * Switches the process's time zone and puts the earlier setting back on destruction, calling
 * tzset() each time so the C library takes up the change.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace pelmora::test {

// Sets TZ for the lifetime of the guard.
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone) : old_(qgetenv("TZ")), hadOld_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~TimeZoneGuard() {
    if (hadOld_)
      qputenv("TZ", old_);
    else
      qunsetenv("TZ");
    tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

 private:
  QByteArray old_;
  // Tells an unset TZ from an empty one, as old_ is empty for both.
  bool hadOld_;
};

}  // namespace pelmora::test
