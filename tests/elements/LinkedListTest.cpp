/*
 * Checks a doubly linked list, and a queue that shares one, by comparing them with plain arrays
 * after their edits. expectLinks() does most of the work: it walks the chain in both directions,
 * so a link mended on one side only is caught. The tests also hold on to single nodes across
 * removals, moves and the end of a list, to see that a node belongs to one list at a time and is
 * unlinked when it leaves.
 */
#include "elements/LinkedList.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <functional>
#include <vector>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

using List = LinkedList<int>;

// Walks forward along next and backward along previous from the last node; both must give the values.
void expectLinks(const List& list, const std::vector<int>& expected) {
  std::vector<int> forward;
  for (int value : list) forward.push_back(value);
  EXPECT_EQ(forward, expected);

  std::vector<int> backward;
  for (auto node = list.last(); node; node = node->previous()) backward.push_back(node->value);
  // The backward walk yields the values last to first, so it is turned round before it is
  // compared.
  EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), expected);

  EXPECT_EQ(list.count(), static_cast<int>(expected.size()));
  EXPECT_EQ(list.isEmpty(), expected.empty());
  // An empty list has no end nodes to look at; otherwise the chain must stop at both ends.
  if (list.first()) {
    EXPECT_EQ(list.first()->previous(), nullptr);
    EXPECT_EQ(list.last()->next(), nullptr);
  }
}

struct Step {
  const char* name;
  std::function<void(List&)> apply;
  // The contents after this step, starting from what the steps before it left behind. Moving or
  // dropping a step changes what the later ones must expect.
  std::vector<int> expected;
};

TEST(LinkedListTest, WalksAgreeAfterEveryInsertAndRemove) {
  // A position equal to the count appends: insert(5, 4) on four values gives 1 to 5. Position 6 on
  // five values and position -1 are refused and must leave the chain as it was.
  const Step steps[] = {
      {"insert at 0 of an empty list", [](List& l) { l.insert(2, 0); }, {2}},
      {"append", [](List& l) { l.append(4); }, {2, 4}},
      {"insert at 0", [](List& l) { l.insert(1, 0); }, {1, 2, 4}},
      {"insert in the middle", [](List& l) { l.insert(3, 2); }, {1, 2, 3, 4}},
      {"insert at the end", [](List& l) { l.insert(5, 4); }, {1, 2, 3, 4, 5}},
      {"insert past the end", [](List& l) { EXPECT_FALSE(l.insert(9, 6)); }, {1, 2, 3, 4, 5}},
      {"insert before 0", [](List& l) { EXPECT_FALSE(l.insert(9, -1)); }, {1, 2, 3, 4, 5}},
      {"remove the first", [](List& l) { EXPECT_EQ(l.remove(l.first()), 1); }, {2, 3, 4, 5}},
      {"remove in the middle", [](List& l) { EXPECT_EQ(l.removeAt(1), 3); }, {2, 4, 5}},
      {"remove the last", [](List& l) { EXPECT_EQ(l.removeLast(), 5); }, {2, 4}},
      {"remove at past the end", [](List& l) { EXPECT_EQ(l.removeAt(2), std::nullopt); }, {2, 4}},
      {"remove a match", [](List& l) { EXPECT_EQ(l.removeFirst([](int v) { return v > 3; }), 4); }, {2}},
      {"remove the only node", [](List& l) { EXPECT_EQ(l.removeAt(0), 2); }, {}},
      {"remove last of an empty list", [](List& l) { EXPECT_EQ(l.removeLast(), std::nullopt); }, {}},
      {"append a list",
       [](List& l) {
         // The temporary list is gone when this statement ends, so the walk afterwards also shows
         // that the appended values outlive it.
         l.append(List{6, 7, 8});
       },
       {6, 7, 8}},
      {"reverse", [](List& l) { l.reverse(); }, {8, 7, 6}},
      {"remove all", [](List& l) { l.removeAll(); }, {}},
  };
  List list;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.apply(list);
    expectLinks(list, step.expected);
  }
}

