// The browser as the windows host it: the tool bar over the outline, in the real windows of both modes.
#include "browser/BrowserPane.h"

#include "browser/AppMenuWindow.h"
#include "browser/AppWindow.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/MainWindow.h"
#include "browser/OutlineModel.h"
#include "browser/SearchTextField.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "elements/Defaults.h"
#include "support/FakeModeHost.h"
#include "support/LocalFolderFixture.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

using namespace pelmora;
using namespace pelmora::test;

namespace {

class BrowserPaneTest : public UiContextTest {
 protected:
  void TearDown() override {
    pane.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    source.list.clear();
    UiContextTest::TearDown();
  }

  void open() {
    pane = std::make_unique<BrowserPane>(context(), source, BrowserPane::Actions{});
    pane->widget()->resize(400, 600);
    pane->widget()->show();
  }

  // The browser in the window of the mode (1 the menu-bar window, 2 the free window), as the modes take
  // it over from each other; `browser` is left pointing at it.
  std::unique_ptr<AppUI> openInWindow(int mode) {
    context().currentAppType = mode;
    auto windowController = std::make_unique<WindowController>(userDefaults());
    auto made = std::make_unique<BrowserPane>(context(), source, BrowserPane::Actions{});
    browser = made.get();
    windowController->setContent(std::move(made));
    if (mode == 1) return std::make_unique<AppMenuWindow>(host, std::move(windowController));
    return std::make_unique<AppWindow>(host, std::move(windowController));
  }
  static MainWindow* windowOf(const AppUI& mode) { return mode.windowController()->window(); }

  QStringList journal;
  FakeAccountSource source;
  std::unique_ptr<BrowserPane> pane;
  FakeModeHost host{context()};
  BrowserPane* browser = nullptr;
};

QString imageOf(const QToolButton* button) { return button->property(ToolsView::imageProperty).toString(); }

TEST_F(BrowserPaneTest, AFileOpenedWithTheProgramGoesIntoTheOnlyAccountWithoutAsking) {
  source.list.append(TestAccount::make(u"Documents"_s, Brand::macOS, &journal));
  open();
  journal.clear();
  pane->openFiles({QUrl::fromLocalFile(u"/tmp/a.txt"_s)});
  EXPECT_EQ(journal, QStringList{u"receive:root:2:a.txt"_s});
}

TEST_F(BrowserPaneTest, TypingInTheToolBarFiltersTheExpandedAccounts) {
  auto account = TestAccount::make(u"Documents"_s, Brand::macOS, &journal);
  source.list.append(account);
  open();
  context().currentAppType = 1;
  pane->applyMode(1);
  account->rootElement->setExpanded(true);
  journal.clear();
  QTest::keyClicks(pane->tools().searchField(), u"q"_s);
  EXPECT_EQ(journal, QStringList{u"debounced:root:q"_s});
}

// The formula of the rows already counts the tool bar: 10 rows and 3 accounts give 10 × 20 + 3 × 14 + 44.
TEST_F(BrowserPaneTest, TheMenuBarWindowIsAsHighAsItsRowsAsk) {
  auto first = TestAccount::make(u"Documents"_s, Brand::macOS, &journal);
  source.list = {first, TestAccount::make(u"Music"_s, Brand::macOS), TestAccount::make(u"Photos"_s, Brand::macOS)};
  // Stored closed: only the first shows its rows.
  for (const auto& closed : source.list.mid(1)) closed->open = false;
  setChildren(first->rootElement, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s});
  std::unique_ptr<AppUI> mode = openInWindow(1);
  ViewController& view = browser->viewController();
  view.outline().expand(view.model().indexForElement(first->rootElement));
  mode->show();
  EXPECT_EQ(windowOf(*mode)->height(), 286);
  EXPECT_EQ(browser->menuWindowHeight(), 286);
}

struct ToolBar {
  const char* name;
  int mode;
  bool fieldShown;
  QString text;
};

class BrowserPaneToolBarTest : public BrowserPaneTest, public ::testing::WithParamInterface<ToolBar> {};

