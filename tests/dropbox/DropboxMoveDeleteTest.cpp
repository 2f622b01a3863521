/*
 * Moves and deletes Dropbox rows and checks that the outline follows what the service has done and
 * not what was asked of it. A move, or a deletion of several items, starts a batch job that is
 * checked on the clock; once it has ended, the rows of the entries that succeeded change parent or
 * leave, and the others stay and are logged. A single deletion takes effect with its answer. Rows
 * come from rowAt, which reads the fake service, so an item has to be added there before its row
 * is asked for.
 */
#include "DropboxFixture.h"

#include "local/LocalFileElement.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include <fstream>
#include <map>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using Relocations = std::vector<std::pair<QString, QString>>;

class DropboxMoveDeleteTest : public DropboxFixture {
 protected:
  void TearDown() override {
    // These rows belong to the account that the base is about to let go, so they are dropped
    // first.
    rows_.clear();
    DropboxFixture::TearDown();
  }
  // A fresh account over an empty Dropbox, for the next case of a table.
  void startOver() {
    rows_.clear();
    // Builds a new account with its own root and client; the fake service stays the same, so its
    // items have to be cleared by hand.
    SetUp();
    // Removing a top folder takes what lies in it too. A table case that uses another top-level
    // name needs it added here, or its item is still there for the next case.
    for (const QString& top : {u"/a"_s, u"/ab.txt"_s, u"/a.txt"_s, u"/c"_s, u"/x"_s, u"/x.txt"_s})
      if (fake.entry(top)) fake.remove(top);
    fake.http().clearJournal();
    log.lines.clear();
    browser.calls.clear();
  }

  // The row of the item at `path` (display form; "" is the root) below rows made for each folder above
  // it, as the outline holds them once those folders are listed. Made once per path.
  DropboxFileElement::Ptr rowAt(const QString& path) {
    // The recursion ends here: /a/b.txt asks for /a, which asks for the empty path.
    if (path.isEmpty()) return root();
    // Dropbox paths ignore letter case, so /X.txt and /x.txt share one row.
    const QString key = path.toLower();
    if (const auto found = rows_.find(key); found != rows_.end()) return found->second;
    const DropboxFileElement::Ptr parent = rowAt(path.section(u'/', 0, -2));
    const auto entry = fake.entry(path);
    // Does not stop the test; the row is then made as a file with its path for an id.
    EXPECT_TRUE(entry) << path.toStdString();
    const bool folder = entry && entry->folder;
    const auto made = row({{".tag"_L1, folder ? u"folder"_s : u"file"_s},
                           {"name"_L1, path.section(u'/', -1)},
                           {"id"_L1, entry ? entry->id : path},
                           {"path_lower"_L1, key}},
                          parent);
    // row() just sets the parent. Without this step the parent would not hold the row, and holds()
    // and removals would not find it.
    parent->listedChildren().append(made);
    rows_[key] = made;
    return made;
  }
  QList<FileElement::Ptr> rowsAt(const QStringList& paths) {
    QList<FileElement::Ptr> found;
    for (const QString& path : paths) found << rowAt(path);
    return found;
  }
  static Relocations relocations(const FakeRequest& request) {
    Relocations sent;
    for (const QJsonValue& entry : body(request).value("entries"_L1).toArray())
      sent.emplace_back(entry["from_path"_L1].toString(), entry["to_path"_L1].toString());
    return sent;
  }
  static bool holds(const FileElement::Ptr& folder, const FileElement::Ptr& row) {
    // Compares the pointers, so an equal-looking row made anew does not count.
    return std::find(folder->children.begin(), folder->children.end(), row) != folder->children.end();
  }
  // The moments (seconds after the call) at which the route was asked, over `seconds` of clock.
  std::vector<double> askedAt(const QString& route, double seconds) {
    std::vector<double> moments;
    // Requests sent before the call are left out of the result.
    size_t seen = requests(route).size();
    for (double at = 0.5; at <= seconds + 1e-9; at += 0.5) {
      runClock(0.5);
      // Adds one moment per new request, so two in the same half second would show up as the same
      // moment twice.
      for (const size_t now = requests(route).size(); seen < now; ++seen) moments.push_back(at);
    }
    return moments;
  }

