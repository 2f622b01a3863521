/*
 * Checks how folder listings are requested and how their answers become rows. Some tests hand
 * pages built by record() and page() straight to listCompleted(), or ask listQuery() for a call
 * that is not sent. Others start at listChildren(), loadChildren() or reloadExpanded(), let the
 * fake Drive answer, and pump with settle() before looking at the rows. makeAccount() comes first
 * in each test that uses service(), folderRow() or settle(), because those helpers dereference the
 * account. Merges are followed by a consistency check, since the children index has to agree with
 * the row order after each change.
 */
#include "drive/DriveService.h"

#include "DriveFixture.h"
#include "drive/DriveVirtualFolders.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class DriveListingTest : public DriveFixture {};

// One listing per sort order, read back from the request the fake received. Without an account
// there is no order to ask for, and the service falls back to the same orderBy as Sort::aZ.
TEST_F(DriveListingTest, AFolderListingAsksByTheAccountsOrder) {
  struct Case {
    std::optional<Sort> sort;  // none: the account is gone
    QString orderBy;
    QString pageSize;  // empty: not sent
  };
  const Case cases[] = {{Sort::aZ, u"folder,name_natural"_s, {}},
                        {Sort::zA, u"folder,name_natural desc"_s, {}},
                        {Sort::recent, u"modifiedTime desc"_s, {}},
                        {Sort::recent10, u"modifiedTime desc"_s, u"10"_s},
                        {std::nullopt, u"folder,name_natural"_s, {}}};
  const QString folderId = fake.addFolder(u"Docs"_s);
  fake.addFile(u"a.txt"_s, "a", folderId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orderBy.toStdString());
    makeAccount(c.sort.value_or(Sort::aZ));
    // Holds the service by itself so that it survives account.reset() in the last case. The wait
    // below goes through it for the same reason: settle() would dereference a null account there.
    const std::shared_ptr<DriveService> kept = account->driveService;
    auto folder = folderRow(folderId);
    // The row has to be made before this, because folderRow() reads the account's uuid and
    // service.
    if (!c.sort) account.reset();
    // One fake serves the whole loop, so its journal is emptied to let the count below cover this
    // case alone.
    fake.http().clearJournal();
    kept->listChildren(folder, std::nullopt, false, false, nullptr, nullptr);
    ASSERT_TRUE(spinUntil([&] { return kept->googleDriveService->transport().callsInFlight() == 0; }));
    ASSERT_EQ(listings().size(), 1u);
    const FakeRequest sent = listings().front();
    EXPECT_EQ(sent.queryValue(u"q"_s), u"'"_s + folderId + u"' in parents and trashed=false"_s);
    EXPECT_EQ(sent.queryValue(u"orderBy"_s), c.orderBy);
    EXPECT_EQ(sent.queryValue(u"includeItemsFromAllDrives"_s), u"true"_s);
    EXPECT_EQ(sent.queryValue(u"supportsAllDrives"_s), u"true"_s);
    EXPECT_EQ(sent.queryValue(u"fields"_s), DriveService::queryFields);
    // Presence is checked apart from the value: a null QString equals an empty one, so the next
    // comparison alone could not tell a missing pageSize from one sent empty.
    EXPECT_EQ(sent.hasQuery(u"pageSize"_s), !c.pageSize.isEmpty());
    EXPECT_EQ(sent.queryValue(u"pageSize"_s), c.pageSize);
    // Just a.txt: neither a Loading row nor a Show More row is left once the single page has
    // arrived.
    EXPECT_EQ(ids(*folder).size(), 1);
    EXPECT_TRUE(consistentTree(*folder));
    folder.reset();
    account.reset();
  }
  // The text is pinned in full, down to the space before starred, because the loop above only
  // compares the request with the constant itself.
  EXPECT_EQ(DriveService::queryFields,
            u"kind,nextPageToken,files(mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,"
            "modifiedTime,md5Checksum,shortcutDetails, starred)"_s);
}

