#include "DropboxFixture.h"

#include "dropbox/DropboxUploadElement.h"
#include "elements/LoadMoreElement.h"
#include "elements/LoadingElement.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class DropboxSearchTest : public DropboxFixture {
 protected:
  // The root listed with the files a.txt, b.txt and the folder Reports holding report 1.pdf and report 2.pdf.
  void SetUp() override {
    DropboxFixture::SetUp();
    fake.addFile(u"/a.txt"_s, "a");
    fake.addFile(u"/b.txt"_s, "b");
    fake.addFile(u"/Reports/report 1.pdf"_s, "1");
    fake.addFile(u"/Reports/report 2.pdf"_s, "2");
    list(root());
    own = root()->children.elements();
    ASSERT_EQ(names(root()->children), QStringList({u"Reports"_s, u"a.txt"_s, u"b.txt"_s}));
  }
  void TearDown() override {
    own.clear();
    DropboxFixture::TearDown();
  }
  // A union member sent as a bare string or as {".tag": …}.
  static QString tagOf(const QJsonValue& value) {
    return value.isString() ? value.toString() : value.toObject().value(".tag"_L1).toString();
  }
  IndexedArray::Elements own;
};

TEST_F(DropboxSearchTest, TypingAndReturnSendOneSearchOfTheWholeAccountWithTheirLimit) {
  const struct {
    const char* what;
    bool typed;
    int maxResults;
  } cases[] = {{"typing", true, 5}, {"Return", false, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.http().clearJournal();
    if (c.typed) {
      // Three keystrokes within 0.4 s: one request, with the last text, 0.4 s after the last one.
      root()->searchDebounced(u"r"_s);
      advance(0.2);
      root()->searchDebounced(u"re"_s);
      advance(0.2);
      root()->searchDebounced(u"rep"_s);
      advance(0.39);
      settle();
      EXPECT_TRUE(requests(u"files/search_v2"_s).empty());
      advance(0.01);
    } else {
      root()->search(u"rep"_s);
    }
    settle();
    const auto sent = requests(u"files/search_v2"_s);
    ASSERT_EQ(sent.size(), 1U);
    const QJsonObject args = body(sent[0]);
    EXPECT_EQ(args.value("query"_L1).toString(), u"rep"_s);
    EXPECT_FALSE(args.contains("match_field_options"_L1));
    const QJsonObject options = args.value("options"_L1).toObject();
    EXPECT_EQ(options.value("max_results"_L1).toInt(), c.maxResults);
    EXPECT_EQ(tagOf(options.value("file_status"_L1)), u"active"_s);
    EXPECT_EQ(options.value("filename_only"_L1), QJsonValue(false));
    EXPECT_FALSE(options.contains("path"_L1));
    QStringList categories;
    for (const QJsonValue& category : options.value("file_categories"_L1).toArray()) categories << tagOf(category);
    EXPECT_EQ(categories, QStringList({u"image"_s, u"document"_s, u"pdf"_s, u"spreadsheet"_s, u"presentation"_s,
                                       u"audio"_s, u"video"_s, u"paper"_s, u"others"_s}));

    EXPECT_EQ(names(root()->children), QStringList({u"report 1.pdf"_s, u"report 2.pdf"_s}));
    const auto result = std::dynamic_pointer_cast<DropboxFileElement>(root()->children.at(0));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->path, u"/reports/report 1.pdf"_s);
    // The root's own rows wait aside, the same objects, however many searches ran.
    ASSERT_TRUE(root()->cachedChildren);
    EXPECT_EQ(root()->cachedChildren->elements(), own);
  }

  // A typing search still waiting goes with the search.
  root()->searchDebounced(u"b"_s);
  root()->cancelSearch();
  advance(1);
  settle();
  EXPECT_EQ(requests(u"files/search_v2"_s).size(), 1U);
}

TEST_F(DropboxSearchTest, AFullPageEndsInShowMoreWhoseNextPageIsAddedBelow) {
  for (int i = 0; i < 130; ++i) fake.addFile(u"/Many/note %1.txt"_s.arg(i, 3, 10, QLatin1Char('0')), "n");
  root()->search(u"note"_s);
  settle();
  ASSERT_EQ(root()->children.count(), 101);
  const auto more = std::dynamic_pointer_cast<LoadMoreElement>(root()->children.last());
  ASSERT_TRUE(more);
  ASSERT_TRUE(more->nextPageToken);
  EXPECT_EQ(more->searchString, u"note"_s);
  const auto first = root()->children.at(0);

  bool answered = false;
  root()->searchMore(u"note"_s, more->nextPageToken, [&] { answered = true; });
  EXPECT_TRUE(dynamic_cast<LoadingElement*>(root()->children.last().get()));
  settle();
  EXPECT_TRUE(answered);
  const auto pages = requests(u"files/search/continue_v2"_s);
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_EQ(body(pages[0]).value("cursor"_L1).toString(), *more->nextPageToken);
  ASSERT_EQ(root()->children.count(), 130);
  EXPECT_EQ(root()->children.at(0), first);
  EXPECT_EQ(root()->children.last()->name(), u"note 129.txt"_s);
  EXPECT_EQ(root()->cachedChildren->elements(), own);
}