// The search field narrows to leave the buttons their room, and the free window hides the buttons that
// give way to it, at every width either window can take.
TEST_P(BrowserPaneToolBarTest, NothingOverlapsAtAnyWidthOfTheWindow) {
  const ToolBar& c = GetParam();
  source.list.append(TestAccount::make(u"Documents"_s, Brand::macOS, &journal));
  std::unique_ptr<AppUI> mode = openInWindow(c.mode);
  mode->show();
  MainWindow* window = windowOf(*mode);
  ToolsView& tools = browser->tools();
  if (c.fieldShown && tools.searchField()->isHidden()) tools.showSearchField();
  if (!c.text.isEmpty()) QTest::keyClicks(tools.searchField(), c.text);
  ASSERT_EQ(tools.searchField()->isVisible(), c.fieldShown);

  const int widest = c.mode == 1 ? MainWindow::kMenuMaximumSize.width() : 1400;
  int checked = 0;
  for (int width = window->minimumWidth(); width <= widest; width += 3) {
    window->resize(width, window->height());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(window->width(), width);
    ASSERT_EQ(tools.width(), width);
    QList<QWidget*> shown;
    const QList<QWidget*> children = tools.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
      if (child->isVisible()) shown.append(child);
    ASSERT_GE(shown.size(), 2);
    for (qsizetype i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(tools.rect().contains(shown[i]->geometry()))
          << shown[i]->objectName().toStdString() << " leaves the bar at width " << width;
      for (qsizetype j = i + 1; j < shown.size(); ++j)
        EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
            << shown[i]->objectName().toStdString() << " and " << shown[j]->objectName().toStdString()
            << " overlap at width " << width;
    }
    if (HasFailure()) return;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(Windows, BrowserPaneToolBarTest,
                         ::testing::Values(ToolBar{"MenuBarEmptyField", 1, true, QString()},
                                           ToolBar{"MenuBarWithText", 1, true, u"report"_s},
                                           ToolBar{"FreeWindowFieldHidden", 2, false, QString()},
                                           ToolBar{"FreeWindowFieldShown", 2, true, QString()},
                                           ToolBar{"FreeWindowWithText", 2, true, u"report"_s}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Appearance {
  const char* name;
  int mode;
  std::optional<bool> focusSearch;
  bool fieldFocused;
};

class BrowserPaneFocusTest : public BrowserPaneTest, public ::testing::WithParamInterface<Appearance> {};

// The window appears with the keyboard in the outline, every time; only "focusSearch" on gives it to the
// search field, and only in the menu-bar window.
TEST_P(BrowserPaneFocusTest, EveryAppearanceEndsWithTheKeyboardWhereTheSettingSays) {
  const Appearance& c = GetParam();
  if (c.focusSearch) context().defaults().focusSearch.setEnabled(c.focusSearch);
  source.list.append(TestAccount::make(u"Documents"_s, Brand::macOS, &journal));
  std::unique_ptr<AppUI> mode = openInWindow(c.mode);
  QWidget* field = browser->tools().searchField();
  QWidget* outline = &browser->viewController().outline();
  QWidget* expected = c.fieldFocused ? field : outline;

  for (int appearance = 1; appearance <= 2; ++appearance) {
    mode->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(windowOf(*mode)));
    EXPECT_EQ(QApplication::focusWidget(), expected) << "appearance " << appearance;
    // The user takes the keyboard elsewhere before the window goes.
    if (c.fieldFocused)
      outline->setFocus();
    else
      browser->tools().showSearchField();
    ASSERT_NE(QApplication::focusWidget(), expected);
    mode->close();
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, BrowserPaneFocusTest,
                         ::testing::Values(Appearance{"MenuBarUnset", 1, std::nullopt, false},
                                           Appearance{"MenuBarOff", 1, false, false},
                                           Appearance{"MenuBarOn", 1, true, true},
                                           Appearance{"FreeWindowUnset", 2, std::nullopt, false},
                                           Appearance{"FreeWindowOff", 2, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A browser made later (in place of the Add Account view) looks as one made with its window.
TEST_F(BrowserPaneTest, ABrowserIsMadeInTheModeInForce) {
  source.list.append(TestAccount::make(u"Documents"_s, Brand::macOS, &journal));
  context().currentAppType = 2;
  open();
  ToolsView& freeWindow = pane->tools();
  EXPECT_TRUE(freeWindow.searchField()->isHidden());
  EXPECT_EQ(imageOf(freeWindow.searchButton()), u"magnifyingGlassTemplate"_s);
  EXPECT_EQ(imageOf(freeWindow.switchViewButton()), u"windowToMenuTemplate"_s);
  EXPECT_EQ(freeWindow.searchLeading(), 80);
  // The magnifier's first click shows the field.
  freeWindow.searchButton()->click();
  EXPECT_FALSE(freeWindow.searchField()->isHidden());

  pane.reset();
  context().currentAppType = 1;
  open();
  ToolsView& menuBar = pane->tools();
  EXPECT_FALSE(menuBar.searchField()->isHidden());
  EXPECT_TRUE(menuBar.searchButton()->isHidden());
  EXPECT_EQ(imageOf(menuBar.switchViewButton()), u"toWindowTemplate"_s);
  EXPECT_EQ(menuBar.searchLeading(), 8);
  EXPECT_EQ(menuBar.searchWidth(), 352);
}

// The search of a browser that went stays behind in no browser made after it: the new one's field is
// empty, and its account lists its rows rather than searching.
TEST_F(BrowserPaneTest, ANewBrowserStartsWithTheEmptySearchItsFieldShows) {
  const struct {
    const char* what;
    bool submitted;
  } cases[] = {{"typed", false}, {"submitted with Return", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    source.list = {TestAccount::make(u"Documents"_s, Brand::macOS, &journal)};
    context().currentAppType = 1;
    open();
    QTest::keyClicks(pane->tools().searchField(), u"q"_s);
    if (c.submitted) QTest::keyClick(pane->tools().searchField(), Qt::Key_Return);
    ASSERT_FALSE(context().searchQuery.isEmpty() && context().filterText.isEmpty());
    pane.reset();

    journal.clear();
    open();
    EXPECT_TRUE(pane->tools().searchField()->text().isEmpty());
    EXPECT_TRUE(context().searchQuery.isEmpty());
    EXPECT_TRUE(context().filterText.isEmpty());
    EXPECT_TRUE(journal.contains(u"load:root+"_s)) << journal.join(u' ').toStdString();
    EXPECT_TRUE(journal.filter(u"search"_s).isEmpty() && journal.filter(u"debounced"_s).isEmpty())
        << journal.join(u' ').toStdString();
    pane.reset();
    source.list.clear();
  }
}

struct FieldDrop {
  const char* name;
  bool files;
};

class BrowserPaneFieldDropTest : public BrowserPaneTest, public ::testing::WithParamInterface<FieldDrop> {};

// The search field is a line edit, which would take any drag with text in it: it keeps text for itself and
// lets files go on to the window's drop, which puts them into an account.
TEST_P(BrowserPaneFieldDropTest, TheSearchFieldTakesTextAndTheWindowTakesFiles) {
  const FieldDrop& c = GetParam();
  source.list.append(TestAccount::make(u"Documents"_s, Brand::macOS, &journal));
  std::unique_ptr<AppUI> mode = openInWindow(1);
  mode->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(windowOf(*mode)));
  SearchTextField* field = browser->tools().searchField();
  ASSERT_TRUE(field->isVisible());
  QMimeData data;
  // A file manager offers the paths as text as well.
  if (c.files) data.setUrls({QUrl::fromLocalFile(u"/tmp/a.txt"_s)});
  data.setText(c.files ? u"/tmp/a.txt"_s : u"report"_s);
  journal.clear();

  const QPoint at = field->rect().center();
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(field, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(field, &move);
  EXPECT_TRUE(move.isAccepted());
  QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(field, &drop);
  EXPECT_TRUE(drop.isAccepted());

  EXPECT_EQ(field->text(), c.files ? QString() : u"report"_s);
  // Text in the field filters the expanded account, as typed text does.
  EXPECT_EQ(journal, c.files ? QStringList{u"receive:root:2:a.txt"_s} : QStringList{u"debounced:root:report"_s});
}

INSTANTIATE_TEST_SUITE_P(Drags, BrowserPaneFieldDropTest,
                         ::testing::Values(FieldDrop{"Files", true}, FieldDrop{"Text", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Clearing {
  const char* name;
  int mode;
  bool submitted;
  bool byEscape;
};

// Real local folders in the browser of a real window.
class BrowserPaneClearingTest : public LocalFolderFixture, public ::testing::WithParamInterface<Clearing> {
 protected:
  BrowserPaneClearingTest()
      : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}
  AppContext& context() { return static_cast<AppContext&>(LocalFolderFixture::context()); }

  void TearDown() override {
    mode.reset();
    source.list.clear();
    LocalFolderFixture::TearDown();
  }

  // The rows of the outline, indented, "+" for those shown expanded.
  QStringList rows() const {
    const ViewController& view = browser->viewController();
    QStringList found;
    std::function<void(const QModelIndex&, const QString&)> walk = [&](const QModelIndex& parent,
                                                                       const QString& indent) {
      for (int row = 0; row < view.model().rowCount(parent); ++row) {
        const QModelIndex index = view.model().index(row, 0, parent);
        const bool open = view.outline().isExpanded(index);
        found.append(indent + view.model().elementAt(index)->name() + (open ? u" +"_s : u""_s));
        if (open) walk(index, indent + u"  "_s);
      }
    };
    walk(QModelIndex(), QString());
    return found;
  }
  void expand(const FileElement::Ptr& element) {
    const ViewController& view = browser->viewController();
    view.outline().expand(view.model().indexForElement(element));
    advance(0.2);
  }
  // By the cross while it is shown (the menu-bar window hides it with the text), else by Escape.
  void cancel() {
    QToolButton* cross = browser->tools().searchButton();
    if (GetParam().byEscape || cross->isHidden()) {
      QWidget* focused = QApplication::focusWidget();
      ASSERT_NE(focused, nullptr);
      QTest::keyClick(focused, Qt::Key_Escape);
    } else {
      cross->click();
    }
    advance(0.5);
  }

  FakeAccountSource source;
  FakeModeHost host{context()};
  std::unique_ptr<AppUI> mode;
  BrowserPane* browser = nullptr;
};

TEST_P(BrowserPaneClearingTest, ClearingTheFieldBringsBackTheFoldersAndTheField) {
  const Clearing& c = GetParam();
  write("Documents/reports/2024/summary.txt");
  write("Documents/reports/notes.txt");
  write("Documents/todo.txt");
  write("Music/albums/track.txt");
  // The plain walk answers at once.
  context().defaults().simpleLocalSearch.setEnabled(true);
  auto documents = makeAccount(path("Documents"));
  auto music = makeAccount(path("Music"));
  source.list = {documents, music};
  context().currentAppType = c.mode;
  auto windowController = std::make_unique<WindowController>(userDefaults());
  // As the application wires it: the browser closes the menu-bar window through its mode.
  BrowserPane::Actions actions;
  actions.closeMenuBarWindow = [this] { mode->close(); };
  auto made = std::make_unique<BrowserPane>(context(), source, std::move(actions));
  browser = made.get();
  windowController->setContent(std::move(made));
  if (c.mode == 1)
    mode = std::make_unique<AppMenuWindow>(host, std::move(windowController));
  else
    mode = std::make_unique<AppWindow>(host, std::move(windowController));
  mode->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(mode->windowController()->window()));
  expand(documents->rootElement);
  expand(child(*documents->rootElement, u"reports"_s));
  expand(child(*child(*documents->rootElement, u"reports"_s), u"2024"_s));
  expand(music->rootElement);
  expand(child(*music->rootElement, u"albums"_s));
  const QStringList before = rows();
  ASSERT_EQ(before,
            (QStringList{u"Documents +"_s, u"  reports +"_s, u"    2024 +"_s, u"      summary.txt"_s,
                         u"    notes.txt"_s, u"  todo.txt"_s, u"Music +"_s, u"  albums +"_s, u"    track.txt"_s}));

  // The free window shows the field with the magnifier; the menu-bar window shows it, to be clicked into.
  SearchTextField* field = browser->tools().searchField();
  if (field->isHidden())
    browser->tools().searchButton()->click();
  else
    QTest::mouseClick(field, Qt::LeftButton);
  ASSERT_EQ(QApplication::focusWidget(), field);
  QTest::keyClicks(field, u"sum"_s);
  if (c.submitted) QTest::keyClick(field, Qt::Key_Return);
  advance(0.5);
  ASSERT_EQ(rows(), (QStringList{u"Documents +"_s, u"  summary.txt"_s, u"Music +"_s}));

  cancel();
  EXPECT_EQ(rows(), before);
  EXPECT_TRUE(field->isVisible());
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), field);
  // The keys pressed next still go to the field: Left collapses no root.
  QTest::keyClick(field, Qt::Key_Left);
  advance(0.5);
  EXPECT_EQ(rows(), before);

  // With nothing left to clear, the free window puts the field away and the menu-bar window closes.
  cancel();
  if (c.mode == 2)
    EXPECT_TRUE(field->isHidden());
  else
    EXPECT_FALSE(mode->isWindowVisible());
  EXPECT_EQ(rows(), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, BrowserPaneClearingTest,
                         ::testing::Values(Clearing{"MenuBarTypedCross", 1, false, false},
                                           Clearing{"MenuBarSubmittedEscape", 1, true, true},
                                           Clearing{"FreeWindowTypedEscape", 2, false, true},
                                           Clearing{"FreeWindowSubmittedCross", 2, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
