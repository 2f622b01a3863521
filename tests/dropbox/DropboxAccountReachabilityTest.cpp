/*
 * Checks how a Dropbox root follows the network. Going offline turns it off and, if it is open,
 * moves its rows to cachedChildren. Coming back runs the search in the field again or, without
 * one, brings the rows back and goes on from the listing cursor. A test lists the root, switches
 * the monitor and compares rows, refresh calls and requests with the row objects kept in own.
 */
#include "DropboxFixture.h"

#include "elements/AccountService.h"
#include "elements/LoadingElement.h"
#include "support/SwitchedNetworkTest.h"

#include <gtest/gtest.h>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using State = ReachabilityMonitor::State;

// A listed Dropbox account on a network the test switches off and on.
class DropboxAccountReachabilityTest : public SwitchedNetworkTest<DropboxFixture> {
 protected:
  // Also called again inside a test, for a fresh account and network.
  void SetUp() override {
    // On a repeated call the old network goes before the fixture is set up anew.
    network.reset();
    DropboxFixture::SetUp();
    startNetwork();
    account->activate();
    advance(0);  // the first reading: online, as the root already is
    fake.addFile(u"/a.txt"_s, "a");
    fake.addFile(u"/b.txt"_s, "b");
    // Lies below the root, so a row named "report 1.pdf" can only come from a search.
    fake.addFile(u"/reports/report 1.pdf"_s, "r");
  }
  // The root open and listed once, so that it holds its listing cursor.
  void expandRoot() {
    root()->setExpanded(true);
    list(root());
    own = root()->children.elements();
    // Cleared last, so that whatever is counted later comes from the switching and not from this
    // first listing.
    fake.http().clearJournal();
    browser.calls.clear();
  }
  bool showsOnlyLoading() const {
    return root()->children.count() == 1 && dynamic_cast<const LoadingElement*>(root()->children.at(0).get());
  }
  // Gives -1 unless exactly one search was sent, so a single comparison checks both the number of
  // searches and the limit.
  int searchLimit() const {
    const auto sent = requests(u"files/search_v2"_s);
    return sent.size() == 1U ? body(sent[0]).value("options"_L1).toObject().value("max_results"_L1).toInt() : -1;
  }
};

TEST_F(DropboxAccountReachabilityTest, OfflineAnOpenRootSetsItsRowsAsideAndAClosedOneOnlyTurnsOff) {
  for (const bool expanded : {true, false}) {
    SCOPED_TRACE(expanded ? "expanded" : "collapsed");
    SetUp();
    expandRoot();
    // The root was listed while open and is closed only now, so the closed case has rows to keep
    // too.
    root()->setExpanded(expanded);

    monitor->change(State::online);
    EXPECT_EQ(refreshes(), 0) << "the same answer again changes nothing";

    monitor->change(State::disconnected);
    EXPECT_FALSE(root()->enabled());
    EXPECT_EQ(refreshes(), 1);
    if (expanded) {
      EXPECT_TRUE(root()->children.isEmpty());
      ASSERT_TRUE(root()->cachedChildren);
      EXPECT_EQ(root()->cachedChildren->elements(), own);
    } else {
      EXPECT_EQ(root()->children.elements(), own);
      EXPECT_FALSE(root()->cachedChildren);
    }
    // Setting the rows aside a second time would replace the cached ones with the root's now empty
    // list.
    monitor->change(State::local);
    EXPECT_EQ(refreshes(), 1) << "still offline: nothing more";

    if (!expanded) {
      monitor->change(State::online);
      EXPECT_TRUE(root()->enabled());
      EXPECT_EQ(root()->children.elements(), own);
      settle();
      // A closed root kept its rows, so coming back only turns it on and asks Dropbox for nothing.
      EXPECT_TRUE(fake.http().journal().empty());
    }
  }
}

