/*
 * Fills a real temporary folder, searches it through LocalAccountElement and checks which rows are
 * shown, which are set aside and what the delegate was told. Most tests choose a search with
 * use(), open the root and search; searchAndWait() covers the case where results come later than
 * the call. While results are shown, top->children holds them and cachedChildren() holds the
 * folder's own rows. Calling cancelSearch() and then loadChildren(false) brings the folder rows
 * back, so tests check them only after that pair. Tests that run both searches drop their accounts
 * between rounds.
 */
#include "local/LocalAccountElement.h"

#include "elements/Defaults.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingLog.h"
#include "support/Spin.h"

#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

enum class Mode { metadata, simple };

class LocalAccountElementTest : public test::LocalFolderFixture {
 protected:
  // Called before the search starts. Metadata mode clears the setting instead of storing false, so
  // it runs on whatever an unset value means.
  void use(Mode mode) {
    context().defaults().simpleLocalSearch.setEnabled(mode == Mode::simple ? std::optional(true) : std::nullopt);
  }
  // Runs a search and waits for its results to be shown.
  void searchAndWait(const std::shared_ptr<LocalAccountElement>& top, const QString& query) {
    // Earlier searches in the same test leave their calls in the list, so the wait is for growth
    // past this count and not for the mere presence of a refresh.
    const int before = static_cast<int>(delegate.calls.count(u"refreshFiles"_s));
    top->search(query);
    // A fatal assertion leaves only this helper. After a timeout the calling test goes on, and its
    // own checks of the names fail next.
    ASSERT_TRUE(test::spinUntil([&] {
      advance(0);
      return delegate.calls.count(u"refreshFiles"_s) > before;
    }));
  }
  // For tests where the order of rows does not matter. The sort compares code units, so capitals
  // come first: "MONTHLY REPORT.pdf" stands before "report.txt".
  static QStringList sortedNames(const FileElement& parent) {
    QStringList result = names(parent);
    result.sort();
    return result;
  }
};

