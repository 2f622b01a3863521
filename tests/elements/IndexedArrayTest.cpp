#include "elements/IndexedArray.h"

#include "elements/FileElement.h"
#include "support/ContextTest.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

class IndexedArrayTest : public test::ContextTest {
 protected:
  static FileElement::Ptr row(const QString& id, const QString& name) {
    return FileElement::make(QUuid(), id, name, QString(), false);
  }
};

TEST_F(IndexedArrayTest, ReplaceAllIndexesTheLastOfEqualIds) {
  IndexedArray array;
  const auto first = row(u"x"_s, u"first"_s);
  const auto last = row(u"x"_s, u"last"_s);
  array.replaceAll({first, row(u"y"_s, u"y"_s), last});
  EXPECT_EQ(array.count(), 3);
  EXPECT_EQ(array.lookup(u"x"_s), last);
  EXPECT_EQ(array.indexedCount(), 2);
  EXPECT_TRUE(array.isConsistent());
}

TEST_F(IndexedArrayTest, GenerationMovesOnlyWhenTheRowsChange) {
  IndexedArray array;
  auto generation = array.generation();
  const auto changed = [&] {
    const bool moved = array.generation() != generation;
    generation = array.generation();
    return moved;
  };
  array.append(row(u"b"_s, u"b"_s));
  EXPECT_TRUE(changed());
  array.insert(row(u"a"_s, u"a"_s), 0);
  EXPECT_TRUE(changed());
  array.stableSort(&FileElement::aToZ);  // already in order
  EXPECT_FALSE(changed());
  array.stableSort(&FileElement::zToA);
  EXPECT_TRUE(changed());
  EXPECT_FALSE(array.remove(*row(u"none"_s, u"none"_s)));
  EXPECT_FALSE(array.removeNamed(u"none"_s));
  EXPECT_FALSE(changed());
  EXPECT_TRUE(array.removeNamed(u"a"_s));
  EXPECT_TRUE(changed());
  EXPECT_EQ(array.lookup(u"a"_s), nullptr);
  EXPECT_TRUE(array.isConsistent());
}

// A file identity is kept as two integers and its text made again when read: every id must come back as
// it was given, and only the exact form of a file identity may be taken for one.
TEST_F(IndexedArrayTest, IdsComeBackAsGivenAndFindTheirRow) {
  const QString ids[] = {
      u"file-id:2049:1234567"_s,
      u"file-id:0:0"_s,
      u"file-id:18446744073709551615:18446744073709551615"_s,
      u"file-id:18446744073709551616:1"_s,  // beyond 64 bits: text
      u"file-id:01:2"_s,                    // a leading zero: text, another id than file-id:1:2
      u"file-id:1:2"_s,
      u"file-id:1:2:3"_s,
      u"file-id:1:"_s,
      u"file-id::2"_s,
      u"file-id:+1:2"_s,
      u"file-id:1:2 "_s,
      u"/home/me/a path used as id"_s,
      u"id:AbCdEf"_s,
      u""_s,
  };
  IndexedArray array;
  for (const QString& id : ids) array.append(row(id, id));
  for (const QString& id : ids) {
    SCOPED_TRACE(id.toStdString());
    const auto found = array.lookup(id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id(), id);
    EXPECT_EQ(found->name(), id) << "each id finds its own row";
    EXPECT_TRUE(found->sameId(*row(id, u"twin"_s)));
  }
  EXPECT_EQ(array.indexedCount(), static_cast<qsizetype>(std::size(ids)));
  EXPECT_EQ(array.lookup(u"file-id:1:02"_s), nullptr);
  EXPECT_TRUE(array.isConsistent());

  const auto numeric = row(u"x"_s, u"x"_s);
  numeric->setFileId(7, 9);
  EXPECT_EQ(numeric->id(), u"file-id:7:9"_s);
  EXPECT_TRUE(numeric->sameId(*row(u"file-id:7:9"_s, u"y"_s)));
  numeric->setId(u"plain"_s);
  EXPECT_FALSE(numeric->sameId(*row(u"file-id:7:9"_s, u"y"_s)));
  EXPECT_EQ(numeric->id(), u"plain"_s);
}

