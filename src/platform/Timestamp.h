#pragma once

#include <QtGlobal>

#include <compare>

class QDateTime;

namespace pelmora {

// A point in time as nanoseconds since the Unix epoch. QDateTime is only for parsing and formatting.
struct Timestamp {
  qint64 nanos = 0;

  static Timestamp fromNanos(qint64 n) { return Timestamp{n}; }
  static Timestamp fromMSecs(qint64 ms) { return Timestamp{ms * 1000000}; }
  static Timestamp fromSecs(double seconds) { return Timestamp{static_cast<qint64>(seconds * 1e9)}; }
  static Timestamp fromDateTime(const QDateTime& dateTime);
  static Timestamp now();

  qint64 msecs() const { return nanos / 1000000; }
  double secs() const { return static_cast<double>(nanos) / 1e9; }
  QDateTime toDateTime() const;

  auto operator<=>(const Timestamp&) const = default;
};

}  // namespace pelmora
