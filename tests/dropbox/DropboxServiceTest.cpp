/*
 * Checks how a Dropbox folder is listed into its row and kept current, against a fake server that
 * records the requests. A test puts entries into the fake, lists a folder, then compares the rows
 * in `children`, the stored `folderCursor`, the requests heard and the lines logged. The cursor
 * links one listing to the next: without it a listing starts at files/list_folder, with it the
 * listing goes on at files/list_folder/continue. Failures are scripted before the listing they
 * should hit. Two further tests cover which window receives changes and how the transfer limit is
 * read.
 */
#include "DropboxFixture.h"

#include "support/RecordingChangesBrowser.h"

#include "dropbox/DropboxUploadElement.h"
#include "elements/ChangesDelegate.h"
#include "elements/LoadingElement.h"
#include "elements/UploadElement.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class DropboxServiceTest : public DropboxFixture {
 protected:
  // The folder /x of the fake, listed once so that it holds a cursor.
  DropboxFileElement::Ptr listedX() {
    fake.addFolder(u"/x"_s);
    auto x = folderRow(u"/x"_s);
    list(x);
    EXPECT_TRUE(x->folderCursor);
    return x;
  }
  static QJsonObject args(const FakeRequest& request) { return QJsonDocument::fromJson(request.body).object(); }
  static DropboxFileElement* child(const DropboxFileElement::Ptr& folder, const QString& name) {
    for (const auto& c : folder->children)
      if (c->name() == name) return dynamic_cast<DropboxFileElement*>(c.get());
    return nullptr;
  }
};

TEST_F(DropboxServiceTest, TheFirstListingSendsTheRootPathAndLaterOnesContinueWithTheCursor) {
  fake.addFile(u"/b.txt"_s, "b");
  fake.addFolder(u"/Apps"_s);
  root()->loadChildren(true);
  // The cursor is unset before the first listing, so its arrival marks the end here. For the
  // second listing it is already set, which is why that wait counts the browser's calls instead.
  ASSERT_TRUE(spinUntil([&] { return root()->folderCursor.has_value(); }));
  EXPECT_EQ(names(root()->children), QStringList({u"Apps"_s, u"b.txt"_s}));
  ASSERT_EQ(requests(u"files/list_folder"_s).size(), 1U);
  EXPECT_EQ(args(requests(u"files/list_folder"_s)[0]).value("path"_L1), QJsonValue(u""_s));
  EXPECT_EQ(root()->path, QString());
  EXPECT_EQ(browser.calls, QStringList({u"refreshFiles"_s}));

  // Copied before the second listing, because merging a page replaces the row's cursor and the
  // request must carry the old one.
  const QString cursor = *root()->folderCursor;
  fake.addFile(u"/a.txt"_s, "a");
  root()->loadChildren(true);
  ASSERT_TRUE(spinUntil([&] { return browser.calls.size() == 2; }));
  ASSERT_EQ(requests(u"files/list_folder/continue"_s).size(), 1U);
  EXPECT_EQ(args(requests(u"files/list_folder/continue"_s)[0]).value("cursor"_L1), QJsonValue(cursor));
  EXPECT_EQ(requests(u"files/list_folder"_s).size(), 1U);
  EXPECT_EQ(names(root()->children), QStringList({u"Apps"_s, u"a.txt"_s, u"b.txt"_s}));
}

TEST_F(DropboxServiceTest, AFirstListingKeepsOnlyTheUploadRowsAndAddsNoRowAtAnUploadsPath) {
  fake.addFile(u"/x/report.pdf"_s, "r");
  fake.addFile(u"/x/b.txt"_s, "b");
  const auto x = folderRow(u"/x"_s);  // starts with its Loading row
  const auto upload = DropboxUploadElement::make(QUrl(u"file:///home/u/Report.pdf"_s), false, x);
  const auto folderUpload = DropboxFolderUploadElement::make(QUrl(u"file:///home/u/Pics"_s), u"Pics"_s, x);
  const auto stale = row({{".tag"_L1, u"file"_s}, {"name"_L1, u"stale.txt"_s}, {"id"_L1, u"id:stale"_s}}, x);
  x->appendChild(upload);
  x->appendChild(stale);
  x->appendChild(folderUpload);

  list(x);
  // b.txt comes before Report.pdf, so the order ignores case; by character code the capital R
  // would come first.
  EXPECT_EQ(names(x->children), QStringList({u"b.txt"_s, u"Report.pdf"_s}));
  EXPECT_EQ(x->children.lookup(upload->id()), upload);
  EXPECT_EQ(upload->path, u"/x/Report.pdf"_s);
  EXPECT_TRUE(x->children.isConsistent());
}

