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

TEST_F(IndexedArrayTest, InsertAtTheEndAppends) {
  IndexedArray array;
  array.insert(row(u"a"_s, u"a"_s), 0);
  array.insert(row(u"b"_s, u"b"_s), array.count());
  ASSERT_EQ(array.count(), 2);
  EXPECT_EQ(array.last()->id(), u"b");
}

}  // namespace
}  // namespace pelmora