TEST_F(DropboxSearchTest, NoMatchesLeaveTheRootEmptyAndFailuresOnlyDropTheLoadingRow) {
  root()->search(u"nothing like it"_s);
  settle();
  EXPECT_TRUE(root()->children.isEmpty());
  EXPECT_TRUE(log.lines.isEmpty());

  // A failed new search: logged, and the Loading row goes.
  fake.http().scriptFailure({"", u"/2/files/search_v2"_s, FakeFailureKind::Forbidden});
  root()->search(u"report"_s);
  EXPECT_EQ(root()->children.count(), 1);
  settle();
  EXPECT_TRUE(root()->children.isEmpty());
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"Dropbox search error:\n"_s)) << log.lines[0].toStdString();

  // A failed further page keeps the results shown so far.
  for (int i = 0; i < 120; ++i) fake.addFile(u"/Many/report %1.txt"_s.arg(i, 3, 10, QLatin1Char('0')), "n");
  root()->search(u"report"_s);
  settle();
  const auto more = std::dynamic_pointer_cast<LoadMoreElement>(root()->children.last());
  ASSERT_TRUE(more);
  fake.http().scriptFailure({"", u"/2/files/search/continue_v2"_s, FakeFailureKind::Forbidden});
  root()->searchMore(u"report"_s, more->nextPageToken, nullptr);
  settle();
  EXPECT_EQ(root()->children.count(), 100);
  EXPECT_FALSE(dynamic_cast<LoadingElement*>(root()->children.last().get()));
  EXPECT_EQ(log.lines.size(), 2);
  EXPECT_EQ(root()->cachedChildren->elements(), own);
}

TEST_F(DropboxSearchTest, ClearingTheSearchRestoresTheRootsOwnRowsAndListsTheRoot) {
  root()->search(u"report"_s);
  settle();
  root()->search(u"a"_s);
  settle();
  fake.addFile(u"/c.txt"_s, "c");

  root()->cancelSearch();
  root()->loadChildren(false);
  EXPECT_FALSE(root()->cachedChildren);
  EXPECT_EQ(root()->children.elements(), own);
  settle();
  EXPECT_EQ(requests(u"files/list_folder/continue"_s).size(), 1U);
  EXPECT_EQ(names(root()->children), QStringList({u"Reports"_s, u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}));
}

TEST_F(DropboxSearchTest, WhileResultsShowTheRootsListingAndDropsGoToTheRowsSetAside) {
  root()->search(u"report"_s);
  settle();
  const QStringList results = names(root()->children);

  // The root listed again meanwhile (the window came to the front, a folder upload looked for a free
  // name): its changes join the rows set aside, and the results stay as they are.
  fake.addFile(u"/c.txt"_s, "c");
  fake.remove(u"/b.txt"_s);
  const QList<QStringList> heard = list(root());
  EXPECT_EQ(heard, (QList<QStringList>{{u"Reports"_s, u"a.txt"_s, u"c.txt"_s}}));
  EXPECT_EQ(names(root()->children), results);

  // A file dropped on the root: its upload row waits among the rows set aside.
  const auto upload = DropboxUploadElement::make(QUrl(u"file:///home/u/d.txt"_s), false, root());
  root()->insertChild(upload, 0);
  EXPECT_EQ(names(root()->children), results);

  // A folder going up from the root: its row, set aside too, takes the id of the folder that the next
  // listing shows at its path, and the rows set aside find it by that id.
  const auto folderUpload =
      DropboxFolderUploadElement::make(QUrl(u"file:///home/u/New%20Stuff"_s), u"New Stuff"_s, root());
  root()->insertChild(folderUpload, 0);
  const QString made = fake.addFolder(u"/New Stuff"_s);
  list(root());
  EXPECT_EQ(folderUpload->id(), made);
  EXPECT_EQ(root()->cachedChildren->lookup(made), folderUpload);
  EXPECT_TRUE(root()->cachedChildren->isConsistent());
  EXPECT_EQ(names(root()->children), results);

  // Clearing shows them all, and the listing after it asks only for what changed since.
  root()->cancelSearch();
  root()->loadChildren(false);
  settle();
  const QStringList shown{u"New Stuff"_s, u"Reports"_s, u"a.txt"_s, u"c.txt"_s, u"d.txt"_s};
  EXPECT_EQ(names(root()->children), shown);
  EXPECT_EQ(root()->children.lookup(upload->id()), upload);
  EXPECT_EQ(root()->children.lookup(made), folderUpload);
  EXPECT_EQ(requests(u"files/list_folder"_s).size(), 1U);
}

TEST_F(DropboxSearchTest, ADeletedResultLeavesTheResultsAndTheRowsSetAside) {
  browser.removesRows = true;
  root()->search(u"a.txt"_s);
  settle();
  ASSERT_EQ(names(root()->children), QStringList({u"a.txt"_s}));
  const auto result = root()->children.at(0);

  service().deleteElements({result});
  settle();
  EXPECT_TRUE(root()->children.isEmpty());
  EXPECT_EQ(names(*root()->cachedChildren), QStringList({u"Reports"_s, u"b.txt"_s}));
  EXPECT_FALSE(fake.entry(u"/a.txt"_s));
}

TEST_F(DropboxSearchTest, AStoppedSearchNeverAnswers) {
  fake.http().scriptFailure({"", u"/2/files/search_v2"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
  root()->search(u"a.txt"_s);
  ASSERT_TRUE(spinUntil([&] { return requests(u"files/search_v2"_s).size() == 1U; }));
  root()->search(u"report"_s);
  settle();
  EXPECT_EQ(names(root()->children), QStringList({u"report 1.pdf"_s, u"report 2.pdf"_s}));

  // The first answer arrives late: it shows nothing and takes nothing away.
  fake.http().releaseHeld();
  settle();
  EXPECT_EQ(names(root()->children), QStringList({u"report 1.pdf"_s, u"report 2.pdf"_s}));
  EXPECT_TRUE(log.lines.isEmpty());
}

}  // namespace