// The index is an open-addressing table: removals in the middle of a probe run must leave every other row
// findable, and the table must grow and stay in step with the rows through every kind of change.
TEST_F(IndexedArrayTest, IndexStaysFindableThroughManyChanges) {
  IndexedArray array;
  std::vector<FileElement::Ptr> rows;
  for (int i = 0; i < 3000; ++i) {
    const QString id = i % 3 ? u"file-id:%1:%2"_s.arg(i % 7).arg(i) : u"text-%1"_s.arg(i);
    rows.push_back(row(id, u"n%1"_s.arg(i)));
    if (i % 2)
      array.append(rows.back());
    else
      array.insert(rows.back(), array.count() / 2);
  }
  ASSERT_TRUE(array.isConsistent());
  for (size_t i = 0; i < rows.size(); i += 3) ASSERT_TRUE(array.removeRow(rows[i].get()));
  for (size_t i = 1; i < rows.size(); i += 3) ASSERT_TRUE(array.remove(*rows[i]));
  for (size_t i = 2; i < rows.size(); i += 6)
    ASSERT_TRUE(array.replaceRow(rows[i].get(), row(rows[i]->id(), u"new"_s)));
  ASSERT_TRUE(array.isConsistent());
  EXPECT_EQ(array.count(), 1000);
  EXPECT_EQ(array.indexedCount(), 1000);
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto found = array.lookup(rows[i]->id());
    if (i % 3 != 2) {
      EXPECT_EQ(found, nullptr) << i;
    } else {
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(found->name(), i % 6 == 2 ? u"new"_s : rows[i]->name());
    }
  }
  const IndexedArray copy = array;
  array.clear();
  EXPECT_EQ(array.lookup(rows[2]->id()), nullptr);
  EXPECT_TRUE(array.isConsistent());
  EXPECT_NE(copy.lookup(rows[5]->id()), nullptr) << "a copy keeps its own index";
  EXPECT_TRUE(copy.isConsistent());
}

// A row is removed or replaced by finding it through the order the rows are in; whatever that order cannot
// tell apart (equal names, a row whose name changed before it was moved, a second row of one id), exactly
// the row asked for goes, and the index keeps every other row.
TEST_F(IndexedArrayTest, RowsFoundByTheirOrderAreExactlyTheRowsAsked) {
  struct Case {
    const char* what;
    QStringList ids;
    QStringList names;
    int target;
    QString renamedTo;  // set before the removal, the row left where it was
  };
  const Case cases[] = {
      {"in order", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, 2, {}},
      {"equal names", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"a"_s, u"x"_s, u"x"_s, u"x"_s}, 2, {}},
      {"out of its place", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, 1, u"z"_s},
      {"a second row of its id", {u"a"_s, u"same"_s, u"same"_s, u"d"_s}, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, 2, {}},
      {"the first of two of its id", {u"a"_s, u"same"_s, u"same"_s, u"d"_s}, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, 1, {}},
  };
  for (const Case& c : cases) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (replacing ? ", replaced" : ", removed"));
      IndexedArray array;
      std::vector<FileElement::Ptr> rows;
      for (qsizetype i = 0; i < c.ids.size(); ++i) {
        rows.push_back(row(c.ids[i], c.names[i]));
        array.append(rows.back());
      }
      const FileElement::Ptr target = rows[static_cast<size_t>(c.target)];
      if (!c.renamedTo.isEmpty()) target->setName(c.renamedTo);
      const auto replacement = row(u"new"_s, target->name());
      const bool done = replacing ? array.replaceRow(target.get(), replacement, &FileElement::aToZ)
                                  : array.removeRow(target.get(), &FileElement::aToZ);
      ASSERT_TRUE(done);
      EXPECT_EQ(array.indexOf(target.get()), -1);
      EXPECT_EQ(array.count(), replacing ? 4 : 3);
      if (replacing) {
        EXPECT_EQ(array.at(c.target), replacement);
      }
      EXPECT_TRUE(array.isConsistent());
      // A replaced row's id goes with it, also where another row has that id.
      for (const auto& other : rows) {
        if (other != target && !(replacing && other->sameId(*target))) {
          EXPECT_NE(array.lookup(other->id()), nullptr) << other->name().toStdString();
        }
      }
      EXPECT_FALSE(array.removeRow(target.get(), &FileElement::aToZ));
    }
  }
}

TEST_F(IndexedArrayTest, InsertAtTheEndAppends) {
  IndexedArray array;
  array.insert(row(u"a"_s, u"a"_s), 0);
  array.insert(row(u"b"_s, u"b"_s), array.count());
  ASSERT_EQ(array.count(), 2);
  EXPECT_EQ(array.last()->id(), u"b");
}

}  // namespace
}  // namespace pelmora
