/*
 * Takes a listed Drive account through losing the network and getting it back. Going offline turns
 * the root off and, if it is expanded, moves its rows from children to cachedChildren; coming back
 * restores them or runs the search that the search field holds. SetUp records the root's rows in
 * own and then clears the journal and the browser's calls, so later counts belong to the step
 * under test. The tests with several cases call SetUp again for each, after adding their files to
 * the fake.
 */
#include "DriveFixture.h"

#include "elements/AccountService.h"
#include "support/SwitchedNetworkTest.h"
#include "support/TestSearchField.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using State = ReachabilityMonitor::State;

// A listed Google Drive account whose root shows its virtual rows, on a network the test switches off
// and on.
class GoogleDriveAccountReachabilityTest : public SwitchedNetworkTest<DriveFixture> {
 protected:
  GoogleDriveAccountReachabilityTest() {
    // Ownership goes to install; the raw pointer stays behind so that a test can set the submitted
    // and typed texts.
    auto field = std::make_unique<TestSearchField>();
    searchField = field.get();
    SearchField::install(context(), std::move(field));
  }
  // Also called again inside a test, for a fresh account and network.
  void SetUp() override {
    network.reset();
    // The fake is started once per test. Files a test adds before calling SetUp again are
    // therefore still there for the new account.
    if (!fakeStarted) DriveFixture::SetUp();
    fakeStarted = true;
    makeAccount();
    startNetwork();
    account->activate();
    scheduler().advance(0ms);  // the first reading: online, as the root already is
    loadedRoot()->setExpanded(true);
    // Taken after the load and before any change of state, as the rows that children and
    // cachedChildren are compared with later.
    own = root()->children.elements();
    fake.http().clearJournal();
    browser.calls.clear();
  }

  bool fakeStarted = false;
  TestSearchField* searchField = nullptr;
};

TEST_F(GoogleDriveAccountReachabilityTest, OfflineAnOpenRootSetsItsRowsAsideAndAClosedOneOnlyTurnsOff) {
  for (const bool expanded : {true, false}) {
    SCOPED_TRACE(expanded ? "expanded" : "collapsed");
    SetUp();
    root()->setExpanded(expanded);

    monitor->change(State::online);
    EXPECT_EQ(refreshes(), 0) << "the same answer again changes nothing";

    monitor->change(State::disconnected);
    EXPECT_FALSE(root()->enabled());
    EXPECT_EQ(refreshes(), 1);
    // One flag gives both answers: expanded, children is empty and the cache exists; collapsed,
    // the rows stay and no cache is made. The next line relies on this and reads the cache only in
    // the expanded case.
    EXPECT_EQ(root()->children.isEmpty(), expanded);
    EXPECT_EQ(root()->cachedChildren.has_value(), expanded);
    EXPECT_EQ(expanded ? root()->cachedChildren->elements() : root()->children.elements(), own);
    monitor->change(State::disconnected);
    EXPECT_EQ(refreshes(), 1) << "still offline: nothing more";

    if (!expanded) {
      monitor->change(State::online);
      EXPECT_TRUE(root()->enabled());
      EXPECT_EQ(root()->children.elements(), own);
      // One refresh for going offline and one for coming back; the repeated states added none.
      EXPECT_EQ(refreshes(), 2);
    }
  }
}