 private:
  std::map<QString, DropboxFileElement::Ptr> rows_;
};

TEST_F(DropboxMoveDeleteTest, AMoveSendsOneBatchOfWhatDoesNotMoveWithAFolderAndTheRowsFollowTheJob) {
  const struct {
    const char* what;
    // Folders above a file are made with it, so /a needs no entry of its own.
    QStringList items;  // made on the service; a trailing "/" makes a folder
    QStringList dragged;
    std::optional<QString> target;  // none: a row that is no Dropbox row
    // Source and destination of each entry in the batch. What lies in a dragged folder is left
    // out, because it moves along and its old path would be gone. /ab.txt is sent although it
    // starts with /a: it lies beside the folder and not in it. The source is the row's lower-case
    // path, the destination ends in the display name: /x/x.txt goes to /X.txt.
    Relocations sent;
  } cases[] = {
      {"a folder with what lies in it",
       {u"/a/b.txt"_s, u"/c/"_s},
       {u"/a"_s, u"/a/b.txt"_s},
       u"/c"_s,
       {{u"/a"_s, u"/c/a"_s}}},
      {"a folder with a file beside it",
       {u"/a/b.txt"_s, u"/ab.txt"_s, u"/c/"_s},
       {u"/a"_s, u"/ab.txt"_s},
       u"/c"_s,
       {{u"/a"_s, u"/c/a"_s}, {u"/ab.txt"_s, u"/c/ab.txt"_s}}},
      {"into the root", {u"/x/X.txt"_s}, {u"/x/X.txt"_s}, u""_s, {{u"/x/x.txt"_s, u"/X.txt"_s}}},
      {"nothing dragged", {u"/c/"_s}, {}, u"/c"_s, {}},
      {"onto a row of another kind", {u"/x.txt"_s}, {u"/x.txt"_s}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startOver();
    for (const QString& item : c.items) {
      if (item.endsWith(u'/'))
        fake.addFolder(item.chopped(1));
      else
        fake.addFile(item, "x");
    }
    const QList<FileElement::Ptr> dragged = rowsAt(c.dragged);
    const FileElement::Ptr target = c.target ? FileElement::Ptr(rowAt(*c.target))
                                             : FileElement::make(account->uuid, u"other"_s, u"other"_s, {}, true);
    const auto inside = c.dragged.contains(u"/a/b.txt"_s) ? rowAt(u"/a/b.txt"_s) : nullptr;
    // Set so that its disappearance after the move can be seen.
    if (inside) rowAt(u"/a"_s)->folderCursor = u"listed before"_s;
    fake.http().clearJournal();
    browser.calls.clear();

    service().move(dragged, target);
    settle();
    const auto batches = requests(u"files/move_batch_v2"_s);
    if (c.sent.empty()) {
      // Gives a request that was merely put off the time to go out before the journal is found
      // empty.
      runClock(1);
      EXPECT_TRUE(fake.http().journal().empty());
      continue;
    }
    ASSERT_EQ(batches.size(), 1U);
    EXPECT_EQ(relocations(batches[0]), c.sent);
    // A taken name has to fail the entry; renaming would leave the row with a path that is not the
    // item's.
    EXPECT_EQ(body(batches[0]).value("autorename"_L1), QJsonValue(false));
    EXPECT_EQ(body(batches[0]).value("allow_ownership_transfer"_L1), QJsonValue(false));
    // The rows stay until the job has ended.
    EXPECT_FALSE(holds(target, dragged.front()));

    // The first check comes half a second after the job has started.
    runClock(0.5);
    ASSERT_EQ(requests(u"files/move_batch/check_v2"_s).size(), 1U);
    for (const auto& [from, to] : c.sent) {
      EXPECT_FALSE(fake.entry(from)) << from.toStdString();
      EXPECT_TRUE(fake.entry(to)) << to.toStdString();
    }
    for (const FileElement::Ptr& moved : dragged) {
      const auto row = std::static_pointer_cast<DropboxFileElement>(moved);
      // Dragged too, but carried along by its folder, so its parent is checked separately below.
      if (row == inside) continue;
      EXPECT_EQ(row->parent.lock(), target) << row->name().toStdString();
      EXPECT_TRUE(holds(target, row));
      EXPECT_EQ(row->account.lock(), target->account.lock());
    }
    // The sent entries match the first dragged rows one to one, as the row left out comes last.
    // Row paths are lower case, so /X.txt is compared as /x.txt.
    for (size_t i = 0; i < c.sent.size(); ++i)
      EXPECT_EQ(std::static_pointer_cast<DropboxFileElement>(dragged[static_cast<qsizetype>(i)])->path,
                c.sent[i].second.toLower());
    if (inside) {
      // What lay in the moved folder stays in its row, with the folder's new path.
      EXPECT_EQ(inside->parent.lock(), rowAt(u"/a"_s));
      EXPECT_EQ(inside->path, u"/c/a/b.txt"_s);
      EXPECT_FALSE(rowAt(u"/a"_s)->folderCursor);
    }
    // One refresh for the whole job, however many rows it moved.
    EXPECT_EQ(browser.calls, QStringList{u"refreshFiles"_s});
    EXPECT_TRUE(log.lines.isEmpty());
  }
}

TEST_F(DropboxMoveDeleteTest, OnlyTheEntriesThatMovedMoveTheirRowsAndTheOthersStayTrue) {
  fake.addFile(u"/a.txt"_s, "a");
  fake.addFile(u"/b.txt"_s, "mine");
  // Takes the name that /b.txt would get in /c, so that entry fails while /a.txt goes through in
  // the same job.
  fake.addFile(u"/c/b.txt"_s, "someone else's");
  const auto a = rowAt(u"/a.txt"_s);
  const auto b = rowAt(u"/b.txt"_s);
  const auto c = rowAt(u"/c"_s);

  service().move({a, b}, c);
  runClock(1);
  EXPECT_EQ(a->parent.lock(), c);
  EXPECT_EQ(a->path, u"/c/a.txt"_s);
  EXPECT_EQ(b->parent.lock(), root());
  EXPECT_EQ(b->path, u"/b.txt"_s);
  EXPECT_TRUE(holds(root(), b));
  ASSERT_EQ(log.lines.size(), 1);
  // One line for the job, naming just the entry that failed, with both paths and the service's
  // reason.
  EXPECT_EQ(log.lines[0], u"Move dropbox files error:\n/b.txt \u2192 /c/b.txt: to/conflict/file"_s);

  // The row still names its own item: deleting it leaves the other alone.
  service().deleteElements({b});
  settle();
  // Had the row taken the path /c/b.txt in spite of the conflict, this deletion would have hit the
  // other file.
  EXPECT_FALSE(fake.entry(u"/b.txt"_s));
  EXPECT_EQ(fake.entry(u"/c/b.txt"_s)->content, "someone else's");
}

TEST_F(DropboxMoveDeleteTest, AJobIsCheckedWithGrowingWaitsAndCountsAsFailedAfterTwoMinutes) {
  const struct {
    const char* what;
    // The number of checks answered with "still running": after 4 of them the fifth finds the job
    // complete.
    int pending;
    // The waits are 0.5, 1, 2 and 4 seconds and then 5 each, which gives 0.5, 1.5, 3.5, 7.5 and
    // 12.5. After 117.5 the next full wait would end at 122.5, so it is cut short for a last check
    // at 120.
    std::vector<double> checks;
    bool moved;
  } cases[] = {
      {"complete on the fifth check", 4, {0.5, 1.5, 3.5, 7.5, 12.5}, true},
      {"still running",
       1000,
       {0.5,  1.5,  3.5,  7.5,  12.5, 17.5, 22.5, 27.5, 32.5,  37.5,  42.5,  47.5,  52.5, 57.5,
        62.5, 67.5, 72.5, 77.5, 82.5, 87.5, 92.5, 97.5, 102.5, 107.5, 112.5, 117.5, 120},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startOver();
    fake.addFile(u"/a.txt"_s, "a");
    fake.addFolder(u"/c"_s);
    fake.setPendingChecks(c.pending);
    const auto a = rowAt(u"/a.txt"_s);
    service().move({a}, rowAt(u"/c"_s));
    // The job has to be started before the clock is moved, or the moments would be counted from
    // too early.
    settle();
    // Watches for 200 seconds, well past the limit, to show that no check follows the last one.
    EXPECT_EQ(askedAt(u"files/move_batch/check_v2"_s, 200), c.checks);
    EXPECT_EQ(a->parent.lock() == rowAt(u"/c"_s), c.moved);
    EXPECT_EQ(a->path, c.moved ? u"/c/a.txt"_s : u"/a.txt"_s);
    EXPECT_EQ(log.lines.size(), c.moved ? 0 : 1);
    if (!c.moved) {
      EXPECT_TRUE(log.lines[0].startsWith(u"Move dropbox files error:\n"_s));
    }
  }
}

TEST_F(DropboxMoveDeleteTest, AMoveThatCannotStartChangesNothingAndAGoneAccountStopsTheChecks) {
  fake.addFile(u"/a.txt"_s, "a");
  const auto a = rowAt(u"/a.txt"_s);
  fake.addFolder(u"/c"_s);
  const auto c = rowAt(u"/c"_s);
  // Refuses the start of the job itself, so there is no job to check.
  fake.http().scriptFailure({"", u"/2/files/move_batch_v2"_s, FakeFailureKind::Forbidden});
  service().move({a}, c);
  runClock(2);
  EXPECT_EQ(a->parent.lock(), root());
  EXPECT_TRUE(requests(u"files/move_batch/check_v2"_s).empty());
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"Move dropbox files error:\n"_s));

  // Keeps the second job running at its first check, so another one is due when the account goes.
  fake.setPendingChecks(3);
  service().move({a}, c);
  settle();
  runClock(0.5);
  ASSERT_EQ(requests(u"files/move_batch/check_v2"_s).size(), 1U);
  account.reset();
  // Uses advance, because runClock waits on the account's client, which no longer exists. 130
  // seconds go past every check that was still to come.
  advance(130);
  EXPECT_EQ(requests(u"files/move_batch/check_v2"_s).size(), 1U);
  EXPECT_EQ(log.lines.size(), 1);
}