// Each virtual row lists through the same endpoint and differs in its q parameter; Trash also asks
// for its own set of fields.
TEST_F(DriveListingTest, TheVirtualFoldersSendTheirOwnQuery) {
  makeAccount();
  fake.addFile(u"shared.txt"_s, "s");
  fake.modify(fake.addFile(u"star.txt"_s, "s"), [](FakeDrive::File& file) { file.starred = true; });
  fake.modify(fake.addFile(u"gone.txt"_s, "g"), [](FakeDrive::File& file) { file.trashed = true; });
  const auto rootRow = loadedRoot();
  struct Case {
    std::shared_ptr<DriveFileElement> row;
    QString q;
    QString fields;
  };
  // Index 1 is Shared With Me only because the fake has no shared drive here. With one, the Shared
  // Drives row takes that place and the rest move down.
  const Case cases[] = {{std::dynamic_pointer_cast<DriveFileElement>(rootRow->children.at(1)), u"sharedWithMe"_s,
                         DriveService::queryFields},
                        {rootRow->starredElement, u"starred"_s, DriveService::queryFields},
                        {rootRow->trashElement, u"trashed"_s, TrashDriveElement::trashQueryFields},
                        {rootRow->myDriveElement, u"'root' in parents and trashed=false"_s, DriveService::queryFields}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q.toStdString());
    ASSERT_TRUE(c.row);
    fake.http().clearJournal();
    c.row->loadChildren(true);
    settle();
    ASSERT_EQ(listings().size(), 1u);
    EXPECT_EQ(listings().front().queryValue(u"q"_s), c.q);
    EXPECT_EQ(listings().front().queryValue(u"fields"_s), c.fields);
    EXPECT_TRUE(consistentTree(*rootRow));
  }
  // Of the three files only gone.txt is trashed and only star.txt is starred, so one row in each
  // folder shows that the query really filtered.
  ASSERT_EQ(ids(*rootRow->trashElement).size(), 1);
  EXPECT_TRUE(std::dynamic_pointer_cast<DriveFileElement>(rootRow->trashElement->children.at(0))->trashed);
  ASSERT_EQ(ids(*rootRow->starredElement).size(), 1);
  EXPECT_TRUE(std::dynamic_pointer_cast<DriveFileElement>(rootRow->starredElement->children.at(0))->starred);
}

