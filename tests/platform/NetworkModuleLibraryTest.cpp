/*
 * Checks what happens when the network library file cannot be found. One missing library is handed
 * to the keyring store, the web access and the reachability monitor in turn; their callbacks
 * record into locals, which stay empty until advance(0) gives the scheduler its turn. The keyring
 * and web answers must then carry the loader's reason, while the context still counts as
 * reachable.
 */
#include "platform/NetworkModuleLibrary.h"

#include "platform/KeychainSecretStore.h"
#include "platform/Network.h"
#include "platform/NetworkAccess.h"
#include "platform/NetworkModule.h"
#include "platform/Notifications.h"
#include "platform/SystemReachabilityMonitor.h"
#include "support/ContextTest.h"
#include "support/QtMessages.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString kMissingReason =
    u"The network module could not be loaded: libpelmora-missing-network.so is in none of the program's library "
    u"folders"_s;

class NetworkModuleLibraryTest : public ContextTest {
 protected:
  NetworkModuleLibraryTest() { context().setLogSink(&log); }
  // The log member is destroyed before the base class and its context, so the context must let go
  // of the pointer first.
  ~NetworkModuleLibraryTest() override { context().setLogSink(nullptr); }

  RecordingLog log;
};

// Without the module nothing crashes: the keyring and web GETs fail, on a later turn as any other failure,
// with the loader's reason, and reachability stays unknown, which keeps cloud accounts online. The reason
// is logged once however often it is met.
TEST_F(NetworkModuleLibraryTest, WithoutTheModuleEachUserFailsWithTheReasonAndNothingGoesOffline) {
  NetworkModuleLibrary missing("libpelmora-missing-network.so");
  ExpectWarning logged(u"The network module could not be loaded"_s);

  KeychainSecretStore keyring(scheduler(), missing);
  std::vector<Error> keyringErrors;
  // Generic because read delivers another Result type than write and remove. Successes are
  // dropped, so the count of 3 below means that all three calls failed.
  const auto record = [&](const auto& result) {
    if (!result) keyringErrors.push_back(result.error());
  };
  keyring.read(u"item"_s, [&](Result<QByteArray> result) { record(result); });
  keyring.write(u"item"_s, "secret", [&](Result<void> result) { record(result); });
  keyring.remove(u"item"_s, [&](Result<void> result) { record(result); });

  NetworkAccess web(scheduler(), missing);
  std::optional<WebGetAnswer> fetched;
  WebGetHandlers handlers;
  handlers.finished = [&](const WebGetAnswer& answer) { fetched = answer; };
  WebGetRequest request;
  request.url = QUrl(u"https://example.com/icon.png"_s);
  const std::unique_ptr<WebGet> get = web.get(request, std::move(handlers));

  EXPECT_TRUE(keyringErrors.empty());
  EXPECT_FALSE(fetched);
  advance(0);
  ASSERT_EQ(keyringErrors.size(), 3U);
  for (const Error& error : keyringErrors) {
    EXPECT_EQ(error.kind, Error::Kind::Service);
    EXPECT_EQ(error.description, kMissingReason);
  }
  ASSERT_TRUE(fetched);
  EXPECT_FALSE(fetched->ok);
  EXPECT_EQ(fetched->errorText, kMissingReason);

  std::vector<bool> heard;
  QObject observer;
  // Reads the context inside the slot, so each entry is the answer an observer would find at the
  // moment of posting.
  QObject::connect(&context().notifications(), &Notifications::reachability, &observer,
                   [&] { heard.push_back(context().isReachable); });
  Network network(context(), std::make_unique<SystemReachabilityMonitor>(missing));
  EXPECT_FALSE(network.isMonitoring());
  advance(0);
  EXPECT_EQ(heard, std::vector<bool>{true});
  EXPECT_TRUE(log.contains(u"Unable to start reachability notifier"_s));
  // Three keyring calls, one web GET and the monitor all met the missing library, yet one warning
  // came.
  EXPECT_EQ(logged.count(), 1);
}

}  // namespace
