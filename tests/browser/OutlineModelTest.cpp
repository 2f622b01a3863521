#include "browser/OutlineModel.h"

#include "BrowserTestSupport.h"
#include "elements/LoadMoreElement.h"
#include "support/UiContextTest.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTreeView>

#include <functional>

namespace pelmora::test {
namespace {

using Ptr = std::shared_ptr<FileElement>;

class OutlineModelTest : public UiContextTest {
 protected:
  OutlineModelTest() {
    first = TestAccount::make(u"First"_s, Brand::macOS, &journal);
    second = TestAccount::make(u"Second"_s, Brand::dropbox, &journal);
    source.list = {first, second};
    model = std::make_unique<OutlineModel>(source);
    tester =
        std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    view = std::make_unique<QTreeView>();
    view->setModel(model.get());
    view->resize(300, 400);
    view->show();
  }
  void TearDown() override {
    view.reset();
    tester.reset();
    model.reset();
    source.list.clear();
    first.reset();
    second.reset();
    UiContextTest::TearDown();
  }

  // Reconciles, then checks the mirror against itself and the element tree.
  void reload() {
    model->reconcile();
    ASSERT_TRUE(model->isConsistent());
    expectMirrors(QModelIndex());
  }

  // Every listed row of the model shows the element tree's rows, in order.
  void expectMirrors(const QModelIndex& parent) {
    const Ptr element = model->elementAt(parent);
    if (element) {
      ASSERT_EQ(model->rowCount(parent), element->children.count());
      for (int row = 0; row < model->rowCount(parent); ++row)
        ASSERT_EQ(model->elementAt(model->index(row, 0, parent)), element->children.at(row)) << row;
    } else {
      ASSERT_EQ(model->rowCount(parent), source.list.size());
    }
    for (int row = 0; row < model->rowCount(parent); ++row) expectMirrors(model->index(row, 0, parent));
  }

  QStringList ids(const QModelIndex& parent) const {
    QStringList found;
    for (int row = 0; row < model->rowCount(parent); ++row)
      found.append(model->elementAt(model->index(row, 0, parent))->id());
    return found;
  }

  QModelIndex rootIndex(const std::shared_ptr<TestAccount>& account) const {
    return model->indexForElement(account->rootElement);
  }