TEST_F(DropboxAccountReachabilityTest, BackOnlineTheSearchRunsAgainOrTheRootListsThroughItsCursor) {
  const struct {
    const char* what;
    QString submitted;
    QString typed;
  } cases[] = {{"submitted", u"report"_s, u""_s}, {"typed", u""_s, u"report"_s}, {"neither", u""_s, u""_s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    expandRoot();
    const QString cursor = root()->folderCursor.value_or(QString());
    ASSERT_FALSE(cursor.isEmpty());
    monitor->change(State::disconnected);
    // Added while offline, so only a request made after the return can bring it into the rows.
    fake.addFile(u"/new while %1.txt"_s.arg(QLatin1StringView(c.what)), "c");
    searchField->submitted = c.submitted;
    searchField->text = c.typed;
    browser.calls.clear();

    monitor->change(State::online);
    EXPECT_TRUE(root()->enabled());
    EXPECT_EQ(refreshes(), 1);
    if (!c.submitted.isEmpty()) {
      // Checked before settle: the loading row has to be there as soon as the change is reported.
      EXPECT_TRUE(showsOnlyLoading());
      settle();
      // The limit tells the two searches apart: 100 for a submitted one, 5 for a typed one.
      EXPECT_EQ(searchLimit(), 100);
    } else if (!c.typed.isEmpty()) {
      // The debounce is 0.4 seconds: nothing is sent after 0.39, and the further 0.01 lets the
      // search go.
      advance(0.39);
      settle();
      EXPECT_TRUE(requests(u"files/search_v2"_s).empty()) << "the typed search waits for its debounce";
      advance(0.01);
      settle();
      EXPECT_EQ(searchLimit(), 5);
    } else {
      settle();
      // A fresh listing would fetch every row again. Going on from the cursor brings only what
      // changed, here one file.
      EXPECT_TRUE(requests(u"files/list_folder"_s).empty());
      const auto continued = requests(u"files/list_folder/continue"_s);
      ASSERT_EQ(continued.size(), 1U);
      EXPECT_EQ(body(continued[0]).value("cursor"_L1).toString(), cursor);
      EXPECT_FALSE(root()->cachedChildren);
      EXPECT_EQ(root()->children.count(), static_cast<qsizetype>(own.size()) + 1);
      EXPECT_TRUE(names(root()->children).contains(u"new while neither.txt"_s));
      for (const auto& row : own) EXPECT_NE(root()->children.indexOf(row.get()), -1) << "the set-aside rows come back";
      // The checks after the branches are for the two searches, where the root's own rows stay set
      // aside under the results.
      continue;
    }
    EXPECT_EQ(names(root()->children), QStringList({u"report 1.pdf"_s}));
    ASSERT_TRUE(root()->cachedChildren);
    EXPECT_EQ(root()->cachedChildren->elements(), own);
  }
}

TEST_F(DropboxAccountReachabilityTest, BackOnlineTheSearchThatWasRunningIsStoppedForTheNewOne) {
  expandRoot();
  fake.http().scriptFailure({"", u"/2/files/search_v2"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
  // The search below gets its text directly. The field needs it as well, because the return to the
  // network reads it from there.
  searchField->submitted = u"report"_s;
  root()->search(u"report"_s);
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/search_v2"_s).size() == 1U; }));
  monitor->change(State::disconnected);
  monitor->change(State::online);
  // The held search no longer counts: only the new one is waited for.
  settle();
  // The held search and its successor. The rows are right although the first has had no answer
  // yet.
  EXPECT_EQ(requests(u"files/search_v2"_s).size(), 2U);
  EXPECT_EQ(names(root()->children), QStringList({u"report 1.pdf"_s}));
  fake.http().releaseHeld();
}

TEST_F(DropboxAccountReachabilityTest, OfflineNoSearchFillsTheEmptiedRoot) {
  const struct {
    const char* what;
    bool running;  // else typed, waiting for its debounce
  } cases[] = {{"a search running", true}, {"a typed search waiting", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    expandRoot();
    if (c.running) {
      fake.http().scriptFailure(
          {"", u"/2/files/search_v2"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
      root()->search(u"report"_s);
      ASSERT_TRUE(spinUntil([&] { return requests(u"files/search_v2"_s).size() == 1U; }));
    } else {
      root()->searchDebounced(u"report"_s);
    }

    monitor->change(State::disconnected);
    // The held answer is let go while offline, and the 0.4 seconds let the debounce run out, so
    // either search would fill the root now if it still counted.
    fake.http().releaseHeld();
    advance(0.4);
    settle();

    EXPECT_TRUE(root()->children.isEmpty()) << names(root()->children).join(u' ').toStdString();
    ASSERT_TRUE(root()->cachedChildren);
    EXPECT_EQ(root()->cachedChildren->elements(), own);
    // The running search had been sent before the switch, while the waiting one must never be
    // sent.
    EXPECT_EQ(requests(u"files/search_v2"_s).size(), c.running ? 1U : 0U);
    monitor->change(State::online);
    settle();
    EXPECT_FALSE(root()->cachedChildren);
    // The field is empty, so the return restores the rows instead of searching.
    EXPECT_EQ(root()->children.count(), static_cast<qsizetype>(own.size()));
    for (const auto& row : own) EXPECT_NE(root()->children.indexOf(row.get()), -1) << "the set-aside rows come back";
    EXPECT_TRUE(root()->children.isConsistent());
  }
}

TEST_F(DropboxAccountReachabilityTest, ARemovedAccountNoLongerFollowsTheNetwork) {
  expandRoot();
  AccountService& service = context().accountService();
  // Added first, so that there is something to take out. SetUp has already activated the account.
  service.addAccount(account);
  service.unregisterAccount(account->uuid);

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