TEST_F(GoogleDriveAccountReachabilityTest, BackOnlineTheSearchRunsAgainOrTheRootTakesItsRowsBack) {
  fake.addFile(u"abc one.txt"_s, "x");
  fake.addFile(u"abc two.txt"_s, "x");
  const struct {
    const char* what;
    QString submitted;
    QString typed;
  } cases[] = {{"submitted", u"abc"_s, u""_s}, {"typed", u""_s, u"abc"_s}, {"neither", u""_s, u""_s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    monitor->change(State::disconnected);
    searchField->submitted = c.submitted;
    searchField->text = c.typed;
    browser.calls.clear();

    monitor->change(State::online);
    EXPECT_TRUE(root()->enabled());
    EXPECT_EQ(refreshes(), 1);
    if (c.submitted.isEmpty() && c.typed.isEmpty()) {
      EXPECT_EQ(root()->children.elements(), own) << "the set-aside rows come back";
      EXPECT_FALSE(root()->cachedChildren);
      settle();
      EXPECT_TRUE(fake.http().journal().empty()) << "without a request";
      continue;
    }
    // A submitted search starts at once, so its loading row is there before time advances or an
    // answer comes. The typed one is sent only when 399 + 1 = 400 ms have passed.
    if (!c.submitted.isEmpty()) {
      EXPECT_EQ(ids(*root()), QStringList{u"…"_s});
    } else {
      scheduler().advance(399ms);
      EXPECT_TRUE(listings().empty()) << "the typed search waits for its debounce";
      scheduler().advance(1ms);
    }
    settle();
    const std::vector<FakeRequest> sent = listings();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_TRUE(sent[0].queryValue(u"q"_s).startsWith(u"(name contains 'abc'"_s));
    // Return fetches every page; typing a first few.
    EXPECT_EQ(sent[0].queryValue(u"pageSize"_s), c.typed.isEmpty() ? QString() : u"5"_s);
    EXPECT_EQ(root()->children.count(), 2);
    ASSERT_TRUE(root()->cachedChildren);
    EXPECT_EQ(root()->cachedChildren->elements(), own);
  }
}

TEST_F(GoogleDriveAccountReachabilityTest, OfflineNoSearchFillsTheEmptiedRoot) {
  fake.addFile(u"abc one.txt"_s, "x");
  const struct {
    const char* what;
    bool running;  // else typed, waiting for its debounce
  } cases[] = {{"a search running", true}, {"a typed search waiting", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.running) {
      FakeFailure hold{"GET", u"/drive/v3/files"_s, FakeFailureKind::Slow};
      hold.delayMs = FakeFailure::untilReleased;
      fake.http().scriptFailure(hold);
      root()->search(u"abc"_s);
      // The request must have reached the fake before the network goes, or the count of one
      // listing below would not hold.
      ASSERT_TRUE(spinUntil([&] { return listings().size() == 1U; }));
    } else {
      root()->searchDebounced(u"abc"_s);
    }

    monitor->change(State::disconnected);
    // The held answer arrives only now, with the root already offline, and the clock then moves
    // the whole 400 ms of the debounce. Neither the late answer nor the typed search may put rows
    // into the emptied root.
    fake.http().releaseHeld();
    scheduler().advance(400ms);
    settle();

    EXPECT_TRUE(root()->children.isEmpty()) << ids(*root()).join(u' ').toStdString();
    ASSERT_TRUE(root()->cachedChildren);
    EXPECT_EQ(root()->cachedChildren->elements(), own);
    EXPECT_EQ(listings().size(), c.running ? 1U : 0U);
    monitor->change(State::online);
    EXPECT_EQ(root()->children.elements(), own);
    EXPECT_TRUE(consistentTree(*root()));
  }
}

TEST_F(GoogleDriveAccountReachabilityTest, ARemovedAccountNoLongerFollowsTheNetwork) {
  AccountService& service = context().accountService();
  service.addAccount(account);
  service.unregisterAccount(account->uuid);

  // With a submitted text, an account still following the network would search on coming back; the
  // empty journal shows that this one does not.
  searchField->submitted = u"abc"_s;
  monitor->change(State::disconnected);
  monitor->change(State::online);
  EXPECT_TRUE(root()->enabled());
  EXPECT_EQ(root()->children.elements(), own);
  EXPECT_EQ(refreshes(), 0);
  settle();
  EXPECT_TRUE(fake.http().journal().empty());

  // Gone without being taken out of a list first: the notice reaches nothing.
  account->activate();
  account.reset();
  monitor->change(State::disconnected);
}

}  // namespace
