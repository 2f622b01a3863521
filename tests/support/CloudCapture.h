#pragma once

#include "platform/CloudError.h"
#include "platform/OnceCallback.h"

#include <QCoreApplication>
#include <QThread>

#include <optional>

namespace pelmora::test {

// Collects what a client's completion received: how often it ran, on which thread, and the result.
template <typename T>
struct CloudCapture {
  int calls = 0;
  bool onMainThread = true;
  std::optional<CloudResult<T>> result;

  OnceCallback<void(CloudResult<T>)> callback() {
    return [this](CloudResult<T> value) {
      ++calls;
      onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
      result.emplace(std::move(value));
    };
  }
  bool done() const { return calls > 0; }
  bool ok() const { return result && result->has_value(); }
  const T& value() const { return result->value(); }
  const CloudError& error() const { return result->error(); }
};

}  // namespace pelmora::test