TEST(LinkedListTest, InsertingAListMovesItsNodesIn) {
  const struct {
    int position;
    std::vector<int> expected;
  } cases[] = {{0, {7, 8, 1, 2, 3}}, {1, {1, 7, 8, 2, 3}}, {3, {1, 2, 3, 7, 8}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    List list{1, 2, 3};
    // Kept to look at the seam from the far side: after an insert at 0 the old head must point
    // back to the last node moved in.
    const auto oldHead = list.first();
    List other{7, 8};
    const auto otherLast = other.last();
    ASSERT_TRUE(list.insert(other, c.position));
    expectLinks(list, c.expected);
    expectLinks(other, {});
    if (c.position == 0) {
      EXPECT_EQ(oldHead->previous(), otherLast);
    }
    // The moved nodes are this list's now: removing one goes through it.
    EXPECT_EQ(other.remove(otherLast), std::nullopt);
    // The same node is refused by the list it came from and accepted by its new one, so ownership
    // moved along with the links.
    EXPECT_EQ(list.remove(otherLast), 8);
  }
  List list{1};
  List empty;
  EXPECT_TRUE(list.insert(empty, 1));
  // A list cannot be inserted into itself; the call reports false and the single value stays.
  EXPECT_FALSE(list.insert(list, 0));
  expectLinks(list, {1});
}

TEST(LinkedListTest, RemovesOnlyNodesItHolds) {
  List list{1, 2, 3};
  List other{7, 8};
  // This handle keeps the node alive after its removal, so that it can be offered for removal
  // again and its links can be read at the end.
  const auto removed = list.first();
  ASSERT_EQ(list.remove(removed), 1);
  // Neither a node already removed nor the head of another list may touch this list's chain.
  EXPECT_EQ(list.remove(removed), std::nullopt);
  EXPECT_EQ(list.remove(other.first()), std::nullopt);
  EXPECT_EQ(list.remove(nullptr), std::nullopt);
  expectLinks(list, {2, 3});
  expectLinks(other, {7, 8});

  // Appending another list's node takes it out of that list first.
  list.append(other.first());
  expectLinks(list, {2, 3, 7});
  expectLinks(other, {8});
  EXPECT_EQ(removed->next(), nullptr);
  EXPECT_EQ(removed->previous(), nullptr);
}

TEST(LinkedListTest, RandomEditsKeepTheLinksOfAPlainArray) {
  // The fixed seed makes a failing sequence repeat on the next run.
  QRandomGenerator random(42);
  List list;
  std::vector<int> model;
  for (int i = 0; i < 400; ++i) {
    const int size = static_cast<int>(model.size());
    // Gives 0 to size inclusive, so inserts also happen at the very end.
    const int position = static_cast<int>(random.bounded(size + 1));
    // Two edits in three insert, and an empty model always does, so the list tends to grow and
    // removal never meets an empty one.
    if (random.bounded(3) != 0 || model.empty()) {
      list.insert(i, position);
      model.insert(model.begin() + position, i);
    } else {
      // Removal has no position equal to size, so that one is folded onto the last node: with size
      // 5, a drawn 5 becomes 4.
      const int at = std::min(position, size - 1);
      EXPECT_EQ(list.removeAt(at), model[at]);
      model.erase(model.begin() + at);
    }
    expectLinks(list, model);
    // Stops at the first mismatch; each later round would only repeat it.
    if (HasFailure()) return;
  }
}

TEST(LinkedListTest, DescriptionMapAndFilter) {
  const List list{1, 2, 3};
  EXPECT_EQ(list.description(), u"[1, 2, 3]"_s);
  EXPECT_EQ(List().description(), u"[]"_s);
  EXPECT_EQ(list.map([](int v) { return QString::number(v * 10); }).description(), u"[10, 20, 30]"_s);
  EXPECT_EQ(list.filter([](int v) { return v != 2; }).description(), u"[1, 3]"_s);
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(list.nodeAt(3), nullptr);
}

TEST(LinkedListTest, DroppingALongListDoesNotRecurse) {
  // Deep enough to overflow the stack if each node released its successor from its own destructor.
  auto list = std::make_unique<List>();
  for (int i = 0; i < 100'000; ++i) list->insert(i, 0);
  list.reset();

  // A node someone still holds leaves the list unlinked.
  list = std::make_unique<List>(List{1, 2, 3});
  // A middle node has neighbours on both sides, so both of its links have to be cleared when the
  // list goes.
  const auto kept = list->nodeAt(1);
  list.reset();
  EXPECT_EQ(kept->next(), nullptr);
  EXPECT_EQ(kept->previous(), nullptr);
}

TEST(QueueTest, FirstInFirstOutOverASharedList) {
  Queue<int> queue;
  EXPECT_EQ(queue.dequeue(), std::nullopt);
  EXPECT_EQ(queue.peek(), std::nullopt);
  // Copied while still empty, yet it must see the values enqueued below: a copy shares the list,
  // it does not duplicate it.
  Queue<int> copy = queue;
  for (int value : {1, 2, 3, 4}) queue.enqueue(value);
  EXPECT_EQ(copy.peek(), 1);
  EXPECT_EQ(copy.peek(), 1);
  // Takes 2 out from between 1 and 3, leaving 1, 3, 4 for the dequeue through the other handle.
  EXPECT_EQ(copy.removeFirst([](int v) { return v % 2 == 0; }), 2);
  EXPECT_EQ(queue.dequeue(), 1);
  EXPECT_EQ(queue.description(), u"[3, 4]"_s);
  EXPECT_EQ(&queue.list(), &copy.list());
  EXPECT_EQ(queue.dequeue(), 3);
  EXPECT_EQ(queue.dequeue(), 4);
  EXPECT_TRUE(copy.isEmpty());
}

}  // namespace
