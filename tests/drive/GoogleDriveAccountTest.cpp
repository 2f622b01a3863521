/*
 * Checks a Google Drive account against a fake Drive service: what it holds when made, which rows
 * its root shows, what a new sort order asks for again and where its delegates end up. Making the
 * account sends nothing; requests begin when the root or a folder is loaded. Tests that look at
 * rows therefore load them first and let the calls settle. Before a further step is counted, the
 * journal is cleared, so that only the requests of that step are left in it.
 */
#include "drive/GoogleDriveAccount.h"

#include "DriveFixture.h"
#include "drive/DriveChangesService.h"
#include "drive/DriveVirtualFolders.h"
#include "elements/ChangesDelegate.h"
#include "elements/Defaults.h"
#include "support/RecordingTransferDelegate.h"
#include "support/RecordingChangesBrowser.h"

#include <gtest/gtest.h>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class GoogleDriveAccountTest : public DriveFixture {};

TEST_F(GoogleDriveAccountTest, ANewAccountSendsNothingAndShowsItsRootLoading) {
  makeAccount(Sort::zA);
  EXPECT_EQ(account->name, u"drive.user@example.com"_s);
  EXPECT_EQ(account->sort, Sort::zA);
  const auto rootRow = root();
  ASSERT_TRUE(rootRow);
  EXPECT_EQ(rootRow->account.lock(), account);
  EXPECT_EQ(service().account.lock(), account);
  EXPECT_EQ(service().accountId, account->uuid);
  EXPECT_EQ(service().changesService->accountId, account->uuid);
  EXPECT_TRUE(rootRow->enabled());
  EXPECT_EQ(ids(*rootRow), QStringList{u"…"_s});
  EXPECT_EQ(service().numConcurrentTransfers, 3);
  EXPECT_TRUE(service().downloadQueue.isEmpty() && service().uploadQueue.isEmpty());
  // Lets anything started by making the account run first; otherwise the empty journal could only
  // mean that a request had not gone out yet.
  settle();
  EXPECT_TRUE(fake.http().journal().empty());
}

TEST_F(GoogleDriveAccountTest, TheTransferLimitIsReadOnceWhenTheAccountIsMade) {
  context().defaults().concurrentTransfers.setValue(5);
  makeAccount();
  EXPECT_EQ(service().numConcurrentTransfers, 5);
  context().defaults().concurrentTransfers.setValue(0);
  EXPECT_EQ(service().numConcurrentTransfers, 5);
  makeAccount();
  // A limit of 0 is not taken over: the new account gets 3, the same as the account in the test
  // above, which sets no limit. The account made with 5 kept its number when the setting changed,
  // so a new value counts only for accounts made later.
  EXPECT_EQ(service().numConcurrentTransfers, 3);
}

