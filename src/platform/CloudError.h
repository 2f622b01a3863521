#pragma once

#include "platform/Result.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace pelmora {

// Why a call to a cloud service failed, as one value: the HTTP status (0 when no answer came), the
// service's own error tag or reason, its message as the description, and the wait it asked for.
struct CloudError {
  Error::Kind kind = Error::Kind::Unknown;
  int status = 0;
  // Drive: the first error's reason ("notFound", "userRateLimitExceeded"); Dropbox: the error's .tag,
  // or for a 429 the reason's .tag ("too_many_requests"), or for a 401 the auth error's .tag.
  QString reason;
  QString description;
  // Seconds from a Retry-After header or a Dropbox retry_after field.
  std::optional<int> retryAfterSecs;
  // A Drive 403 or 429 that asks to slow down (userRateLimitExceeded, rateLimitExceeded), or any 429.
  bool rateLimited = false;
  // Dropbox route errors keep the whole error object so callers can read nested tags (correct_offset, …).
  QByteArray body;
  // What a person is shown where the description is the service's or the network library's own wording
  // (tags, codes); empty when the description reads well as it is. The description goes to the log.
  QString readable;

  static CloudError make(Error::Kind kind, int status, QString reason, QString description) {
    CloudError error;
    error.kind = kind;
    error.status = status;
    error.reason = std::move(reason);
    error.description = std::move(description);
    return error;
  }
  static CloudError network(QString description) { return make(Error::Kind::Network, 0, {}, std::move(description)); }
  static CloudError io(QString description) { return make(Error::Kind::Io, 0, {}, std::move(description)); }
  static CloudError from(const Error& error) { return make(error.kind, error.code, {}, error.description); }

  // As the user is shown it.
  Error toError() const { return {kind, status, readable.isEmpty() ? description : readable}; }
  // The service's own words, when the user is shown others.
  std::optional<QString> rawText() const {
    return readable.isEmpty() || readable == description ? std::nullopt : std::optional<QString>(description);
  }
};

// A value or a CloudError.
template <typename T>
using CloudResult = Result<T, CloudError>;

// For calls whose success carries nothing.
struct Done {};

}  // namespace pelmora
