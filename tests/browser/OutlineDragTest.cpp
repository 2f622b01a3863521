// Drags that start in the outline, and drops on the outline's rows and below them, through the view's own
// mouse and drag events, over rows that record what is asked of them.

#include "browser/FileDropAction.h"
#include "browser/MainWindow.h"
#include "browser/OutlineDragData.h"
#include "browser/OutlineDrop.h"
#include "elements/UploadElement.h"
#include "support/BrowserWindowTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

namespace pelmora::test {
namespace {

using Ptr = std::shared_ptr<FileElement>;

const QString kOutlineType = QString::fromLatin1(OutlineDragData::outlineItemType);

TEST(FileDropActionTest, TheOfferedActionsGiveTheActionShownAndItsEffect) {
  constexpr Qt::DropActions copy = Qt::CopyAction;
  constexpr Qt::DropActions move = Qt::MoveAction;
  constexpr Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
  const struct {
    const char* what;
    FileDropPlace place;
    Qt::DropActions offered;
    Qt::DropAction shown;  // IgnoreAction: refused
    quint8 mode;
  } cases[] = {
      // A plain drag uploads a copy; Ctrl (Copy alone) must copy too, never take the source away.
      {"cloud folder, plain drag", FileDropPlace::cloudFolder, both, Qt::CopyAction, 0},
      {"cloud folder, Copy alone", FileDropPlace::cloudFolder, copy, Qt::CopyAction, 0},
      {"cloud folder, Move alone", FileDropPlace::cloudFolder, move, Qt::MoveAction, 1},
      {"local folder, plain drag", FileDropPlace::localFolder, both, Qt::MoveAction, 1},
      {"local folder, Copy alone", FileDropPlace::localFolder, copy, Qt::CopyAction, 0},
      {"local folder, Move alone", FileDropPlace::localFolder, move, Qt::MoveAction, 1},
      // An account gets a send, except from a source that offers Copy without Move: a local account would
      // move the files in.
      {"account, plain drag", FileDropPlace::account, both, Qt::CopyAction, 2},
      {"account, Copy alone", FileDropPlace::account, copy, Qt::CopyAction, 0},
      {"account, Copy and Link", FileDropPlace::account, copy | Qt::LinkAction, Qt::CopyAction, 0},
      {"account, Move alone", FileDropPlace::account, move, Qt::MoveAction, 2},
      {"local folder, Link alone", FileDropPlace::localFolder, Qt::LinkAction, Qt::IgnoreAction, 0},
      {"cloud folder, nothing", FileDropPlace::cloudFolder, Qt::IgnoreAction, Qt::IgnoreAction, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<FileDropAction> action = fileDropAction(c.place, c.offered);
    if (c.shown == Qt::IgnoreAction) {
      EXPECT_FALSE(action.has_value());
      continue;
    }
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->shown, c.shown);
    EXPECT_EQ(action->mode, c.mode);
  }
}

// An upload's placeholder row: selectable, never dragged.
class TestUploadRow final : public TestElement, public UploadElement {
 public:
  using TestElement::TestElement;
  static std::shared_ptr<TestUploadRow> make(const Ptr& parent) {
    auto row = std::make_shared<TestUploadRow>(MakeKey{}, parent->accountId, u"up"_s, u"up"_s, false);
    row->parent = parent;
    return row;
  }
};

// Two accounts: Home with a folder d1 (holding f1 and f2), files f3 and f4 and an upload row, and Box.
class OutlineDragTest : public BrowserWindowTest {
 public:
  void SetUp() override {
    home = TestAccount::make(u"Home"_s, Brand::macOS, &journal);
    box = TestAccount::make(u"Box"_s, Brand::dropbox, &journal);
    source.list = {home, box};
    std::vector<Ptr> rows = makeChildren(home->rootElement, {u"d1"_s, u"f3"_s, u"f4"_s}, &journal);
    upload = TestUploadRow::make(home->rootElement);
    rows.push_back(upload);
    home->rootElement->children.replaceAll(rows);
    folder = rows.front();
    setChildren(folder, {u"f1"_s, u"f2"_s}, &journal);
    openBrowser();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
    for (const Ptr& root : {home->rootElement, box->rootElement}) outline().expand(row(root));
    outline().expand(row(folder));
    browser->drop().setDragRunner([this](QDrag& drag, Qt::DropActions offered, Qt::DropAction proposed) {
      Drag seen;
      seen.formats = drag.mimeData()->formats();
      seen.outlineData = drag.mimeData()->data(kOutlineType);
      seen.offered = offered;
      seen.proposed = proposed;
      for (const Ptr& element : browser->draggedItems()) seen.rows.append(element->id());
      drags.push_back(seen);
      return dragResult;
    });
    journal.clear();
  }
  void TearDown() override {
    folder.reset();
    upload.reset();
    home.reset();
    box.reset();
    BrowserWindowTest::TearDown();
  }