  QStringList journal;
  FakeAccountSource source;
  std::shared_ptr<TestAccount> first;
  std::shared_ptr<TestAccount> second;
  std::unique_ptr<OutlineModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
  std::unique_ptr<QTreeView> view;
};

// Scripted changes of one folder's children, each reconciled and checked on its own.
TEST_F(OutlineModelTest, FollowsScriptedChangesOfAFolder) {
  const Ptr root = first->rootElement;
  ASSERT_EQ(ids(rootIndex(first)), QStringList{u"Loading"_s});
  setChildren(root, {u"a"_s, u"b"_s, u"c"_s, u"d1"_s, u"e"_s});
  reload();
  ASSERT_EQ(ids(rootIndex(first)), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d1"_s, u"e"_s}));

  struct Step {
    const char* what;
    std::function<void(IndexedArray&)> change;
    QStringList expected;
  };
  const auto byId = [](IndexedArray& children, const QString& id) { return children.lookup(id); };
  const Step steps[] = {
      {"remove scattered rows",
       [&](IndexedArray& c) {
         c.remove(*byId(c, u"b"_s));
         c.remove(*byId(c, u"e"_s));
       },
       {u"a"_s, u"c"_s, u"d1"_s}},
      {"reverse",
       [](IndexedArray& c) {
         c.stableSort([](const FileElement& x, const FileElement& y) { return x.id() > y.id(); });
       },
       {u"d1"_s, u"c"_s, u"a"_s}},
      {"insert at both ends and between",
       [&](IndexedArray& c) {
         auto made = makeChildren(root, {u"x"_s, u"y"_s, u"z"_s});
         c.insert(made[0], 0);
         c.insert(made[1], 2);
         c.append(made[2]);
       },
       {u"x"_s, u"d1"_s, u"y"_s, u"c"_s, u"a"_s, u"z"_s}},
      {"the same object listed twice",
       [&](IndexedArray& c) { c.append(c.lookup(u"c"_s)); },
       {u"x"_s, u"d1"_s, u"y"_s, u"c"_s, u"a"_s, u"z"_s, u"c"_s}},
      {"remove, reorder and insert at once",
       [&](IndexedArray& c) {
         std::vector<Ptr> next{c.lookup(u"z"_s), c.lookup(u"c"_s), makeChildren(root, {u"n"_s})[0], c.lookup(u"x"_s),
                               c.lookup(u"c"_s)};
         c.replaceAll(next);
       },
       {u"z"_s, u"c"_s, u"n"_s, u"x"_s, u"c"_s}},
      {"replace every row with new objects of the same ids",
       [&](IndexedArray& c) {
         c.replaceAll(makeChildren(root, {u"z"_s, u"c"_s, u"n"_s, u"x"_s}));
       },
       {u"z"_s, u"c"_s, u"n"_s, u"x"_s}},
      {"clear", [](IndexedArray& c) { c.clear(); }, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(root->children);
    reload();
    EXPECT_EQ(ids(rootIndex(first)), step.expected);
  }
}

// Random changes over three levels, with a view expanding and selecting rows, checked after each reload.
TEST_F(OutlineModelTest, StaysConsistentThroughRandomChanges) {
  QRandomGenerator random(7);
  int serial = 0;
  QSignalSpy removals(model.get(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy layouts(model.get(), &QAbstractItemModel::layoutChanged);
  QSignalSpy insertions(model.get(), &QAbstractItemModel::rowsInserted);
  int expansions = 0;
  std::vector<Ptr> folders{first->rootElement, second->rootElement};
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    const int changes = 1 + random.bounded(3);
    for (int k = 0; k < changes; ++k) {
      const Ptr folder = folders[random.bounded(static_cast<int>(folders.size()))];
      IndexedArray& children = folder->children;
      switch (random.bounded(5)) {
        case 0: {  // insert a few rows
          const int count = 1 + random.bounded(4);
          for (int i = 0; i < count; ++i) {
            const bool isFolder = random.bounded(3) == 0;
            const QString id = (isFolder ? u"d"_s : u"f"_s) + QString::number(++serial);
            Ptr child = makeChildren(folder, {id})[0];
            children.insert(child, random.bounded(static_cast<int>(children.count()) + 1));
            if (isFolder) folders.push_back(child);
          }
          break;
        }
        case 1:  // remove a row
          if (!children.isEmpty()) children.remove(*children.at(random.bounded(static_cast<int>(children.count()))));
          break;
        case 2: {  // shuffle
          std::vector<Ptr> rows = children.elements();
          for (size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[random.bounded(static_cast<int>(i))]);
          children.replaceAll(rows);
          break;
        }
        case 3:  // list a row twice
          if (!children.isEmpty()) children.append(children.at(random.bounded(static_cast<int>(children.count()))));
          break;
        case 4:  // swap the accounts
          source.list.swapItemsAt(0, 1);
          break;
      }
    }
    reload();
    // The view expands and selects at random; both must survive the next reload where their rows stay.
    const QModelIndex some = view->indexAt(QPoint(5, random.bounded(200)));
    if (some.isValid()) {
      expansions += view->isExpanded(some) ? 0 : 1;
      view->setExpanded(some, !view->isExpanded(some));
      view->selectionModel()->select(some, QItemSelectionModel::Toggle);
    }
  }
  // The script went through every kind of change.
  EXPECT_GT(removals.count(), 50);
  EXPECT_GT(layouts.count(), 50);
  EXPECT_GT(insertions.count(), 50);
  EXPECT_GT(expansions, 20);
}

// A change near the top of a long folder leaves the rows below it to be numbered when asked for: every
// row asked for afterwards, the persistent indexes and the selection still name their places, whichever
// way the next change is made.
TEST_F(OutlineModelTest, RowsBelowAChangeStillNameTheirPlaces) {
  const Ptr root = first->rootElement;
  QStringList names;
  for (int i = 0; i < 200; ++i) names.append(u"f%1"_s.arg(i, 3, 10, QLatin1Char('0')));
  setChildren(root, names);
  reload();
  view->expand(rootIndex(first));
  IndexedArray& children = root->children;
  const Ptr low = children.lookup(u"f199"_s);
  const Ptr middle = children.lookup(u"f151"_s);
  const Ptr selected = children.lookup(u"f181"_s);
  const QPersistentModelIndex keptLow(model->indexForElement(low));
  const QPersistentModelIndex keptMiddle(model->indexForElement(middle));
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, model.get(),
                   [&](const QItemSelection& on, const QItemSelection& off) { model->noteSelectionChange(on, off); });
  view->selectionModel()->select(model->indexForElement(selected), QItemSelectionModel::Select);

  // Between the signals of a change too, a row asked for names the row that shows it.
  bool probing = true;
  int misplaced = 0;
  const auto probe = [&] {
    if (!probing) return;
    for (const Ptr& element : {middle, low}) {
      const QModelIndex found = model->indexForElement(element);
      misplaced += model->elementAt(model->index(found.row(), 0, found.parent())) == element ? 0 : 1;
    }
  };
  QObject::connect(model.get(), &QAbstractItemModel::rowsInserted, model.get(), probe);
  QObject::connect(model.get(), &QAbstractItemModel::rowsRemoved, model.get(), probe);

  int made = 0;
  const auto fresh = [&] { return makeChildren(root, {u"n%1"_s.arg(++made)})[0]; };
  // Takes out the row at the place, or the one above when the row is one the script follows.
  const auto removeAt = [&](qsizetype position) {
    const Ptr& row = children.at(position);
    const bool followed = row == low || row == middle || row == selected;
    children.removeRow(children.at(followed ? position - 1 : position).get());
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"one row put in at the top", [&] { children.insert(fresh(), 0); }},
      {"rows taken out and put in near the top",
       [&] {
         removeAt(2);
         removeAt(1);
         children.insert(fresh(), 4);
       }},
      {"a row far below taken out", [&] { removeAt(children.count() - 3); }},
      {"a row put in at the top, then, before any row is asked for, rows taken out all over, too many to shift "
       "one by one",
       [&] {
         probing = false;
         children.insert(fresh(), 0);
         model->reconcile();
         probing = true;
         for (qsizetype position = children.count() - 2; position > 0; position -= 16) removeAt(position);
         children.insert(fresh(), 0);
       }},
      {"one row put in at the top again", [&] { children.insert(fresh(), 0); }},
      {"the rows turned around",
       [&] {
         std::vector<Ptr> rows = children.elements();
         std::reverse(rows.begin(), rows.end());
         children.replaceAll(rows);
       }},
      {"one more at the top", [&] { children.insert(fresh(), 0); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    reload();
    EXPECT_EQ(misplaced, 0);
    // Asked for out of order: the middle, the bottom, then near the top.
    for (const qsizetype position : {children.count() / 2, children.count() - 1, qsizetype(3)}) {
      const Ptr& element = children.at(position);
      EXPECT_EQ(model->indexForElement(element).row(), position);
      const QModelIndexList tagged = model->indexesForTag(element->tag);
      ASSERT_EQ(tagged.size(), 1);
      EXPECT_EQ(tagged.first().row(), position);
    }
    for (const auto& [kept, element] : {std::pair{keptLow, low}, std::pair{keptMiddle, middle}}) {
      ASSERT_TRUE(kept.isValid());
      EXPECT_EQ(model->elementAt(kept), element);
      EXPECT_EQ(kept.row(), children.indexOf(element.get()));
      EXPECT_EQ(model->parent(kept), rootIndex(first));
    }
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().row(), children.indexOf(selected.get()));
    EXPECT_EQ(model->elementAt(rows.first()), selected);
    EXPECT_EQ(model->selectedRowsInOrder(), rows);
  }
}

TEST_F(OutlineModelTest, KeepsExpansionAndSelectionWithoutResetsOrMoves) {
  const Ptr root = first->rootElement;
  setChildren(root, {u"d1"_s, u"f1"_s, u"f2"_s, u"f3"_s});
  reload();
  const Ptr folder = root->children.lookup(u"d1"_s);
  setChildren(folder, {u"g1"_s, u"g2"_s});
  reload();
  view->expand(rootIndex(first));
  view->expand(model->indexForElement(folder));
  view->selectionModel()->select(model->indexForElement(root->children.lookup(u"f2"_s)), QItemSelectionModel::Select);
  view->selectionModel()->select(model->indexForElement(root->children.lookup(u"f3"_s)), QItemSelectionModel::Select);

  QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
  QSignalSpy moves(model.get(), &QAbstractItemModel::rowsMoved);
  QSignalSpy layouts(model.get(), &QAbstractItemModel::layoutChanged);
  // f3 goes, the rest turns around, and a new row comes first.
  const Ptr f2 = root->children.lookup(u"f2"_s);
  std::vector<Ptr> next{makeChildren(root, {u"new"_s})[0], f2, root->children.lookup(u"f1"_s), folder};
  root->children.replaceAll(next);
  reload();

  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(moves.count(), 0);
  EXPECT_EQ(layouts.count(), 1);
  EXPECT_TRUE(view->isExpanded(model->indexForElement(folder)));
  const QModelIndexList selected = view->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(model->elementAt(selected.first()), f2);
}

// The flags come from bits the mirror keeps per row; they must follow rows that gain or lose the ability
// to have children, whether the row is made again or its element changed in place.
TEST_F(OutlineModelTest, FlagsFollowRowsThatGainOrLoseChildren) {
  const Ptr root = first->rootElement;
  const auto make = [&](const QString& id, bool isFolder) -> Ptr {
    auto element = TestElement::make(id, isFolder, nullptr, root->accountId);
    element->parent = root;
    element->account = root->account;
    return element;
  };
  root->children.replaceAll({make(u"x"_s, false), make(u"y"_s, false)});
  reload();
  view->expand(rootIndex(first));
  // A second mirror with no view and no tester: nobody asks for its rows' children, so its bits are all
  // it has to answer from.
  OutlineModel bare(source);
  OutlineModel* const models[] = {model.get(), &bare};
  const auto neverHasChildren = [&](OutlineModel& mirror, const QString& id) {
    const QModelIndex row = mirror.indexForElement(root->children.lookup(id));
    EXPECT_TRUE(row.isValid());
    const bool never = mirror.flags(row).testFlag(Qt::ItemNeverHasChildren);
    EXPECT_EQ(never, !mirror.hasChildren(row));
    return never;
  };
  ASSERT_TRUE(neverHasChildren(bare, u"x"_s));

  struct Step {
    const char* what;
    std::function<void()> change;
    bool never;
  };
  const Step steps[] = {
      {"a file made again as a folder of the same id",
       [&] {
         root->children.replaceAll({make(u"x"_s, true), root->children.lookup(u"y"_s)});
       },
       false},
      {"the folder made again as a file",
       [&] {
         root->children.replaceAll({make(u"x"_s, false), root->children.lookup(u"y"_s)});
       },
       true},
      {"a kept file row gains children and asks to be drawn again",
       [&] {
         const Ptr x = root->children.lookup(u"x"_s);
         setChildren(x, {u"inner"_s});
         for (OutlineModel* mirror : models) mirror->refreshTag(x->tag);
       },
       false},
      {"the kept file row loses its children", [&] { root->children.lookup(u"x"_s)->children.clear(); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (OutlineModel* mirror : models) {
      SCOPED_TRACE(mirror == &bare ? "without a view" : "with a view");
      mirror->reconcile();
      ASSERT_TRUE(mirror->isConsistent());
      EXPECT_EQ(neverHasChildren(*mirror, u"x"_s), step.never);
      EXPECT_TRUE(neverHasChildren(*mirror, u"y"_s));
    }
  }
  reload();
}

// A row whose element changed its fields but stayed the same object is the same row: repainted, never
// removed and inserted again, so its persistent index and selection stay.
TEST_F(OutlineModelTest, AChangedRowKeepsItsIndexAndSelection) {
  const Ptr root = first->rootElement;
  setChildren(root, {u"a"_s, u"b"_s, u"c"_s});
  reload();
  view->expand(rootIndex(first));
  const Ptr b = root->children.lookup(u"b"_s);
  const QPersistentModelIndex kept(model->indexForElement(b));
  view->selectionModel()->select(kept, QItemSelectionModel::Select);

  QSignalSpy removals(model.get(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy insertions(model.get(), &QAbstractItemModel::rowsInserted);
  QSignalSpy layouts(model.get(), &QAbstractItemModel::layoutChanged);
  QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
  // Listed again with new fields, in the same place, as a re-listing keeps an item it knows.
  b->setName(u"bee"_s);
  b->size = 42;
  root->children.replaceAll(root->children.elements());
  reload();
  model->refreshTag(b->tag);
  EXPECT_EQ(removals.count(), 0);
  EXPECT_EQ(insertions.count(), 0);
  EXPECT_EQ(layouts.count(), 0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.first().at(0).value<QModelIndex>(), QModelIndex(kept));
  EXPECT_EQ(kept.data().toString(), u"bee"_s);

  // Its new name sorts it last: the row moves within one layout change and stays the same row.
  root->children.replaceAll({root->children.lookup(u"a"_s), root->children.lookup(u"c"_s), b});
  reload();
  EXPECT_EQ(removals.count(), 0);
  EXPECT_EQ(insertions.count(), 0);
  EXPECT_EQ(layouts.count(), 1);
  ASSERT_TRUE(kept.isValid());
  EXPECT_EQ(kept.row(), 2);
  EXPECT_EQ(model->elementAt(kept), b);
  const QModelIndexList selected = view->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(model->elementAt(selected.first()), b);
}

TEST_F(OutlineModelTest, FindsRowsByTagAndRepaintsOnlyThem) {
  const Ptr root = first->rootElement;
  setChildren(root, {u"a"_s, u"b"_s});
  const Ptr a = root->children.lookup(u"a"_s);
  root->children.append(a);  // listed twice: one tag, two rows
  reload();
  EXPECT_EQ(model->indexesForTag(a->tag).size(), 2);
  EXPECT_EQ(model->indexForElement(a).row(), 0);

  QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
  QSignalSpy layouts(model.get(), &QAbstractItemModel::layoutChanged);
  model->refreshTag(a->tag);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(layouts.count(), 0);
  model->refreshTag(123456);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(OutlineModelTest, ARepaintedRowAsksItsElementForTheIconAgain) {
  const Ptr root = first->rootElement;
  setChildren(root, {u"a"_s});
  reload();
  auto a = std::static_pointer_cast<TestElement>(root->children.at(0));
  const QModelIndex row = model->index(0, 0, rootIndex(first));
  (void)model->icon(row);
  ASSERT_TRUE(a->lateIcon);
  a->lateIcon = nullptr;
  (void)model->icon(row);
  EXPECT_FALSE(a->lateIcon) << "kept while the row lives";

  // The element let go of its icon (a released thumbnail) and asked for its row to be drawn again.
  model->refreshTag(a->tag);
  (void)model->icon(row);
  EXPECT_TRUE(a->lateIcon) << "asked again, so the image it gave is no longer held";
}

TEST_F(OutlineModelTest, FindsAnElementWhoseRowsWereNeverAskedFor) {
  // A fresh model whose children nobody has asked for yet.
  const Ptr root = first->rootElement;
  setChildren(root, {u"d1"_s});
  const Ptr folder = root->children.at(0);
  setChildren(folder, {u"d2"_s});
  const Ptr inner = folder->children.at(0);
  OutlineModel fresh(source);
  const QModelIndex found = fresh.indexForElement(inner);
  ASSERT_TRUE(found.isValid());
  EXPECT_EQ(fresh.elementAt(found.parent().parent()), root);
  EXPECT_TRUE(fresh.isConsistent());
  // An element that is not in the tree has no row.
  EXPECT_FALSE(fresh.indexForElement(makeChildren(folder, {u"gone"_s})[0]).isValid());
}

TEST_F(OutlineModelTest, DropsALateIconForARowThatNowShowsAnotherElement) {
  const Ptr root = first->rootElement;
  setChildren(root, {u"a"_s});
  reload();
  auto a = std::static_pointer_cast<TestElement>(root->children.at(0));
  (void)model->icon(model->index(0, 0, rootIndex(first)));
  ASSERT_TRUE(a->lateIcon);

  // Row 0 now shows b, which has its own icon.
  setChildren(root, {u"b"_s});
  reload();
  auto b = std::static_pointer_cast<TestElement>(root->children.at(0));
  const QModelIndex row = model->index(0, 0, rootIndex(first));
  const QImage own = model->icon(row);
  QImage late(8, 8, QImage::Format_ARGB32);
  late.fill(Qt::red);
  a->lateIcon(late, a);
  EXPECT_EQ(model->icon(row), own);

  // A late icon for the row's own element is shown.
  b->lateIcon(late, b);
  EXPECT_EQ(model->icon(row), late);
}

TEST_F(OutlineModelTest, KeepsAPageRequestUntilItIsAnswered) {
  const Ptr root = first->rootElement;
  root->children.replaceAll({LoadMoreElement::make(u"t1"_s, root, std::nullopt)});
  reload();
  const QModelIndex row = model->index(0, 0, rootIndex(first));
  OnceCallback<void()> answer = model->beginPageRequest(row);
  EXPECT_TRUE(model->isLoadingPage(row));
  // Reloads and repaints meanwhile change nothing.
  model->reconcile();
  model->refreshTag(root->children.at(0)->tag);
  EXPECT_TRUE(model->isLoadingPage(row));
  answer();
  EXPECT_FALSE(model->isLoadingPage(row));

  // A request whose answer is dropped (a failed page) frees the row too.
  { OnceCallback<void()> dropped = model->beginPageRequest(row); }
  EXPECT_FALSE(model->isLoadingPage(row));
}

}  // namespace
}  // namespace pelmora::test
