/*
 * Drives searches from a Drive account's root row against a fake Drive, and checks both the
 * requests sent and the rows shown. While results are on screen the root's own rows wait in
 * cachedChildren; cancelSearch() followed by loadChildren() puts them back. Time moves by
 * scheduler().advance(), settle() lets the pending answers arrive, and a scripted Slow answer
 * stays out until releaseHeld(), which lets a test act while a request is under way.
 * consistentTree() is checked after the steps that change rows.
 */
#include "drive/DriveAccountElement.h"

#include "DriveFixture.h"
#include "elements/Defaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The text stands in the query twice, once for the name and once for the contents. The last term
// shuts out folders, so a folder whose name matches is no result.
const QString kAbcQuery =
    u"(name contains 'abc' or fullText contains 'abc') and trashed=false and "
    "mimeType != 'application/vnd.google-apps.folder'"_s;

class DriveSearchTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    makeAccount();
  }
  // The root showing two results of a search, its virtual rows set aside.
  std::shared_ptr<DriveAccountElement> rootWithResults() {
    // Puts up the Loading row first, as a typed search does, then hands the service a finished
    // page for "abc". No search request goes out, so the test controls exactly which two rows
    // arrive.
    const auto rootRow = loadedRoot();
    rootRow->showSearchLoading();
    service().listCompleted(page({record(u"R1"_s, u"abc one"_s), record(u"R2"_s, u"abc two"_s)}), rootRow, false,
                            std::nullopt, u"abc"_s, nullptr, nullptr);
    return rootRow;
  }
  // Sorted, so that a comparison doesn't depend on the order in which the service returned the
  // results.
  static QStringList sortedNames(const FileElement& folder) {
    QStringList names;
    for (const FileElement::Ptr& row : folder.children) names << row->name();
    names.sort();
    return names;
  }
  int refreshes() const { return static_cast<int>(browser.calls.count(u"refreshFiles"_s)); }
};

TEST_F(DriveSearchTest, TypingSearchesOnceForAFewResultsAndShowMoreAndReturnFetchEverything) {
  // Seven matches are more than the first page of five, which forces a Show More row. The other
  // file misses the text, and the folder matches it but is excluded by its type.
  for (int i = 1; i <= 7; ++i) fake.addFile(u"abc %1.txt"_s.arg(i), "x");
  fake.addFile(u"other.txt"_s, "x");
  fake.addFolder(u"abc folder"_s);
  const auto rootRow = loadedRoot();
  const size_t before = listings().size();

  // Each call restarts the 400 ms wait. Counted from "a", 100 + 100 + 399 = 599 ms pass without a
  // search, so a timer left over from an earlier keystroke would show here.
  rootRow->searchDebounced(u"a"_s);
  scheduler().advance(100ms);
  rootRow->searchDebounced(u"ab"_s);
  scheduler().advance(100ms);
  rootRow->searchDebounced(u"abc"_s);
  scheduler().advance(399ms);
  EXPECT_EQ(ids(*rootRow).size(), 4) << "nothing happens before the typing has paused for 0.4 s";
  // At exactly 400 ms the four rows give way to a lone Loading row, before any answer has come.
  scheduler().advance(1ms);
  EXPECT_EQ(ids(*rootRow), QStringList{u"…"_s});
  settle();

  std::vector<FakeRequest> sent = listings();
  ASSERT_EQ(sent.size(), before + 1);
  // Refers into this copy of the listings, so it must not be used once `sent` is assigned again
  // below.
  const FakeRequest& typed = sent.back();
  EXPECT_EQ(typed.queryValue(u"q"_s), kAbcQuery);
  // Drive does not support sorting for a query with a fullText term, so the request must carry no
  // orderBy.
  EXPECT_FALSE(typed.hasQuery(u"orderBy"_s));
  EXPECT_EQ(typed.queryValue(u"pageSize"_s), u"5"_s);
  EXPECT_EQ(typed.queryValue(u"fields"_s), DriveService::queryFields);
  EXPECT_TRUE(typed.queryFlag(u"includeItemsFromAllDrives"_s));
  EXPECT_TRUE(typed.queryFlag(u"supportsAllDrives"_s));
  // Five results and the Show More row. That last row carries the search text and the page token
  // that searchMore() needs to go on.
  ASSERT_EQ(rootRow->children.count(), 6);
  const auto* more = dynamic_cast<const LoadMoreElement*>(rootRow->children.last().get());
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->searchString, u"abc"_s);
  ASSERT_TRUE(rootRow->cachedChildren);
  EXPECT_EQ(rootRow->cachedChildren->count(), 4);
  EXPECT_TRUE(consistentTree(*rootRow));

  bool answered = false;
  // Goes on from the token without a page size, so everything left comes in one answer: 5 + 2 = 7
  // rows, and the Show More row is gone.
  rootRow->searchMore(u"abc"_s, more->nextPageToken, [&answered] { answered = true; });
  settle();
  sent = listings();
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_FALSE(sent.back().hasQuery(u"pageSize"_s));
  EXPECT_TRUE(sent.back().hasQuery(u"pageToken"_s));
  EXPECT_TRUE(answered);
  EXPECT_EQ(sortedNames(*rootRow).size(), 7);
  EXPECT_TRUE(std::all_of(rootRow->children.begin(), rootRow->children.end(),
                          [](const FileElement::Ptr& row) { return row->name().startsWith(u"abc "_s); }));
  EXPECT_TRUE(consistentTree(*rootRow));

  // Searches at once, without the typing delay. With no token the answer replaces the rows instead
  // of adding to them, so seven stay seven and don't become fourteen.
  rootRow->search(u"abc"_s);
  EXPECT_EQ(ids(*rootRow).size(), 8) << "the results stay while a Loading row waits at their end";
  EXPECT_EQ(ids(*rootRow).last(), u"…"_s);
  settle();
  sent = listings();
  ASSERT_EQ(sent.size(), before + 3);
  EXPECT_FALSE(sent.back().hasQuery(u"pageSize"_s));
  EXPECT_FALSE(sent.back().hasQuery(u"pageToken"_s));
  EXPECT_EQ(rootRow->children.count(), 7);
  EXPECT_TRUE(rootRow->childrenAllLoaded);
  EXPECT_EQ(rootRow->cachedChildren->count(), 4);
  EXPECT_TRUE(consistentTree(*rootRow));
}

