/*
 * Moves a Drive account between the front and the back of the screen against a fake server, and
 * checks how the changes feed is followed. Leaving the front takes a fresh page token; coming back
 * reads the feed from that token, looks up the parents of what changed and hands the folder ids to
 * the browser window. The fixture makes a recording window the account's delegate, so the tests
 * read hand-overs from the window and requests from the server's journal. awayAndBack() is the
 * usual round trip, and settle() has to follow a visibility change before its outcome can be
 * checked.
 */
#include "drive/DriveChangesService.h"

#include "DriveFixture.h"
#include "elements/AppVisibility.h"
#include "elements/SearchField.h"
#include "support/RecordingChangesBrowser.h"

#include <gtest/gtest.h>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The browser's search field, filled by the test.
class DriveSearchField final : public SearchField {
 public:
  bool empty() const override { return text.isEmpty(); }
  QString text;
};

class DriveChangesTest : public DriveFixture {
 protected:
  DriveChangesTest() {
    auto field = std::make_unique<DriveSearchField>();
    // Taken before the move below, which leaves `field` null while the tests still have to type
    // into the object.
    searchField = field.get();
    SearchField::install(context(), std::move(field));
  }
  void SetUp() override {
    DriveFixture::SetUp();
    makeAccount();
    // Needs the account made just above. Through this call the window also becomes the delegate of
    // the changes service.
    account->setFileServiceDelegate(&window);
  }

  DriveChangesService& changes() { return *service().changesService; }
  // Leaves the front and comes back once the changes `between` made are on the server.
  void awayAndBack(const std::function<void()>& between) {
    // The new visibility comes first, the former one second. Leaving must settle before `between`
    // runs, or the token could be taken after the changes and the return would miss them.
    account->appVisibilityChanged(AppVisibility::background, AppVisibility::front);
    settle();
    // Drops the token request made by leaving, so that the counts taken after the round trip start
    // here.
    fake.http().clearJournal();
    between();
    account->appVisibilityChanged(AppVisibility::front, AppVisibility::background);
    settle();
  }
  std::vector<FakeRequest> feedReads() const { return fake.http().requests(u"/drive/v3/changes"_s, "GET"); }
  std::vector<FakeRequest> tokenReads() const {
    return fake.http().requests(u"/drive/v3/changes/startPageToken"_s, "GET");
  }
  std::vector<FakeRequest> lookups() const {
    std::vector<FakeRequest> out;
    // The path with its closing slash takes in the requests for single files below it, those sent
    // as parts of a batch included.
    for (const FakeRequest& r : fake.http().requests(u"/drive/v3/files/"_s, "GET")) out.push_back(r);
    return out;
  }
  int batches() const { return int(fake.http().requests(u"/batch/drive/v3"_s, "POST").size()); }
  // One set of folder ids for each hand-over. The check inside means that a caller also proves
  // that the hand-over names this account.
  QList<QSet<QString>> handed() const {
    QList<QSet<QString>> out;
    for (const auto& [id, folders] : window.changes.changedReloads) {
      EXPECT_EQ(id, account->uuid);
      out << folders;
    }
    return out;
  }

  RecordingChangesBrowser window;
  DriveSearchField* searchField = nullptr;
};

TEST_F(DriveChangesTest, AwayFromTheFrontOrWithoutATokenAFreshTokenIsTakenAndNothingIsRead) {
  const struct {
    const char* what;
    AppVisibility now;
  } cases[] = {
      {"background", AppVisibility::background},
      {"closed", AppVisibility::closed},
      {"front without a token", AppVisibility::front},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset the last case would start with the token of the case before it and read
    // the feed instead of asking for a token.
    changes().startPageToken.reset();
    fake.http().clearJournal();
    account->appVisibilityChanged(c.now, AppVisibility::front);
    settle();
    const auto asked = tokenReads();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, u"/drive/v3/changes/startPageToken"_s);
    EXPECT_EQ(fake.http().journal().size(), 1u) << "no changes are read";
    ASSERT_TRUE(changes().startPageToken);
    EXPECT_FALSE(changes().startPageToken->isEmpty());
    EXPECT_TRUE(window.changes.changedReloads.isEmpty());
  }
}