TEST_F(GoogleDriveAccountTest, TheRootShowsTheVirtualFoldersAndSharedDrivesWhenThereAreAny) {
  struct Case {
    const char* what;
    QStringList drives;
    std::optional<FakeFailureKind> failure;
    QStringList rows;
  };
  const Case cases[] = {
      {"two shared drives",
       {u"Team A"_s, u"Team B"_s},
       std::nullopt,
       {u"root"_s, u"sharedDrives"_s, u"sharedWithMe"_s, u"starred"_s, u"driveTrash"_s}},
      {"none", {}, std::nullopt, {u"root"_s, u"sharedWithMe"_s, u"starred"_s, u"driveTrash"_s}},
      {"a failure",
       {u"Team C"_s},
       FakeFailureKind::ServerError,
       {u"root"_s, u"sharedWithMe"_s, u"starred"_s, u"driveTrash"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a service of its own, so the shared drives of one case do not show up in the
    // next. The account has to be pointed at it before the root is loaded, as that load sends the
    // request.
    FakeDrive drive;
    ASSERT_NE(drive.start(), 0u);
    for (const QString& name : c.drives) drive.addSharedDrive(name);
    if (c.failure) drive.http().scriptFailure({"GET", u"/drive/v3/drives"_s, *c.failure, 10});
    makeAccount();
    account->driveClient().setBase(QUrl(drive.origin()));
    // Without retries the first failure is final. The failing case then also sends exactly one
    // request, and its root shows the same rows as an account with no shared drives, although Team
    // C exists.
    account->driveClient().transport().setMaxRetries(0);
    browser.calls.clear();
    const auto rootRow = loadedRoot();
    EXPECT_EQ(ids(*rootRow), c.rows);
    const auto sent = drive.http().requests(u"/drive/v3/drives"_s, "GET");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().queryValue(u"pageSize"_s), u"100"_s);
    // The virtual rows are made without listing files; the one request is for the shared drives,
    // whose answer decides whether their row appears.
    EXPECT_TRUE(drive.http().requests(u"/drive/v3/files"_s).empty());
    for (const FileElement::Ptr& row : rootRow->children)
      EXPECT_EQ(row->account.lock(), account) << row->id().toStdString();
    EXPECT_EQ(rootRow->myDriveElement, rootRow->children.at(0));
    EXPECT_EQ(rootRow->trashElement, rootRow->children.last());
    EXPECT_TRUE(consistentTree(*rootRow));
    EXPECT_EQ(rootRow->starredElement->id(), u"starred"_s);
    if (!c.drives.isEmpty() && !c.failure) {
      const auto shared = rootRow->children.at(1);
      EXPECT_EQ(shared->parent.lock(), rootRow);
      QStringList names;
      for (const FileElement::Ptr& row : shared->children) names << row->name();
      EXPECT_EQ(names, c.drives);
      EXPECT_TRUE(browser.calls.contains(u"refreshFiles"_s));
    }

    // Loading the root again changes nothing and asks for nothing.
    drive.http().clearJournal();
    // Compared after the second load to show that the list of rows was left alone.
    const auto generation = rootRow->children.generation();
    rootRow->loadChildren(true);
    settle();
    EXPECT_TRUE(drive.http().journal().empty());
    EXPECT_EQ(rootRow->children.generation(), generation);
    // The account's client points at this round's drive, which is destroyed at the end of the loop
    // body, so the account goes first.
    account.reset();
  }
}

TEST_F(GoogleDriveAccountTest, SharedDrivesRowRebuildsFromItsList) {
  fake.addSharedDrive(u"Team A"_s);
  makeAccount();
  const auto rootRow = loadedRoot();
  const auto shared = std::dynamic_pointer_cast<DrivesDriveElement>(rootRow->children.at(1));
  ASSERT_TRUE(shared);
  // Both fields are left at their default, unlike those marked Present below. The row made from it
  // gets the id NO ID and an empty name instead of being left out.
  const DriveDrive unnamed{JsonField<QString>{}, JsonField<QString>{}};
  DriveDrive named;
  named.id = {FieldState::Present, u"D2"_s};
  named.name = {FieldState::Present, u"Team B"_s};
  shared->buildSharedDriveChildren(QList<DriveDrive>{named, unnamed});
  EXPECT_EQ(ids(*shared), (QStringList{u"D2"_s, u"NO ID"_s}));
  // Qt treats a null and an empty string as equal, so either one passes here.
  EXPECT_EQ(shared->children.at(1)->name(), QString());
  shared->buildSharedDriveChildren(QList<DriveDrive>{});
  EXPECT_TRUE(shared->children.isEmpty());
  // No list at all is accepted too and gives no rows, just like an empty list.
  shared->buildSharedDriveChildren(std::nullopt);
  EXPECT_TRUE(shared->children.isEmpty());

  // Listing it again asks drives.list and makes one row per drive.
  fake.http().clearJournal();
  // The row was emptied by hand above, so Team A can only come from the service's answer.
  shared->loadChildren(true);
  settle();
  EXPECT_EQ(driveListings().size(), 1u);
  ASSERT_EQ(shared->children.count(), 1);
  EXPECT_EQ(shared->children.at(0)->name(), u"Team A"_s);
}

TEST_F(GoogleDriveAccountTest, TheRowsAnswerWhatTheBrowserMayDoWithThem) {
  const QString driveId = fake.addSharedDrive(u"Team"_s);
  makeAccount();
  const auto rootRow = loadedRoot();
  const auto shared = rootRow->children.at(1);
  ASSERT_EQ(shared->children.count(), 1);
  // Made on its own and not put under the root, hence no parent in its case. It is the ordinary
  // folder to set against the virtual rows: it alone can show info, be modified and be viewed on
  // the web.
  auto file = folderRow(u"F"_s);
  struct Case {
    FileElement::Ptr row;
    QString id;
    QString name;
    QString iconLink;
    bool acceptsDrops;
    bool canShowInfo;
    bool isModifiable;
    bool isWebViewable;
    bool isDownloadable;
    FileElement::Ptr parent;
    bool hasAccount;
  };
  // My Drive and the single shared drive are expected without a parent although they are shown
  // below other rows. The shared drive also has no account pointer, so code that starts from such
  // a row cannot count on either link.
  const Case cases[] = {
      {rootRow, u"root"_s, u"drive.user@example.com"_s, u"driveGlyph"_s, false, false, false, false, false, nullptr,
       true},
      {rootRow->children.at(0), u"root"_s, u"My Drive"_s, u"myDrive"_s, true, false, false, false, false, nullptr,
       true},
      {shared, u"sharedDrives"_s, u"Shared Drives"_s, u"sharedDrives"_s, false, false, false, false, false, rootRow,
       true},
      {shared->children.at(0), driveId, u"Team"_s, u"sharedDrive"_s, true, false, false, false, true, nullptr, false},
      {rootRow->children.at(2), u"sharedWithMe"_s, u"Shared With Me"_s, u"sharedWithMe"_s, false, false, false, false,
       false, rootRow, true},
      {rootRow->children.at(3), u"starred"_s, u"Starred"_s, u"starred"_s, false, false, false, false, false, rootRow,
       true},
      {rootRow->children.at(4), u"driveTrash"_s, u"Trash"_s, u"driveTrash"_s, true, false, false, false, false, rootRow,
       true},
      {file, u"F"_s, u"Folder"_s, QString(), true, true, true, true, false, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.toStdString());
    const auto* row = dynamic_cast<const DriveFileElement*>(c.row.get());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id(), c.id);
    EXPECT_EQ(row->name(), c.name);
    EXPECT_EQ(row->iconLink(), c.iconLink);
    EXPECT_TRUE(row->isFolder);
    EXPECT_EQ(row->mimeType, DriveFileElement::folderMimeType);
    EXPECT_EQ(row->acceptsDrops(), c.acceptsDrops);
    EXPECT_EQ(row->canShowInfo(), c.canShowInfo);
    EXPECT_EQ(row->isModifiable(), c.isModifiable);
    EXPECT_EQ(row->isWebViewable(), c.isWebViewable);
    EXPECT_EQ(row->isDownloadable, c.isDownloadable);
    EXPECT_FALSE(row->readilyDownloadable);
    EXPECT_EQ(row->parent.lock(), c.parent);
    EXPECT_EQ(row->account.lock() != nullptr, c.hasAccount);
    // The id is set on all of these rows, even on the shared drive whose account pointer is empty.
    EXPECT_EQ(row->accountId, account->uuid);
  }
  const auto* trash = dynamic_cast<const SpecialDriveElement*>(rootRow->trashElement.get());
  ASSERT_TRUE(trash);
  EXPECT_EQ(trash->query, u"trashed"_s);
  EXPECT_EQ(trash->queryFields(), TrashDriveElement::trashQueryFields);
  // The trash is found by a query of its own, while My Drive is not a special row: it is listed
  // like a folder, by the parent root.
  EXPECT_FALSE(dynamic_cast<const SpecialDriveElement*>(rootRow->myDriveElement.get()));
}

