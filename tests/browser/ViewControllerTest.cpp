/*
 * Drives a browser window over fake accounts through its public calls, its menus and dialogs, key
 * presses and mouse clicks, and checks the rows, texts and selection that result. A typical test
 * adds accounts to a fake source, opens the view, fills the element tree by hand and calls reload
 * so that the model sees the new rows. The fake accounts write the requests they get into a shared
 * list of strings, so a test clears that list, acts, and compares what was asked. The account
 * source keeps a second list of its own for storing, moving, retrying and unregistering. Throttled
 * work runs when a test advances the scheduler, which lets the timing be checked to the
 * millisecond.
 */
#include "browser/ViewController.h"

#include "BrowserTestSupport.h"
#include "CellPixels.h"
#include "browser/FileOutlineView.h"
#include "browser/LoadMoreTableCellView.h"
#include "browser/OutlineModel.h"
#include "browser/RootTableCellView.h"
#include "browser/RowKind.h"
#include "desktop/Popover.h"
#include "desktop/PromptPopover.h"
#include "desktop/WindowAlerts.h"
#include "elements/LoadMoreElement.h"
#include "elements/LoadingElement.h"
#include "elements/UninitializedAccount.h"
#include "platform/FileNames.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"
#include "support/BrowserWindowTest.h"
#include "support/UiContextTest.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <optional>

namespace pelmora::test {
namespace {

using Ptr = std::shared_ptr<FileElement>;

// Shared fixture: owns the fake source, the alerts, the view and a model checker, and has helpers
// that read menus, dialogs and the selection as plain strings. Nothing is shown until a test calls
// open, so accounts can be prepared first.
class ViewControllerTest : public UiContextTest {
 public:
  // The alerts are registered before a view exists, so the context has them when open builds one.
  // The clipboard belongs to the whole application: a file left there by an earlier test would add
  // Paste items to the menus compared here.
  ViewControllerTest() {
    context().setAlerts(&alerts);
    QGuiApplication::clipboard()->clear();
  }

  // The order matters. The checker goes first because it watches the browser's model, then the
  // browser, which was built on the source, and then the accounts. The context holds a plain
  // pointer to the alerts member, so that pointer is withdrawn before the fixture is destroyed.
  void TearDown() override {
    tester.reset();
    closeBrowser(browser);
    source.list.clear();
    context().setAlerts(nullptr);
    QGuiApplication::clipboard()->clear();
    UiContextTest::TearDown();
  }

  // Accounts appear in the order of these calls, which decides who gets Move Up and Move Down.
  // Appending tells an open view nothing, so call this before open. The returned pointer keeps the
  // account alive even after a test replaces the source's list.
  std::shared_ptr<TestAccount> addAccount(const QString& name, Brand brand = Brand::macOS) {
    auto account = TestAccount::make(name, brand, &journal);
    source.list.append(account);
    return account;
  }

