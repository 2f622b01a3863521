#pragma once

#include "Timestamp.h"

#include <QtGlobal>

#include <limits>
#include <optional>
#include <type_traits>

namespace pelmora {

// A 64-bit value or none in 8 bytes instead of std::optional's 16, read and written as std::optional
// reads: the lowest 64-bit value stands for none. That value is no size and no date anyone keeps (it lies
// in the year 1677), so nothing real is lost. For qint64 and Timestamp, which every row of the outline
// holds three of.
template <typename T>
class PackedOptional {
  static_assert(std::is_same_v<T, qint64> || std::is_same_v<T, Timestamp>);
  static constexpr qint64 kNone = std::numeric_limits<qint64>::min();

  static qint64 bitsOf(const T& value) {
    if constexpr (std::is_same_v<T, qint64>)
      return value;
    else
      return value.nanos;
  }
  static T valueOf(qint64 bits) {
    if constexpr (std::is_same_v<T, qint64>)
      return bits;
    else
      return T{bits};
  }

  // What operator-> hands out: the value, held while the expression that reads it lasts.
  struct Arrow {
    T value;
    const T* operator->() const { return &value; }
  };

 public:
  PackedOptional() = default;
  PackedOptional(std::nullopt_t) {}
  PackedOptional(const T& value) : bits_(bitsOf(value)) {}
  PackedOptional(const std::optional<T>& value) : bits_(value ? bitsOf(*value) : kNone) {}
  operator std::optional<T>() const { return has_value() ? std::optional<T>(valueOf(bits_)) : std::nullopt; }

  bool has_value() const { return bits_ != kNone; }
  explicit operator bool() const { return has_value(); }
  T operator*() const { return valueOf(bits_); }
  Arrow operator->() const { return Arrow{valueOf(bits_)}; }
  T value_or(const T& fallback) const { return has_value() ? valueOf(bits_) : fallback; }
  void reset() { bits_ = kNone; }

  friend bool operator==(const PackedOptional& a, const PackedOptional& b) { return a.bits_ == b.bits_; }
  friend bool operator==(const PackedOptional& a, const std::optional<T>& b) { return a == PackedOptional(b); }
  friend bool operator==(const PackedOptional& a, const T& b) { return a.has_value() && *a == b; }

 private:
  qint64 bits_ = kNone;
};

}  // namespace pelmora