// The query "report" also finds "MONTHLY REPORT.pdf" in a subfolder, so both searches ignore case
// and go down the tree. The dotted names appear in neither list. The two lists differ by the
// folder "reports" and by the file under "excluded", which only the metadata search returns.
TEST_F(LocalAccountElementTest, BothSearchesFindNamesButTheSimpleOneSkipsFoldersExcludedAndHiddenItems) {
  write("report.txt");
  write("sub/MONTHLY REPORT.pdf");
  write("sub/.report-hidden");
  write(".hidden/report-in-hidden.txt");
  write("excluded/report-excluded.txt");
  mkdir("reports");
  write("other.txt");
  struct Case {
    Mode mode;
    QStringList expected;
  } cases[] = {
      {Mode::metadata, {u"MONTHLY REPORT.pdf"_s, u"report-excluded.txt"_s, u"report.txt"_s, u"reports"_s}},
      {Mode::simple, {u"MONTHLY REPORT.pdf"_s, u"report.txt"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode == Mode::simple ? "simple" : "metadata");
    use(c.mode);
    auto account = makeAccount(root, false);
    // Exclusion goes by the folder's full path, not its name, and is set before the root is opened
    // and searched.
    account->excludedDirs.setSet({QFile::decodeName(path("excluded").c_str())});
    auto top = openRoot(account);
    searchAndWait(top, u"report"_s);
    EXPECT_EQ(sortedNames(*top), c.expected);
    accounts.clear();
  }
}

TEST_F(LocalAccountElementTest, OnlyTheMetadataSearchStopsAt250Results) {
  // All 300 names contain "item", 50 more than the metadata search returns, so a count of 250 can
  // only come from the limit.
  for (int i = 0; i < 300; ++i) write("many/item" + std::to_string(i) + ".txt");
  for (const Mode mode : {Mode::metadata, Mode::simple}) {
    use(mode);
    auto top = openRoot(makeAccount(root, false));
    searchAndWait(top, u"item"_s);
    EXPECT_EQ(top->children.count(), mode == Mode::simple ? 300 : 250);
    accounts.clear();
  }
}

// The texts come at 0, 0.2 and 0.4 seconds, and each one starts the delay again. At 0.69 nothing
// is shown yet; at 0.70, which is 0.3 after the last text, the search for "be" runs. Without the
// restart the search for "a" would have run at 0.3.
TEST_F(LocalAccountElementTest, TypingRunsOneSearchWithTheLastText) {
  write("alpha.txt");
  write("beta.txt");
  use(Mode::simple);
  auto top = openRoot(makeAccount(root, false));
  top->searchDebounced(u"a"_s);
  advance(0.2);
  top->searchDebounced(u"al"_s);
  advance(0.2);
  top->searchDebounced(u"be"_s);
  advance(0.29);
  EXPECT_FALSE(top->showsResults());
  advance(0.01);
  EXPECT_EQ(names(*top), QStringList{u"beta.txt"_s});
  // One refresh in all shows that "a" and "al" were never searched, not merely replaced quickly.
  EXPECT_EQ(delegate.calls.count(u"refreshFiles"_s), 1);
}

TEST_F(LocalAccountElementTest, TheFolderRowsComeBackAfterSearchesAndTakeChangesMadeMeanwhile) {
  write("a/one.txt");
  write("b/two.txt");
  use(Mode::simple);
  auto top = openRoot(makeAccount(root, false));
  // Kept to compare objects later, because equal names alone would not show that the rows were
  // reused.
  const auto original = top->children.elements();
  // With two searches in a row, the second must not set aside the first one's results as if they
  // were the folder's rows, or "a" and "b" would be lost when the search ends.
  top->search(u"one"_s);
  top->search(u"two"_s);
  EXPECT_EQ(names(*top), QStringList{u"two.txt"_s});

  // A folder made in the root during a search joins the rows set aside, not the results.
  mkdir("made");
  top->insertChild(LocalFileElement::make(path("made"), top), 0);
  EXPECT_EQ(names(*top), QStringList{u"two.txt"_s});
  // An item removed meanwhile leaves both.
  fs::remove_all(path("b"));
  // Index 2 is the row of "b" here, since "a" and "made" are what remains at the end. The result
  // two.txt lay in b/, so it has to go too although it was not the row passed.
  top->removeChild(*top->listedChildren().at(2));
  EXPECT_TRUE(top->children.isEmpty()) << "the result inside the removed folder went with it";

  top->cancelSearch();
  top->loadChildren(false);
  EXPECT_FALSE(top->showsResults());
  EXPECT_EQ(names(*top), (QStringList{u"a"_s, u"made"_s}));
  EXPECT_EQ(top->children.at(0), original.at(0)) << "the rows set aside are reused";
}

TEST_F(LocalAccountElementTest, ItemsArrivingDuringASearchJoinTheFolderRowsAndOnlyMatchesJoinTheResults) {
  for (const Mode mode : {Mode::metadata, Mode::simple}) {
    SCOPED_TRACE(mode == Mode::simple ? "simple" : "metadata");
    QTemporaryDir otherDir;
    const fs::path elsewhere = QFile::encodeName(otherDir.path()).toStdString();
    std::ofstream(elsewhere / "sport.txt") << "x";
    std::ofstream(elsewhere / "misc.txt") << "x";
    write("a/report.txt");
    write("notes.txt");
    use(mode);
    auto top = openRoot(makeAccount(root, false));
    auto source = openRoot(makeAccount(elsewhere, false));
    const auto a = child(*top, u"a"_s);
    // The folder is listed before the search so that it has loaded rows for the later copy to
    // join.
    a->loadChildren(true);
    const auto misc = std::dynamic_pointer_cast<LocalFileElement>(child(*source, u"misc.txt"_s));
    const auto sport = std::dynamic_pointer_cast<LocalFileElement>(child(*source, u"sport.txt"_s));
    // "rt.txt" is part of "report.txt" and "sport.txt" but not of "report copy.txt", where " copy"
    // follows "rt", nor of "misc.txt" or "notes.txt". One query therefore gives arrivals that
    // match and arrivals that do not.
    searchAndWait(top, u"rt.txt"_s);
    ASSERT_EQ(names(*top), QStringList{u"report.txt"_s});

    // "report copy.txt" is not found by the query: it joins its folder's loaded rows, not the results.
    delegate.calls.clear();
    std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"report.txt"_s))->duplicate();
    EXPECT_EQ(names(*top), QStringList{u"report.txt"_s});
    EXPECT_EQ(names(*a), (QStringList{u"report copy.txt"_s, u"report.txt"_s}));
    for (const QString& call : delegate.calls) EXPECT_FALSE(call.startsWith(u"select:"_s)) << "no row shows the copy";

    // Rows moved into the root join the rows set aside as themselves; the results gain what the query finds.
    top->moveElements(1, {misc, sport});
    EXPECT_EQ(names(*top), (QStringList{u"report.txt"_s, u"sport.txt"_s}));
    // The rows set aside are read directly while results are still shown. They are in name order,
    // so the two moved rows sit at 1 and 3, between and after the old ones.
    QStringList kept;
    for (const auto& row : *top->cachedChildren()) kept.append(row->name());
    EXPECT_EQ(kept, (QStringList{u"a"_s, u"misc.txt"_s, u"notes.txt"_s, u"sport.txt"_s}));
    EXPECT_EQ(top->cachedChildren()->at(1), misc);
    EXPECT_EQ(top->cachedChildren()->at(3), sport);

    // A copy the query finds is shown and selected.
    searchAndWait(top, u"sport"_s);
    const auto shownSport = std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"sport.txt"_s));
    ASSERT_NE(shownSport, nullptr);
    // Cleared so that a recorded selection can only come from the duplicate below.
    delegate.calls.clear();
    shownSport->duplicate();
    // Not sorted on purpose: among the results the copy follows its original. In the folder's rows
    // it comes before it, because a space sorts ahead of a dot.
    EXPECT_EQ(names(*top), (QStringList{u"sport.txt"_s, u"sport copy.txt"_s}));
    const auto shownCopy = child(*top, u"sport copy.txt"_s);
    ASSERT_NE(shownCopy, nullptr);
    EXPECT_TRUE(delegate.calls.contains(u"select:"_s + shownCopy->id()));

    top->cancelSearch();
    top->loadChildren(false);
    EXPECT_EQ(names(*top), (QStringList{u"a"_s, u"misc.txt"_s, u"notes.txt"_s, u"sport copy.txt"_s, u"sport.txt"_s}));
    EXPECT_EQ(child(*top, u"misc.txt"_s), misc) << "no second row was made for a moved item";
    accounts.clear();
    // The next mode writes the same names into the same root, so everything the first left there
    // has to go.
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  }
}

