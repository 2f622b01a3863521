#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace pelmora {

// What went wrong at an edge (disk, JSON, network). `description` is the text that is logged or shown.
struct Error {
  enum class Kind { Unknown, Io, Network, Service, Cancelled, InvalidInput, NotFound, Exists, Decode };

  Kind kind = Kind::Unknown;
  int code = 0;  // errno or HTTP status, 0 when neither applies
  QString description;

  static Error io(int errnum, QString description) { return {Kind::Io, errnum, std::move(description)}; }
  static Error invalid(QString description) { return {Kind::InvalidInput, 0, std::move(description)}; }
  static Error decode(QString description) { return {Kind::Decode, 0, std::move(description)}; }
  static Error cancelled() { return {Kind::Cancelled, 0, QStringLiteral("Cancelled")}; }
};

// The system's words for errno `errnum` ("No such file or directory"), the same in every locale.
QString errnoText(int errnum);

// A value or an error (an Error unless the edge has a richer one), shaped like std::expected.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(state_); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace pelmora