TEST_F(DropboxServiceTest, AContinueMergesDeletionsAndNewRows) {
  fake.addFile(u"/x/a.txt"_s, "a");
  fake.addFile(u"/x/b.txt"_s, "b");
  const auto x = listedX();
  // Upload rows of the deleted item's name, at the top where uploads go and below the listed row: the
  // deletion takes the listed row and never an upload's.
  const auto upload = DropboxUploadElement::make(QUrl(u"file:///tmp/a.txt"_s), false, x);
  const auto below = DropboxUploadElement::make(QUrl(u"file:///tmp/other/a.txt"_s), false, x);
  const auto folderUpload = DropboxFolderUploadElement::make(QUrl(u"file:///tmp/b.txt"_s), u"b.txt"_s, x);
  folderUpload->transferStatus->transferState = TransferState::inProgress;
  x->insertChild(upload, 0);
  x->insertChild(folderUpload, 0);
  x->appendChild(below);
  // The rows are now the b.txt folder upload, the a.txt upload, the listed a.txt, the listed b.txt
  // and the second a.txt upload, so index 2 is the listed one that the deletion must take.
  const auto listedA = x->children.at(2);
  ASSERT_EQ(listedA->name(), u"a.txt"_s);

  fake.remove(u"/x/a.txt"_s);
  fake.remove(u"/x/b.txt"_s);
  fake.addFile(u"/x/c.txt"_s, "c");
  list(x);
  EXPECT_EQ(names(x->children), QStringList({u"b.txt"_s, u"a.txt"_s, u"a.txt"_s, u"c.txt"_s}));
  EXPECT_EQ(x->children.at(0), folderUpload);
  EXPECT_EQ(x->children.at(1), upload);
  EXPECT_EQ(x->children.at(2), below);
  EXPECT_FALSE(x->children.lookup(listedA->id()));
  EXPECT_TRUE(x->children.isConsistent());

  // A page built by hand: a deletion of a name that has no row. It changes no rows, yet the page's
  // cursor is still stored, so the next listing goes on after it.
  DropboxListing page;
  page.entries.append(DropboxMetadata::parse({{".tag"_L1, u"deleted"_s}, {"name"_L1, u"nothing-here.txt"_s}},
                                             DropboxMetadata::Kind::File));
  page.cursor = u"next"_s;
  service().mergeListing(x, page, std::nullopt, nullptr);
  EXPECT_EQ(names(x->children), QStringList({u"b.txt"_s, u"a.txt"_s, u"a.txt"_s, u"c.txt"_s}));
  EXPECT_EQ(x->folderCursor, u"next"_s);
}

TEST_F(DropboxServiceTest, AnEntryAtAShownPathRefreshesThatRowInAnyLetterCase) {
  fake.addFile(u"/x/a.txt"_s, "a");
  const auto x = listedX();
  const auto shown = x->children.at(0);
  const auto before = *shown->lastModifiedDate;

  // Dated three days back, so that taking the entry's date blindly would move the row's date into
  // the past; the check below allows only the same date or a later one.
  fake.addFile(u"/x/A.TXT"_s, "longer text", QDateTime::currentDateTimeUtc().addDays(-3));
  list(x);
  ASSERT_EQ(x->children.count(), 1);
  EXPECT_EQ(x->children.at(0), shown);
  EXPECT_EQ(shown->name(), u"A.TXT"_s);
  EXPECT_EQ(shown->size, 11);
  EXPECT_EQ(static_cast<DropboxFileElement&>(*shown).transferStatus->size, 11U);
  EXPECT_GE(*shown->lastModifiedDate, before);
  EXPECT_EQ(shown->iconLink(), u"dbxTxt"_s);
}