TEST_F(DriveSearchTest, TheAllDrivesFlagsFollowTheSetting) {
  fake.addFile(u"abc.txt"_s, "x");
  const auto rootRow = loadedRoot();
  struct Case {
    const char* what;
    std::optional<bool> setting;
    bool flags;
  };
  // An unset setting counts as on. When it is off, the parameters are left out altogether rather
  // than sent as false.
  const Case cases[] = {{"unset", std::nullopt, true}, {"on", true, true}, {"off", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The account was made in SetUp(), so the change takes effect only if the setting is read
    // again for each search.
    context().defaults().driveSearchesAll.setEnabled(c.setting);
    rootRow->search(u"abc"_s);
    settle();
    const FakeRequest sent = listings().back();
    EXPECT_EQ(sent.hasQuery(u"includeItemsFromAllDrives"_s), c.flags);
    EXPECT_EQ(sent.hasQuery(u"supportsAllDrives"_s), c.flags);
    EXPECT_EQ(ids(*rootRow).size(), 1);
    EXPECT_TRUE(consistentTree(*rootRow));
  }
}

TEST_F(DriveSearchTest, QuotesAndBackslashesInTheTextStayInsideTheString) {
  fake.addFile(u"Bob's notes"_s, "x");
  fake.addFile(u"Budget"_s, "x");
  fake.addFile(u"C:\\temp"_s, "x");
  const auto rootRow = loadedRoot();
  struct Case {
    const char* what;
    QString text;
    QString quoted;
    QStringList found;
  };
  // A quote gains a backslash and a backslash is doubled: C:\temp goes out as 'C:\\temp'. Left as
  // typed, the second text would end the string after x and add a condition of its own to the
  // query.
  const Case cases[] = {
      {"a quote", u"Bob's"_s, u"'Bob\\'s'"_s, {u"Bob's notes"_s}},
      {"a quote that would end the string", u"x' or name contains '"_s, u"'x\\' or name contains \\''"_s, {}},
      {"a backslash", u"C:\\temp"_s, u"'C:\\\\temp'"_s, {u"C:\\temp"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rootRow->search(c.text);
    settle();
    const QString q = listings().back().queryValue(u"q"_s);
    // Two, because the text is quoted once in the name term and once in the fullText term.
    EXPECT_EQ(q.count(c.quoted), 2) << q.toStdString();
    EXPECT_EQ(sortedNames(*rootRow), c.found);
    EXPECT_TRUE(consistentTree(*rootRow));
  }
  // A failed search also leaves the root empty, so without this check the case that expects no
  // results could pass on an error.
  EXPECT_FALSE(log.contains(u"Google list files error"_s));
}

TEST_F(DriveSearchTest, ASearchStopsARunningFolderListingAndTheFolderKeepsNoLoadingRow) {
  const QString folderId = fake.addFolder(u"Docs"_s);
  fake.addFile(u"abc inside.txt"_s, "x", folderId);
  const auto rootRow = loadedRoot();
  const auto folder = folderRow(folderId, u"Docs"_s);
  ASSERT_EQ(ids(*folder), QStringList{u"…"_s});
  FakeFailure hold{"GET", u"/drive/v3/files"_s, FakeFailureKind::Slow};
  // Keeps the folder's listing unanswered, so that it is still running when the search begins.
  hold.delayMs = FakeFailure::untilReleased;
  fake.http().scriptFailure(hold);
  const size_t before = listings().size();
  folder->loadChildren(true);
  // Waits until the fake has the request; otherwise the search might begin with no listing to
  // stop.
  ASSERT_TRUE(spinUntil([&] { return listings().size() == before + 1; }));
  const int reloadsBefore = refreshes();

  // The checks come before settle() because the stopped listing has to end within this call,
  // taking the folder's Loading row with it.
  rootRow->search(u"abc"_s);
  EXPECT_TRUE(folder->children.isEmpty());
  EXPECT_EQ(refreshes(), reloadsBefore + 1) << "the stopped listing's completion runs";
  settle();
  // The held answer is let go after the search has finished; it must neither fill the folder nor
  // be logged as an error.
  fake.http().releaseHeld();
  settle();
  EXPECT_TRUE(folder->children.isEmpty());
  EXPECT_FALSE(log.contains(u"Google list files error"_s));
  EXPECT_EQ(sortedNames(*rootRow), QStringList{u"abc inside.txt"_s});
  EXPECT_TRUE(consistentTree(*rootRow));
  EXPECT_TRUE(consistentTree(*folder));
}

TEST_F(DriveSearchTest, ASearchAnswerThatComesAfterTheRootTookItsRowsBackChangesNothing) {
  for (int i = 1; i <= 7; ++i) fake.addFile(u"abc %1.txt"_s.arg(i), "x");
  const QStringList own{u"root"_s, u"sharedWithMe"_s, u"starred"_s, u"driveTrash"_s};
  using Act = std::function<void(DriveAccountElement&)>;
  struct Case {
    const char* what;
    // Starts the search that is held, from the root showing a first page of results.
    Act search;
    // What the user does while it is held; `relists` when that lists Starred or Trash again.
    Act meanwhile;
    bool relists;
  };
  // A fatal assertion leaves just this lambda; the test then stops at its wait for the extra
  // listing. No completion is needed for searchMore().
  const Act showMore = [](DriveAccountElement& rootRow) {
    const auto* more = dynamic_cast<const LoadMoreElement*>(rootRow.children.last().get());
    ASSERT_NE(more, nullptr);
    rootRow.searchMore(u"abc"_s, more->nextPageToken, nullptr);
  };
  const Case cases[] = {
      {"refresh on the root", [](DriveAccountElement& rootRow) { rootRow.search(u"abc"_s); },
       [](DriveAccountElement& rootRow) { rootRow.loadChildren(true); }, false},
      {"a result starred during Show More, then the search cleared", showMore,
       [](DriveAccountElement& rootRow) {
         std::dynamic_pointer_cast<DriveFileElement>(rootRow.children.at(0))->toggleStarred();
       },
       true},
      {"a result trashed during Show More, then the search cleared", showMore,
       [](DriveAccountElement& rootRow) { rootRow.children.at(0)->trash(true, false); }, true},
  };
  const auto rootRow = loadedRoot();
  // The cases share one root, so each must end with the root's own rows back for the next to start
  // properly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rootRow->searchDebounced(u"abc"_s);
    scheduler().advance(400ms);
    settle();
    ASSERT_EQ(rootRow->children.count(), 6);
    FakeFailure hold{"GET", u"/drive/v3/files"_s, FakeFailureKind::Slow};
    hold.delayMs = FakeFailure::untilReleased;
    // Scripted after the first page has arrived, so that the hold falls on the search under test
    // and not on the typed one.
    fake.http().scriptFailure(hold);
    const size_t before = listings().size();
    c.search(*rootRow);
    ASSERT_TRUE(spinUntil([&] { return listings().size() == before + 1; }));

    c.meanwhile(*rootRow);
    if (c.relists) {
      // The listing of Starred or Trash has started, after the search; then the field is emptied.
      ASSERT_TRUE(spinUntil([&] {
        // Advancing by nothing runs work that is already due; repeating it catches the relisting
        // whenever it gets scheduled during the wait.
        scheduler().advance(0ms);
        return listings().size() == before + 2;
      }));
      rootRow->cancelSearch();
      rootRow->loadChildren(false);
    }
    fake.http().releaseHeld();
    settle();

    // The late answer may neither replace the rows nor leave a set-aside copy behind, which would
    // make the root look as if a search were still on.
    EXPECT_EQ(ids(*rootRow), own);
    EXPECT_FALSE(rootRow->cachedChildren);
    EXPECT_TRUE(consistentTree(*rootRow));
  }
}

TEST_F(DriveSearchTest, ChangesDuringASearchReachTheSetAsideRowsAndComeBackWithThem) {
  const auto rootRow = rootWithResults();
  EXPECT_EQ(ids(*rootRow), (QStringList{u"R1"_s, u"R2"_s}));

  rootRow->showSearchLoading();
  EXPECT_EQ(ids(*rootRow), (QStringList{u"R1"_s, u"R2"_s, u"…"_s})) << "a second search adds one Loading row";
  rootRow->showSearchLoading();
  EXPECT_EQ(ids(*rootRow).count(u"…"_s), 1);

  // The index counts among the set-aside rows, not the results: X goes between root and
  // sharedWithMe. With Starred and Trash removed, root, X and sharedWithMe remain to come back.
  rootRow->insertChild(folderRow(u"X"_s), 1);
  rootRow->removeChild(*rootRow->starredElement);
  rootRow->removeChildNamed(u"Trash"_s);
  EXPECT_EQ(ids(*rootRow), (QStringList{u"R1"_s, u"R2"_s, u"…"_s}));
  EXPECT_TRUE(consistentTree(*rootRow));

  rootRow->cancelSearch();
  const size_t sent = listings().size();
  rootRow->loadChildren(true);
  EXPECT_EQ(ids(*rootRow), (QStringList{u"root"_s, u"X"_s, u"sharedWithMe"_s}));
  EXPECT_FALSE(rootRow->cachedChildren);
  EXPECT_TRUE(consistentTree(*rootRow));
  settle();
  EXPECT_EQ(listings().size(), sent) << "bringing the rows back asks the service for nothing";
}

TEST_F(DriveSearchTest, SharedDrivesArrivingDuringASearchTakeTheirPlaceAmongTheSetAsideRows) {
  fake.addSharedDrive(u"Team"_s);
  // Not loadedRoot(): the test goes on without settling, so that the shared drives arrive after
  // the search has taken over the rows.
  const auto rootRow = root();
  rootRow->loadChildren(true);
  // A search with no results is on screen before the shared drives are known.
  rootRow->showSearchLoading();
  service().listCompleted(page({}), rootRow, false, std::nullopt, u"abc"_s, nullptr, nullptr);
  settle();
  EXPECT_TRUE(rootRow->children.isEmpty());
  rootRow->cancelSearch();
  rootRow->loadChildren(true);
  // The new row takes second place, right after root, rather than being added at the end.
  EXPECT_EQ(ids(*rootRow),
            (QStringList{u"root"_s, u"sharedDrives"_s, u"sharedWithMe"_s, u"starred"_s, u"driveTrash"_s}));
  EXPECT_TRUE(consistentTree(*rootRow));
}

TEST_F(DriveSearchTest, ARemovedResultLeavesTheResultsAsWell) {
  const auto rootRow = rootWithResults();
  // Holds its own reference, so the row stays alive while removeChild() works with it.
  const FileElement::Ptr trashed = rootRow->children.at(0);
  rootRow->removeChild(*trashed);
  EXPECT_EQ(ids(*rootRow), QStringList{u"R2"_s});
  // A row that is among the results leaves only those; the four set-aside rows are untouched.
  EXPECT_EQ(rootRow->cachedChildren->count(), 4);
  EXPECT_TRUE(consistentTree(*rootRow));
}

TEST_F(DriveSearchTest, AFailedSearchTakesItsLoadingRowAwayAndShowsNoAlert) {
  const auto rootRow = loadedRoot();
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::Forbidden, 1});
  rootRow->search(u"abc"_s);
  settle();
  // Lets some time pass before looking for alerts, so that one shown after a short delay would be
  // caught too.
  scheduler().advance(200ms);
  EXPECT_TRUE(rootRow->children.isEmpty());
  EXPECT_TRUE(log.contains(u"Google list files error:\n"_s));
  EXPECT_TRUE(alerts.shown.isEmpty());
  EXPECT_TRUE(consistentTree(*rootRow));
  // A failed search has still set the root's rows aside, so they come back by the same two calls
  // as after a successful one.
  rootRow->cancelSearch();
  rootRow->loadChildren(true);
  EXPECT_EQ(ids(*rootRow).size(), 4);
  EXPECT_TRUE(consistentTree(*rootRow));
}

}  // namespace