// However a file arrives in the root during a search (pasted, copied in by a drop of files or of rows, moved
// in, made with New File), it joins the rows set aside, and the results when the query finds it: once.
TEST_F(LocalAccountElementTest, EveryWayAFileArrivesDuringASearchFollowsTheQuery) {
  for (const Mode mode : {Mode::metadata, Mode::simple}) {
    SCOPED_TRACE(mode == Mode::simple ? "simple" : "metadata");
    QTemporaryDir otherDir;
    const fs::path elsewhere = QFile::encodeName(otherDir.path()).toStdString();
    for (const char* name : {"pasted sport.txt", "pasted misc.txt", "dropped sport.txt", "moved sport.txt",
                             "row sport.txt", "row misc.txt"})
      std::ofstream(elsewhere / name) << "x";
    write("old sport.txt");
    use(mode);
    auto top = openRoot(makeAccount(root, false));
    auto source = openRoot(makeAccount(elsewhere, false));
    searchAndWait(top, u"sport"_s);
    ASSERT_EQ(names(*top), QStringList{u"old sport.txt"_s});
    const auto url = [&](const char* name) {
      return QUrl::fromLocalFile(QFile::decodeName((elsewhere / name).c_str()));
    };
    const auto rowOf = [&](const QString& name) { return child(*source, name); };

    // The cases run one after another within a single open search, so the results and the rows set
    // aside build up from case to case. Only the last check ends the search.
    const struct {
      const char* what;
      std::function<void()> arrive;
      QString found;  // what joins the results; empty: nothing
      QString kept;   // what joins the rows set aside
    } cases[] = {
        {"pasted", [&] { top->receiveUrl(0, url("pasted sport.txt")); }, u"pasted sport.txt"_s, u"pasted sport.txt"_s},
        {"pasted, not found", [&] { top->receiveUrl(0, url("pasted misc.txt")); }, QString(), u"pasted misc.txt"_s},
        {"files dropped as a copy", [&] { top->receiveUrls(0, {url("dropped sport.txt")}); }, u"dropped sport.txt"_s,
         u"dropped sport.txt"_s},
        {"files dropped as a move", [&] { top->receiveUrls(1, {url("moved sport.txt")}); }, u"moved sport.txt"_s,
         u"moved sport.txt"_s},
        {"rows dropped as a copy",
         [&] {
           // Two rows in one drop, of which the query finds one. The other is covered by the total
           // at the end.
           top->moveElements(0, {rowOf(u"row sport.txt"_s), rowOf(u"row misc.txt"_s)});
         },
         u"row sport.txt"_s, u"row sport.txt"_s},
        {"New File",
         [&] {
           // createFile() hands the made element to the callback, and the callback inserts it, so
           // this case tests insertChild() with an element the caller already holds.
           top->createFile(u"new sport.txt"_s, [&](const FileElement::Ptr& made) {
             top->insertChild(made, 0);
             EXPECT_GE(top->children.indexOf(made.get()), 0) << "the made row itself is shown, to be selected";
           });
         },
         u"new sport.txt"_s, u"new sport.txt"_s},
        {"New File, not found",
         [&] { top->createFile(u"new misc.txt"_s, [&](const FileElement::Ptr& made) { top->insertChild(made, 0); }); },
         QString(), u"new misc.txt"_s},
    };
    // Grows by each name that is found, so every case also checks that earlier results are still
    // there, once each.
    QStringList shown{u"old sport.txt"_s};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      c.arrive();
      if (!c.found.isEmpty()) shown.append(c.found);
      QStringList results = names(*top);
      results.sort();
      QStringList expected = shown;
      expected.sort();
      EXPECT_EQ(results, expected);
      QStringList kept;
      for (const auto& row : *top->cachedChildren()) kept.append(row->name());
      EXPECT_EQ(kept.count(c.kept), 1) << kept.join(u", "_s).toStdString();
    }
    top->cancelSearch();
    top->loadChildren(false);
    // One old file and eight arrivals: two pasted, one dropped as a copy, one as a move, two rows
    // and two new files.
    EXPECT_EQ(sortedNames(*top).size(), 9);
    accounts.clear();
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  }
}

