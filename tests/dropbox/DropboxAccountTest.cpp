/*
 * Checks how a Dropbox account reacts to the application changing visibility, to a new sort order,
 * to a root listing after a search and to its own removal. The tests drive the account or its root
 * element directly, then look at what reached the recording browsers, at the root's rows and at
 * the requests the fake server logged. Listings finish asynchronously, so the tests wait through
 * list() or spinUntil before they read rows.
 */
#include "DropboxFixture.h"

#include "support/RecordingChangesBrowser.h"

#include <gtest/gtest.h>

#include <memory>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class DropboxAccountTest : public DropboxFixture {};

TEST_F(DropboxAccountTest, BackAtTheFrontWithAnEmptySearchFieldTheExpandedFoldersAreListedAgain) {
  const struct {
    const char* what;
    AppVisibility now;
    bool changesDelegate;
    QString searchText;
    bool reloads;
  } cases[] = {
      {"front", AppVisibility::front, true, {}, true},
      {"background", AppVisibility::background, true, {}, false},
      {"closed", AppVisibility::closed, true, {}, false},
      {"front while searching", AppVisibility::front, true, u"report"_s, false},
      {"front without a changes delegate", AppVisibility::front, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingChangesBrowser window;
    // Each case sets the text, the empty ones too, so that "report" cannot carry over into the
    // case after it.
    searchField->text = c.searchText;
    SetUp();  // a fresh account, whose service has no changes delegate yet
    if (c.changesDelegate) account->setFileServiceDelegate(&window);
    account->appVisibilityChanged(c.now, AppVisibility::background);
    // The list must hold the account's uuid exactly once, so a doubled reload fails here just as a
    // missing one does.
    EXPECT_EQ(window.changes.expandedReloads, c.reloads ? QList<QUuid>{account->uuid} : QList<QUuid>{});
    EXPECT_TRUE(window.changes.changedReloads.isEmpty());
    // The account goes first, because the window it holds as delegate is destroyed at the end of
    // this pass.
    account.reset();
  }
}

TEST_F(DropboxAccountTest, ABrowserThatHasGoneIsNeverAskedToListAgain) {
  auto window = std::make_unique<RecordingChangesBrowser>();
  account->setFileServiceDelegate(window.get());
  account->appVisibilityChanged(AppVisibility::front, AppVisibility::background);
  EXPECT_EQ(window->changes.expandedReloads, QList<QUuid>{account->uuid});
  // As the window goes, it hands none to every account.
  account->setFileServiceDelegate(nullptr);
  window.reset();

  // With the delegate cleared, the second move to the front has nobody to ask. The call itself is
  // the check: it must not reach the destroyed window.
  EXPECT_EQ(service().changesDelegate(), nullptr);
  account->appVisibilityChanged(AppVisibility::front, AppVisibility::background);
}

TEST_F(DropboxAccountTest, AChangeOfOrderSortsTheRootsRowsAndAsksForAReload) {
  fake.addFile(u"/a.txt"_s, "a");
  fake.addFile(u"/b.txt"_s, "b");
  list(root());
  EXPECT_EQ(names(root()->children), QStringList({u"a.txt"_s, u"b.txt"_s}));
  // Drops what the listing reported, so the single refreshFiles below can only come from the
  // change of order.
  browser.calls.clear();

  account->sort = Sort::zA;
  account->sortChanged();
  EXPECT_EQ(names(root()->children), QStringList({u"b.txt"_s, u"a.txt"_s}));
  EXPECT_EQ(browser.calls, QStringList({u"refreshFiles"_s}));
  EXPECT_TRUE(requests(u"files/list_folder/continue"_s).empty());
}

TEST_F(DropboxAccountTest, ListingTheRootPutsBackTheRowsASearchSetAside) {
  fake.addFile(u"/a.txt"_s, "a");
  list(root());
  const auto own = root()->children.elements();
  // Builds the state of a running search by hand: the root's own rows are set aside in
  // cachedChildren and the visible list is empty.
  root()->cachedChildren = root()->children;
  root()->children.clear();
  fake.addFile(u"/b.txt"_s, "b");

  root()->loadChildren(true);
  ASSERT_TRUE(spinUntil([&] { return root()->children.count() == 2; }));
  EXPECT_FALSE(root()->cachedChildren);
  // The row for a.txt must be the element from before the search, not a new one made from the
  // listing.
  EXPECT_EQ(root()->children.at(0), own.at(0));
  EXPECT_EQ(names(root()->children), QStringList({u"a.txt"_s, u"b.txt"_s}));
}

TEST_F(DropboxAccountTest, RemovingTheAccountStopsItsListingsAndLeavesNothingAlive) {
  // Holds the listing's answer back, so the account is removed while its request is still under
  // way.
  fake.http().scriptFailure(
      {"", u"/2/files/list_folder"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
  root()->loadChildren(true);
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/list_folder"_s).size() == 1U; }));
  account.reset();
  fake.http().releaseHeld();
  // TearDown checks that no row outlived the account.
}

}  // namespace