TEST_F(DriveChangesTest, BackAtTheFrontTheChangedFilesFoldersAreHandedOverAndTheTokenMovesOn) {
  const QString work = fake.addFolder(u"Work"_s);
  const QString renamed = fake.addFolder(u"Old"_s, work);
  fake.addFile(u"a.txt"_s, "a", work);
  const QString gone = fake.addFile(u"gone.txt"_s, "g", work);
  QString token;
  awayAndBack([&] {
    // Read in here because leaving has stored its token by now and the return will replace it.
    token = *changes().startPageToken;
    fake.modify(renamed, [](FakeDrive::File& f) { f.name = u"New"_s; });
    fake.addFile(u"b.txt"_s, "b", renamed);
    fake.remove(gone);
  });

  const auto reads = feedReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].queryValue(u"pageToken"_s), token);
  EXPECT_TRUE(reads[0].queryFlag(u"includeItemsFromAllDrives"_s));
  EXPECT_TRUE(reads[0].queryFlag(u"supportsAllDrives"_s));
  // Three items changed, so their lookups travel as three parts of one batch. The removed file is
  // asked about too, as the feed names it like the others.
  EXPECT_EQ(batches(), 1);
  const auto asked = lookups();
  ASSERT_EQ(asked.size(), 3u);
  for (const FakeRequest& lookup : asked) {
    EXPECT_TRUE(lookup.inBatch);
    EXPECT_EQ(lookup.queryValue(u"fields"_s), u"parents,mimeType,id"_s);
    EXPECT_TRUE(lookup.queryFlag(u"supportsAllDrives"_s));
  }
  // The renamed folder: itself and its parent; the new file: its folder; the removed file: nothing.
  EXPECT_EQ(handed(), QList<QSet<QString>>{(QSet<QString>{renamed, work})});
  EXPECT_NE(*changes().startPageToken, token);

  // Nothing changed since: the feed is read, nothing is looked up and nothing handed over.
  window.changes.changedReloads.clear();
  fake.http().clearJournal();
  // Just the return is repeated. Leaving first would take a fresh token, and the one left by the
  // last read would go untested.
  account->appVisibilityChanged(AppVisibility::front, AppVisibility::background);
  settle();
  EXPECT_EQ(feedReads().size(), 1u);
  EXPECT_TRUE(lookups().empty());
  EXPECT_TRUE(window.changes.changedReloads.isEmpty());
}

TEST_F(DriveChangesTest, OneChangeIsLookedUpAloneAndAFailedLookupStillHandsOverAnEmptySet) {
  const QString work = fake.addFolder(u"Work"_s);
  const QString kept = fake.addFile(u"kept.txt"_s, "k", work);
  const QString gone = fake.addFile(u"gone.txt"_s, "g", work);
  const struct {
    const char* what;
    std::function<void()> change;
    // The ids expected in the single hand-over: the parent of a file that is found, nothing for
    // one that is gone.
    QSet<QString> handed;
  } cases[] = {
      {"a changed file", [&] { fake.modify(kept, [](FakeDrive::File& f) { f.content = "new"; }); }, {work}},
      {"a removed file", [&] { fake.remove(gone); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window.changes.changedReloads.clear();
    awayAndBack(c.change);
    EXPECT_EQ(batches(), 0);
    const auto asked = lookups();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].inBatch);
    EXPECT_EQ(asked[0].queryValue(u"fields"_s), u"parents,mimeType,id"_s);
    EXPECT_TRUE(asked[0].queryFlag(u"supportsAllDrives"_s));
    // For the removed file this is a list holding one empty set, not an empty list: the hand-over
    // must take place even when no folder is known.
    EXPECT_EQ(handed(), QList<QSet<QString>>{c.handed});
  }
}

