/*
 * Checks the order in which a folder's children end up after sorting: by name either way, by date,
 * and with equal rows left as they stood. Short tables of rows become elements of an account whose
 * config carries the sort, and sortChildren reads the order through the element's link to that
 * account. That link is weak, so a test must hold the account for as long as it expects sorting to
 * happen. Other tests check which children the walk enters and that a rename counts in the next
 * sort.
 */
#include "elements/FileElement.h"

#include "elements/UninitializedAccount.h"
#include "support/ContextTest.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

struct Row {
  Row(QString name, bool isFolder = false, std::optional<int> day = std::nullopt)
      : name(std::move(name)), isFolder(isFolder), day(day) {}
  QString name;
  bool isFolder;
  std::optional<int> day;  // modification day; none for an undated row
};

// A folder that notes when the sort walk reaches it.
class NotingFolder : public FileElement {
 public:
  // Public because std::make_shared constructs from outside the class; make() supplies the key.
  explicit NotingFolder(MakeKey key)
      : FileElement(key, QUuid(), u"noting"_s, u"noting"_s, QString(), true, std::nullopt, std::nullopt, std::nullopt) {
  }
  static std::shared_ptr<NotingFolder> make() { return std::make_shared<NotingFolder>(MakeKey{}); }
  // Counts without calling the base, so a count of 0 means the walk never came here.
  void sortChildren() override { ++sorted; }
  int sorted = 0;
};

class FileElementSortTest : public test::ContextTest {
 protected:
  // The caller must hold the result: the root element does not keep its account alive.
  std::shared_ptr<UninitializedAccount> accountSorted(Sort sort) {
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.sort = sort;
    return UninitializedAccount::make(config, AccountLoadingPhase::loading);
  }

  // The name doubles as the id, so names in one list should differ at least in case. List order is
  // kept, which the tie cases rely on.
  static IndexedArray::Elements rows(const QList<Row>& list, const std::shared_ptr<Account>& account) {
    IndexedArray::Elements result;
    for (const Row& row : list) {
      std::optional<Timestamp> date;
      if (row.day) date = Timestamp::fromSecs(*row.day * 86400.0);
      auto element = FileElement::make(account->uuid, row.name, row.name, QString(), row.isFolder, date);
      element->account = account;
      result.push_back(element);
    }
    return result;
  }

  static QStringList names(const IndexedArray& children) {
    QStringList result;
    for (const auto& child : children) result.append(child->name());
    return result;
  }
};