  Ptr named(const QString& id) const {
    for (const Ptr& parent : {home->rootElement, folder})
      for (const Ptr& child : parent->children)
        if (child->id() == id) return child;
    return nullptr;
  }
  QPoint middleOf(const Ptr& element) const { return outline().visualRect(row(element)).center(); }
  void select(const QStringList& ids) {
    outline().selectionModel()->clearSelection();
    for (const QString& id : ids)
      outline().selectionModel()->select(row(named(id)), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Presses on the row with the modifiers and pulls the pointer well away, as a person starts a drag.
  void pull(const Ptr& element, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* viewport = outline().viewport();
    const QPoint start = middleOf(element);
    QTest::mousePress(viewport, Qt::LeftButton, modifiers, start);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(viewport, start + QPoint(step * 8, step * 12));
    QTest::mouseRelease(viewport, Qt::LeftButton, modifiers, start + QPoint(32, 48));
  }

  // Sends a drag of `data` offering `offered` to the outline at `at`: enter, move, and a drop when asked.
  struct Seen {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
  };
  Seen dragOver(QMimeData& data, Qt::DropActions offered, const QPoint& at, bool drop) {
    QWidget* viewport = outline().viewport();
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    if (!drop) return {move.isAccepted(), move.dropAction()};
    QDropEvent dropped(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &dropped);
    return {dropped.isAccepted(), dropped.dropAction()};
  }
  static void setFiles(QMimeData& data, const QStringList& names) {
    QList<QUrl> urls;
    for (const QString& name : names) urls.append(QUrl::fromLocalFile(u"/tmp/elsewhere/"_s + name));
    data.setUrls(urls);
  }
  // A point below the last row.
  QPoint belowTheRows() const { return QPoint(100, outline().viewport()->height() - 10); }

  struct Drag {
    QStringList formats;
    QByteArray outlineData;
    Qt::DropActions offered;
    Qt::DropAction proposed = Qt::IgnoreAction;
    QStringList rows;
  };
  std::vector<Drag> drags;
  Qt::DropAction dragResult = Qt::IgnoreAction;

  std::shared_ptr<TestAccount> home;
  std::shared_ptr<TestAccount> box;
  Ptr folder;
  std::shared_ptr<TestUploadRow> upload;
};

TEST_F(OutlineDragTest, ADragStartsOnlyFromARowThatMayBeDraggedAndCarriesOnlySuchRows) {
  const struct {
    const char* what;
    QStringList selected;
    QString pressed;  // "home" for Home's root row
    Qt::KeyboardModifiers modifiers;
    std::optional<QStringList> dragged;  // none: no drag
    QStringList selectedAfter;           // after a drag
  } cases[] = {
      {"one unselected row", {u"f3"_s}, u"f4"_s, Qt::NoModifier, QStringList{u"f4"_s}, {u"f4"_s}},
      {"a selected row", {u"f4"_s}, u"f4"_s, Qt::NoModifier, QStringList{u"f4"_s}, {u"f4"_s}},
      {"several rows, in the order shown, without the upload row",
       {u"f4"_s, u"up"_s, u"f1"_s},
       u"f4"_s,
       Qt::NoModifier,
       QStringList{u"f1"_s, u"f4"_s},
       {u"f1"_s, u"f4"_s, u"up"_s}},
      {"a press on an account row", {u"f3"_s}, u"home"_s, Qt::NoModifier, std::nullopt, {}},
      {"a Ctrl-press on an account row", {u"f3"_s}, u"home"_s, Qt::ControlModifier, std::nullopt, {}},
      {"a Shift-press on an account row", {u"f3"_s}, u"home"_s, Qt::ShiftModifier, std::nullopt, {}},
      {"a press on a selected upload row", {u"f3"_s, u"up"_s}, u"up"_s, Qt::NoModifier, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drags.clear();
    select(c.selected);
    pull(c.pressed == u"home"_s ? home->rootElement : named(c.pressed), c.modifiers);
    if (!c.dragged) {
      EXPECT_TRUE(drags.empty());
    } else {
      ASSERT_EQ(drags.size(), 1u);
      EXPECT_EQ(drags.front().rows, *c.dragged);
    }
    if (c.dragged) {
      QStringList after = selectedIds();
      after.sort();
      EXPECT_EQ(after, c.selectedAfter);
    }
    EXPECT_TRUE(browser->draggedItems().isEmpty());
  }
}

TEST_F(OutlineDragTest, EveryDragCarriesTheOutlineTypeProposesCopyAndLeavesNoDraggedRowsWhateverItsEnd) {
  for (const Qt::DropAction result : {Qt::CopyAction, Qt::MoveAction, Qt::IgnoreAction}) {
    SCOPED_TRACE(result);
    drags.clear();
    dragResult = result;
    select({u"f3"_s, u"f4"_s});
    pull(named(u"f3"_s));
    ASSERT_EQ(drags.size(), 1u);
    const Drag& drag = drags.front();
    EXPECT_TRUE(drag.formats.contains(kOutlineType));
    EXPECT_TRUE(drag.outlineData.isEmpty());
    EXPECT_EQ(drag.offered, Qt::CopyAction | Qt::MoveAction);
    EXPECT_EQ(drag.proposed, Qt::CopyAction);
    EXPECT_EQ(drag.rows, (QStringList{u"f3"_s, u"f4"_s}));
    EXPECT_TRUE(browser->draggedItems().isEmpty());
    // A drag that ended in a move takes no row out of the outline: the rows' own move does that.
    EXPECT_TRUE(row(named(u"f3"_s)).isValid());
    EXPECT_TRUE(row(named(u"f4"_s)).isValid());
  }
}

TEST_F(OutlineDragTest, FilesOverAFileRowGoToItsFolderWhichIsFramedAndTheEdgesOfRowsTakeNothing) {
  QMimeData data;
  setFiles(data, {u"x.txt"_s});
  const Ptr f1 = named(u"f1"_s);
  const QRect rect = outline().visualRect(row(f1));

  const Seen between =
      dragOver(data, Qt::CopyAction | Qt::MoveAction, QPoint(rect.center().x(), rect.top() + 1), false);
  EXPECT_FALSE(between.accepted);
  EXPECT_FALSE(outline().dropTargetRow().isValid());

  const Seen over = dragOver(data, Qt::CopyAction | Qt::MoveAction, rect.center(), false);
  EXPECT_TRUE(over.accepted);
  EXPECT_EQ(over.action, Qt::MoveAction);
  EXPECT_EQ(outline().dropTargetRow(), row(folder));

  const Seen dropped = dragOver(data, Qt::CopyAction | Qt::MoveAction, rect.center(), true);
  EXPECT_TRUE(dropped.accepted);
  EXPECT_EQ(dropped.action, Qt::MoveAction);
  EXPECT_EQ(journal, QStringList{u"receive:d1:1:x.txt"_s});
  EXPECT_FALSE(outline().dropTargetRow().isValid());
}

// Drag data that counts how often its file list is read: for another program's drag each reading is a
// round trip to that program.
class CountingDragData final : public QMimeData {
 public:
  mutable int listReads = 0;

 protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    if (type == u"text/uri-list"_s) ++listReads;
    return QMimeData::retrieveData(type, preferred);
  }
};

TEST_F(OutlineDragTest, AnotherProgramsFilesAreReadOnceWhileTheyHoverOverTheOutline) {
  CountingDragData data;
  setFiles(data, {u"x.txt"_s});
  QWidget* viewport = outline().viewport();
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  const QPoint onF1 = middleOf(named(u"f1"_s));
  QDragEnterEvent enter(onF1, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  ASSERT_TRUE(enter.isAccepted());
  // Over other rows and below them, and back.
  for (const QPoint& at : {middleOf(named(u"f3"_s)), middleOf(named(u"f2"_s)), belowTheRows(), onF1}) {
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    EXPECT_TRUE(move.isAccepted());
  }
  QDropEvent dropped(QPointF(onF1), offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &dropped);
  EXPECT_TRUE(dropped.isAccepted());
  EXPECT_EQ(journal, QStringList{u"receive:d1:1:x.txt"_s});
  EXPECT_EQ(data.listReads, 1);

  // The next drag over the outline is read anew, once, whether it is dropped or leaves.
  QDragEnterEvent again(onF1, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &again);
  for (int step = 0; step < 3; ++step) {
    QDragMoveEvent move(onF1 + QPoint(step, 0), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
  }
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(viewport, &leave);
  EXPECT_EQ(data.listReads, 2);
}

TEST_F(OutlineDragTest, FilesBelowTheRowsGoToTheChosenAccountOrTheOnlyOne) {
  const struct {
    const char* what;
    Qt::DropActions offered;
    Qt::DropAction shown;
    QString received;
  } cases[] = {
      {"a plain drag sends", Qt::CopyAction | Qt::MoveAction, Qt::CopyAction, u"receive:root:2:x.txt"_s},
      {"Copy alone copies", Qt::CopyAction, Qt::CopyAction, u"receive:root:0:x.txt"_s},
      {"Move alone sends", Qt::MoveAction, Qt::MoveAction, u"receive:root:2:x.txt"_s},
  };
  QMimeData data;
  setFiles(data, {u"x.txt"_s});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two accounts: the user picks one.
    source.list = {home, box};
    journal.clear();
    Seen seen = dragOver(data, c.offered, belowTheRows(), true);
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(seen.action, c.shown);
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->findChild<QLabel*>(u"alertTitle"_s)->text(), u"Send to\u2026"_s);
    alert()->findChild<QComboBox*>(u"alertPopUp"_s)->setCurrentIndex(1);
    QTest::keyClick(alert(), Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(journal, QStringList{c.received});

    // One account: straight to its root.
    source.list = {home};
    journal.clear();
    seen = dragOver(data, c.offered, belowTheRows(), true);
    EXPECT_TRUE(seen.accepted);
    EXPECT_FALSE(alert());
    EXPECT_EQ(journal, QStringList{c.received});
  }
}

TEST_F(OutlineDragTest, OwnRowsBelowTheRowsOrBetweenRowsAreRefusedAndNeverReachTheWindow) {
  MainWindow window(context().userDefaults());
  window.setContent(browser.get());
  // The browser goes back to the test whatever happens below.
  struct TakeBack {
    MainWindow& window;
    ~TakeBack() { window.setContent(nullptr); }
  } takeBack{window};
  window.resize(400, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy windowDrops(&window, &MainWindow::urlsDropped);

  // Our own rows, with their file URLs for other programs, below the rows.
  browser->setDraggedItems({named(u"f3"_s)});
  QMimeData own;
  own.setData(kOutlineType, {});
  setFiles(own, {u"f3"_s});
  EXPECT_FALSE(dragOver(own, Qt::CopyAction | Qt::MoveAction, belowTheRows(), true).accepted);
  browser->setDraggedItems({});

  // Files from another program on the edge between two rows: the outline refuses them, and so does the
  // window around it.
  QMimeData files;
  setFiles(files, {u"x.txt"_s});
  const QRect rect = outline().visualRect(row(named(u"f3"_s)));
  EXPECT_FALSE(
      dragOver(files, Qt::CopyAction | Qt::MoveAction, QPoint(rect.center().x(), rect.bottom()), true).accepted);

  EXPECT_EQ(windowDrops.count(), 0);
  EXPECT_TRUE(journal.isEmpty());
  EXPECT_FALSE(alert());
}

}  // namespace
}  // namespace pelmora::test