TEST_F(LocalAccountElementTest, SearchingAFolderThatCannotBeReadLeavesItsRowsAndSaysWhy) {
  test::RecordingLog log;
  context().setLogSink(&log);
  // The account is opened over a folder inside the root, because that one can be renamed away
  // while the account still points to its old path.
  write("box/report.txt");
  for (const Mode mode : {Mode::metadata, Mode::simple}) {
    SCOPED_TRACE(mode == Mode::simple ? "simple" : "metadata");
    use(mode);
    auto top = openRoot(makeAccount(path("box"), false));
    const auto rows = top->children.elements();
    fs::rename(path("box"), path("gone"));
    top->search(u"report"_s);
    // The condition is never true, so this simply runs for 50 milliseconds. Together with the
    // clock step it gives a late result time to appear before the checks that nothing changed.
    test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    advance(1);
    EXPECT_FALSE(top->showsResults());
    EXPECT_EQ(top->children.elements(), rows);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.first().startsWith(u"Local search enumerator error:\n"_s));
    EXPECT_TRUE(log.contains(displayPath(path("box"))));
    log.lines.clear();
    // Puts the folder back under its name for the second mode.
    fs::rename(path("gone"), path("box"));
    accounts.clear();
  }
  // The log is a local variable, so the context must let go of it before the test returns.
  context().setLogSink(nullptr);
}