TEST_F(FileElementSortTest, ChildOrders) {
  // Both folders are listed last, so either name order has to bring them forward: A to Z gives B,
  // c, then A, b, and Z to A reverses each group but leaves the folders in front.
  const QList<Row> mixed = {{u"b"_s}, {u"A"_s}, {u"c"_s, true}, {u"B"_s, true}};
  // Lower-cased, in NFC and by scalar value: "e\u0301clair" is "\u00E9clair", after "z"; the fullwidth
  // "\uFF41" comes before U+1F600, which UTF-16 order would put first.
  const QList<Row> unicode = {{u"\U0001F600"_s}, {u"\uFF41"_s}, {u"E\u0301clair"_s}, {u"z"_s}, {u"F"_s}};
  // Equal once lowered. A Z to A made by reversing the A to Z result would put "REPORT" first and
  // fail.
  const QList<Row> sameName = {{u"Report"_s}, {u"report"_s}, {u"REPORT"_s}};
  // Two rows share day 10 to test ties. "yesterday" is a folder yet lands among the files, so
  // dates outrank the folder grouping; the undated rows go last.
  const QList<Row> dated = {{u"b"_s},       {u"yesterday"_s, true, 9},    {u"today"_s, false, 10},
                            {u"A"_s, true}, {u"also today"_s, false, 10}, {u"long ago"_s, false, 1}};
  struct Case {
    const char* name;
    Sort sort;
    QList<Row> rows;
    QStringList expected;
  };
  const Case cases[] = {
      {"A to Z, folders first", Sort::aZ, mixed, {u"B"_s, u"c"_s, u"A"_s, u"b"_s}},
      {"Z to A, folders first", Sort::zA, mixed, {u"c"_s, u"B"_s, u"b"_s, u"A"_s}},
      {"A to Z by scalar value", Sort::aZ, unicode, {u"F"_s, u"z"_s, u"E\u0301clair"_s, u"\uFF41"_s, u"\U0001F600"_s}},
      {"Z to A by scalar value", Sort::zA, unicode, {u"\U0001F600"_s, u"\uFF41"_s, u"E\u0301clair"_s, u"z"_s, u"F"_s}},
      // Letters are lowered before comparing, so "_" (after "Z", before "a") sorts before every letter.
      {"ASCII names compare lowered",
       Sort::aZ,
       {{u"Zeta"_s}, {u"_under"_s}, {u"alpha"_s}, {u"Al"_s}, {u"al~"_s}},
       {u"_under"_s, u"Al"_s, u"alpha"_s, u"al~"_s, u"Zeta"_s}},
      {"equal names keep their order", Sort::aZ, sameName, {u"Report"_s, u"report"_s, u"REPORT"_s}},
      {"equal names keep their order in Z to A", Sort::zA, sameName, {u"Report"_s, u"report"_s, u"REPORT"_s}},
      {"newest first",
       Sort::recent,
       dated,
       {u"today"_s, u"also today"_s, u"yesterday"_s, u"long ago"_s, u"A"_s, u"b"_s}},
      {"newest first, ten per page",
       Sort::recent10,
       dated,
       {u"today"_s, u"also today"_s, u"yesterday"_s, u"long ago"_s, u"A"_s, u"b"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto account = accountSorted(c.sort);
    const auto& root = account->rootElement;
    root->children.replaceAll(rows(c.rows, account));
    // Sorting moves rows but must neither add nor drop id entries, so the count is taken before
    // and compared after.
    const qsizetype indexed = root->children.indexedCount();
    root->sortChildren();
    EXPECT_EQ(names(root->children), c.expected);
    EXPECT_EQ(root->children.indexedCount(), indexed);
    EXPECT_TRUE(root->children.isConsistent());
  }
}

TEST_F(FileElementSortTest, NeitherQtComparisonGivesTheScalarOrder) {
  // The reason the orders compare scalar values themselves.
  const QString fullwidth = u"\uFF41"_s;
  const QString emoji = u"\U0001F600"_s;
  // UTF-16 stores U+1F600 with the leading unit 0xD83D, which is below 0xFF41, so Qt puts the
  // emoji first.
  EXPECT_GT(QString::compare(fullwidth, emoji, Qt::CaseInsensitive), 0);
  const auto account = accountSorted(Sort::aZ);
  const auto children = rows({{emoji}, {fullwidth}}, account);
  EXPECT_TRUE(FileElement::aToZ(*children[1], *children[0]));
}

TEST_F(FileElementSortTest, SortWalksOnlyIntoExpandedChildren) {
  const auto account = accountSorted(Sort::aZ);
  const auto& root = account->rootElement;
  auto top = rows({{u"z"_s, true}, {u"y"_s, true}}, account);
  // Held by pointer, since sorting swaps the two folders and an index would then name the other
  // one.
  const auto expanded = top[0];
  const auto collapsed = top[1];
  expanded->setExpanded(true);
  expanded->children.replaceAll(rows({{u"b"_s}, {u"a"_s}}, account));
  collapsed->children.replaceAll(rows({{u"b"_s}, {u"a"_s}}, account));
  root->children.replaceAll(top);
  root->sortChildren();
  EXPECT_EQ(names(root->children), QStringList({u"y"_s, u"z"_s}));
  EXPECT_EQ(names(expanded->children), QStringList({u"a"_s, u"b"_s}));
  EXPECT_EQ(names(collapsed->children), QStringList({u"b"_s, u"a"_s}));
}

TEST_F(FileElementSortTest, WithoutAnAccountNothingIsSortedOrWalked) {
  auto account = accountSorted(Sort::aZ);
  // A copy of the pointer, not a reference as in the other tests: the account's member goes away
  // with the reset below.
  const FileElement::Ptr root = account->rootElement;
  const auto noting = NotingFolder::make();
  // Expanded, so that a walk, if one ran, would enter it.
  noting->setExpanded(true);
  root->children.replaceAll(rows({{u"b"_s}, {u"a"_s}}, account));
  root->appendChild(noting);
  account.reset();
  ASSERT_TRUE(root->account.expired());

  const auto generation = root->children.generation();
  root->sortChildren();
  EXPECT_EQ(names(root->children), QStringList({u"b"_s, u"a"_s, u"noting"_s}));
  // An unchanged generation shows that the list was not even rewritten in the same order.
  EXPECT_EQ(root->children.generation(), generation);
  EXPECT_EQ(noting->sorted, 0);
}

TEST_F(FileElementSortTest, TheSortKeyFollowsRenames) {
  const auto account = accountSorted(Sort::aZ);
  const auto& root = account->rootElement;
  root->children.replaceAll(rows({{u"a"_s}, {u"b"_s}}, account));
  root->sortChildren();
  // After the first sort this is "a". A key kept from the old name would leave it in front of "b".
  root->children.at(0)->setName(u"c"_s);
  root->sortChildren();
  EXPECT_EQ(names(root->children), QStringList({u"b"_s, u"c"_s}));
}

}  // namespace
}  // namespace pelmora