TEST_F(GoogleDriveAccountTest, AnOrderChangeListsOrSortsTheLoadedFolders) {
  makeAccount();
  const QString bigId = fake.addFolder(u"Big"_s);
  // Two digits with a leading zero give f00 to f11, so the order by name is also the order by
  // number and f11 comes first from Z to A.
  for (int i = 0; i < 12; ++i) fake.addFile(u"f%1"_s.arg(i, 2, 10, QChar(u'0')), "x", bigId);
  const QString pagedId = fake.addFolder(u"Paged"_s);
  for (int i = 0; i < 4; ++i) fake.addFile(u"p%1"_s.arg(i), "x", pagedId);
  for (int i = 0; i < 10; ++i) fake.addFile(u"top%1"_s.arg(i), "x");
  const auto rootRow = loadedRoot();
  const auto myDrive = rootRow->myDriveElement;
  myDrive->setExpanded(true);
  myDrive->loadChildren(true);
  settle();
  const auto big = std::dynamic_pointer_cast<DriveFileElement>(myDrive->children.lookup(bigId));
  const auto paged = std::dynamic_pointer_cast<DriveFileElement>(myDrive->children.lookup(pagedId));
  ASSERT_TRUE(big && paged);
  big->setExpanded(true);
  big->loadChildren(true);
  settle();
  paged->setExpanded(true);
  // Lowered only now, after My Drive and Big have loaded in full. Paged has four files and gets
  // two on its first page, which leaves it the one folder not all loaded.
  fake.setDefaultPageSize(2);
  paged->loadChildren(true);
  settle();
  ASSERT_EQ(myDrive->children.count(), 12);
  ASSERT_EQ(big->children.count(), 12);
  ASSERT_FALSE(paged->childrenAllLoaded);

  // To Z to A: loaded rows are sorted here; the folder showing Show More lists again.
  fake.http().clearJournal();
  browser.calls.clear();
  account->sort = Sort::zA;
  // The new order is set first, since sortChanged takes no argument and works from the account's
  // sort.
  account->sortChanged();
  // Checked before settling: the loaded rows are already in the new order when sortChanged
  // returns, with no answer from the service needed.
  EXPECT_EQ(big->children.at(0)->name(), u"f11"_s);
  settle();
  ASSERT_EQ(listings().size(), 1u);
  EXPECT_EQ(listings().front().queryValue(u"q"_s), u"'"_s + pagedId + u"' in parents and trashed=false"_s);
  EXPECT_EQ(listings().front().queryValue(u"orderBy"_s), u"folder,name_natural desc"_s);
  ASSERT_FALSE(browser.calls.isEmpty());
  EXPECT_EQ(browser.calls.front(), u"refreshFiles"_s);

  // To the ten most recent: the folders showing more than ten rows, or not all of theirs, list again, 10 at
  // first; the expanded ones below them too.
  fake.setDefaultPageSize(100);
  fake.http().clearJournal();
  account->sort = Sort::recent10;
  account->sortChanged();
  settle();
  QSet<QString> listed;
  for (const FakeRequest& sent : listings()) {
    EXPECT_EQ(sent.queryValue(u"pageSize"_s), u"10"_s);
    EXPECT_EQ(sent.queryValue(u"orderBy"_s), u"modifiedTime desc"_s);
    listed << sent.queryValue(u"q"_s);
  }
  EXPECT_TRUE(listed.contains(u"'"_s + bigId + u"' in parents and trashed=false"_s));
  EXPECT_TRUE(listed.contains(u"'"_s + pagedId + u"' in parents and trashed=false"_s));
  EXPECT_TRUE(listed.contains(u"'root' in parents and trashed=false"_s));
  // My Drive has 12 rows (two folders and ten files) and Big has 12, both over ten; Paged still
  // has rows to load. With three different queries found above, a count of three also means that
  // no folder was listed twice.
  EXPECT_EQ(listings().size(), 3u);
  EXPECT_EQ(big->children.count(), 11) << "ten and Show More";
}