TEST_F(DropboxMoveDeleteTest, RowsLeaveOnlyOnceTheirItemsAreDeleted) {
  browser.removesRows = true;
  // A job ends at its third check, 3.5 seconds after its start.
  fake.setPendingChecks(2);
  for (const QString& name : {u"/one.txt"_s, u"/gone.txt"_s, u"/two.txt"_s, u"/three.txt"_s, u"/kept.txt"_s})
    fake.addFile(name, "x");
  const auto one = rowAt(u"/one.txt"_s);
  const auto gone = rowAt(u"/gone.txt"_s);
  const auto two = rowAt(u"/two.txt"_s);
  const auto three = rowAt(u"/three.txt"_s);
  const auto kept = rowAt(u"/kept.txt"_s);
  // Removed behind the rows' back, so deleting this row fails while the row itself is still there.
  fake.remove(u"/gone.txt"_s);

  // One item: delete_v2; the row goes with the answer.
  service().deleteElements({one});
  // Not taken out ahead of the answer.
  EXPECT_TRUE(holds(root(), one));
  settle();
  EXPECT_EQ(body(requests(u"files/delete_v2"_s).at(0)), (QJsonObject{{"path"_L1, u"/one.txt"_s}}));
  EXPECT_FALSE(holds(root(), one));
  EXPECT_EQ(browser.calls, QStringList{u"removed:"_s + one->id()});

  // One that fails stays.
  service().deleteElements({gone});
  settle();
  EXPECT_TRUE(holds(root(), gone));
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"Delete single dropbox file error:\n"_s));

  // A batch: its rows stay until the job has ended; then the deleted ones go and the failed one stays.
  service().deleteElements({two, gone, three});
  settle();
  const auto batch = requests(u"files/delete_batch"_s);
  ASSERT_EQ(batch.size(), 1U);
  // The entries keep the order of the rows given, with the missing item between two good ones, so
  // a failure in the middle must not stop the third.
  EXPECT_EQ(body(batch[0]).value("entries"_L1).toArray(),
            (QJsonArray{QJsonObject{{"path"_L1, u"/two.txt"_s}}, QJsonObject{{"path"_L1, u"/gone.txt"_s}},
                        QJsonObject{{"path"_L1, u"/three.txt"_s}}}));
  runClock(3);
  // The checks at 0.5 and 1.5 seconds have found the job still running; the one at 3.5 falls
  // within the next second.
  EXPECT_TRUE(holds(root(), two));
  runClock(1);
  EXPECT_EQ(requests(u"files/delete_batch/check"_s).size(), 3U);
  EXPECT_FALSE(holds(root(), two));
  EXPECT_FALSE(holds(root(), three));
  EXPECT_TRUE(holds(root(), gone));
  // Both rows leave in a single removal.
  EXPECT_EQ(browser.calls.last(), u"removed:"_s + two->id() + u',' + three->id());
  ASSERT_EQ(log.lines.size(), 2);
  EXPECT_EQ(log.lines[1], u"Batch delete dropbox files error:\n/gone.txt: path_lookup/not_found"_s);

  // A batch that cannot start removes nothing.
  fake.http().scriptFailure({"", u"/2/files/delete_batch"_s, FakeFailureKind::Forbidden});
  service().deleteElements({gone, kept});
  runClock(5);
  // kept.txt could have been deleted, but the job never started, so its row stays.
  EXPECT_TRUE(holds(root(), kept));
  ASSERT_EQ(log.lines.size(), 3);
  EXPECT_TRUE(log.lines[2].startsWith(u"Batch delete dropbox files error:\n"_s));
}