// When the listing reports a folder at the upload's path, the upload row takes the server's id and
// is indexed under it, so the folder shows once and can be found by that id.
TEST_F(DropboxServiceTest, AFolderUploadRowAtAListedPathTakesItsIdWhateverTheCase) {
  const auto x = listedX();
  const auto uploading = DropboxFolderUploadElement::make(QUrl(u"file:///home/u/New%20Stuff"_s), u"New Stuff"_s, x);
  x->appendChild(uploading);
  const QString id = fake.addFolder(u"/x/NEW STUFF"_s);

  list(x);
  ASSERT_EQ(x->children.count(), 1);
  EXPECT_EQ(x->children.at(0), uploading);
  EXPECT_EQ(uploading->id(), id);
  EXPECT_EQ(x->children.lookup(id), uploading);
  EXPECT_TRUE(x->children.isConsistent());
}

// Six files at two a page make three pages: one list_folder and two continues. Each page calls
// back with the rows so far in the order of arrival, and only the third callback sees them sorted.
TEST_F(DropboxServiceTest, PagesMergeAsTheyArriveAndTheFolderIsSortedAfterTheLast) {
  fake.setDefaultListLimit(2);
  for (const QString& name : {u"f.txt"_s, u"e.txt"_s, u"d.txt"_s, u"c.txt"_s, u"b.txt"_s, u"a.txt"_s})
    fake.addFile(u"/"_s + name, "x");
  const QList<QStringList> heard = list(root(), 3);
  ASSERT_TRUE(spinUntil([&] { return account->dropboxClient->transport().callsInFlight() == 0; }));
  EXPECT_EQ(heard, (QList<QStringList>{{u"f.txt"_s, u"e.txt"_s},
                                       {u"f.txt"_s, u"e.txt"_s, u"d.txt"_s, u"c.txt"_s},
                                       {u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"d.txt"_s, u"e.txt"_s, u"f.txt"_s}}));
  EXPECT_EQ(requests(u"files/list_folder"_s).size(), 1U);
  EXPECT_EQ(requests(u"files/list_folder/continue"_s).size(), 2U);
}

// The Loading row and stale.txt go although nothing was listed, and the callback still runs. With
// no cursor stored, the next listing starts from the beginning.
TEST_F(DropboxServiceTest, AFailedFirstListingLeavesTheUploadRowsAndLogs) {
  const auto x = folderRow(u"/x"_s);
  const auto upload = DropboxUploadElement::make(QUrl(u"file:///tmp/u.txt"_s), false, x);
  x->appendChild(upload);
  x->appendChild(row({{".tag"_L1, u"file"_s}, {"name"_L1, u"stale.txt"_s}, {"id"_L1, u"id:stale"_s}}, x));
  fake.http().scriptFailure({"", u"/2/files/list_folder"_s, FakeFailureKind::NotFound});

  const QList<QStringList> heard = list(x);
  EXPECT_EQ(heard, QList<QStringList>{{u"u.txt"_s}});
  EXPECT_EQ(requests(u"files/list_folder"_s).size(), 1U);
  EXPECT_FALSE(x->folderCursor);
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"List files error:\n"_s)) << log.lines[0].toStdString();
}

// A failed continue keeps the listed rows and looks for a Loading row only in the last place. With
// the Loading row first, both rows stay, and the Loading row's null name shows up as QString() in
// the expected list.
TEST_F(DropboxServiceTest, AFailedContinueDropsOnlyATrailingLoadingRowAndKeepsTheCursor) {
  fake.addFile(u"/x/a.txt"_s, "a");
  for (const bool loadingLast : {true, false}) {
    SCOPED_TRACE(loadingLast);
    const auto x = listedX();
    const QString cursor = *x->folderCursor;
    if (loadingLast) {
      x->appendChild(LoadingElement::make(x->accountId));
    } else {
      x->insertChild(LoadingElement::make(x->accountId), 0);
    }
    fake.http().scriptFailure({"", u"/2/files/list_folder/continue"_s, FakeFailureKind::NotFound});
    log.lines.clear();

    const QList<QStringList> heard = list(x);
    const QStringList left = loadingLast ? QStringList{u"a.txt"_s} : QStringList{QString(), u"a.txt"_s};
    EXPECT_EQ(heard, QList<QStringList>{left});
    EXPECT_EQ(x->folderCursor, cursor);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(u"List files error:\n"_s));
  }
}

