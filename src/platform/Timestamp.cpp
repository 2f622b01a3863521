/*
 * Converts timestamps to and from QDateTime through milliseconds, and reads the system clock.
 */
#include "Timestamp.h"

#include <QDateTime>

#include <chrono>

namespace pelmora {

Timestamp Timestamp::fromDateTime(const QDateTime& dateTime) { return fromMSecs(dateTime.toMSecsSinceEpoch()); }

Timestamp Timestamp::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return Timestamp{std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()};
}

// Anything finer than a millisecond is lost: 1999999 ns becomes 1 ms.
QDateTime Timestamp::toDateTime() const { return QDateTime::fromMSecsSinceEpoch(msecs()); }

}  // namespace pelmora