TEST_F(LocalAccountElementTest, RenamingAFolderShownAsAResultRepointsEveryRowBelowIt) {
  write("a/dir/dir-notes.txt");
  write("a/dir/inner/x.txt");
  use(Mode::metadata);
  auto top = openRoot(makeAccount(root, false));
  const auto a = child(*top, u"a"_s);
  // This folder and "dir" in it are listed before the search, so the rows set aside reach two
  // levels down and have paths that can go stale.
  a->loadChildren(true);
  const auto twin = std::dynamic_pointer_cast<LocalFileElement>(child(*a, u"dir"_s));
  twin->loadChildren(true);
  const auto twinNotes = std::dynamic_pointer_cast<LocalFileElement>(child(*twin, u"dir-notes.txt"_s));
  // Names are matched, not paths: "inner" and "x.txt" lie below "dir" but are not results.
  searchAndWait(top, u"dir"_s);
  ASSERT_EQ(sortedNames(*top), (QStringList{u"dir"_s, u"dir-notes.txt"_s}));
  const auto folder = std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"dir"_s));
  const auto notes = std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"dir-notes.txt"_s));
  // The result row for "dir" loads children of its own, separate from those of the row set aside.
  // One folder on disk now has two trees of rows.
  folder->loadChildren(true);
  const auto inner = std::dynamic_pointer_cast<LocalFileElement>(child(*folder, u"inner"_s));

  folder->rename(u"renamed"_s);

  EXPECT_EQ(folder->url(), path("a/renamed"));
  EXPECT_EQ(inner->url(), path("a/renamed/inner")) << "its own loaded rows";
  EXPECT_EQ(notes->url(), path("a/renamed/dir-notes.txt")) << "a result row below it";
  EXPECT_EQ(twin->url(), path("a/renamed")) << "its row set aside by the search";
  EXPECT_EQ(twin->name(), u"renamed"_s);
  EXPECT_EQ(twinNotes->url(), path("a/renamed/dir-notes.txt"));
  EXPECT_TRUE(delegate.calls.contains(u"refreshCell:"_s + twin->id()));

  // So a later removal reaches the item it names.
  notes->trash(true, true);
  EXPECT_FALSE(fs::exists(path("a/renamed/dir-notes.txt")));
}

TEST_F(LocalAccountElementTest, ACancelledSearchDeliversNothing) {
  // Ten files in each of five folders, d0 to d4, so the search has several folders to go through.
  for (int i = 0; i < 50; ++i) write("d" + std::to_string(i % 5) + "/file" + std::to_string(i) + ".txt");
  use(Mode::metadata);
  auto top = openRoot(makeAccount(root, false));
  const auto before = top->children.elements();
  top->search(u"file"_s);
  top->cancelSearch();
  // Lets work in the global pool end, then gives a queued delivery the event loop and the clock to
  // run on. Without these waits the checks could pass only because nothing had arrived yet.
  QThreadPool::globalInstance()->waitForDone();
  test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
  advance(1);
  EXPECT_EQ(top->children.elements(), before);
  EXPECT_FALSE(top->showsResults());
}

// In JSON "\/" and "/" are the same character, so the first two values name one folder. Text that
// is not JSON excludes nothing.
TEST_F(LocalAccountElementTest, ExcludedFoldersAreReadWithEscapedOrPlainSlashes) {
  struct Case {
    QString stored;
    bool excluded;
  } cases[] = {
      {u"[\"\\/data\\/old\"]"_s, true},
      {u"[\"/data/old\"]"_s, true},
      {u"[\"/data/other\"]"_s, false},
      {u"not json"_s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::macOS;
    // The key is the account's id in capitals without braces. Each case has a new id, so no case
    // reads what another stored.
    userDefaults().setString(u"excluded-"_s + config.uuid.toString(QUuid::WithoutBraces).toUpper(), c.stored);
    EXPECT_EQ(LocalFolder::make(config, root)->isExcluded("/data/old"), c.excluded);
  }
}

}  // namespace