  // Builds the view from what the source holds at this moment. A test may call it again after
  // resetting the browser, to get a fresh view over a changed list. The checker runs in fatal
  // mode: a model that breaks the item model contract ends the run at once instead of failing a
  // later check. The fixed size and the show give the rows a geometry that mouse clicks can aim
  // at.
  void open() {
    browser = std::make_unique<ViewController>(source);
    tester = std::make_unique<QAbstractItemModelTester>(&browser->model(),
                                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
    browser->resize(400, 600);
    browser->show();
    alerts.setModeWindow(browser.get());
  }

  // Runs what is due on the main queue now.
  void runPosted() { scheduler().advance(Scheduler::Millis(0)); }

  OutlineModel& model() const { return browser->model(); }
  FileOutlineView& outline() const { return browser->outline(); }
  // Looks the row up afresh on each call, so a test can keep the element and need not hold a
  // QModelIndex across a reload, after which the index may be stale.
  QModelIndex row(const Ptr& element) const { return model().indexForElement(element); }
  // A separator becomes "-". A null menu gives an empty list, the same as a menu without items, so
  // a test that must tell the two apart checks the menu pointer itself.
  QStringList titles(const QMenu* menu) const {
    QStringList found;
    if (!menu) return found;
    const QList<QAction*> actions = menu->actions();
    for (const QAction* action : actions) found.append(action->isSeparator() ? u"-"_s : action->text());
    return found;
  }
  // Asking for a context menu is not a pure read: on a root row or a Show More row it also clears
  // the selection, as a right-click there does.
  QStringList menuFor(const Ptr& element) {
    std::unique_ptr<QMenu> menu = browser->contextMenu(row(element));
    return titles(menu.get());
  }
  // Runs the first item whose text equals the title exactly, while the menu is still alive; the
  // menu is destroyed on return. A missing menu or item is reported as a failure, but the failure
  // leaves this helper alone and the calling test goes on.
  void trigger(const Ptr& element, const QString& title) {
    std::unique_ptr<QMenu> menu = browser->contextMenu(row(element));
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
      if (action->text() == title) {
        action->trigger();
        return;
      }
    }
    FAIL() << "no item " << title.toStdString();
  }
  // Finds an open alert by its object name among the browser's children and gives null when there
  // is none. It is also how tests check that nothing was asked.
  QDialog* alert() const { return browser->findChild<QDialog*>(u"AlertDialog"_s); }
  // A text, even an empty one, is an answer and presses Return; nullopt presses Escape. An alert
  // without a field ignores the text. Deferred deletions are delivered by hand, since no event
  // loop runs between the steps of a test: without this the answered dialog could still be found
  // by the next call of alert.
  void answerAlert(const std::optional<QString>& text) {
    QDialog* dialog = alert();
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>(u"alertField"_s);
    if (field && text) field->setText(*text);
    QTest::keyClick(dialog, text ? Qt::Key_Return : Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The selection model gives its rows in no promised order, so the ids are sorted as strings. Use
  // this to compare which rows are selected; the order on screen is checked through
  // currentSelectionDetail.
  QStringList selectedIds() const {
    QStringList ids;
    const QModelIndexList rows = outline().selectionModel()->selectedRows();
    for (const QModelIndex& index : rows) ids.append(model().elementAt(index)->id());
    ids.sort();
    return ids;
  }
  // The clipboard takes ownership of the data, so it is not deleted here. No such file is created:
  // the tests need its URL, whose last part comes back in the journal as "some file.txt".
  void setFileOnClipboard() {
    auto* data = new QMimeData();
    data->setUrls({QUrl::fromLocalFile(u"/tmp/some file.txt"_s)});
    QGuiApplication::clipboard()->setMimeData(data);
  }

  // Declared before the source and the browser and so destroyed after them: the fake accounts and
  // elements are given a pointer to this list.
  QStringList journal;
  // Has a journal of its own, separate from the one above, so a test can check that an order was
  // stored without sorting out the listing requests.
  FakeAccountSource source;
  WindowAlerts alerts;
  std::unique_ptr<ViewController> browser;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ViewControllerTest, ShowsTrianglesAndSelectableRowsByTheRules) {
  auto only = addAccount(u"Home"_s);
  open();
  // One account: no triangle, and its root is expanded (which lists it).
  EXPECT_FALSE(browser->showsDisclosure(row(only->rootElement)));
  EXPECT_TRUE(outline().isExpanded(row(only->rootElement)));
  EXPECT_EQ(journal, QStringList{u"load:root+"_s});
  // Drops the view but keeps the source, so the next open shows the same account together with new
  // ones. The rule for a lone account then no longer applies to it.
  browser.reset();

  auto second = addAccount(u"Box"_s, Brand::dropbox);
  auto placeholder = UninitializedAccount::make(
      AccountConfig{QUuid::createUuid(), Brand::googleDrive, Sort::aZ, true, std::nullopt}, AccountLoadingPhase::error);
  source.list.append(placeholder);
  open();
  // In these trees an id that starts with "d" makes a folder and the other ids make files, which
  // is why d1 has a triangle below and f1 has none. The children are put into the elements
  // directly, so the model knows nothing of them until the reload.
  setChildren(only->rootElement, {u"d1"_s, u"f1"_s});
  only->rootElement->children.append(LoadMoreElement::make(u"t"_s, only->rootElement, std::nullopt));
  browser->reload();
  EXPECT_TRUE(browser->showsDisclosure(row(only->rootElement)));
  EXPECT_TRUE(browser->showsDisclosure(row(second->rootElement)));
  EXPECT_FALSE(browser->showsDisclosure(row(placeholder->rootElement)));
  // No reload follows: whether a root has a triangle is worked out when asked, from the account's
  // present state.
  second->root().isEnabled = false;
  EXPECT_FALSE(browser->showsDisclosure(row(second->rootElement)));
  EXPECT_TRUE(browser->showsDisclosure(row(only->rootElement->children.lookup(u"d1"_s))));
  EXPECT_FALSE(browser->showsDisclosure(row(only->rootElement->children.lookup(u"f1"_s))));

  const auto selectable = [&](const Ptr& element) {
    return model().flags(row(element)).testFlag(Qt::ItemIsSelectable);
  };
  EXPECT_FALSE(selectable(only->rootElement));
  EXPECT_FALSE(selectable(only->rootElement->children.lookup(u"LoadMore"_s)));
  EXPECT_FALSE(selectable(only->rootElement->children.lookup(u"d1"_s)->children.at(0)));  // its Loading row
  EXPECT_TRUE(selectable(only->rootElement->children.lookup(u"f1"_s)));
}

// Two accounts are needed because a lone account's root is already expanded on opening, and
// expanding it again would ask for nothing. The cases cover the three ways to fill a root: a
// search query searches at once, a filter text searches after a delay, and with neither set the
// root is listed.
TEST_F(ViewControllerTest, ExpandingARootSearchesOrLists) {
  const struct {
    QString query;
    QString filter;
    QString expected;
  } cases[] = {
      {u"tax"_s, u""_s, u"search:root:tax"_s},
      {u""_s, u"ta"_s, u"debounced:root:ta"_s},
      {u""_s, u""_s, u"load:root+"_s},
  };
  auto first = addAccount(u"A"_s);
  auto second = addAccount(u"B"_s);
  open();
  for (const auto& c : cases) {
    context().searchQuery = c.query;
    context().filterText = c.filter;
    journal.clear();
    outline().expand(row(first->rootElement));
    EXPECT_EQ(journal, QStringList{c.expected});
    EXPECT_TRUE(first->rootElement->isExpanded());
    // Collapsing puts the row back for the next case; expanding a row that is still open would
    // leave the journal empty.
    outline().collapse(row(first->rootElement));
    EXPECT_FALSE(first->rootElement->isExpanded());
  }
}

// Covers two paths that must not be confused: an expansion by the user, which lists the folder,
// and a restored one, which shows it open without a request. The element's skipRefreshNextExpand
// mark tells them apart, so a mark left standing would silently swallow the user's next listing.
TEST_F(ViewControllerTest, RestoredExpansionListsNothingAndCollapseMarksTheSubtree) {
  auto first = addAccount(u"A"_s);
  addAccount(u"B"_s);
  open();
  const Ptr root = first->rootElement;
  // The journal is passed on here so that the child folders write down their own listings too, not
  // just the root.
  setChildren(root, {u"d1"_s}, &journal);
  const Ptr folder = root->children.at(0);
  setChildren(folder, {u"d2"_s}, &journal);
  const Ptr inner = folder->children.at(0);
  browser->reload();
  outline().expand(row(root));
  outline().expand(row(folder));
  outline().expand(row(inner));
  ASSERT_TRUE(inner->isExpanded());

  // Collapsing the folder marks it and the folder below as not expanded, and the view collapses both.
  outline().collapse(row(folder));
  EXPECT_FALSE(folder->isExpanded());
  EXPECT_FALSE(inner->isExpanded());
  EXPECT_FALSE(outline().isExpanded(row(inner)));

  // restoreExpansion re-expands rows without listing them; the mark is cleared for the next expansion.
  outline().collapse(row(root));
  // Brings the elements and the outline apart on purpose: the elements say expanded while the rows
  // are closed, which is the state that restoreExpansion has to bring together again.
  root->setExpanded(true);
  folder->setExpanded(true);
  // restoreExpansion is called on the element, not on the browser, so root and folder both need
  // the browser as their delegate for the outline to open their rows.
  static_cast<TestRoot&>(*root).delegate = browser.get();
  static_cast<TestElement&>(*folder).delegate = browser.get();
  journal.clear();
  root->restoreExpansion();
  EXPECT_TRUE(outline().isExpanded(row(root)));
  EXPECT_TRUE(outline().isExpanded(row(folder)));
  EXPECT_TRUE(journal.isEmpty()) << journal.join(u' ').toStdString();
  EXPECT_FALSE(root->skipRefreshNextExpand);
  EXPECT_FALSE(folder->skipRefreshNextExpand);

  // A row that is expanded already hears of no expansion; its mark is cleared all the same, so the
  // user's next expansion lists it.
  root->restoreExpansion();
  EXPECT_FALSE(root->skipRefreshNextExpand);
  outline().collapse(row(folder));
  journal.clear();
  // This entry is the proof that no mark was left: had the second restoreExpansion kept one on the
  // folder, the expansion would have been taken for a restored one and the journal would stay
  // empty.
  outline().expand(row(folder));
  EXPECT_EQ(journal, QStringList{u"load:d1+"_s});
}

// Checks the throttle of refreshFiles: a call after a quiet time reloads as soon as the main queue
// runs, calls made meanwhile share that reload, and a call too soon after a reload waits.
TEST_F(ViewControllerTest, ThrottlesReloadsAndRunsEveryCompletionAfterItsReload) {
  auto first = addAccount(u"A"_s);
  addAccount(u"B"_s);
  open();
  const Ptr root = first->rootElement;
  outline().expand(row(root));
  setChildren(root, {u"f1"_s, u"f2"_s});
  browser->reload();
  outline().selectionModel()->select(row(root->children.at(1)), QItemSelectionModel::Select);

  QStringList done;
  const auto rows = [&] { return model().rowCount(row(root)); };
  // One second carries the clock past the interval of earlier reloads, so the next call is not
  // held back by them.
  advance(1);
  root->children.append(makeChildren(root, {u"f3"_s})[0]);
  // Each completion notes the row count it sees. "first:3" can come about only after the reload; a
  // completion run too early would note 2, as the model still shows the two old rows then.
  browser->refreshFiles([&] { done.append(u"first:"_s + QString::number(rows())); });
  browser->refreshFiles([&] { done.append(u"second:"_s + QString::number(rows())); });
  browser->refreshFiles();
  EXPECT_EQ(rows(), 2);
  runPosted();
  // One reload at once; the absorbed calls' completions ran after it, in order.
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(done, (QStringList{u"first:3"_s, u"second:3"_s}));
  // The selection and the expansion survive the reload although the rows were read again.
  EXPECT_EQ(selectedIds(), QStringList{u"f2"_s});
  EXPECT_TRUE(outline().isExpanded(row(root)));

  // A call 50 ms after that reload runs 100 ms after the call.
  advance(0.05);
  root->children.append(makeChildren(root, {u"f4"_s})[0]);
  browser->refreshFiles([&] { done.append(u"third"_s); });
  // The wait is counted from the call, not from the earlier reload: counted from that reload it
  // would be over 50 ms after the call. At 99 ms there are still three rows, and the last
  // millisecond brings the fourth.
  advance(0.099);
  EXPECT_EQ(rows(), 3);
  advance(0.001);
  EXPECT_EQ(rows(), 4);
  EXPECT_EQ(done.last(), u"third"_s);
}

TEST_F(ViewControllerTest, RemovalSelectsTheRowAfterTheLastRemovedOneUnlessItIsARoot) {
  auto first = addAccount(u"A"_s);
  auto second = addAccount(u"B"_s);
  open();
  const Ptr root = first->rootElement;
  setChildren(root, {u"f1"_s, u"f2"_s, u"f3"_s, u"f4"_s});
  browser->reload();
  outline().expand(row(root));
  // removed takes the elements out of the tree itself, so no reload is needed. With f2 and f3
  // gone, the row after the last removed one is f4, which becomes selected.
  browser->removed({root->children.at(1), root->children.at(2)});
  EXPECT_EQ(model().rowCount(row(root)), 2);
  EXPECT_EQ(selectedIds(), QStringList{u"f4"_s});

  // The last row of the first account is followed by the second account's root.
  outline().selectionModel()->clearSelection();
  // The children are now f1 and f4, so index 1 is f4. What follows it is a root, which cannot be
  // selected, and the selection stays empty rather than falling back to f1.
  browser->removed({root->children.at(1)});
  EXPECT_EQ(model().rowCount(row(root)), 1);
  EXPECT_TRUE(selectedIds().isEmpty());
  (void)second;
}

TEST_F(ViewControllerTest, ReloadAndSelectionCallbacksOfTheServices) {
  auto first = addAccount(u"A"_s);
  addAccount(u"B"_s);
  open();
  const Ptr root = first->rootElement;
  setChildren(root, {u"f1"_s, u"f2"_s});
  browser->reload();
  outline().expand(row(root));
  // select adds to the selection and does not replace it, so two calls leave both rows selected.
  browser->select(root->children.at(0));
  browser->select(root->children.at(1));
  EXPECT_EQ(selectedIds(), (QStringList{u"f1"_s, u"f2"_s}));
  browser->deselect(root->children.at(0));
  EXPECT_EQ(selectedIds(), QStringList{u"f2"_s});
  const Ptr copy = makeChildren(root, {u"f1 copy"_s})[0];
  root->children.append(copy);
  // The copy was appended without a reload, so this call has to reload before it can find the row.
  // Unlike select it replaces the selection: f2 was selected before and is not afterwards.
  browser->reloadAndSelect({copy});
  EXPECT_EQ(selectedIds(), QStringList{u"f1 copy"_s});

  // The spy is created after the reloads, so it counts the change from refreshCell alone. Exactly
  // one is expected, and its first argument is the top left index of the changed area, here the
  // row of the copy.
  QSignalSpy repainted(&model(), &QAbstractItemModel::dataChanged);
  browser->refreshCell(copy);
  ASSERT_EQ(repainted.count(), 1);
  EXPECT_EQ(repainted.first().first().value<QModelIndex>(), row(copy));
}

// Selection summaries are throttled like reloads: the first change after a quiet time is announced
// as soon as the queue runs, and later ones are gathered for a tenth of a second.
TEST_F(ViewControllerTest, SelectionSummaryFollowsWithinATenthOfASecond) {
  auto first = addAccount(u"A"_s);
  addAccount(u"B"_s);
  open();
  const Ptr root = first->rootElement;
  setChildren(root, {u"f1"_s, u"f2"_s});
  browser->reload();
  outline().expand(row(root));
  int posted = 0;
  size_t lastCount = 0;
  QObject::connect(&context().notifications(), &Notifications::selectionUpdated, browser.get(),
                   [&](const SelectionDetail& detail) {
                     ++posted;
                     lastCount = detail.selectedElements.size();
                   });
  advance(1);
  outline().selectionModel()->select(row(root->children.at(0)), QItemSelectionModel::Select);
  runPosted();
  EXPECT_EQ(posted, 1);
  // A burst of changes within the interval gives one summary, of the final selection.
  outline().selectionModel()->select(row(root->children.at(1)), QItemSelectionModel::Select);
  // Deselecting and selecting f1 again cancels out. The burst ends with f1 and f2 selected, so a
  // summary taken at any earlier change would not be sure to count two rows.
  outline().selectionModel()->select(row(root->children.at(0)), QItemSelectionModel::Deselect);
  outline().selectionModel()->select(row(root->children.at(0)), QItemSelectionModel::Select);
  advance(0.05);
  EXPECT_EQ(posted, 1);
  advance(0.05);
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(lastCount, 2u);
  EXPECT_EQ(browser->currentSelectionDetail().selectedElements.size(), 2u);
}

TEST_F(ViewControllerTest, SelectionSummaryOfScatteredRowsHasEachSelectedRowOnceInOutlineOrder) {
  auto first = addAccount(u"A"_s);
  auto second = addAccount(u"B"_s);
  open();
  const Ptr a = first->rootElement;
  const Ptr b = second->rootElement;
  // The rows on screen read f1, f2, f3, d4, x1, x2, x3, f5, f6 and then, under the second root,
  // g1, g2, g3. The expected list further down follows this order, whatever order the rows are
  // picked in.
  setChildren(a, {u"f1"_s, u"f2"_s, u"f3"_s, u"d4"_s, u"f5"_s, u"f6"_s});
  setChildren(b, {u"g1"_s, u"g2"_s, u"g3"_s});
  const Ptr folder = a->children.at(3);
  setChildren(folder, {u"x1"_s, u"x2"_s, u"x3"_s});
  browser->reload();
  outline().expand(row(a));
  outline().expand(row(b));
  outline().expand(row(folder));
  const auto at = [&](const Ptr& parent, int i) { return row(parent->children.at(i)); };
  QItemSelectionModel& selection = *outline().selectionModel();
  // Picked one by one in no order, across both accounts and a level below; a range, a row picked twice,
  // a deselection that splits the range, and a root row, which cannot be selected.
  selection.select(at(b, 1), QItemSelectionModel::Select);
  selection.select(at(folder, 2), QItemSelectionModel::Select);
  // The range f1 to f3 loses f2 below and so falls into two pieces. With g2, x3, f5 and x1 picked
  // singly, f5 twice and the root ignored, f1, f3, x1, x3, f5 and g2 remain.
  selection.select(QItemSelection(at(a, 0), at(a, 2)), QItemSelectionModel::Select);
  selection.select(at(a, 4), QItemSelectionModel::Select);
  selection.select(at(folder, 0), QItemSelectionModel::Select);
  selection.select(at(a, 4), QItemSelectionModel::Select);
  selection.select(at(a, 1), QItemSelectionModel::Deselect);
  selection.select(row(b), QItemSelectionModel::Select);
  advance(1);
  QStringList summarized;
  for (const Ptr& element : browser->currentSelectionDetail().selectedElements) summarized.append(element->id());
  EXPECT_EQ(summarized, (QStringList{u"f1"_s, u"f3"_s, u"x1"_s, u"x3"_s, u"f5"_s, u"g2"_s}));
  // The same rows as the selection model's own answer.
  QStringList sorted = summarized;
  sorted.sort();
  EXPECT_EQ(sorted, selectedIds());
  // Several rows are selected: a right-click on one of them offers the selection's commands.
  EXPECT_EQ(titles(browser->contextMenu(at(a, 4)).get()), (QStringList{u"Get Info"_s, u"-"_s, u"Move to Trash"_s}));
  // f6 is not part of the selection, so this is a right-click outside it, which must still give a
  // menu. It comes last because such a click may change the selection.
  EXPECT_TRUE(browser->contextMenu(at(a, 5)));
}

// The summary reads a record of the selected rows that the browser keeps as the selection changes. After
// each change that could leave that record behind, it has the rows of the selection model's own answer.
TEST_F(ViewControllerTest, SelectionSummaryFollowsChangesTheSelectionIsNotAskedAbout) {
  auto first = addAccount(u"A"_s);
  auto second = addAccount(u"B"_s);
  open();
  const Ptr a = first->rootElement;
  const Ptr b = second->rootElement;
  setChildren(a, {u"f1"_s, u"f2"_s, u"f3"_s, u"d4"_s, u"f5"_s, u"f6"_s, u"d7"_s});
  setChildren(b, {u"g1"_s, u"g2"_s, u"g3"_s});
  const Ptr folder = a->children.at(3);
  const Ptr other = a->children.at(6);
  setChildren(folder, {u"x1"_s, u"x2"_s, u"x3"_s});
  setChildren(other, {u"y1"_s, u"y2"_s});
  browser->reload();
  for (const Ptr& expanded : {a, b, folder, other}) outline().expand(row(expanded));
  // Looks up the child by its present position each time it is called. The steps below run later
  // than they are written, so the same position can mean another row by then.
  const auto at = [&](const Ptr& parent, int i) { return row(parent->children.at(i)); };
  QItemSelectionModel& selection = *outline().selectionModel();
  const auto ids = [&](const QModelIndexList& rows) {
    QStringList found;
    for (const QModelIndex& index : rows) found.append(model().elementAt(index)->id());
    return found;
  };
  // Advancing the clock lets pending throttled work run before the summary is read. The ids are
  // kept in the order given, because the order is part of what is compared.
  const auto summarized = [&] {
    advance(1);
    QStringList found;
    for (const Ptr& element : browser->currentSelectionDetail().selectedElements) found.append(element->id());
    return found;
  };

  // Each step starts from the state the one before it left, so the steps cannot be reordered or
  // run alone. A range covers siblings: deselecting positions 1 to 4 of the first root takes out
  // f2, f3, d4 and f5 but leaves x1, x2 and x3, the children of d4, selected. Collapsing that
  // folder later does not deselect them either.
  const struct {
    const char* change;
    std::function<void()> make;
    QStringList expected;
  } steps[] = {
      {"select all",
       [&] { outline().selectAll(); },
       {u"f1"_s, u"f2"_s, u"f3"_s, u"d4"_s, u"x1"_s, u"x2"_s, u"x3"_s, u"f5"_s, u"f6"_s, u"d7"_s, u"y1"_s, u"y2"_s,
        u"g1"_s, u"g2"_s, u"g3"_s}},
      {"a range deselected",
       [&] { selection.select(QItemSelection(at(a, 1), at(a, 4)), QItemSelectionModel::Deselect); },
       {u"f1"_s, u"x1"_s, u"x2"_s, u"x3"_s, u"f6"_s, u"d7"_s, u"y1"_s, u"y2"_s, u"g1"_s, u"g2"_s, u"g3"_s}},
      {"a row toggled off and one on",
       [&] {
         // Position 1 in the folder is x2, selected and so turned off; position 2 under the root
         // is f3, deselected by the step before and so turned on.
         selection.select(at(folder, 1), QItemSelectionModel::Toggle);
         selection.select(at(a, 2), QItemSelectionModel::Toggle);
       },
       {u"f1"_s, u"f3"_s, u"x1"_s, u"x3"_s, u"f6"_s, u"d7"_s, u"y1"_s, u"y2"_s, u"g1"_s, u"g2"_s, u"g3"_s}},
      {"a folder collapsed",
       [&] { outline().collapse(row(folder)); },
       {u"f1"_s, u"f3"_s, u"x1"_s, u"x3"_s, u"f6"_s, u"d7"_s, u"y1"_s, u"y2"_s, u"g1"_s, u"g2"_s, u"g3"_s}},
      {"rows removed, a selected folder among them",
       [&] {
         // Takes out d7 with y1 and y2 beneath it, then f1, then g2. Their ids must vanish from
         // the summary although nobody deselected them, while the remaining picks keep their rows
         // at new positions.
         a->children.removeRow(other.get());
         a->children.removeRow(a->children.at(0).get());
         b->children.removeRow(b->children.at(1).get());
         browser->reload();
       },
       {u"f3"_s, u"x1"_s, u"x3"_s, u"f6"_s, u"g1"_s, u"g3"_s}},
      {"a row inserted into a selected run, and the rows put in the other order",
       [&] {
         // The new row lands between g1 and g3, both selected. It must not be counted as selected
         // itself, as it would be if the selection were kept as a range of positions.
         b->children.insert(makeChildren(b, {u"g2 new"_s})[0], 1);
         // The first root holds f2, f3, d4, f5, f6 at this point and f6, f5, d4, f3, f2
         // afterwards. The summary therefore starts with f6, while x1 and x3 keep their order
         // inside the folder, which was not reversed.
         IndexedArray::Elements reversed = a->children.elements();
         std::reverse(reversed.begin(), reversed.end());
         a->children.replaceAll(reversed);
         browser->reload();
       },
       {u"f6"_s, u"x1"_s, u"x3"_s, u"f3"_s, u"g1"_s, u"g3"_s}},
      {"the selection cleared and one row picked",
       [&] { selection.select(at(b, 2), QItemSelectionModel::ClearAndSelect); },
       {u"g3"_s}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    step.make();
    const QStringList summary = summarized();
    EXPECT_EQ(summary, step.expected);
    // The order must also match the browser's own list of selected rows, not just the set of ids;
    // the model's internal consistency is checked after each step as well.
    EXPECT_EQ(summary, ids(browser->selectedRows()));
    EXPECT_TRUE(model().isConsistent());
  }
}

TEST_F(ViewControllerTest, RootRowTitlesAndSortMenu) {
  auto local = addAccount(u"Home"_s);
  auto box = addAccount(u"Box"_s, Brand::dropbox);
  auto drive = addAccount(u"Drive"_s, Brand::googleDrive);
  auto placeholder = UninitializedAccount::make(
      AccountConfig{QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt}, AccountLoadingPhase::loading);
  auto lostFolder =
      UninitializedAccount::make(AccountConfig{QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt},
                                 AccountLoadingPhase::error, u"Photos"_s);
  source.list.append(placeholder);
  source.list.append(lostFolder);
  open();
  // Reads the text from the model, which asks the account each time. That is why changing
  // isEnabled below shows in the title without a reload.
  const auto title = [&](const Ptr& element) { return model().data(row(element)).toString(); };
  EXPECT_EQ(title(local->rootElement), u"Home"_s);
  local->root().isEnabled = false;
  box->root().isEnabled = false;
  EXPECT_EQ(title(local->rootElement), u"[Inaccessible] Home"_s);
  EXPECT_EQ(title(box->rootElement), u"[Offline] Box"_s);
  EXPECT_EQ(title(placeholder->rootElement), u"[Offline] Loading..."_s);
  EXPECT_EQ(title(lostFolder->rootElement), u"[Inaccessible] Photos"_s) << "a local folder is never offline";
  box->root().isEnabled = true;

  // The cell is used on its own, outside the outline: its sort menu needs just the browser and the
  // root it is for.
  RootTableCellView cell;
  const auto sortTitles = [&](const Ptr& root) {
    std::unique_ptr<QMenu> menu = cell.sortMenu(*browser, root);
    return titles(menu.get());
  };
  const QStringList three{u"Alphabetical"_s, u"Reverse Alphabetical"_s, u"Recently Modified"_s};
  EXPECT_EQ(sortTitles(box->rootElement), three);
  // A Drive account has the three common orders and a fourth of its own at the end.
  EXPECT_EQ(sortTitles(drive->rootElement), three + QStringList{u"10 Most Recently Modified"_s});
  // While the search has text a Drive account's sort menu does not open; the others still do.
  context().filterText = u"x"_s;
  EXPECT_TRUE(sortTitles(drive->rootElement).isEmpty());
  EXPECT_EQ(sortTitles(box->rootElement), three);
  context().filterText.clear();

  // The current order is checked; choosing it stores nothing, another order is applied and stored.
  std::unique_ptr<QMenu> menu = cell.sortMenu(*browser, box->rootElement);
  EXPECT_TRUE(menu->actions().at(0)->isChecked());
  // The box account starts in alphabetical order, so this picks the order it already has. The
  // later comparison with exactly one "store" also shows that this choice stored nothing.
  menu->actions().at(0)->trigger();
  EXPECT_FALSE(source.journal.contains(u"store"_s));
  menu->actions().at(2)->trigger();
  EXPECT_EQ(box->sort, Sort::recent);
  EXPECT_EQ(source.journal, QStringList{u"store"_s});
  EXPECT_TRUE(journal.contains(u"sortChanged:Box"_s));
}

TEST_F(ViewControllerTest, AccountMenuByKindAndPosition) {
  auto only = addAccount(u"Home"_s);
  open();
  // One enabled local folder: no Move items and no second separator.
  EXPECT_EQ(menuFor(only->rootElement), (QStringList{u"New Folder"_s, u"New File"_s, u"-"_s, u"Remove"_s}));
  // A file on the clipboard adds Paste after the New items. It is cleared again right after, or
  // the lists further down would have the item too.
  setFileOnClipboard();
  EXPECT_EQ(menuFor(only->rootElement), (QStringList{u"New Folder"_s, u"New File"_s, u"Paste"_s, u"-"_s, u"Remove"_s}));
  QGuiApplication::clipboard()->clear();
  browser.reset();

  auto box = addAccount(u"Box"_s, Brand::dropbox);
  auto failed = UninitializedAccount::make(
      AccountConfig{QUuid::createUuid(), Brand::googleDrive, Sort::aZ, true, std::nullopt}, AccountLoadingPhase::error);
  auto failedLocal = UninitializedAccount::make(
      AccountConfig{QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt}, AccountLoadingPhase::error);
  source.list.append(failed);
  source.list.append(failedLocal);
  // The order is now Home, Box, the failed Drive account and the failed local folder. The first
  // has no Move Up and the last no Move Down. Cloud and local accounts differ as well: Box offers
  // an upload but no New File, and Retry Login appears for the failed cloud account but not for
  // the failed folder.
  open();
  EXPECT_EQ(menuFor(only->rootElement),
            (QStringList{u"New Folder"_s, u"New File"_s, u"-"_s, u"Move Down"_s, u"-"_s, u"Remove"_s}));
  EXPECT_EQ(menuFor(box->rootElement), (QStringList{u"Upload to Root\u2026"_s, u"New Folder"_s, u"-"_s, u"Move Up"_s,
                                                    u"Move Down"_s, u"-"_s, u"Remove"_s}));
  EXPECT_EQ(menuFor(failed->rootElement),
            (QStringList{u"Retry Login"_s, u"-"_s, u"Move Up"_s, u"Move Down"_s, u"-"_s, u"Remove"_s}));
  EXPECT_EQ(menuFor(failedLocal->rootElement), (QStringList{u"Move Up"_s, u"-"_s, u"Remove"_s}));
  // An offline account offers only the Move items and Remove; a search hides New Folder and New File.
  box->root().isEnabled = false;
  EXPECT_EQ(menuFor(box->rootElement), (QStringList{u"Move Up"_s, u"Move Down"_s, u"-"_s, u"Remove"_s}));
  context().searchQuery = u"q"_s;
  EXPECT_EQ(menuFor(only->rootElement), (QStringList{u"-"_s, u"Move Down"_s, u"-"_s, u"Remove"_s}));
  context().searchQuery.clear();

  trigger(failed->rootElement, u"Retry Login"_s);
  EXPECT_EQ(source.journal.last(), u"retry:"_s + failed->uuid.toString(QUuid::WithoutBraces));
}

// The sort button shows each account's own order, also after the order changes and between rows that differ.
TEST_F(ViewControllerTest, TheSortButtonShowsTheAccountsCurrentOrder) {
  auto first = addAccount(u"First"_s);
  auto second = addAccount(u"Second"_s);
  first->sort = Sort::aZ;
  second->sort = Sort::aZ;
  open();
  // Takes a picture of the button area straight from the viewport. Nothing is reloaded between the
  // changes of order, so the button has to read the order when it is painted.
  const auto button = [&](const std::shared_ptr<TestAccount>& account) {
    const QRect area = RootTableCellView::sortButtonRect(outline().visualRect(row(account->rootElement)));
    return outline().viewport()->grab(area).toImage();
  };
  const QImage aZ = button(first);
  // Guards the comparisons that follow: two empty pictures would be equal too, so the button must
  // have painted something.
  EXPECT_GT(inkOf(aZ).count(), 0);
  EXPECT_EQ(button(second), aZ);
  second->sort = Sort::zA;
  const QImage zA = button(second);
  EXPECT_NE(zA, aZ);
  // Painting the second account with another order must not rub off on the first. A button that
  // remembered the order it last painted would fail here.
  EXPECT_EQ(button(first), aZ);
  first->sort = Sort::recent;
  EXPECT_NE(button(first), aZ);
  EXPECT_NE(button(first), zA);
  first->sort = Sort::zA;
  EXPECT_EQ(button(first), zA);
}

TEST_F(ViewControllerTest, AnAccountThatCannotBeRestoredSaysWhyBehindItsErrorMark) {
  auto unexplained = UninitializedAccount::make(
      AccountConfig{QUuid::createUuid(), Brand::googleDrive, Sort::aZ, true, std::nullopt}, AccountLoadingPhase::error);
  // This account carries the reason for its failure, the other one just the error phase. The mark
  // is drawn for the account that has something to explain.
  auto noKeyring =
      UninitializedAccount::failed(AccountConfig{QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, u"1"_s},
                                   UninitializedAccount::keyringUnavailable(u"no Secret Service"_s));
  source.list.append(unexplained);
  source.list.append(noKeyring);
  open();
  const auto ink = [&](const QRect& area) { return inkOf(outline().viewport()->grab(area).toImage()).count(); };
  const QRect plain = outline().visualRect(row(unexplained->rootElement));
  const QRect marked = outline().visualRect(row(noKeyring->rootElement));
  EXPECT_EQ(ink(RootTableCellView::errorButtonRect(plain)), 0);
  EXPECT_GT(ink(RootTableCellView::errorButtonRect(marked)), 0);
  EXPECT_EQ(model().data(row(noKeyring->rootElement)).toString(), u"[Offline] Unable to access"_s);

  QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, RootTableCellView::errorButtonRect(marked).center());
  // The cast is to a reference, so a cell of another type throws and fails the test rather than
  // leaving a null pointer to be used.
  const auto& cell = dynamic_cast<const RootTableCellView&>(browser->cellFor(row(noKeyring->rootElement)));
  PromptPopover& popover = cell.promptPopover();
  ASSERT_TRUE(popover.popover()->isVisible());
  // The message has to contain the detail given to keyringUnavailable, here "no Secret Service",
  // so the cause reaches the user and not just a general text.
  const QString why = popover.promptPopoverView()->messageField()->text();
  EXPECT_TRUE(why.contains(u"the keyring is not available (no Secret Service)"_s)) << why.toStdString();
  QTest::mouseClick(popover.promptPopoverView()->promptButton(), Qt::LeftButton);
  EXPECT_FALSE(popover.popover()->isVisible());
}

TEST_F(ViewControllerTest, MoveActsOnTheAccountItself) {
  auto a = addAccount(u"A"_s);
  auto b = addAccount(u"B"_s);
  auto c = addAccount(u"C"_s);
  open();
  std::unique_ptr<QMenu> menu = browser->contextMenu(row(a->rootElement));
  // Counted from the end, because the items in front depend on the kind of account. A's menu is
  // New Folder, New File, separator, Move Down, separator, Remove: six entries, so position 3. The
  // text is checked next in case that layout changes.
  QAction* moveDown = menu->actions().at(menu->actions().size() - 3);
  ASSERT_EQ(moveDown->text(), u"Move Down"_s);
  // The list changes after the menu was built: the item still moves A, from where it is now.
  source.list = {b, a, c};
  browser->reload();
  moveDown->trigger();
  EXPECT_EQ(source.list, (AccountSource::Accounts{b, c, a}));
  EXPECT_EQ(source.journal, (QStringList{u"move:1>2"_s, u"store"_s}));
  EXPECT_EQ(model().elementAt(model().index(2, 0)), a->rootElement);
  // Already at the bottom: nothing happens.
  moveDown->trigger();
  EXPECT_EQ(source.list, (AccountSource::Accounts{b, c, a}));
  // Gone: nothing happens.
  source.list = {b, c};
  moveDown->trigger();
  EXPECT_EQ(source.journal.size(), 2);
}

TEST_F(ViewControllerTest, RemovingALocalFolderRemovesOnlyItsBookmark) {
  auto local = addAccount(u"Home"_s);
  auto other = addAccount(u"Other"_s);
  open();
  // The settings keys carry the id in upper case and without braces, so the test must build them
  // the same way to meet the entry that Remove deletes.
  const QString uuid = local->uuid.toString(QUuid::WithoutBraces).toUpper();
  // Both entries belong to the same account: Remove has to delete the first and leave the second
  // in place.
  userDefaults().setValue(u"bookmark-"_s + uuid, u"b"_s);
  userDefaults().setValue(u"excluded-"_s + uuid, u"[]"_s);
  // The notice is posted from the source's unregister hook, so the browser learns of the removal
  // while the Remove item is still running and the row count can be checked right after it.
  source.onUnregister = [this] { context().notifications().postNotification(Notification::AccountRemoved); };
  trigger(local->rootElement, u"Remove"_s);
  EXPECT_FALSE(userDefaults().contains(u"bookmark-"_s + uuid));
  EXPECT_TRUE(userDefaults().contains(u"excluded-"_s + uuid));
  EXPECT_EQ(source.journal, QStringList{u"unregister:Home"_s});
  EXPECT_EQ(model().rowCount(), 1);
  // The remaining account is alone now: it is expanded.
  EXPECT_TRUE(outline().isExpanded(row(other->rootElement)));
}

TEST_F(ViewControllerTest, FileRowMenusRenameAndNewFolder) {
  auto account = addAccount(u"Home"_s);
  addAccount(u"Other"_s);
  open();
  const Ptr root = account->rootElement;
  // The folder's id is "dDocs", and its name becomes "Docs" a few lines on. Menu titles show the
  // name and journal entries the id, so a mix-up of the two would be noticed.
  root->children.replaceAll(
      {makeChildren(root, {u"dDocs"_s}, &journal)[0], makeChildren(root, {u"file.txt"_s}, &journal)[0]});
  const Ptr folder = root->children.at(0);
  const Ptr file = root->children.at(1);
  folder->setName(u"Docs"_s);
  browser->reload();
  outline().expand(row(root));

  EXPECT_EQ(menuFor(file), (QStringList{u"Get Info"_s, u"Rename"_s, u"-"_s, u"Move to Trash"_s}));
  EXPECT_EQ(menuFor(folder),
            (QStringList{u"Get Info"_s, u"Rename"_s, u"-"_s, u"New Folder in Docs"_s, u"-"_s, u"Move to Trash"_s}));
  // The clipboard takes ownership of this data too. Plain text is not something a folder can
  // receive, so it must not bring up the Paste item.
  auto* text = new QMimeData();
  text->setText(u"just text"_s);
  QGuiApplication::clipboard()->setMimeData(text);
  EXPECT_FALSE(menuFor(folder).contains(u"Paste in Docs"_s));
  setFileOnClipboard();
  EXPECT_TRUE(menuFor(folder).contains(u"Paste in Docs"_s));
  EXPECT_FALSE(menuFor(file).contains(u"Paste in file.txt"_s));
  journal.clear();
  trigger(folder, u"Paste in Docs"_s);
  trigger(file, u"Move to Trash"_s);
  EXPECT_EQ(journal, (QStringList{u"receive:dDocs:0:some file.txt"_s, u"trash:file.txt:confirmed"_s}));

  // Rename: the unchanged name does nothing; an emptied field asks for the empty name.
  journal.clear();
  trigger(file, u"Rename"_s);
  // The field opens with the name selected up to the extension, so typing replaces "file" and
  // keeps ".txt".
  EXPECT_EQ(alert()->findChild<QLineEdit*>(u"alertField"_s)->selectedText(), u"file"_s);
  answerAlert(u"file.txt"_s);
  trigger(file, u"Rename"_s);
  answerAlert(u""_s);
  trigger(file, u"Rename"_s);
  answerAlert(std::nullopt);
  // One entry for three dialogs: the same name and Escape ask for nothing, and the emptied field
  // gives the entry whose part after the last colon is empty.
  EXPECT_EQ(journal, QStringList{u"rename:file.txt:"_s});

  // A new folder goes first and its folder expands.
  static_cast<TestElement&>(*folder).delegate = browser.get();
  ASSERT_FALSE(outline().isExpanded(row(folder)));
  trigger(folder, u"New Folder in Docs"_s);
  answerAlert(u"Inner"_s);
  EXPECT_EQ(folder->children.at(0)->name(), u"Inner"_s);
  EXPECT_TRUE(outline().isExpanded(row(folder)));
  // The new element is in the folder's children at once, but its row appears with a reload that
  // waits on the main queue, so the queue has to run before the model is asked.
  runPosted();
  EXPECT_EQ(model().elementAt(model().index(0, 0, row(folder)))->name(), u"Inner"_s);
}

TEST_F(ViewControllerTest, ContextMenuOfPlaceholderAndRootRows) {
  auto account = addAccount(u"Home"_s);
  addAccount(u"Other"_s);
  open();
  const Ptr root = account->rootElement;
  setChildren(root, {u"f1"_s});
  root->children.append(LoadMoreElement::make(u"t"_s, root, std::nullopt));
  browser->reload();
  outline().expand(row(root));
  outline().selectionModel()->select(row(root->children.at(0)), QItemSelectionModel::Select);
  // A Show More row: no menu, and no row stays selected.
  EXPECT_FALSE(browser->contextMenu(row(root->children.at(1))));
  EXPECT_TRUE(selectedIds().isEmpty());
  // A root row: its account menu, with no row selected.
  outline().selectionModel()->select(row(root->children.at(0)), QItemSelectionModel::Select);
  EXPECT_TRUE(menuFor(root).contains(u"Remove"_s));
  EXPECT_TRUE(selectedIds().isEmpty());
}

// Follows a Show More row through its states: asking, failed and answered. The row is busy for as
// long as the service holds the callback for the page, which is why the test plays the service
// through pageAnswer.
TEST_F(ViewControllerTest, ShowMoreAsksOnceUntilThePageAnswers) {
  auto account = addAccount(u"Home"_s, Brand::googleDrive);
  addAccount(u"Other"_s);
  open();
  const Ptr root = account->rootElement;
  setChildren(root, {u"d1"_s}, &journal);
  auto folder = std::static_pointer_cast<TestElement>(root->children.at(0));
  folder->children.replaceAll({LoadMoreElement::make(u"page2"_s, folder, std::nullopt)});
  // A row that continues a search, since it has a query. It is built with the folder but placed
  // under the root, to show at the end that the request goes to the account's root and not to the
  // folder.
  root->children.append(LoadMoreElement::make(u"s2"_s, folder, u"tax"_s));
  browser->reload();
  outline().expand(row(root));
  outline().expand(row(folder));
  journal.clear();

  // The button's place depends on its text, so the rectangle is worked out from the title before
  // the click. The title is then read again and returned, which shows the state the click led to.
  const auto click = [&](const Ptr& element) {
    const QModelIndex index = row(element);
    QStyleOptionViewItem option;
    option.rect = outline().visualRect(index);
    option.font = browser->font();
    const QRect button = LoadMoreTableCellView::buttonRect(option, LoadMoreTableCellView::title(*browser, index));
    QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, button.center());
    return LoadMoreTableCellView::title(*browser, index);
  };
  const Ptr more = folder->children.at(0);
  EXPECT_EQ(click(more), u"Loading..."_s);
  EXPECT_EQ(journal, QStringList{u"loadMore:d1:page2"_s});
  // Repaints and a second click ask nothing more while the page is on its way.
  outline().viewport()->repaint();
  EXPECT_EQ(click(more), u"Loading..."_s);
  EXPECT_EQ(journal.size(), 1);
  // The page failed: the service drops the answer, and the row can ask again.
  folder->pageAnswer = nullptr;
  EXPECT_EQ(LoadMoreTableCellView::title(*browser, row(more)), u"\u22EF Show More"_s);
  click(more);
  EXPECT_EQ(journal.size(), 2);
  folder->pageAnswer();
  EXPECT_EQ(LoadMoreTableCellView::title(*browser, row(more)), u"\u22EF Show More"_s);

  // A search row asks the account's root, whatever row it ends.
  journal.clear();
  click(root->children.at(1));
  EXPECT_EQ(journal, QStringList{u"searchMore:root:tax:s2"_s});
}

TEST_F(ViewControllerTest, ConfirmsRemovalsWithTheirWording) {
  auto local = addAccount(u"Home"_s);
  auto box = addAccount(u"Box"_s, Brand::dropbox);
  open();
  const Ptr root = local->rootElement;
  setChildren(root, {u"a"_s, u"b"_s});
  // The wording depends on three things: one element is called by its name and more, or none, are
  // "selected files"; permanent deletion and the trash have different texts and buttons; and the
  // place is the name of the account's service, with a local folder shown as Linux.
  const struct {
    std::shared_ptr<TestAccount> account;
    FileServiceDelegate::ElementList elements;
    bool permanent;
    QString title;
    QString text;
    QString first;
  } cases[] = {
      {local,
       {root->children.at(0)},
       true,
       u"Delete a?"_s,
       u"The item will be permanently deleted from Linux."_s,
       u"Delete"_s},
      {local,
       {root->children.at(0), root->children.at(1)},
       false,
       u"Move selected files to trash?"_s,
       u"The items will be moved to the trash in Linux and will no longer be displayed here."_s,
       u"Remove"_s},
      {box,
       {},
       false,
       u"Move selected files to trash?"_s,
       u"The items will be moved to the trash in Dropbox and will no longer be displayed here."_s,
       u"Remove"_s},
  };
  for (const auto& c : cases) {
    // Each case asks twice: Escape must leave the count at 0, and Return on a new dialog must
    // bring it to exactly 1. Deferred deletions are delivered in between so that alert finds the
    // second dialog and not the one just closed.
    int actions = 0;
    browser->confirmRemoval(c.elements, c.account->uuid, c.permanent, [&] { ++actions; });
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->findChild<QLabel*>(u"alertTitle"_s)->text(), c.title);
    EXPECT_EQ(alert()->findChild<QLabel*>(u"alertText"_s)->text(), c.text);
    EXPECT_TRUE(alert()->findChildren<QPushButton*>().first()->text() == c.first);
    QTest::keyClick(alert(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(actions, 0);
    browser->confirmRemoval(c.elements, c.account->uuid, c.permanent, [&] { ++actions; });
    QTest::keyClick(alert(), Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(actions, 1);
  }
  // An account that is gone: nothing is shown and nothing removed.
  int actions = 0;
  // The id is newly made and so matches no account in the source.
  browser->confirmRemoval({}, QUuid::createUuid(), true, [&] { ++actions; });
  EXPECT_FALSE(alert());
}

TEST_F(ViewControllerTest, SendsArrivingFilesToTheChosenAccount) {
  auto box = addAccount(u"Box"_s, Brand::dropbox);
  // This account is still loading and cannot take files. It stands between the other two so that
  // positions in the list and in the pop-up differ: Home is third in the source but second in the
  // pop-up.
  source.list.append(
      UninitializedAccount::make(AccountConfig{QUuid::createUuid(), Brand::googleDrive, Sort::aZ, true, std::nullopt},
                                 AccountLoadingPhase::loading));
  auto local = addAccount(u"Home"_s);
  open();
  const QList<QUrl> urls{QUrl::fromLocalFile(u"/tmp/a.txt"_s)};
  browser->chooseDestinationAccount(1, urls, 1);
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->findChild<QLabel*>(u"alertTitle"_s)->text(), u"Move to\u2026"_s);
  EXPECT_EQ(alert()->findChild<QLabel*>(u"alertText"_s)->text(), u"Select a destination"_s);
  auto* popUp = alert()->findChild<QComboBox*>(u"alertPopUp"_s);
  ASSERT_EQ(popUp->count(), 2);
  EXPECT_EQ(popUp->itemText(0), u"Dropbox: Box"_s);
  EXPECT_EQ(popUp->itemText(1), u"Linux: Home"_s);
  popUp->setCurrentIndex(1);
  QTest::keyClick(alert(), Qt::Key_Return);
  EXPECT_EQ(journal, QStringList{u"receive:root:1:a.txt"_s});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // With one account the files go straight there.
  browser.reset();
  source.list = {box};
  open();
  journal.clear();
  browser->chooseDestinationAccount(2, urls, 2);
  EXPECT_FALSE(alert());
  EXPECT_EQ(journal, QStringList{u"receive:root:2:a.txt"_s});
}

TEST_F(ViewControllerTest, UploadPanelTakesAFolderAndCancelUploadsNothing) {
  addAccount(u"Home"_s);
  open();
  QTemporaryDir folder;
  ASSERT_TRUE(QDir(folder.path()).mkdir(u"photos"_s));
  std::vector<QUrl> chosen;
  browser->showUploadPanel([&](const QUrl& url) { chosen.push_back(url); });
  auto* panel = browser->findChild<QFileDialog*>(u"UploadPanel"_s);
  ASSERT_TRUE(panel);
  panel->selectFile(folder.path() + u"/photos"_s);
  // accept is protected in QFileDialog, so it is called by name through the meta-object system;
  // reject is public and can be called directly.
  QMetaObject::invokeMethod(panel, "accept");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen.front().toLocalFile(), folder.path() + u"/photos"_s);
  // Deletes the finished panel now, so the search by object name below finds the new one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  browser->showUploadPanel([&](const QUrl& url) { chosen.push_back(url); });
  panel = browser->findChild<QFileDialog*>(u"UploadPanel"_s);
  ASSERT_TRUE(panel);
  panel->reject();
  // Still the one URL from the first panel: cancelling did not call the callback.
  EXPECT_EQ(chosen.size(), 1u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The panel reads a name that is not UTF-8 as text, with a replacement character: the file uploaded is the
// one of the shown name's bytes. Where two names read alike, which was meant cannot be told: nothing goes,
// and the panel says the file is not found.
TEST_F(ViewControllerTest, UploadPanelTakesTheBytesOfTheChosenName) {
  addAccount(u"Home"_s);
  open();
  QTemporaryDir folder;
  // The names below are built from raw bytes, as a QString could not hold them unchanged.
  // encodeName turns the folder's path into the bytes the file system uses.
  const std::filesystem::path bytes = QFile::encodeName(folder.path()).toStdString();
  std::ofstream(bytes / "bad\xff.txt") << "bad";
  std::ofstream(bytes / "twin\xfe.txt") << "one";
  std::ofstream(bytes / "twin\xfd.txt") << "other";
  // The name as the panel shows it, and the path whose bytes must be uploaded; without a path the
  // panel is expected to refuse.
  struct Choice {
    QString shown;
    std::optional<std::filesystem::path> uploaded;
  };
  for (const Choice& choice : {Choice{u"bad\uFFFD.txt"_s, bytes / "bad\xff.txt"}, Choice{u"twin\uFFFD.txt"_s, {}}}) {
    SCOPED_TRACE(choice.shown.toStdString());
    std::vector<QUrl> chosen;
    browser->showUploadPanel([&](const QUrl& url) { chosen.push_back(url); });
    QPointer<QFileDialog> panel = browser->findChild<QFileDialog*>(u"UploadPanel"_s);
    ASSERT_TRUE(panel);
    panel->selectFile(folder.path() + u'/' + choice.shown);
    // The file dialog's own refusal is a modal message: noted and closed once it shows.
    bool refused = false;
    // Must be set up before accept: the refusal is a modal message that blocks inside accept, and
    // the timer fires in that message's own event loop. Set up afterwards, it would never be
    // reached.
    QTimer::singleShot(0, browser.get(), [&] {
      if (QMessageBox* box = panel ? panel->findChild<QMessageBox*>() : nullptr) {
        refused = true;
        box->reject();
      }
    });
    QMetaObject::invokeMethod(panel, "accept");
    if (choice.uploaded) {
      ASSERT_EQ(chosen.size(), 1u);
      // Compares paths by their bytes, since comparing the shown text could not tell the right
      // file from another that reads alike.
      EXPECT_EQ(FileNames::localPath(chosen.front()), choice.uploaded);
      EXPECT_FALSE(refused);
    } else {
      EXPECT_TRUE(chosen.empty());
      EXPECT_TRUE(refused);
      // After a refusal the panel stays open, so it is closed here before the next round.
      panel->reject();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Qt cannot remove names it cannot decode: the folder goes by its bytes.
  std::filesystem::remove_all(bytes);
}

TEST_F(ViewControllerTest, ListsAgainTheChangedFoldersOnScreen) {
  auto account = addAccount(u"Box"_s, Brand::dropbox);
  auto other = addAccount(u"Other"_s);
  open();
  const Ptr root = account->rootElement;
  setChildren(root, {u"d1"_s, u"d2"_s}, &journal);
  browser->reload();
  outline().expand(row(root));
  // d2 is expanded and d1 is not, which decides what is listed below: of the folders on screen,
  // those that are open are asked for again.
  outline().expand(row(root->children.at(1)));
  journal.clear();
  browser->reloadChangedFolders(account->uuid, {});
  EXPECT_EQ(journal, QStringList{u"load:root-"_s});
  journal.clear();
  // The root is listed although it is not among the ids, and d1 is left out because it is closed.
  // These entries end in "-", where an expansion by the user writes "+".
  browser->reloadChangedFolders(account->uuid, {u"d2"_s, u"d1"_s});
  EXPECT_EQ(journal, (QStringList{u"load:root-"_s, u"load:d2-"_s}));
  // An offline root is not listed again, its expanded folders on screen are.
  account->root().isEnabled = false;
  journal.clear();
  browser->reloadExpandedFolders(account->uuid);
  EXPECT_EQ(journal, QStringList{u"load:d2-"_s});
  journal.clear();
  // This account has a collapsed root, so it shows no open folder to list.
  browser->reloadExpandedFolders(other->uuid);
  EXPECT_TRUE(journal.isEmpty());
}

TEST_F(ViewControllerTest, ClicksToggleFoldersOnceAndNeverWhereNoTriangleIsDrawn) {
  auto account = addAccount(u"Home"_s);
  open();
  const Ptr root = account->rootElement;
  setChildren(root, {u"d1"_s});
  browser->reload();
  const Ptr folder = root->children.at(0);
  const QModelIndex rootRow = row(root);
  ASSERT_TRUE(outline().isExpanded(rootRow));
  // The lone account's root shows no triangle: neither a click there nor a double-click collapses it.
  QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, outline().disclosureRect(rootRow).center());
  QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, outline().visualRect(rootRow).center());
  QTest::mouseDClick(outline().viewport(), Qt::LeftButton, {}, outline().visualRect(rootRow).center());
  EXPECT_TRUE(outline().isExpanded(rootRow));
  // A double-click on a folder toggles it once.
  const QPoint onFolder = outline().visualRect(row(folder)).center();
  QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, onFolder);
  // A double-click handled in two places would open the folder and close it again. Finding it
  // open, in the outline and in the element, shows that one toggle took effect.
  QTest::mouseDClick(outline().viewport(), Qt::LeftButton, {}, onFolder);
  EXPECT_TRUE(outline().isExpanded(row(folder)));
  EXPECT_TRUE(folder->isExpanded());
}

// One case of the keyboard test: the accounts, the starting row, the keys and the rows left open.
struct TreeKeys {
  const char* name;
  // A second account "Other", offline when asked.
  bool twoAccounts;
  bool otherOffline;
  // The row the keys are pressed on: an id path from the root of "Home", or "Other".
  QString current;
  // Pressed one after another, each on the row the previous key left current.
  QList<Qt::Key> keys;
  // The rows shown expanded afterwards, by id ("Home" and "Other" for the roots).
  QStringList expanded;
};

class ViewControllerKeysTest : public ViewControllerTest, public ::testing::WithParamInterface<TreeKeys> {};

// The keys that open and close rows keep to the triangle: where none is drawn they move and nothing else.
TEST_P(ViewControllerKeysTest, KeysExpandAndCollapseOnlyWhereATriangleIs) {
  const TreeKeys& c = GetParam();
  auto home = addAccount(u"Home"_s);
  std::shared_ptr<TestAccount> other;
  if (c.twoAccounts) other = addAccount(u"Other"_s);
  if (other) other->root().isEnabled = !c.otherOffline;
  // The tree is filled before open, so no reload is needed: Home holds d1 and a, d1 holds d2 and
  // b, and d2 holds c.
  setChildren(home->rootElement, {u"d1"_s, u"a"_s});
  const Ptr d1 = home->rootElement->children.at(0);
  setChildren(d1, {u"d2"_s, u"b"_s});
  setChildren(d1->children.at(0), {u"c"_s});
  open();
  // A lone root opens by itself; with two accounts the test has to open Home, so that each case
  // starts with Home expanded and its folders closed.
  if (c.twoAccounts) outline().expand(row(home->rootElement));
  runPosted();
  ASSERT_TRUE(outline().isExpanded(row(home->rootElement)));

  Ptr current = c.current == u"Other"_s ? other->rootElement : home->rootElement;
  // An empty path leaves Home's root as the current row, because empty parts are skipped. A path
  // such as "d1/d2" goes down one level per part. "Other" has been dealt with above and is not an
  // id to look up.
  for (const QString& id : c.current.split(u'/', Qt::SkipEmptyParts))
    if (id != u"Other"_s) current = current->children.lookup(id);
  ASSERT_TRUE(current);
  outline().setCurrentIndex(row(current));
  for (Qt::Key key : c.keys) QTest::keyClick(&outline(), key);
  runPosted();

  QStringList expanded;
  // Goes down through expanded rows from top to bottom, so an open row inside a closed one is not
  // counted. It is a std::function because the lambda has to call itself by name.
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int at = 0; at < model().rowCount(parent); ++at) {
      const QModelIndex index = model().index(at, 0, parent);
      if (!outline().isExpanded(index)) continue;
      const Ptr element = model().elementAt(index);
      expanded.append(isAccountRoot(*element) ? element->name() : element->id());
      walk(index);
    }
  };
  walk(QModelIndex());
  EXPECT_EQ(expanded, c.expanded);
  // The elements know what the outline shows.
  EXPECT_EQ(home->rootElement->isExpanded(), expanded.contains(u"Home"_s));
  EXPECT_EQ(d1->isExpanded(), expanded.contains(u"d1"_s));
}

// The last argument names each test after its case, so the names must be unique and free of
// spaces. The asterisk case matters because QTreeView opens a whole subtree on that key by
// default; here even a folder with a triangle stays closed.
INSTANTIATE_TEST_SUITE_P(
    Keys, ViewControllerKeysTest,
    ::testing::Values(
        // The lone account's root has no triangle: Left moves up to it, and then stays.
        TreeKeys{"LeftTwiceKeepsTheLoneRootOpen", false, false, u"a"_s, {Qt::Key_Left, Qt::Key_Left}, {u"Home"_s}},
        TreeKeys{"MinusKeepsTheLoneRootOpen", false, false, QString(), {Qt::Key_Minus}, {u"Home"_s}},
        TreeKeys{"RightOpensNoOfflineRoot", true, true, u"Other"_s, {Qt::Key_Right, Qt::Key_Plus}, {u"Home"_s}},
        TreeKeys{"AsteriskOpensNothing", false, false, u"d1"_s, {Qt::Key_Asterisk}, {u"Home"_s}},
        // Rows with a triangle still open and close from the keyboard.
        TreeKeys{"RightOpensAFolder", false, false, u"d1"_s, {Qt::Key_Right}, {u"Home"_s, u"d1"_s}},
        TreeKeys{"PlusThenMinusLeaveAFolderClosed", false, false, u"d1"_s, {Qt::Key_Plus, Qt::Key_Minus}, {u"Home"_s}},
        TreeKeys{"LeftClosesARootWithATriangle", true, false, QString(), {Qt::Key_Left}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewControllerTest, MenuBarWindowHeight) {
  // Without a limit and with one that is roomy enough the height is the same, 286. A limit of 250
  // is too small for that and gives 230, which is 20 less than the limit.
  EXPECT_EQ(ViewController::menuBarWindowHeight(10, 3, std::nullopt), 286);
  EXPECT_EQ(ViewController::menuBarWindowHeight(10, 3, 1000), 286);
  EXPECT_EQ(ViewController::menuBarWindowHeight(10, 3, 250), 230);

  auto account = addAccount(u"Home"_s);
  addAccount(u"Other"_s);
  context().currentAppType = 1;
  open();
  std::vector<int> heights;
  // The window may ask for several heights while rows appear, so all are collected and the last
  // one is compared.
  QObject::connect(browser.get(), &ViewController::windowHeightWanted, browser.get(),
                   [&](int height) { heights.push_back(height); });
  setChildren(account->rootElement, {u"a"_s, u"b"_s});
  browser->reload();
  outline().expand(row(account->rootElement));
  // Two roots and two rows.
  ASSERT_FALSE(heights.empty());
  // The first argument counts the rows on show, two roots and two files, so 4.
  EXPECT_EQ(heights.back(), ViewController::menuBarWindowHeight(4, 2, std::nullopt));
}

TEST_F(ViewControllerTest, AddedAccountsBecomeDelegatesAndShowExpanded) {
  addAccount(u"Home"_s);
  open();
  auto added = TestAccount::make(u"New"_s, Brand::macOS, &journal);
  // The account is put into the source before the notice goes out, since the reload that follows
  // reads the rows from the source.
  source.list.append(added);
  context().notifications().postAccountAdded(added);
  // The browser becomes the delegate while the notice is being handled, but the new row waits for
  // the main queue. The row then opens although the account is not alone, unlike the roots of two
  // accounts present from the start.
  EXPECT_EQ(added->fileServiceDelegate, browser.get());
  runPosted();
  EXPECT_EQ(model().rowCount(), 2);
  EXPECT_TRUE(outline().isExpanded(row(added->rootElement)));
}

}  // namespace
}  // namespace pelmora::test
