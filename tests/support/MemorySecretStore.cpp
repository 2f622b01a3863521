/*
 * Keeps secrets in a hash and answers through the current platform context's scheduler. Each
 * operation logs its call, then checks for the forced error, then touches the hash, so a forced
 * failure is still logged but leaves the stored items as they were.
 */
#include "MemorySecretStore.h"

#include "platform/PlatformContext.h"

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

namespace {

// Hands `answer` to the completion on a later turn of the main queue.
template <typename T>
void answerLater(OnceCallback<void(Result<T>)> completion, Result<T> answer) {
  if (!completion) return;
  // Copies of the posted closure share this one callback.
  auto holder = std::make_shared<OnceCallback<void(Result<T>)>>(std::move(completion));
  PlatformContext::current().scheduler().post([holder, answer = std::move(answer)] { (*holder)(answer); });
}

}  // namespace

void MemorySecretStore::read(const QString& item, OnceCallback<void(Result<QByteArray>)> completion) {
  calls << u"read "_s + item;
  if (failing) return answerLater<QByteArray>(std::move(completion), *failing);
  if (!items.contains(item)) {
    return answerLater<QByteArray>(std::move(completion), Error{Error::Kind::NotFound, 0, u"No such item"_s});
  }
  // The value is taken now, so a write made before the answer arrives does not change it.
  answerLater<QByteArray>(std::move(completion), items.value(item));
}

void MemorySecretStore::write(const QString& item, const QByteArray& secret,
                              OnceCallback<void(Result<void>)> completion) {
  calls << u"write "_s + item;
  if (failing) return answerLater<void>(std::move(completion), *failing);
  items.insert(item, secret);
  answerLater<void>(std::move(completion), {});
}

void MemorySecretStore::remove(const QString& item, OnceCallback<void(Result<void>)> completion) {
  calls << u"remove "_s + item;
  if (failing) return answerLater<void>(std::move(completion), *failing);
  // Removing an item that is not there also succeeds, unlike reading one.
  items.remove(item);
  answerLater<void>(std::move(completion), {});
}

}  // namespace pelmora::test