TEST_F(DriveChangesTest, TheBrowserThatLeavesHearsOfNoChangeAfterwards) {
  const QString work = fake.addFolder(u"Work"_s);
  const struct {
    const char* what;
    FileServiceDelegate* next;
    bool windowHears;
  } cases[] = {
      {"none: the browser is gone", nullptr, false},
      {"a delegate that follows no changes", &browser, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    account->setFileServiceDelegate(&window);
    // The window was set just before, so this is the step of leaving it. Null takes the changes
    // delegate away as well, while a delegate that follows no changes leaves the window in that
    // role.
    account->setFileServiceDelegate(c.next);
    window.changes.changedReloads.clear();
    awayAndBack([&] { fake.addFile(u"new.txt"_s, "n", work); });
    EXPECT_EQ(service().fileServiceDelegate(), c.next);
    EXPECT_EQ(changes().delegate, c.windowHears ? static_cast<ChangesDelegate*>(&window) : nullptr);
    EXPECT_EQ(handed().size(), c.windowHears ? 1 : 0);
  }
}

TEST_F(DriveChangesTest, EveryPageOfTheFeedGetsItsOwnLookups) {
  const QString work = fake.addFolder(u"Work"_s);
  const QString other = fake.addFolder(u"Other"_s);
  awayAndBack([&] {
    // With the file below this makes 101 changes, which the feed splits into 100 and 1. The first
    // page is looked up in one batch and the second by a single plain request: one batch, 101
    // lookups.
    for (int i = 0; i < 100; ++i) fake.addFile(u"f%1"_s.arg(i), "x", work);
    fake.addFile(u"last"_s, "x", other);
  });
  const auto reads = feedReads();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_NE(reads[1].queryValue(u"pageToken"_s), reads[0].queryValue(u"pageToken"_s));
  EXPECT_EQ(batches(), 1);
  EXPECT_EQ(lookups().size(), 101u);
  // The pages' lookups may end in either order.
  const auto sets = handed();
  ASSERT_EQ(sets.size(), 2);
  EXPECT_TRUE(sets.contains(QSet<QString>{work}));
  EXPECT_TRUE(sets.contains(QSet<QString>{other}));
}

// A feed that names a page it already sent, or pages without end, is read no further past the limit, and
// the log says why.
TEST_F(DriveChangesTest, AFeedThatNeverEndsIsReadNoFurther) {
  // Low enough for the endless feed to reach it quickly, and above the 2 reads after which a
  // repeated page is noticed.
  account->driveClient().setPageLimit(5);
  struct Case {
    FakeFailureKind kind;
    size_t reads;
  };
  for (const Case& c : {Case{FakeFailureKind::RepeatedPages, 2}, Case{FakeFailureKind::EndlessPages, 5}}) {
    SCOPED_TRACE(c.reads);
    log.lines.clear();
    // The count of 1000 is far more than either case uses up, so the feed misbehaves for the whole
    // read.
    awayAndBack([&] { fake.http().scriptFailure({"GET", u"/drive/v3/changes"_s, c.kind, 1000}); });
    // Most of the 1000 are still pending and would otherwise spoil the next round.
    fake.http().clearFailures();
    EXPECT_EQ(feedReads().size(), c.reads);
    EXPECT_TRUE(log.contains(u"read no further after %1 pages"_s.arg(c.reads))) << log.lines.join(u"|"_s).toStdString();
  }
}

TEST_F(DriveChangesTest, AFailedReadKeepsTheTokenAndASearchKeepsTheFoldersButNotTheToken) {
  const QString work = fake.addFolder(u"Work"_s);
  QString token;
  awayAndBack([&] {
    token = *changes().startPageToken;
    fake.addFile(u"a.txt"_s, "a", work);
    // Fails a single read, so the second return below gets through without the failure being
    // cleared.
    fake.http().scriptFailure({"GET", u"/drive/v3/changes"_s, FakeFailureKind::Forbidden});
  });
  EXPECT_EQ(feedReads().size(), 1u);
  EXPECT_EQ(changes().startPageToken, token);
  EXPECT_TRUE(window.changes.changedReloads.isEmpty());

  // The same changes are read at the next return, now with a search shown.
  searchField->text = u"report"_s;
  fake.http().clearJournal();
  // No leaving beforehand: that would replace the kept token, and the change still waiting behind
  // it would be skipped.
  account->appVisibilityChanged(AppVisibility::front, AppVisibility::background);
  settle();
  ASSERT_EQ(feedReads().size(), 1u);
  EXPECT_EQ(feedReads()[0].queryValue(u"pageToken"_s), token);
  // The lookup is made although a search is shown; it is the hand-over that is held back.
  EXPECT_EQ(lookups().size(), 1u);
  EXPECT_TRUE(window.changes.changedReloads.isEmpty());
  // The read succeeded, so the token moves on and a later return does not read these changes
  // again.
  EXPECT_NE(changes().startPageToken, token);
}

}  // namespace
