#include "drive/DriveService.h"

#include "DriveFixture.h"
#include "drive/DriveVirtualFolders.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <functional>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using Rows = QList<std::shared_ptr<DriveFileElement>>;

// Whether the row is still among its parent's children.
bool inItsFolder(const std::shared_ptr<DriveFileElement>& row) {
  // The row knows its parent only weakly, so a parent that was never set or is gone counts as not
  // being in a folder.
  const FileElement::Ptr parent = row->parent.lock();
  return parent && parent->children.containsId(row->id());
}

class DriveBatchesTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    makeAccount();
    browser.removesRows = true;
  }
  void TearDown() override {
    // The rows go first, while what the base fixture set up for them still exists.
    folders.clear();
    DriveFixture::TearDown();
  }

  // A folder of the fake with files of these names, listed into a row; its rows in listing order.
  Rows listedFolder(const QStringList& names, const QString& parent = u"root"_s) {
    // Each call makes a new folder. Drive tells files apart by id, so several named Work can stand
    // side by side.
    const QString id = fake.addFolder(u"Work"_s, parent);
    for (const QString& name : names) fake.addFile(name, "x", id);
    return listed(id);
  }
  Rows listed(const QString& folderId) {
    const auto folder = folderRow(folderId);
    // Held beyond this call, or the folder row could go with the local pointer and leave its
    // children without a parent.
    folders.push_back(folder);
    service().listChildren(folder, std::nullopt, false, true, nullptr, nullptr);
    // The children arrive with the answer; read before this, the list would be empty.
    settle();
    Rows rows;
    for (const FileElement::Ptr& row : folder->children)
      if (auto drive = std::dynamic_pointer_cast<DriveFileElement>(row)) rows << drive;
    // From here the journal and the calls hold only what the test itself causes. The log is left
    // alone, so a test that counts its lines in a loop clears it itself.
    fake.http().clearJournal();
    browser.calls.clear();
    return rows;
  }
  static QStringList idsOf(const Rows& rows) {
    QStringList out;
    for (const auto& row : rows) out << row->id();
    return out;
  }

  // The changes sent, as "METHOD id?query body", alone or inside batches, in the order sent.
  QStringList writes() const {
    QStringList out;
    for (const FakeRequest& r : fake.http().journal()) {
      // A batch is itself a POST to another path and drops out here, while the calls inside it are
      // journalled under their own paths and stay. The prefix has 16 characters, so mid(16) below
      // leaves the id.
      if (r.method == "GET" || !r.path.startsWith(u"/drive/v3/files/"_s)) continue;
      QString line = QString::fromLatin1(r.method) + u' ' + r.path.mid(16);
      // Decoded, so that the expected text can be written in plain characters.
      if (!r.rawQuery.isEmpty()) line += u'?' + QUrl::fromPercentEncoding(r.rawQuery);
      if (!r.body.isEmpty())
        line += u' ' + QString::fromUtf8(QJsonDocument::fromJson(r.body).toJson(QJsonDocument::Compact));
      out << line;
    }
    return out;
  }
  // How the changes travelled: "alone" per request sent by itself, "batch N" per batch of N.
  QStringList shape() const {
    // The journal has the batch first and its calls after it, so each call is added to the latest
    // trip: one batch entry followed by three calls becomes (true, 3), written "batch 3". Reads
    // sent by themselves are left out.
    QList<std::pair<bool, int>> trips;  // (batch, calls)
    for (const FakeRequest& r : fake.http().journal()) {
      if (r.path == u"/batch/drive/v3"_s)
        trips.append({true, 0});
      else if (r.inBatch && !trips.isEmpty())
        ++trips.last().second;
      else if (r.method != "GET")
        trips.append({false, 1});
    }
    QStringList out;
    for (const auto& [batch, calls] : trips) out << (batch ? u"batch %1"_s.arg(calls) : u"alone"_s);
    return out;
  }
  QStringList logged(const QString& prefix) const {
    QStringList out;
    for (const QString& line : log.lines)
      if (line.startsWith(prefix)) out << line;
    return out;
  }

  // The owners of the folder rows, in the order they were added: front() is the first one listed,
  // back() the latest. Move targets are added too where a test needs them to last.
  std::vector<std::shared_ptr<DriveFileElement>> folders;
};

