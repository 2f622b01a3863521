#include "browser/FileOutlineView.h"

#include "BrowserTestSupport.h"
#include "browser/OutlineModel.h"
#include "support/UiContextTest.h"

#include <QtWidgets/private/qtreeview_p.h>
#include <QImage>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>

#include <functional>
#include <sstream>

namespace pelmora::test {
namespace {

using Ptr = std::shared_ptr<FileElement>;

// Rows put into or taken out of open folders are laid out in place. Whatever the changes, the laid out rows
// must be those the tree view lays out from scratch, and the view must paint the same.
class FileOutlineViewLayoutTest : public UiContextTest {
 protected:
  FileOutlineViewLayoutTest() {
    first = TestAccount::make(u"First"_s, Brand::macOS, &journal);
    second = TestAccount::make(u"Second"_s, Brand::dropbox, &journal);
    source.list = {first, second};
    model = std::make_unique<OutlineModel>(source);
    view = std::make_unique<FileOutlineView>();
    view->setModel(model.get());
    view->resize(320, 1200);
    view->show();
  }
  void TearDown() override {
    view.reset();
    model.reset();
    source.list.clear();
    first.reset();
    second.reset();
    UiContextTest::TearDown();
  }

  QTreeViewPrivate* tree() const { return static_cast<QTreeViewPrivate*>(QObjectPrivate::get(view.get())); }
  QModelIndex rowOf(const Ptr& element) const { return model->indexForElement(element); }

  // The layout as it stands (after any layout the view has put off), against the one the tree view makes
  // from scratch: item by item, and painted.
  void expectLaidOutAsFromScratch() {
    view->indexAt(QPoint());  // runs a layout the view has put off
    const QList<QTreeViewItem> kept = tree()->viewItems;
    const QImage keptImage = view->grab().toImage();
    const int keptRange = view->verticalScrollBar()->maximum();
    view->doItemsLayout();
    const QList<QTreeViewItem>& fresh = tree()->viewItems;
    ASSERT_EQ(kept.size(), fresh.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
      const QTreeViewItem& a = kept[i];
      const QTreeViewItem& b = fresh[i];
      const auto describe = [&](const QTreeViewItem& item) {
        std::ostringstream out;
        const Ptr element = model->elementAt(item.index);
        out << (element ? element->id().toStdString() : "-") << " row " << item.index.row() << " parent "
            << item.parentItem << " level " << item.level << " total " << item.total << " open " << item.expanded
            << " children " << item.hasChildren << " more " << item.hasMoreSiblings;
        return out.str();
      };
      ASSERT_TRUE(a.index == b.index && a.parentItem == b.parentItem && a.level == b.level && a.total == b.total &&
                  a.expanded == b.expanded && a.hasChildren == b.hasChildren && a.hasMoreSiblings == b.hasMoreSiblings)
          << "item " << i << ": kept " << describe(a) << ", from scratch " << describe(b);
    }
    EXPECT_EQ(keptImage, view->grab().toImage());
    EXPECT_EQ(keptRange, view->verticalScrollBar()->maximum()) << "the scroll range follows the rows";
  }

  void reload() {
    model->reconcile();
    ASSERT_TRUE(model->isConsistent());
  }