// No deletion entry for a.txt reaches the client, because the refused cursor is what would have
// reported it. It goes because the fresh list_folder replaces the listed rows. The one refused
// continue and the second list_folder belong to the same call, and nothing is logged.
TEST_F(DropboxServiceTest, ARefusedCursorListsTheFolderAfreshAndShowsWhatIsThereNow) {
  fake.addFile(u"/x/a.txt"_s, "a");
  fake.addFile(u"/x/b.txt"_s, "b");
  const auto x = listedX();
  const QString oldCursor = *x->folderCursor;
  fake.remove(u"/x/a.txt"_s);
  fake.addFile(u"/x/c.txt"_s, "c");
  fake.resetCursors(u"/x"_s);

  list(x);
  EXPECT_EQ(names(x->children), QStringList({u"b.txt"_s, u"c.txt"_s}));
  EXPECT_EQ(requests(u"files/list_folder/continue"_s).size(), 1U);
  ASSERT_EQ(requests(u"files/list_folder"_s).size(), 2U);
  EXPECT_EQ(args(requests(u"files/list_folder"_s)[1]).value("path"_L1), QJsonValue(u"/x"_s));
  ASSERT_TRUE(x->folderCursor);
  EXPECT_NE(*x->folderCursor, oldCursor);
  EXPECT_TRUE(log.lines.isEmpty());

  // The new cursor works: the next listing continues again.
  fake.addFile(u"/x/d.txt"_s, "d");
  list(x);
  EXPECT_EQ(names(x->children), QStringList({u"b.txt"_s, u"c.txt"_s, u"d.txt"_s}));
  EXPECT_EQ(requests(u"files/list_folder"_s).size(), 2U);
}

// A service whose listing never ends: a cursor this listing already sent, or more parts than the limit, end
// it after a bounded number of requests with an error in the log, and the next listing starts afresh.
TEST_F(DropboxServiceTest, AListingThatNeverEndsIsStoppedAndTheNextStartsAfresh) {
  fake.addFolder(u"/x"_s);
  // A low limit keeps the endless case short: one list_folder and five continues, six parts,
  // before the error.
  account->dropboxClient->setPageLimit(5);
  struct Case {
    FakeFailureKind kind;
    size_t continues;
    QString says;
  };
  const Case cases[] = {{FakeFailureKind::RepeatedPages, 1, u"already sent"_s},
                        {FakeFailureKind::EndlessPages, 5, u"more than 5 parts"_s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.continues);
    fake.http().clearJournal();
    log.lines.clear();
    // The star covers list_folder and its continue, and 1000 is far above the requests either case
    // sends, so no normal answer ends the listing.
    fake.http().scriptFailure({"", u"/2/files/list_folder*"_s, c.kind, 1000});
    const auto x = folderRow(u"/x"_s);
    // The outer optional tells that the listing ended, the inner one holds its error, so an ending
    // without an error is not mistaken for no ending.
    std::optional<std::optional<CloudError>> ended;
    service().listFolder(x, nullptr, [&](const std::optional<CloudError>& error) { ended = error; });
    ASSERT_TRUE(spinUntil([&] { return ended.has_value(); }));
    settle();
    fake.http().clearFailures();
    ASSERT_TRUE(*ended);
    EXPECT_TRUE((*ended)->description.contains(c.says)) << (*ended)->description.toStdString();
    EXPECT_EQ(requests(u"files/list_folder"_s).size(), 1U);
    EXPECT_EQ(requests(u"files/list_folder/continue"_s).size(), c.continues);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(u"List files error:\n"_s)) << log.lines[0].toStdString();
    EXPECT_FALSE(x->folderCursor);
  }
}