// A refresh must not shrink what is on screen, so the page size follows the rows shown, with ten
// as the least. Show More is not an item: 25 rows ending in it ask for 24, 25 plain rows ask for
// 25, and 8 rows ask for 10. A reset or a page token goes back to 10 however many rows there are.
TEST_F(DriveListingTest, TenMostRecentAsksForAsManyRowsAsTheFolderShows) {
  makeAccount(Sort::recent10);
  struct Case {
    const char* what;
    int rows;  // the rows shown before the listing
    bool endsInShowMore;
    bool resetPaging;
    std::optional<QString> pageToken;
    int pageSize;
  };
  const Case cases[] = {{"25 rows, the last Show More", 25, true, false, std::nullopt, 24},
                        {"25 rows, all loaded", 25, false, false, std::nullopt, 25},
                        {"8 rows", 8, false, false, std::nullopt, 10},
                        {"a fresh page", 25, false, true, std::nullopt, 10},
                        {"the next page", 25, true, false, u"next"_s, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto folder = folderRow(u"F"_s);
    QList<DriveFile> files;
    // The page token passed below adds the Show More row itself, so one record fewer is made: 24
    // records and that row give the 25 children asserted next.
    for (int i = 0; i < (c.endsInShowMore ? c.rows - 1 : c.rows); ++i)
      files << record(u"f%1"_s.arg(i), u"f%1"_s.arg(i));
    service().listCompleted(page(files, c.endsInShowMore ? u"next"_s : QString()), folder, true, std::nullopt,
                            std::nullopt, nullptr, nullptr);
    ASSERT_EQ(folder->children.count(), c.rows);
    EXPECT_TRUE(consistentTree(*folder));
    // Only builds the call, so pageSize is read from its parameters. If it were left out, the
    // string would stay null and the comparison would fail.
    const DriveCall call = service().listQuery(*folder, c.pageToken, c.resetPaging);
    QString pageSize;
    for (const auto& [name, value] : call.params)
      if (name == u"pageSize"_s) pageSize = value;
    EXPECT_EQ(pageSize, QString::number(c.pageSize));
  }
}

// The merge of an answer into the children -------------------------------------------------------------

TEST_F(DriveListingTest, ARowWhoseItemIsStillThereKeepsItsObject) {
  // A is a folder so that it can carry what a merge could lose: its expanded state, a child row
  // and a transfer state. None of these come with a files.list record, so they survive only if the
  // row object itself is kept.
  makeAccount();
  auto folder = folderRow(u"F"_s);
  service().listCompleted(page({record(u"A"_s, u"a"_s, {{u"mimeType"_s, u"application/vnd.google-apps.folder"_s}}),
                                record(u"B"_s, u"b"_s), record(u"C"_s, u"c"_s)}),
                          folder, true, std::nullopt, std::nullopt, nullptr, nullptr);
  const auto a = std::dynamic_pointer_cast<DriveFileElement>(folder->children.lookup(u"A"_s));
  const auto b = folder->children.lookup(u"B"_s);
  ASSERT_TRUE(a && b);
  a->setExpanded(true);
  // Lists A itself, giving it the child X that has to be there after the parent is listed again.
  service().listCompleted(page({record(u"X"_s, u"x"_s)}), a, true, std::nullopt, std::nullopt, nullptr, nullptr);
  EXPECT_TRUE(consistentTree(*folder));
  a->transferStatus->transferState = TransferState::queued;

  // B was renamed on the server, C went, D is new; A comes with a newer record.
  int seen = 0;
  // Counts the two callbacks separately: the first runs once for each of the three records,
  // whether its row is kept or new, and the second once for the whole answer.
  int completions = 0;
  service().listCompleted(
      page({record(u"A"_s, u"a"_s, {{u"mimeType"_s, u"application/vnd.google-apps.folder"_s}}),
            record(u"B"_s, u"b renamed"_s), record(u"D"_s, u"d"_s)}),
      folder, true, std::nullopt, std::nullopt, [&seen](const std::shared_ptr<DriveFileElement>&) { ++seen; },
      [&completions](const IndexedArray&) { ++completions; });
  EXPECT_EQ(ids(*folder), (QStringList{u"A"_s, u"B"_s, u"D"_s}));
  EXPECT_EQ(folder->children.at(0), a) << "kept";
  EXPECT_TRUE(a->isExpanded());
  EXPECT_EQ(ids(*a), QStringList{u"X"_s});
  EXPECT_EQ(a->transferStatus->transferState, TransferState::queued);
  // The same id is not enough to keep a row. B comes back under another name, so its object is
  // replaced, while A matches in both id and name.
  EXPECT_NE(folder->children.at(1), b) << "a renamed item gets a new row";
  EXPECT_EQ(folder->children.at(1)->name(), u"b renamed"_s);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(folder->children.isConsistent());
}

// The two spellings look alike but differ as strings: four code units with U+00E9, five with e
// followed by U+0301. Matching has to normalise names first, or a mere change of form would count
// as a rename and replace the row.
TEST_F(DriveListingTest, NamesInAnotherNormalFormAreTheSameItem) {
  makeAccount();
  auto folder = folderRow(u"F"_s);
  const QString composed = u"caf\u00e9"_s;
  const QString decomposed = u"cafe\u0301"_s;
  service().listCompleted(page({record(u"A"_s, composed)}), folder, true, std::nullopt, std::nullopt, nullptr, nullptr);
  const auto before = folder->children.at(0);
  service().listCompleted(page({record(u"A"_s, decomposed)}), folder, true, std::nullopt, std::nullopt, nullptr,
                          nullptr);
  EXPECT_EQ(folder->children.at(0), before);
  // QString compares code units, so this shows that the kept row took over the newer spelling and
  // did not merely stay as it was.
  EXPECT_EQ(before->name(), decomposed);
  EXPECT_TRUE(consistentTree(*folder));
}

TEST_F(DriveListingTest, UploadRowsStayFirstOnceAndShowMoreContinuesTheListing) {
  makeAccount();
  auto folder = folderRow(u"F"_s);
  // A new folder row starts with a Loading row; clearing it leaves the upload row as the only
  // child before the first answer.
  folder->children.clear();
  folder->appendChild(TestUploadRow::make(*folder, u"up"_s));
  service().listCompleted(page({record(u"A"_s, u"a"_s), record(u"B"_s, u"b"_s)}, u"p2"_s), folder, true, std::nullopt,
                          std::nullopt, nullptr, nullptr);
  EXPECT_EQ(ids(*folder), (QStringList{u"upload-up"_s, u"A"_s, u"B"_s, u"+p2"_s}));
  // A next page token means more is to come, so the folder is not all loaded and the token is kept
  // in the Show More row.
  EXPECT_FALSE(folder->childrenAllLoaded);
  EXPECT_TRUE(consistentTree(*folder));
  const auto a = folder->children.at(1);

  // Passing p2 as the page token makes this a continuation: C is added after B, the old Show More
  // row goes and one holding p3 takes its place. Without a token the same call would start the
  // list over, as the last step does.
  service().listCompleted(page({record(u"C"_s, u"c"_s)}, u"p3"_s), folder, true, u"p2"_s, std::nullopt, nullptr,
                          nullptr);
  EXPECT_EQ(ids(*folder), (QStringList{u"upload-up"_s, u"A"_s, u"B"_s, u"C"_s, u"+p3"_s}));
  EXPECT_EQ(folder->children.at(1), a);
  EXPECT_FALSE(folder->childrenAllLoaded);
  EXPECT_TRUE(consistentTree(*folder));

  service().listCompleted(page({record(u"D"_s, u"d"_s)}), folder, true, u"p3"_s, std::nullopt, nullptr, nullptr);
  EXPECT_EQ(ids(*folder), (QStringList{u"upload-up"_s, u"A"_s, u"B"_s, u"C"_s, u"D"_s}));
  // The answer to p3 carries no further token, so no Show More row follows D.
  EXPECT_TRUE(folder->childrenAllLoaded);
  EXPECT_TRUE(consistentTree(*folder));

  // A fresh listing starts over, the upload row still first.
  service().listCompleted(page({record(u"B"_s, u"b"_s)}), folder, true, std::nullopt, std::nullopt, nullptr, nullptr);
  // A, C and D are dropped because the fresh answer does not name them. The upload row is not in
  // the answer either, yet stays, since it stands for something the server does not list.
  EXPECT_EQ(ids(*folder), (QStringList{u"upload-up"_s, u"B"_s}));
  EXPECT_TRUE(folder->children.isConsistent());
}

TEST_F(DriveListingTest, AnAnswerWithoutAFilesListChangesNothing) {
  makeAccount();
  auto folder = folderRow(u"F"_s);
  service().listCompleted(page({record(u"A"_s, u"a"_s)}, u"p2"_s), folder, true, std::nullopt, std::nullopt, nullptr,
                          nullptr);
  // Compared along with the ids, which could not tell an untouched list from one rebuilt with the
  // same rows.
  const auto generation = folder->children.generation();
  // page() would mark the files as present; here that is left undone. The token p9 must be ignored
  // too, or Show More would skip to a page that does not follow the rows shown.
  DriveFileList withoutFiles;
  withoutFiles.nextPageToken = u"p9"_s;
  int completions = 0;
  service().listCompleted(withoutFiles, folder, true, std::nullopt, std::nullopt, nullptr,
                          [&completions](const IndexedArray&) { ++completions; });
  EXPECT_EQ(folder->children.generation(), generation);
  EXPECT_EQ(ids(*folder), (QStringList{u"A"_s, u"+p2"_s}));
  EXPECT_FALSE(folder->childrenAllLoaded);
  EXPECT_EQ(completions, 0);

  // An empty list is an empty folder.
  service().listCompleted(page({}), folder, true, std::nullopt, std::nullopt, nullptr,
                          [&completions](const IndexedArray&) { ++completions; });
  // Here page() has set filesPresent although the list is empty. That flag, not the number of
  // files, decides between emptying the folder and leaving it alone.
  EXPECT_TRUE(folder->children.isEmpty());
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(consistentTree(*folder));
}

// Sort::aZ sends no pageSize, so the fake's default of 2 decides how the five files are cut: pages
// of 2, 2 and 1, hence three requests when all pages are fetched.
TEST_F(DriveListingTest, FetchingAllPagesEndsAllLoaded) {
  makeAccount();
  const QString folderId = fake.addFolder(u"Docs"_s);
  for (int i = 0; i < 5; ++i) fake.addFile(u"f%1"_s.arg(i), "x", folderId);
  fake.setDefaultPageSize(2);
  auto folder = folderRow(folderId);
  service().listChildren(folder, std::nullopt, false, true, nullptr, nullptr);
  settle();
  EXPECT_EQ(listings().size(), 3u);
  EXPECT_EQ(folder->children.count(), 5);
  EXPECT_TRUE(folder->childrenAllLoaded);
  EXPECT_TRUE(consistentTree(*folder));

  // One page at a time: a Show More row whose token the next page takes.
  auto paged = folderRow(folderId);
  paged->loadChildren(true);
  settle();
  // Two files and the Show More row.
  ASSERT_EQ(paged->children.count(), 3);
  EXPECT_FALSE(paged->childrenAllLoaded);
  const auto more = std::dynamic_pointer_cast<LoadMoreElement>(paged->children.last());
  ASSERT_TRUE(more);
  bool answered = false;
  paged->loadMore(more->nextPageToken, [&answered] { answered = true; });
  settle();
  EXPECT_TRUE(answered);
  // Five again, but not the five files: the second page replaced Show More with two more files and
  // a new Show More row, 2 + 2 + 1. The fifth file is still to be fetched.
  EXPECT_EQ(paged->children.count(), 5);
  EXPECT_TRUE(consistentTree(*paged));
}

// A file changed on the server since its row was listed shows what it is now, in the same row.
TEST_F(DriveListingTest, AKeptRowTakesTheNewRecordsFields) {
  makeAccount();
  const QString folderId = fake.addFolder(u"Docs"_s);
  const QString id = fake.addFile(u"report.txt"_s, "short", folderId, u"text/plain"_s);
  auto folder = folderRow(folderId);
  folder->loadChildren(true);
  settle();
  const auto row = std::dynamic_pointer_cast<DriveFileElement>(folder->children.lookup(id));
  ASSERT_TRUE(row);
  ASSERT_EQ(row->size, 5);
  EXPECT_FALSE(row->starred);
  // A copy taken now, because the second listing changes the date in the row itself.
  const std::optional<Timestamp> listedDate = row->lastModifiedDate;
  // The fake stamps a change with the current time: let the clock move on first.
  const QDateTime listed = fake.file(id)->modifiedTime;
  // Dates are compared in whole milliseconds below, so a change made within the same millisecond
  // as the upload would look like no change at all.
  ASSERT_TRUE(spinUntil([&listed] { return QDateTime::currentDateTimeUtc() > listed.addMSecs(2); }));
  fake.modify(id, [](FakeDrive::File& file) {
    file.content = "a much longer body";
    file.starred = true;
  });
  const QDateTime later = fake.file(id)->modifiedTime;
  // Drops the calls of the first listing, so that the refreshCell found at the end must come from
  // the second.
  browser.calls.clear();
  folder->loadChildren(false);
  settle();
  EXPECT_EQ(folder->children.lookup(id), row);
  EXPECT_TRUE(consistentTree(*folder));
  EXPECT_EQ(row->size, 18);
  ASSERT_TRUE(row->lastModifiedDate);
  EXPECT_EQ(row->lastModifiedDate->msecs(), later.toMSecsSinceEpoch());
  EXPECT_NE(row->lastModifiedDate, listedDate);
  EXPECT_TRUE(row->starred);
  ASSERT_TRUE(row->file);
  // The record held by the row is renewed as well as the fields copied from it; code reading
  // either one sees 18 bytes.
  EXPECT_EQ(row->file->size.value, 18);
  EXPECT_TRUE(browser.calls.contains(u"refreshCell:"_s + id)) << browser.calls.join(u' ').toStdString();
}

// Only a refused permission on one of the account's virtual rows raises the alert. An ordinary
// folder that is refused, or a virtual one that is not found, just gets a log line.
TEST_F(DriveListingTest, APermissionRefusalOnAVirtualFolderAlertsAfterATenthOfASecond) {
  makeAccount();
  const auto rootRow = loadedRoot();
  const QString folderId = fake.addFolder(u"Locked"_s);
  struct Case {
    const char* what;
    std::shared_ptr<DriveFileElement> row;
    FakeFailureKind failure;
    bool alert;
  };
  const Case cases[] = {{"Starred refused", rootRow->starredElement, FakeFailureKind::Forbidden, true},
                        {"My Drive refused", rootRow->myDriveElement, FakeFailureKind::Forbidden, true},
                        {"a folder refused", folderRow(folderId), FakeFailureKind::Forbidden, false},
                        {"Starred not found", rootRow->starredElement, FakeFailureKind::NotFound, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.shown.clear();
    log.lines.clear();
    fake.http().clearJournal();
    // A single failure is scripted, so a retry would succeed and show up as a second listing.
    fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, c.failure, 1});
    ASSERT_EQ(c.row->children.count(), 1);  // its Loading row
    int completions = 0;
    service().listChildren(c.row, std::nullopt, true, false, nullptr,
                           [&completions](const IndexedArray&) { ++completions; });
    settle();
    EXPECT_EQ(listings().size(), 1u) << "not retried";
    EXPECT_TRUE(c.row->children.isEmpty()) << "the Loading row goes";
    EXPECT_TRUE(consistentTree(*c.row));
    // A failed listing still runs the completion, unlike an answer that lacks its files list.
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.front().startsWith(u"Google list files error:\n"_s));
    // The prefix is 25 characters long including the line break, so anything longer means that a
    // reason follows it.
    EXPECT_GT(log.lines.front().size(), 25);
    // settle() moves the scheduler by zero milliseconds, so the delay has not started to run out.
    // At 99 ms nothing may show; one more makes the full 100.
    scheduler().advance(std::chrono::milliseconds(99));
    EXPECT_TRUE(alerts.shown.isEmpty());
    scheduler().advance(std::chrono::milliseconds(1));
    if (c.alert) {
      EXPECT_EQ(alerts.shown, QStringList{DriveService::insufficientPermissionTitle + u"|"_s +
                                          DriveService::insufficientPermissionText});
    } else {
      EXPECT_TRUE(alerts.shown.isEmpty());
    }
    // Starred appears twice in the table, and each round expects to begin with one Loading row.
    c.row->children.replaceAll({LoadingElement::make(c.row->accountId)});
  }
  EXPECT_TRUE(DriveService::insufficientPermissionText.startsWith(u"Pelmora was not granted permission"_s));
}