  QStringList journal;
  FakeAccountSource source;
  std::shared_ptr<TestAccount> first;
  std::shared_ptr<TestAccount> second;
  std::unique_ptr<OutlineModel> model;
  std::unique_ptr<FileOutlineView> view;
};

// Random insertions and removals over three levels, in open and closed folders and at the top level, with
// folders opened and closed between them; now and then a reorder, which the tree view lays out itself.
TEST_F(FileOutlineViewLayoutTest, ChangesLaidOutInPlaceMatchALayoutFromScratch) {
  QRandomGenerator random(11);
  int serial = 0;
  // Steps whose rows came or went in a shown open folder or at the top level (without a reorder), and those
  // of them that left the layout to the tree view.
  int changed = 0;
  int laidOutAgain = 0;
  QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy reordered(model.get(), &QAbstractItemModel::layoutChanged);
  std::vector<Ptr> folders{first->rootElement, second->rootElement};
  for (const Ptr& root : {first->rootElement, second->rootElement}) {
    setChildren(root, {u"d0"_s, u"f1"_s, u"f2"_s});
    folders.push_back(root->children.at(0));
  }
  reload();
  view->expandAll();
  std::shared_ptr<TestAccount> spare = TestAccount::make(u"Spare"_s, Brand::macOS, &journal);
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const Ptr folder = folders[random.bounded(static_cast<int>(folders.size()))];
    IndexedArray& children = folder->children;
    const qsizetype signalled = inserted.count() + removed.count();
    const qsizetype layouts = reordered.count();
    // The rows of a folder that is open and shown are laid out; the tree view lays out every row again for
    // a removal in any folder, shown or not, and that is left to it.
    const QModelIndex at = rowOf(folder);
    const bool shownOpen = at.isValid() && view->isExpanded(at) && !view->visualRect(at).isNull();
    const int kind = random.bounded(10);
    switch (kind) {
      case 0:
      case 1:
      case 2:
      case 3: {  // rows put in together or apart
        const int count = 1 + random.bounded(3);
        const int at = random.bounded(static_cast<int>(children.count()) + 1);
        for (int i = 0; i < count; ++i) {
          const bool isFolder = random.bounded(3) == 0;
          Ptr child = makeChildren(folder, {(isFolder ? u"d"_s : u"f"_s) + QString::number(++serial)})[0];
          children.insert(child,
                          random.bounded(2) == 0 ? at + i : random.bounded(static_cast<int>(children.count()) + 1));
          if (isFolder) folders.push_back(child);
        }
        break;
      }
      case 4:
      case 5:
      case 6: {  // a row or a run of rows taken out, open folders among them
        if (children.isEmpty()) break;
        const int at = random.bounded(static_cast<int>(children.count()));
        const int count = std::min(1 + random.bounded(3), static_cast<int>(children.count()) - at);
        for (int i = 0; i < count; ++i) children.remove(*children.at(at));
        break;
      }
      case 7:  // an account comes or goes
        if (source.list.size() > 1 && random.bounded(2) == 0) {
          spare = std::static_pointer_cast<TestAccount>(source.list.takeAt(random.bounded(2)));
        } else if (source.list.size() < 3) {
          source.list.insert(random.bounded(static_cast<int>(source.list.size()) + 1), spare);
          spare = TestAccount::make(u"Spare"_s + QString::number(++serial), Brand::macOS, &journal);
        }
        break;
      case 8:  // a reorder: one layout change
        if (random.bounded(4) == 0) {
          std::vector<Ptr> rows = children.elements();
          std::reverse(rows.begin(), rows.end());
          children.replaceAll(rows);
        }
        break;
      case 9: {  // a shown folder opened or closed
        const QModelIndex some = view->indexAt(QPoint(40, random.bounded(view->viewport()->height())));
        if (some.isValid()) view->setExpanded(some, !view->isExpanded(some));
        // The tree view's own collapse leaves a folder that was open and empty marked as having no rows
        // until its next full layout (the outline draws its triangles by its own rule): start afresh.
        view->doItemsLayout();
        break;
      }
    }
    reload();
    // A reorder, or a change too scattered for the mirror to make row by row, is one layout change, which
    // the tree view lays out itself.
    if ((shownOpen || kind == 7) && reordered.count() == layouts && inserted.count() + removed.count() > signalled) {
      ++changed;
      if (tree()->delayedPendingLayout) ++laidOutAgain;
    }
    expectLaidOutAsFromScratch();
    if (HasFatalFailure()) return;
    // Now and then every folder is opened, so that most changes land in open folders.
    if (step % 5 == 4) view->expandAll();
  }
  // Every change was laid out in place, none by the tree view.
  EXPECT_GT(changed, 100);
  EXPECT_EQ(laidOutAgain, 0);
}

// In a large open folder, a change is laid out in place until the work since the last paint reaches the
// size of the layout; the next change before a paint leaves it to the tree view. A paint allows more, and
// so does the tree view's full layout, for a window that is hidden and never paints.
TEST_F(FileOutlineViewLayoutTest, WorkInPlaceIsBoundedBetweenPaints) {
  const Ptr root = first->rootElement;
  QStringList names;
  for (int i = 0; i < 6000; ++i) names.append(u"f%1"_s.arg(i, 4, 10, QLatin1Char('0')));
  setChildren(root, names);
  reload();
  view->expand(rowOf(root));
  view->grab();
  int made = 0;
  const auto putInAtTheTop = [&] {
    root->children.insert(makeChildren(root, {u"n%1"_s.arg(++made)})[0], 0);
    reload();
  };
  putInAtTheTop();
  EXPECT_FALSE(tree()->delayedPendingLayout) << "the first change is laid out in place";
  putInAtTheTop();
  EXPECT_TRUE(tree()->delayedPendingLayout) << "the second, before a paint, by the tree view";
  expectLaidOutAsFromScratch();
  view->grab();
  root->children.remove(*root->children.at(1));
  reload();
  EXPECT_FALSE(tree()->delayedPendingLayout) << "after a paint, in place again";
  expectLaidOutAsFromScratch();
  EXPECT_EQ(model->elementAt(view->indexAt(view->visualRect(model->index(1, 0, rowOf(root))).center())),
            root->children.at(1));

  view->hide();
  putInAtTheTop();
  putInAtTheTop();
  EXPECT_TRUE(tree()->delayedPendingLayout) << "hidden, the second change is left to the tree view";
  view->indexAt(QPoint());  // the tree view lays out
  putInAtTheTop();
  EXPECT_FALSE(tree()->delayedPendingLayout) << "after its layout, in place again";
  expectLaidOutAsFromScratch();
}

// The layout in place edits the tree view's private items, which only the Qt built against lays out as
// expected: on another, every change is left to the tree view, and the rows are still right.
TEST_F(FileOutlineViewLayoutTest, OnlyTheQtBuiltAgainstIsLaidOutInPlace) {
  const Ptr root = first->rootElement;
  struct Case {
    const char* running;
    bool inPlace;
  };
  const Case cases[] = {{QT_VERSION_STR, true}, {"5.15.2", false}, {"6.99.0", false}};
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running);
    view->assumeRunningQt(c.running);
    setChildren(root, {u"d0"_s, u"f1"_s, u"f2"_s, u"f3"_s});
    reload();
    const Ptr folder = root->children.at(0);
    setChildren(folder, {u"g1"_s, u"g2"_s});
    reload();
    view->expandAll();
    const std::function<void()> changes[] = {
        [&] { root->children.insert(makeChildren(root, {u"n%1"_s.arg(++made)})[0], 1); },
        [&] { folder->children.insert(makeChildren(folder, {u"n%1"_s.arg(++made)})[0], 0); },
        [&] { root->children.remove(*root->children.at(2)); },
        [&] { folder->children.remove(*folder->children.at(1)); },
        [&] { root->children.remove(*root->children.at(0)); },
    };
    for (const auto& change : changes) {
      view->grab();
      change();
      reload();
      EXPECT_EQ(tree()->delayedPendingLayout, !c.inPlace);
      expectLaidOutAsFromScratch();
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace pelmora::test