TEST_F(DropboxMoveDeleteTest, RemovalsAskFirstAndNeverSpeakOfAPermanentDeletion) {
  fake.addFile(u"/a.txt"_s, "a");
  fake.addFile(u"/b.txt"_s, "b");
  const auto a = rowAt(u"/a.txt"_s);
  const auto b = rowAt(u"/b.txt"_s);
  const struct {
    const char* what;
    // The cases share a and b and look at whether a request goes out, not at what it deletes, so
    // it does not matter that an earlier case has already deleted a.
    std::function<void()> remove;
    bool asks;
  } cases[] = {
      {"removeElements, permanent",
       [&] {
         account->removeElements({a, b}, false, true);
       },
       true},
      {"removeElements, confirmed", [&] { account->removeElements({a}, true, true); }, false},
      {"trash of a row", [&] { b->trash(false, true); }, true},
      {"nothing to remove", [&] { account->removeElements({}, false, false); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    browser.calls.clear();
    // Starts as true, so finding it false afterwards shows that the question set it, even where
    // the caller asked for a permanent removal.
    browser.pendingPermanent = true;
    fake.http().clearJournal();
    c.remove();
    settle();
    if (c.asks) {
      ASSERT_EQ(browser.calls.size(), 1);
      EXPECT_TRUE(browser.calls[0].startsWith(u"confirmRemoval:"_s));
      EXPECT_FALSE(browser.pendingPermanent);
      EXPECT_TRUE(fake.http().journal().empty());
      // The deletion starts from the answer to the question and not before.
      browser.confirm();
      settle();
    }
    // The text is made a std::string because == on two char pointers would compare addresses.
    EXPECT_EQ(fake.http().journal().empty(), std::string(c.what) == "nothing to remove");
  }
}

TEST_F(DropboxMoveDeleteTest, AMixedDropMovesBetweenAccountsThenUploadsThenMovesWithinTheAccountOnce) {
  // Dropbox folder rows that note the uploads they are asked for.
  struct NotingFolder final : DropboxFileElement {
    using DropboxFileElement::DropboxFileElement;
    static std::shared_ptr<NotingFolder> make(const std::shared_ptr<DropboxAccount>& owner) {
      return std::make_shared<NotingFolder>(MakeKey{}, owner->uuid, owner->dropboxService, u"id:target"_s, u"target"_s,
                                            u"dbxFolder"_s, true, u"/target"_s);
    }
    void uploadFile(const std::filesystem::path& url, Completion) override {
      // Notes the upload instead of starting one. The text goes into the other service's journal,
      // so one list shows the order of both kinds of work.
      journal->append(u"upload "_s + QString::fromStdString(url.filename().string()) + u" (batches sent: "_s +
                      QString::number(batchesSent()) + u')');
    }
    std::function<int()> batchesSent;
    QStringList* journal = nullptr;
  };
  fake.addFolder(u"/target"_s);
  fake.addFile(u"/mine.txt"_s, "m");
  const auto target = NotingFolder::make(account);
  // make() leaves parent and account open, so they are set here as for a listed row.
  target->parent = root();
  target->account = account;
  root()->appendChild(target);
  const auto other = std::make_shared<ScriptedCloudService>();
  target->journal = &other->journal;
  // Counts the account's open calls. At 0 during an upload, the move batch has not gone out yet.
  target->batchesSent = [&] { return account->dropboxClient->transport().callsInFlight(); };

  QTemporaryDir dir;
  const std::filesystem::path folder(QFile::encodeName(dir.path()).toStdString());
  std::ofstream(folder / "one.txt") << "1";
  std::ofstream(folder / "two.txt") << "2";
  const auto local = FileElement::make(QUuid::createUuid(), u"local"_s, u"local"_s, {}, true);
  // The kinds are mixed on purpose: the row from this account lies between the two local files and
  // the other account's row is not first, so the expected order cannot come from the drop's own
  // order.
  const QList<FileElement::Ptr> dropped{LocalFileElement::make(folder / "one.txt", local),
                                        ScriptedCloudElement::make(other, u"drive.txt"_s), rowAt(u"/mine.txt"_s),
                                        LocalFileElement::make(folder / "two.txt", local)};

  account->moveElements(dropped, target);
  // No wait before this: the other account's row is queued first and the uploads follow, still
  // inside moveElements.
  EXPECT_EQ(other->journal, QStringList({u"enqueue drive.txt"_s, u"upload one.txt (batches sent: 0)"_s,
                                         u"upload two.txt (batches sent: 0)"_s}));
  settle();
  const auto batches = requests(u"files/move_batch_v2"_s);
  // The single row of this account goes in one batch, although other kinds lay around it in the
  // drop.
  ASSERT_EQ(batches.size(), 1U);
  EXPECT_EQ(relocations(batches[0]), (Relocations{{u"/mine.txt"_s, u"/target/mine.txt"_s}}));
  // The queued download is never run here, so it is cancelled before the test ends.
  for (const auto& queued : other->queue)
    if (const auto row = queued.lock()) row->cancelDownload();
}

}  // namespace