TEST_F(DriveListingTest, AFolderThatCannotBeListedSaysWhyUntilALaterListingSucceeds) {
  makeAccount();
  const QString folderId = fake.addFolder(u"Docs"_s);
  fake.addFile(u"a.txt"_s, "a", folderId);
  const auto folder = folderRow(folderId);
  folder->setExpanded(true);
  // Retries wait on the scheduler, which settle() moves by zero; stepping a second at a time lets
  // those waits pass until no call is left in flight.
  const auto settleThroughRetries = [this] {
    ASSERT_TRUE(spinUntil([this] {
      scheduler().advance(std::chrono::seconds(1));
      return account->driveClient().transport().callsInFlight() == 0;
    }));
  };
  // The service is down: every try gets a 500.
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::ServerError, 1000});
  // A thousand scripted failures outlast the tries of this listing and of the refresh after it, so
  // the service comes back only with clearFailures().
  folder->loadChildren(true);
  settleThroughRetries();
  // Why, in the words transfers use; the service's own go to the log.
  EXPECT_EQ(folder->listingError,
            u"This folder could not be listed: Google Drive is not available right now, try again later"_s);
  EXPECT_TRUE(log.contains(u"Backend Error"_s)) << log.lines.join(u'|').toStdString();
  EXPECT_TRUE(folder->children.isEmpty()) << "no Loading row stays";
  EXPECT_TRUE(browser.calls.contains(u"refreshCell:"_s + folderId)) << browser.calls.join(u' ').toStdString();

  // Refresh while it is still down keeps the mark; once it is back, the rows come and the mark goes.
  folder->reloadExpanded();
  settleThroughRetries();
  EXPECT_TRUE(folder->listingError);
  fake.http().clearFailures();
  // Emptied so that the redraw checked below belongs to the recovery and not to the failures
  // before it.
  browser.calls.clear();
  folder->reloadExpanded();
  // The first try succeeds now, so no retry delay has to be stepped through.
  settle();
  EXPECT_FALSE(folder->listingError);
  EXPECT_EQ(ids(*folder).size(), 1);
  EXPECT_TRUE(browser.calls.contains(u"refreshCell:"_s + folderId));
}

}  // namespace