TEST_F(GoogleDriveAccountTest, TheDelegatesGoToTheService) {
  makeAccount();
  RecordingTransferDelegate transfers;
  account->setTransferDelegate(&transfers);
  EXPECT_EQ(service().transferDelegate, &transfers);
  EXPECT_EQ(service().fileServiceDelegate(), &browser);
  EXPECT_EQ(service().changesService->delegate, nullptr) << "the recording browser serves no changes";

  RecordingChangesBrowser window;
  // This one object takes both roles: the service gets it as file service delegate, and the
  // changes service gets it as changes delegate.
  account->setFileServiceDelegate(&window);
  EXPECT_EQ(service().fileServiceDelegate(), &window);
  EXPECT_EQ(service().changesService->delegate, static_cast<ChangesDelegate*>(&window));
  // A delegate that serves no changes leaves the changes delegate as it was.
  account->setFileServiceDelegate(&browser);
  EXPECT_EQ(service().fileServiceDelegate(), &browser);
  EXPECT_EQ(service().changesService->delegate, static_cast<ChangesDelegate*>(&window));
  // None is the browser going: the changes must not reach it any more.
  account->setFileServiceDelegate(nullptr);
  EXPECT_EQ(service().changesService->delegate, nullptr);
  account->setTransferDelegate(nullptr);

  // The root has no parent: its transfers reach no delegate.
  account->setTransferDelegate(&transfers);
  root()->reloadTransfers();
  EXPECT_EQ(transfers.transfersChanged, 0);
}

}  // namespace