// A window that follows changes takes both roles. One that does not, like `browser`, takes only
// the first and leaves the earlier changes delegate in place. Setting null clears both, so no
// pointer to a window that goes is kept.
TEST_F(DropboxServiceTest, OnlyADelegateThatFollowsChangesBecomesTheChangesDelegate) {
  EXPECT_EQ(service().changesDelegate(), nullptr);  // the recording browser follows no changes
  RecordingChangesBrowser window;
  account->setFileServiceDelegate(&window);
  EXPECT_EQ(service().fileServiceDelegate(), &window);
  EXPECT_EQ(service().changesDelegate(), &window);

  account->setFileServiceDelegate(&browser);
  EXPECT_EQ(service().fileServiceDelegate(), &browser);
  EXPECT_EQ(service().changesDelegate(), &window);
  account->setFileServiceDelegate(nullptr);
  EXPECT_EQ(service().fileServiceDelegate(), nullptr);
  EXPECT_EQ(service().changesDelegate(), nullptr) << "none is handed over by a window that goes";
}

TEST_F(DropboxServiceTest, TheTransferLimitComesFromTheSettingOnce) {
  // Zero and negative values fall back to 3, and very large ones give 16. The two large numbers
  // are 2^32 and 2^32 + 1: cut to 32 bits before being compared they would read as 0 and 1, and
  // give 3 and 1 instead of 16.
  for (const auto& [stored, limit] :
       {std::pair<qint64, int>{0, 3}, {5, 5}, {4294967296, 16}, {4294967297, 16}, {-1, 3}}) {
    CoreContext fresh(memoryDefaults(), Scheduler::Clock::Manual);
    fresh.userDefaults().setValue(u"concurrentTransfers"_s, stored);
    const auto made = DropboxService::make(account->dropboxClient, account->uuid);
    EXPECT_EQ(made->numConcurrentTransfers, limit) << stored;
  }
}

TEST_F(DropboxServiceTest, AFolderThatCannotBeListedSaysWhyUntilALaterListingSucceeds) {
  fake.addFile(u"/x/a.txt"_s, "a");
  struct Case {
    bool listedBefore;  // a later listing continues from the first one's cursor
    FakeFailureKind failure;
    QString shown;
    QString logged;  // the service's own words
  };
  const Case cases[] = {
      {false, FakeFailureKind::ServerError, u"Dropbox is not available right now, try again later"_s,
       u"Internal Server Error"_s},
      {true, FakeFailureKind::ServerError, u"Dropbox is not available right now, try again later"_s,
       u"Internal Server Error"_s},
      {false, FakeFailureKind::NotFound, u"The item is no longer in Dropbox"_s, u"not_found"_s},
      {true, FakeFailureKind::NotFound, u"The item is no longer in Dropbox"_s, u"not_found"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listedBefore << " " << c.shown.toStdString());
    const auto x = c.listedBefore ? listedX() : folderRow(u"/x"_s);
    const QString route = c.listedBefore ? u"/2/files/list_folder/continue"_s : u"/2/files/list_folder"_s;
    fake.http().scriptFailure({"", route, c.failure, 1000});
    log.lines.clear();
    auto heard = std::make_shared<int>(0);
    service().listFolder(x, [heard](const IndexedArray&) { ++*heard; });
    ASSERT_TRUE(spinUntil([&] {
      // The clock is manual, so the waits between retries pass only when the test advances it;
      // without this the server-error cases would not end.
      advance(1);
      return *heard > 0;
    }));
    EXPECT_EQ(x->listingError, u"This folder could not be listed: "_s + c.shown);
    EXPECT_TRUE(log.contains(c.logged)) << log.lines.join(u'|').toStdString();

    fake.http().clearFailures();
    // The same row is listed again, and success must clear the message, or the folder would go on
    // showing an old failure.
    EXPECT_EQ(list(x).last(), QStringList{u"a.txt"_s});
    EXPECT_FALSE(x->listingError);
  }
}

}  // namespace
