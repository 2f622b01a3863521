/*
 * Takes one item of the real keyring through its whole life: written, read, replaced, read,
 * deleted, read and deleted once more. Each step waits for its callback before the next begins, so
 * every read sees the result of the step before it. Without a session bus the test is skipped.
 */
#include "platform/KeychainSecretStore.h"

#include "platform/NetworkModuleLibrary.h"
#include "platform/Scheduler.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <optional>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Waits for one answer of the real keyring.
template <typename T>
std::optional<Result<T>> await(const std::function<void(OnceCallback<void(Result<T>)>)>& call) {
  // Empty means that no answer came in time; a keyring error arrives as a Result without a value.
  // Callers check the optional first, then the Result.
  std::optional<Result<T>> answer;
  call([&answer](Result<T> result) { answer.emplace(std::move(result)); });
  if (!spinUntil([&answer] { return answer.has_value(); })) return std::nullopt;
  return answer;
}

TEST(KeychainSecretStoreTest, WritesReadsReplacesAndDeletesAnItem) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus with a keyring";
  Scheduler scheduler(Scheduler::Clock::Real);
  NetworkModuleLibrary module;
  KeychainSecretStore store(scheduler, module);
  // A new name for each run, so the test touches no item that is already in the keyring.
  const QString item = u"pelmora.test."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
  // The length is given because the text holds a zero byte: 7 bytes, the zero, then 16 more make
  // 24. Without it the array would end after "session", and a store that cuts at the zero would go
  // unnoticed.
  const QByteArray first("session\0with a zero byte", 24);

  auto written = await<void>([&](auto done) { store.write(item, first, std::move(done)); });
  ASSERT_TRUE(written && *written) << (written ? written->error().description.toStdString() : "no answer");
  auto read = await<QByteArray>([&](auto done) { store.read(item, std::move(done)); });
  ASSERT_TRUE(read && *read) << (read ? read->error().description.toStdString() : "no answer");
  EXPECT_EQ(read->value(), first);

  auto replaced = await<void>([&](auto done) { store.write(item, "second", std::move(done)); });
  ASSERT_TRUE(replaced && *replaced);
  read = await<QByteArray>([&](auto done) { store.read(item, std::move(done)); });
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(read->value(), "second");

  auto removed = await<void>([&](auto done) { store.remove(item, std::move(done)); });
  ASSERT_TRUE(removed && *removed);
  read = await<QByteArray>([&](auto done) { store.read(item, std::move(done)); });
  // The store must answer, and the answer must be a failure.
  ASSERT_TRUE(read);
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error().kind, Error::Kind::NotFound);
  // Nothing is left either way, so deleting it again is no failure.
  removed = await<void>([&](auto done) { store.remove(item, std::move(done)); });
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
}

}  // namespace
