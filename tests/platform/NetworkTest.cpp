/*
 * Drives Network through a fake reachability monitor and checks both the context's isReachable and
 * the notifications that announce it. The fixture listens before any Network exists and notes the
 * answer found at each post; the first post waits for a scheduler turn, while later changes are
 * heard at once. One test uses the system monitor instead, and a separate one reads the machine's
 * model from a made-up folder tree.
 */
#include "platform/MachineInfo.h"
#include "platform/Network.h"
#include "platform/Notifications.h"
#include "support/ContextTest.h"
#include "support/FakeReachabilityMonitor.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTemporaryDir>

#include <fstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
using State = ReachabilityMonitor::State;

namespace {

class NetworkTest : public test::ContextTest {
 protected:
  NetworkTest() {
    QObject::connect(&context().notifications(), &Notifications::reachability, &observer_,
                     [this] { heard.push_back(context().isReachable); });
    context().setLogSink(&log);
  }
  // Needed because log is destroyed before the base class's context.
  ~NetworkTest() override { context().setLogSink(nullptr); }

  std::unique_ptr<Network> makeNetwork(State state, bool starts = true) {
    auto monitor = std::make_unique<test::FakeReachabilityMonitor>(state, starts);
    // Borrowed: the Network owns the monitor, so this pointer is good only while the returned
    // object lives.
    monitor_ = monitor.get();
    return std::make_unique<Network>(context(), std::move(monitor));
  }

  test::FakeReachabilityMonitor* monitor_ = nullptr;
  std::vector<bool> heard;  // the answer each "reachability" found
  test::RecordingLog log;

 private:
  QObject observer_;
};

TEST_F(NetworkTest, TheFirstReadingIsPostedOnTheMainQueueRightAfterConstruction) {
  const auto network = makeNetwork(State::disconnected);
  EXPECT_FALSE(context().isReachable);
  EXPECT_TRUE(heard.empty());
  advance(0);
  EXPECT_EQ(heard, std::vector<bool>{false});
  // A minute later there is still one post: a reading that does not change is not repeated.
  advance(60);
  EXPECT_EQ(heard.size(), 1U);
  EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(NetworkTest, EveryChangeIsPostedAlsoWhenTheAnswerStaysTheSame) {
  const auto network = makeNetwork(State::online);
  advance(0);
  monitor_->change(State::disconnected);
  monitor_->change(State::online);
  monitor_->change(State::unknown);
  monitor_->change(State::local);
  monitor_->change(State::site);
  // The first entry is the initial online reading, the other five follow the changes in order:
  // unknown counts as reachable, local and site do not.
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true, true, false, false}));
  EXPECT_FALSE(context().isReachable);
}

TEST_F(NetworkTest, WithoutANotifierItSaysSoAndStaysReachable) {
  // Starts from false so that the true below can only come from building the Network.
  context().isReachable = false;
  const auto network = makeNetwork(State::unknown, false);
  EXPECT_FALSE(network->isMonitoring());
  EXPECT_TRUE(context().isReachable);
  EXPECT_EQ(log.lines, QStringList{u"Unable to start reachability notifier"_s});
  advance(0);
  EXPECT_EQ(heard, std::vector<bool>{true});
}

TEST_F(NetworkTest, ANetworkGoneBeforeItsFirstPostPostsNothing) {
  makeNetwork(State::online).reset();
  advance(0);
  EXPECT_TRUE(heard.empty());
}

TEST_F(NetworkTest, TheSystemMonitorGivesAFirstReading) {
  // Whatever this machine's network: a backend or the logged fallback, and one first post.
  Network network(context());
  advance(0);
  EXPECT_EQ(heard.size(), 1U);
  if (!network.isMonitoring()) {
    EXPECT_TRUE(context().isReachable);
  }
}

TEST(MachineInfoTest, TheModelIsTheFirmwaresProductName) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"a product name", std::string("ThinkPad X1 Carbon\n"), u"ThinkPad X1 Carbon"_s},
      {"no file", std::nullopt, std::nullopt},
      {"an empty file", std::string("\n"), std::nullopt},
      {"bytes that are not UTF-8", std::string("Model \xff\xfe\n"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    const std::filesystem::path folder = std::filesystem::path(root.path().toStdString()) / "sys/class/dmi/id";
    std::filesystem::create_directories(folder);
    // Without content the folder exists but the file does not. A written newline is cut from the
    // model, and a line left empty gives no model.
    if (c.content) std::ofstream(folder / "product_name") << *c.content;
    EXPECT_EQ(MachineInfo(root.path().toStdString()).model(), c.expected);
  }
}

}  // namespace
