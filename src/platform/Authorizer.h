#pragma once

#include "platform/CloudError.h"
#include "platform/OnceCallback.h"

#include <QByteArray>

namespace pelmora {

// Gives requests their Authorization header value. May answer at once or later (a token refresh), but
// always on the main thread.
class Authorizer {
 public:
  virtual ~Authorizer() = default;
  virtual void authorize(OnceCallback<void(CloudResult<QByteArray>)> done) = 0;
  // The service refused `authorization`, a value authorize() gave, with `refusal` (a 401). Answers with a
  // renewed value for one more try, or with the error the request ends with. This one cannot renew, so
  // the refusal stands.
  virtual void refused(const QByteArray& authorization, const CloudError& refusal,
                       OnceCallback<void(CloudResult<QByteArray>)> done) {
    Q_UNUSED(authorization);
    done(refusal);
  }
};

// A bearer token that never changes.
class FixedTokenAuthorizer final : public Authorizer {
 public:
  explicit FixedTokenAuthorizer(QByteArray token) : token_(std::move(token)) {}
  void authorize(OnceCallback<void(CloudResult<QByteArray>)> done) override { done(QByteArray("Bearer " + token_)); }

 private:
  QByteArray token_;
};

}  // namespace pelmora