TEST_F(DriveBatchesTest, TrashSendsOneRequestAloneOrBatchesOfAtMostAHundredAndEveryRowGoes) {
  const struct {
    int files;
    QStringList shape;
  } cases[] = {
      {1, {u"alone"_s}},
      {3, {u"batch 3"_s}},
      {150, {u"batch 100"_s, u"batch 50"_s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    QStringList names;
    // Padded to three digits so that the names sort as the numbers do, f002 before f010.
    for (int i = 0; i < c.files; ++i) names << u"f%1.txt"_s.arg(i, 3, 10, QLatin1Char('0'));
    const Rows rows = listedFolder(names);
    ASSERT_EQ(rows.size(), c.files);

    // The two flags say that the removal is confirmed and whether it is permanent. Confirmed here,
    // it goes out without a question to the browser.
    service().trash(rows, true, false);
    settle();

    // 150 rows split as 100 and 50; a single row is not wrapped in a batch at all.
    EXPECT_EQ(shape(), c.shape);
    const QStringList sent = writes();
    ASSERT_EQ(sent.size(), c.files);
    // The order holds across batches too: with 150 rows, sent[100] is the first call of the second
    // batch.
    for (int i = 0; i < c.files; ++i) {
      EXPECT_EQ(sent[i], u"PATCH "_s + rows[i]->id() + u"?supportsAllDrives=true {\"trashed\":true}"_s);
    }
    for (const auto& row : rows) {
      EXPECT_TRUE(fake.file(row->id())->trashed);
    }
    // The browser hears once of all the rows, however many batches carried them, and in the order
    // given.
    EXPECT_EQ(browser.calls, QStringList{u"removed:"_s + idsOf(rows).join(u',')});
    EXPECT_TRUE(folders.back()->children.isEmpty());
    EXPECT_TRUE(consistentTree(*folders.back()));
    EXPECT_TRUE(log.lines.isEmpty());
  }
}

TEST_F(DriveBatchesTest, APermanentDeleteListsTheTrashAgainThenTakesTheRowsOut) {
  const auto rootRow = loadedRoot();
  const QString a = fake.addFile(u"a.txt"_s, "a");
  const QString b = fake.addFile(u"b.txt"_s, "b");
  fake.modify(a, [](FakeDrive::File& f) { f.trashed = true; });
  fake.modify(b, [](FakeDrive::File& f) { f.trashed = true; });
  // The rows must come from the Trash listing, as that is the parent they are taken out of later.
  service().listChildren(rootRow->trashElement, std::nullopt, false, false, nullptr, nullptr);
  settle();
  ASSERT_EQ(ids(*rootRow->trashElement), (QStringList{a, b}));
  Rows rows;
  for (const FileElement::Ptr& row : rootRow->trashElement->children)
    rows << std::static_pointer_cast<DriveFileElement>(row);
  // Without this the listing made for the setup would be counted with the one the delete causes.
  fake.http().clearJournal();
  browser.calls.clear();

  service().trash(rows, true, true);
  settle();

  // A permanent delete has no body, unlike the PATCH that only sets the trashed flag.
  EXPECT_EQ(writes(), (QStringList{u"DELETE "_s + a + u"?supportsAllDrives=true"_s,
                                   u"DELETE "_s + b + u"?supportsAllDrives=true"_s}));
  EXPECT_FALSE(fake.file(a));
  EXPECT_FALSE(fake.file(b));
  const auto trashListings = listings();
  // One listing for the whole operation, not one for each deleted file.
  ASSERT_EQ(trashListings.size(), 1u);
  EXPECT_EQ(trashListings[0].queryValue(u"q"_s), u"trashed"_s);
  EXPECT_EQ(trashListings[0].queryValue(u"fields"_s), TrashDriveElement::trashQueryFields);
  // The rows are reported as removed before any refresh reaches the browser.
  EXPECT_EQ(browser.calls.first(), u"removed:"_s + a + u',' + b);
  EXPECT_TRUE(browser.calls.contains(u"refreshFiles"_s)) << "the Trash listing reloads the outline";
  EXPECT_TRUE(rootRow->trashElement->children.isEmpty());
  EXPECT_TRUE(consistentTree(*rootRow));
}

TEST_F(DriveBatchesTest, RemovingFromTheAccountAsksFirstUnlessConfirmed) {
  // The confirmed rows go straight out; the unconfirmed ones must stop at the question and carry
  // the same permanent flag through it. With nothing selected there is neither a question nor a
  // request, even unconfirmed.
  const struct {
    const char* what;
    bool confirmed;
    bool permanent;
    bool empty;
    QString asked;   // the confirmation asked for, empty when none
    QString method;  // of the requests once confirmed, empty when nothing goes
  } cases[] = {
      {"confirmed to the trash", true, false, false, {}, u"PATCH"_s},
      {"confirmed for good", true, true, false, {}, u"DELETE"_s},
      {"unconfirmed to the trash", false, false, false, u"confirmRemoval"_s, u"PATCH"_s},
      {"unconfirmed for good", false, true, false, u"confirmRemoval"_s, u"DELETE"_s},
      {"nothing selected", false, true, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Rows rows = c.empty ? Rows() : listedFolder({u"a.txt"_s, u"b.txt"_s});
    // Needed for the empty selection, which lists no folder and so would still see the requests of
    // the round before.
    fake.http().clearJournal();
    // This enters through the account, as a caller outside the service would, with the rows as
    // elements of the general type.
    account->removeElements(FileServiceDelegate::ElementList(rows.cbegin(), rows.cend()), c.confirmed, c.permanent);
    settle();
    if (!c.asked.isEmpty()) {
      // The question names the same rows in the same order as the later removal.
      EXPECT_EQ(browser.calls, QStringList{c.asked + u':' + idsOf(rows).join(u',')});
      EXPECT_EQ(browser.pendingAccountId, account->uuid);
      EXPECT_EQ(browser.pendingPermanent, c.permanent);
      EXPECT_TRUE(writes().isEmpty()) << "nothing goes before the answer";
      // Cleared so that the first call after the answer can be checked to be the removal.
      browser.calls.clear();
      // Stands for the user's yes, which sends the pending removal on its way.
      browser.confirm();
      settle();
    }
    const QStringList sent = writes();
    // Two rows make two requests, whether they were asked about or not.
    EXPECT_EQ(sent.size(), c.method.isEmpty() ? 0 : 2);
    for (const QString& line : sent) {
      EXPECT_TRUE(line.startsWith(c.method + u' ')) << line.toStdString();
    }
    if (!c.method.isEmpty()) {
      EXPECT_EQ(browser.calls.first(), u"removed:"_s + idsOf(rows).join(u','));
      EXPECT_TRUE(consistentTree(*folders.back()));
    }
    browser.calls.clear();
    // The removal that was answered must not be left pending for the next round.
    browser.pendingRemoval = nullptr;
  }
}

// With nobody to ask, an unconfirmed removal is dropped rather than taken as agreed.
TEST_F(DriveBatchesTest, WithoutABrowserAnUnconfirmedRemovalDoesNothing) {
  const Rows rows = listedFolder({u"a.txt"_s});
  account->setFileServiceDelegate(nullptr);
  service().trash(rows, false, false);
  settle();
  // The journal holds reads as well, so this also rules out a lookup.
  EXPECT_TRUE(fake.http().journal().empty());
  EXPECT_FALSE(fake.file(rows[0]->id())->trashed);
}

TEST_F(DriveBatchesTest, StarsAreAddedUnlessAllAreStarredThenStarredIsListedAgain) {
  // The first two columns are the stars before the toggle, the last one the star both rows have
  // after it. One unstarred row is enough for all to be starred; only when every row has a star
  // are they taken off.
  const struct {
    bool first;
    bool second;
    bool after;
  } cases[] = {
      {true, false, true},
      {false, false, true},
      {true, true, false},
  };
  // The Starred view belongs to the root, so the root has to be loaded for the listing to have a
  // place to go.
  const auto rootRow = loadedRoot();
  for (const auto& c : cases) {
    SCOPED_TRACE(u"%1 %2"_s.arg(c.first).arg(c.second).toStdString());
    const Rows rows = listedFolder({u"a.txt"_s, u"b.txt"_s});
    // Set on the rows alone and not on the fake, so the direction of the toggle has to come from
    // the rows.
    rows[0]->starred = c.first;
    rows[1]->starred = c.second;

    service().toggleStarred(rows);
    settle();

    const QString body = c.after ? u"{\"starred\":true}"_s : u"{\"starred\":false}"_s;
    // A request goes out for each row, also for one that already has the wanted star: with true
    // and false before, both are sent true.
    EXPECT_EQ(writes(), (QStringList{u"PATCH "_s + rows[0]->id() + u"?supportsAllDrives=true "_s + body,
                                     u"PATCH "_s + rows[1]->id() + u"?supportsAllDrives=true "_s + body}));
    for (const auto& row : rows) {
      EXPECT_EQ(row->starred, c.after);
      EXPECT_EQ(fake.file(row->id())->starred, c.after);
    }
    const auto relisted = listings();
    ASSERT_EQ(relisted.size(), 1u);
    EXPECT_EQ(relisted[0].queryValue(u"q"_s), u"starred"_s);
    // The new listing puts the rows into the Starred view or leaves them out, following what the
    // fake now holds.
    EXPECT_EQ(ids(*rootRow->starredElement).contains(rows[0]->id()), c.after);
    EXPECT_EQ(browser.calls.count(u"refreshFiles"_s), 2) << "once for the stars, once for the Starred listing";
    EXPECT_TRUE(consistentTree(*rootRow));
  }
}

// The selection holds a folder and a file inside it. Moving both by themselves would pull the file
// out of its folder, so only the topmost row may be sent.
TEST_F(DriveBatchesTest, AFolderMovesWithItsOwnChildInOneRequestAndTheTargetIsSorted) {
  const QString work = fake.addFolder(u"Work"_s);
  const QString folderId = fake.addFolder(u"b folder"_s, work);
  const QString childId = fake.addFile(u"inside.txt"_s, "i", folderId);
  const QString targetId = fake.addFolder(u"Target"_s);
  fake.addFile(u"c.txt"_s, "c", targetId);
  fake.addFolder(u"a folder"_s, targetId);
  const Rows moved = listed(work);
  const auto folder = moved[0];
  // Lists the folder itself, so that its child exists as a row that can be selected.
  service().listChildren(folder, std::nullopt, false, true, nullptr, nullptr);
  settle();
  const auto child = std::static_pointer_cast<DriveFileElement>(folder->children.at(0));
  const auto target = folderRow(targetId, u"Target"_s);
  folders.push_back(target);
  // The target gets its own children first, or there would be nothing to sort the moved folder
  // among.
  service().listChildren(target, std::nullopt, false, true, nullptr, nullptr);
  settle();
  fake.http().clearJournal();
  browser.calls.clear();

  service().move({folder, child}, target);
  settle();

  // A move swaps the parents in the query, and the body stays an empty object.
  EXPECT_EQ(writes(), QStringList{u"PATCH "_s + folderId + u"?addParents="_s + targetId + u"&removeParents="_s + work +
                                  u"&supportsAllDrives=true {}"_s});
  EXPECT_EQ(fake.file(folderId)->parent, targetId);
  // On the server the file is still in its folder and came along with it.
  EXPECT_EQ(fake.file(childId)->parent, folderId);
  EXPECT_TRUE(folders.front()->children.isEmpty());
  QStringList names;
  for (const FileElement::Ptr& row : target->children) names << row->name();
  // The moved folder lands between the folder and the file that were there: it is sorted in, not
  // appended.
  EXPECT_EQ(names, (QStringList{u"a folder"_s, u"b folder"_s, u"c.txt"_s}));
  EXPECT_EQ(folder->parent.lock(), target);
  EXPECT_EQ(child->parent.lock(), folder);
  // The child's row is untouched as well: same parent, and listed there once.
  EXPECT_EQ(ids(*folder), QStringList{childId});
  EXPECT_TRUE(consistentTree(*folders.front()));
  EXPECT_TRUE(consistentTree(*target));
  EXPECT_EQ(browser.calls, QStringList{u"refreshFiles"_s});
}

TEST_F(DriveBatchesTest, AMoveWithARowWithoutParentSendsNothing) {
  const Rows rows = listedFolder({u"a.txt"_s});
  // A row made directly and never listed, so it has no parent to be moved out of.
  const auto orphan = folderRow(u"orphan"_s);
  const auto target = folderRow(fake.addFolder(u"Target"_s));
  service().move({rows[0], orphan}, target);
  settle();
  // One such row stops the whole move: the other row, which could have moved, is not sent either.
  EXPECT_TRUE(fake.http().journal().empty());
  EXPECT_EQ(rows[0]->parent.lock(), folders.back());
  EXPECT_TRUE(browser.calls.isEmpty());
}

TEST_F(DriveBatchesTest, ARowShownInAViewMovesOutOfTheFolderItIsIn) {
  // In a view such as Starred or a search, a row's parent in the tree is the view and not the
  // folder the file is in. The folder to remove must then be asked from Drive, or removeParents
  // would name something that is no folder of the file.
  const auto rootRow = loadedRoot();
  const auto starredView = rootRow->starredElement;
  const auto sharedView = std::dynamic_pointer_cast<DriveFileElement>(rootRow->children.at(1));
  // The view is taken by its position, so this guards against a change in the order of the root's
  // children.
  ASSERT_EQ(sharedView->id(), u"sharedWithMe"_s);
  struct Case {
    const char* what;
    QString name;
    // Gives the file what makes it appear in the view; a search needs nothing but the name.
    std::function<void(FakeDrive::File&)> mark;
    // The view: listed, or the root showing the results of a search for the name.
    std::shared_ptr<DriveFileElement> view;
    bool lookupFails = false;
  };
  const Case cases[] = {
      {"Starred", u"starry.txt"_s, [](FakeDrive::File& file) { file.starred = true; }, starredView},
      {"Shared With Me", u"shared.txt"_s, [](FakeDrive::File& file) { file.sharedWithMe = true; }, sharedView},
      {"search results", u"found.txt"_s, [](FakeDrive::File&) {}, rootRow},
      {"search results, the folder not found", u"lost.txt"_s, [](FakeDrive::File&) {}, rootRow, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString work = fake.addFolder(u"Work"_s);
    const QString id = fake.addFile(c.name, "x", work);
    fake.modify(id, c.mark);
    const QString targetId = fake.addFolder(u"Target"_s);
    const auto target = folderRow(targetId);
    folders.push_back(target);
    if (c.view == rootRow)
      rootRow->search(c.name);
    else
      service().listChildren(c.view, std::nullopt, false, true, nullptr, nullptr);
    settle();
    // Taken from the view, as only that row has the view for its parent.
    const auto row = std::dynamic_pointer_cast<DriveFileElement>(c.view->children.lookup(id));
    ASSERT_TRUE(row);
    fake.http().clearJournal();
    log.lines.clear();
    // Only the GET for the file is made to fail; the PATCH would still succeed if it were sent.
    if (c.lookupFails) fake.http().scriptFailure({"GET", u"/drive/v3/files/"_s + id, FakeFailureKind::NotFound});

    service().move({row}, target);
    settle();

    const auto lookups = fake.http().requests(u"/drive/v3/files/"_s + id, "GET");
    // A single request, which asks for the parents field only.
    ASSERT_EQ(lookups.size(), 1u) << "the folder it leaves is asked for";
    EXPECT_EQ(lookups[0].queryValue(u"fields"_s), u"parents"_s);
    if (c.lookupFails) {
      // Without knowing the old folder nothing is sent, so the file and the row both stay where
      // they were.
      EXPECT_TRUE(writes().isEmpty());
      EXPECT_EQ(fake.file(id)->parent, work);
      EXPECT_EQ(row->parent.lock(), c.view);
      ASSERT_EQ(log.lines.size(), 1);
      EXPECT_TRUE(log.lines[0].startsWith(u"Google drive batch move error:\n"_s));
    } else {
      // The folder named in removeParents is the one the lookup brought, not the view.
      EXPECT_EQ(writes(), QStringList{u"PATCH "_s + id + u"?addParents="_s + targetId + u"&removeParents="_s + work +
                                      u"&supportsAllDrives=true {}"_s});
      EXPECT_EQ(fake.file(id)->parent, targetId);
      EXPECT_EQ(row->parent.lock(), target);
      // The row leaves the view for the target instead of being shown in both.
      EXPECT_FALSE(c.view->children.containsId(id));
      EXPECT_TRUE(target->children.containsId(id));
      EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
    }
    EXPECT_TRUE(consistentTree(*rootRow));
    EXPECT_TRUE(consistentTree(*target));
    if (c.view == rootRow) {
      // The root serves two rounds with a search. Ending the first one and loading the children
      // again gives the next round the ordinary root to start from.
      rootRow->cancelSearch();
      rootRow->loadChildren(false);
    }
  }
}

// The three batch operations, each on the first rows of a listed folder and a target folder.
struct Operation {
  const char* what;
  // What the log line of a failure starts with; each operation has its own.
  QString prefix;
  std::function<void(DriveService&, const Rows&, const std::shared_ptr<DriveFileElement>&)> run;
  // Whether the row was acted on, as the tree and the row show it.
  std::function<bool(const std::shared_ptr<DriveFileElement>&, const std::shared_ptr<DriveFileElement>&)> done;
};

// Each operation has its own sign of success: a trashed row is gone from its folder, a starred one
// carries the flag, a moved one has the target for its parent. The two shared tests below ask only
// done() and need not know which operation they run.
const Operation operations[] = {
    {"trash", u"Google drive batch execute error:\n"_s,
     [](DriveService& s, const Rows& rows, const auto&) { s.trash(rows, true, false); },
     [](const auto& row, const auto&) { return !inItsFolder(row); }},
    {"star", u"Google drive batch add/remove starred error:\n"_s,
     [](DriveService& s, const Rows& rows, const auto&) { s.toggleStarred(rows); },
     [](const auto& row, const auto&) { return row->starred; }},
    {"move", u"Google drive batch move error:\n"_s,
     [](DriveService& s, const Rows& rows, const auto& target) { s.move(rows, target); },
     [](const auto& row, const auto& target) { return row->parent.lock() == target; }},
};

TEST_F(DriveBatchesTest, OnlyTheRowsWhoseRequestSucceededChangeAndEachFailureIsLogged) {
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.what);
    const Rows rows = listedFolder({u"a.txt"_s, u"b.txt"_s, u"c.txt"_s});
    const auto target = folderRow(fake.addFolder(u"Target"_s));
    folders.push_back(target);
    // Fails one call inside the batch, while the batch itself and the calls on both sides of the
    // failing one succeed.
    fake.http().scriptFailure({"PATCH", u"/drive/v3/files/"_s + rows[1]->id(), FakeFailureKind::NotFound});
    // The failure of the operation before is still in the log and would be counted again.
    log.lines.clear();

    op.run(service(), rows, target);
    settle();

    // The three rows go out once; the failed one is not sent again.
    EXPECT_EQ(shape(), QStringList{u"batch 3"_s});
    EXPECT_TRUE(op.done(rows[0], target));
    // The row in the middle fails, so an answer matched to the wrong row would show up here or in
    // the checks beside it.
    EXPECT_FALSE(op.done(rows[1], target));
    EXPECT_TRUE(op.done(rows[2], target));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(op.prefix)) << log.lines[0].toStdString();
    EXPECT_GT(log.lines[0].size(), op.prefix.size()) << "the part's own description follows";
    // The failed row must still have a parent, and that folder must have come through the removal
    // of its neighbours intact.
    EXPECT_TRUE(consistentTree(*rows[1]->parent.lock()));
    EXPECT_TRUE(consistentTree(*target));
  }
}

TEST_F(DriveBatchesTest, AFailedBatchIsLoggedAndChangesNothing) {
  for (const Operation& op : operations) {
    // One row travels alone and three in a batch, two different ways for the whole operation to
    // fail.
    for (const int count : {1, 3}) {
      SCOPED_TRACE(u"%1 of %2"_s.arg(QLatin1StringView(op.what)).arg(count).toStdString());
      const Rows rows = listedFolder(QStringList{u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}.mid(0, count));
      const auto target = folderRow(fake.addFolder(u"Target"_s));
      folders.push_back(target);
      fake.http().clearJournal();
      // The failure has to sit where the request goes: on the file for a single row, on the batch
      // address for three.
      if (count == 1)
        fake.http().scriptFailure({"PATCH", u"/drive/v3/files/*"_s, FakeFailureKind::ServerError});
      else
        fake.http().scriptFailure({"POST", u"/batch/drive/v3"_s, FakeFailureKind::ServerError});
      log.lines.clear();

      op.run(service(), rows, target);
      settle();

      for (const auto& row : rows) {
        EXPECT_FALSE(op.done(row, target));
      }
      // One line for the failed trip, not one for each row in it; the next check rules out other
      // lines too.
      EXPECT_EQ(logged(op.prefix).size(), 1);
      EXPECT_EQ(log.lines.size(), 1);
      // With nothing changed there is nothing to take out or to refresh.
      EXPECT_TRUE(browser.calls.isEmpty());
      EXPECT_TRUE(listings().empty()) << "neither Trash nor Starred is listed again";
    }
  }
}

TEST_F(DriveBatchesTest, ItemsOnASharedDriveAreTrashedAndMoved) {
  // The drive's id serves as the parent id of what lies at its top, so it can be listed like a
  // folder.
  const QString drive = fake.addSharedDrive(u"Team"_s);
  const QString inside = fake.addFolder(u"Inside"_s, drive);
  fake.addFile(u"moved.txt"_s, "m", drive);
  fake.addFile(u"trashed.txt"_s, "t", drive);
  const Rows rows = listed(drive);
  ASSERT_EQ(rows.size(), 3);
  // The target is itself a row of the same listing, so the move goes from a folder into one of its
  // own children.
  const auto target = rows[0];
  ASSERT_EQ(target->id(), inside);

  service().move({rows[1]}, target);
  // Starts before the move has been answered, so both operations work on the same parent at once.
  service().trash({rows[2]}, true, false);
  settle();

  EXPECT_EQ(fake.file(rows[1]->id())->parent, inside);
  EXPECT_TRUE(fake.file(rows[2]->id())->trashed);
  EXPECT_EQ(rows[1]->parent.lock(), target);
  EXPECT_FALSE(inItsFolder(rows[2]));
  // Both the folder gained from and the one lost from are checked, as each was changed while the
  // other request was under way.
  EXPECT_TRUE(consistentTree(*target));
  EXPECT_TRUE(consistentTree(*folders.back()));
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

// A shortcut's row has two ids: ownId() is the shortcut itself and id() the file it points to. A
// request built from id() would trash, delete or move the user's real file, so each operation has
// to use ownId().
TEST_F(DriveBatchesTest, AShortcutsRowActsOnTheShortcutAndLeavesItsTarget) {
  const struct {
    const char* what;
    std::function<void(DriveService&, const std::shared_ptr<DriveFileElement>&,
                       const std::shared_ptr<DriveFileElement>&)>
        run;
    // Gets the shortcut as the fake holds it afterwards; nullopt means that it no longer exists,
    // which is success for the delete alone.
    std::function<bool(const std::optional<FakeDrive::File>&, const QString&)> done;
  } cases[] = {
      {"trash", [](DriveService& s, const auto& row, const auto&) { s.trash({row}, true, false); },
       [](const auto& file, const QString&) { return file && file->trashed; }},
      {"delete", [](DriveService& s, const auto& row, const auto&) { s.trash({row}, true, true); },
       [](const auto& file, const QString&) { return !file; }},
      {"move", [](DriveService& s, const auto& row, const auto& target) { s.move({row}, target); },
       [](const auto& file, const QString& target) { return file && file->parent == target; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString work = fake.addFolder(u"Work"_s);
    const QString targetFile = fake.addFile(u"target.txt"_s, "t", work);
    const QString shortcut = fake.addShortcut(u"link"_s, targetFile, work);
    const QString targetFolder = fake.addFolder(u"Target"_s);
    const Rows rows = listed(work);
    // Both rows answer the same id(), that of the target file, so only ownId() can tell the
    // shortcut from it.
    const auto row = rows[0]->ownId() == shortcut ? rows[0] : rows[1];
    ASSERT_EQ(row->ownId(), shortcut);
    ASSERT_EQ(row->id(), targetFile);
    const auto target = folderRow(targetFolder);
    folders.push_back(target);

    c.run(service(), row, target);
    settle();

    EXPECT_TRUE(c.done(fake.file(shortcut), targetFolder));
    // The file pointed to must still exist, outside the trash and in its old folder, whatever
    // became of the shortcut.
    const auto untouched = fake.file(targetFile);
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(untouched->trashed);
    EXPECT_EQ(untouched->parent, work);
  }
}

}  // namespace
