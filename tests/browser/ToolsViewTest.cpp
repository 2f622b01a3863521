// The search field and the tool buttons above the outline.
#include "browser/ToolsView.h"

#include "browser/CellPixels.h"
#include "browser/SearchTextField.h"
#include "elements/Account.h"
#include "elements/AccountElement.h"
#include "elements/FileElement.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QTest>
#include <QToolButton>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// An account root that writes down what the search asks of it.
class RecordingRoot final : public FileElement, public AccountElement {
 public:
  // The name goes in twice and the last three optionals are empty, so a root carries only what the
  // tests read back. The list comes in by reference: each root made with it writes to the same
  // one.
  RecordingRoot(MakeKey key, const QUuid& account, const QString& name, QStringList& calls)
      : FileElement(key, account, name, name, QString(), true, std::nullopt, std::nullopt, std::nullopt),
        calls_(calls) {}

  static std::shared_ptr<RecordingRoot> make(const QString& name, QStringList& calls) {
    return std::make_shared<RecordingRoot>(MakeKey{}, QUuid::createUuid(), name, calls);
  }

  bool enabled() const override { return isEnabled; }
  // The middle word of an entry tells which route was taken: "search" for a query sent at once,
  // "filter" for the debounced one.
  void search(const QString& query) override { calls_.append(name() + u" search "_s + query); }
  // Written down straight away, with no delay of its own, so a test can check the request right
  // after the key press.
  void searchDebounced(const QString& query) override { calls_.append(name() + u" filter "_s + query); }
  void cancelSearch() override { calls_.append(name() + u" cancel"_s); }
  // The flag picks the word, so an expected "A list" also asserts that `expanding` was false; true
  // would read "A expand-list".
  void loadChildren(bool expanding) override { calls_.append(name() + (expanding ? u" expand-list"_s : u" list"_s)); }
  void expandRow() override { calls_.append(name() + u" expand"_s); }

  // Public so that the fixture can make an account unavailable after it is built; enabled() reads
  // it afresh at each call.
  bool isEnabled = true;

 private:
  // One list for all the roots keeps the order of calls across accounts, not just within one. It
  // must outlive them.
  QStringList& calls_;
};

class TestAccount final : public Account {
 public:
  static std::shared_ptr<TestAccount> make(const QString& name, std::shared_ptr<RecordingRoot> root) {
    AccountConfig config;
    // The account takes the id its root already has, so the two agree. This has to be read before
    // `root` is moved into the constructor below.
    config.uuid = root->accountId;
    config.brand = Brand::macOS;
    // The constructor is private, which rules out make_shared. The root is attached in a second
    // step because attachRoot takes the shared pointer, which does not exist while the constructor
    // runs.
    std::shared_ptr<TestAccount> account(new TestAccount(name, config, std::move(root)));
    attachRoot(account);
    return account;
  }

 private:
  TestAccount(const QString& name, const AccountConfig& config, std::shared_ptr<FileElement> root)
      : Account(name, config, std::move(root)) {}
};

// Counts what the view asks for and does none of it, so a test sees requests rather than their
// effects.
class FakeToolsHost final : public ToolsHost {
 public:
  AccountSource::Accounts accounts() const override { return accountList; }
  // The completion is kept, not run: the test decides when the reload ends and can look at the
  // state before and after.
  void refreshFiles(OnceCallback<void()> completion) override { refreshes.push_back(std::move(completion)); }
  void deselectAll() override { ++deselects; }
  void selectFirstVisibleRow() override { ++firstRowSelections; }
  void closeMenuBarWindow() override { ++menuWindowCloses; }
  std::optional<int> windowWidth() const override { return width; }
  std::unique_ptr<QMenu> fileButtonMenu() override { return std::make_unique<QMenu>(); }
  void switchView() override {}
  void showSettingsMenu(QToolButton*) override {}

  AccountSource::Accounts accountList;
  std::vector<OnceCallback<void()>> refreshes;
  int deselects = 0;
  int firstRowSelections = 0;
  int menuWindowCloses = 0;
  // Wide enough for the field and both buttons by default; nullopt means there is no window to
  // measure.
  std::optional<int> width = 400;
};

QString imageOf(const QToolButton* button) { return button->property(ToolsView::imageProperty).toString(); }

class ToolsViewTest : public test::UiContextTest {
 protected:
  // The members, `tools` included, are built before this body runs, so the view starts with an
  // empty account list and has to ask the host again to find these four.
  ToolsViewTest() {
    // Two expanded accounts, one collapsed and one expanded but unavailable.
    for (const char* name : {"A", "B", "C", "D"}) {
      auto root = RecordingRoot::make(QString::fromLatin1(name), calls);
      root->setExpanded(QString::fromLatin1(name) != u"C"_s);
      root->isEnabled = QString::fromLatin1(name) != u"D"_s;
      host.accountList.append(TestAccount::make(QString::fromLatin1(name), root));
    }
  }

  // The accounts are let go before the base class's own teardown, rather than later with the
  // fixture's members.
  void TearDown() override {
    host.accountList.clear();
    UiContextTest::TearDown();
  }

  // The mode is set in the context as well as passed to the view. The tests use 1 for the menu-bar
  // window and 2 for the free one.
  void startIn(int mode) {
    context().currentAppType = mode;
    tools.setSearchConstraints(mode);
    tools.setSwitchButton(mode);
  }

  SearchTextField& field() { return *tools.searchField(); }

  QStringList calls;
  FakeToolsHost host;
  // Declared last so that it is destroyed first, while the host and the call list it works with
  // are still there.
  ToolsView tools{context(), host};
};

TEST_F(ToolsViewTest, TypingFiltersOnlyExpandedAvailableAccounts) {
  startIn(1);
  QTest::keyClicks(&field(), u"q"_s);
  EXPECT_EQ(calls, (QStringList{u"A filter q"_s, u"B filter q"_s}));
  EXPECT_EQ(context().filterText, u"q"_s);
  // A filter and a submitted search are kept apart: typing fills filterText and leaves searchQuery
  // empty, and Return does the reverse.
  EXPECT_TRUE(context().searchQuery.isEmpty());
  EXPECT_EQ(host.deselects, 1);
  // In the menu-bar window the search button appears with the text, as the cancel cross.
  EXPECT_FALSE(tools.searchButton()->isHidden());
  EXPECT_EQ(imageOf(tools.searchButton()), u"xTemplate"_s);
}

TEST_F(ToolsViewTest, ReturnSearchesAtOnceAndEmptyingTheFieldListsAndExpandsAgain) {
  startIn(1);
  QTest::keyClick(&field(), Qt::Key_Return);
  EXPECT_TRUE(calls.isEmpty()) << "Return on an empty field does nothing";
  EXPECT_TRUE(context().searchQuery.isEmpty());

  // Setting the text from code must not start a filter: the exact list expected below has the two
  // searches and no "filter" entry.
  field().setText(u"report"_s);
  QTest::keyClick(&field(), Qt::Key_Return);
  EXPECT_EQ(calls, (QStringList{u"A search report"_s, u"B search report"_s}));
  EXPECT_EQ(context().searchQuery, u"report"_s);
  EXPECT_TRUE(context().filterText.isEmpty());

  calls.clear();
  field().selectAll();
  QTest::keyClick(&field(), Qt::Key_Backspace);
  // Each account is cancelled before it is listed again, and A is finished before B begins. C and
  // D are left out here too.
  EXPECT_EQ(calls, (QStringList{u"A cancel"_s, u"A list"_s, u"B cancel"_s, u"B list"_s}));
  EXPECT_TRUE(context().searchQuery.isEmpty());
  EXPECT_TRUE(context().filterText.isEmpty());
  EXPECT_TRUE(tools.searchButton()->isHidden());
  // An assertion that stops the test, since front() on an empty vector below would be undefined.
  ASSERT_EQ(host.refreshes.size(), 1u);

  // After the reload the folders open before the search open again, without being listed again.
  calls.clear();
  // A OnceCallback is called as an rvalue and is used up by it; the spent entry stays in the
  // vector.
  std::move(host.refreshes.front())();
  EXPECT_EQ(calls, (QStringList{u"A expand"_s, u"B expand"_s}));
}

TEST_F(ToolsViewTest, EscapeClearsTheTextThenClosesTheMenuBarWindow) {
  startIn(1);
  QTest::keyClicks(&field(), u"ab"_s);
  calls.clear();
  QTest::keyClick(&field(), Qt::Key_Escape);
  EXPECT_TRUE(field().text().isEmpty());
  // The same calls as when Backspace empties the field, so both ways of clearing end the search
  // alike.
  EXPECT_EQ(calls, (QStringList{u"A cancel"_s, u"A list"_s, u"B cancel"_s, u"B list"_s}));
  EXPECT_EQ(host.menuWindowCloses, 0);
  EXPECT_FALSE(field().isHidden());

  QTest::keyClick(&field(), Qt::Key_Escape);
  EXPECT_EQ(host.menuWindowCloses, 1);
  EXPECT_EQ(host.refreshes.size(), 1u) << "nothing to list again the second time";
}

TEST_F(ToolsViewTest, TheFreeWindowShowsTheFieldOnDemandAndHidesItOnCancel) {
  startIn(2);
  EXPECT_TRUE(field().isHidden());
  EXPECT_FALSE(tools.searchButton()->isHidden());
  EXPECT_EQ(imageOf(tools.searchButton()), u"magnifyingGlassTemplate"_s);
  EXPECT_EQ(imageOf(tools.switchViewButton()), u"windowToMenuTemplate"_s);

  tools.searchButton()->click();
  EXPECT_FALSE(field().isHidden());
  EXPECT_EQ(imageOf(tools.searchButton()), u"xTemplate"_s);

  // The button that opened the field now cancels it, so one button serves both directions and its
  // image tells which is next.
  tools.searchButton()->click();
  EXPECT_TRUE(field().isHidden());
  EXPECT_FALSE(tools.fileButton()->isHidden());
  EXPECT_FALSE(tools.switchViewButton()->isHidden());
  EXPECT_EQ(imageOf(tools.searchButton()), u"magnifyingGlassTemplate"_s);
  EXPECT_EQ(host.menuWindowCloses, 1) << "the cancel asks; only the menu-bar mode closes its window";
}

TEST_F(ToolsViewTest, AFieldWithTextStaysShownAtAModeChange) {
  startIn(1);
  EXPECT_EQ(imageOf(tools.switchViewButton()), u"toWindowTemplate"_s);
  QTest::keyClicks(&field(), u"x"_s);
  // The text is what keeps the field here: entering mode 2 with an empty field leaves it hidden.
  context().currentAppType = 2;
  tools.setSwitchButton(2);
  EXPECT_FALSE(field().isHidden());
  EXPECT_EQ(imageOf(tools.searchButton()), u"xTemplate"_s);
}

// A window width and which of the two buttons should still be shown beside the field at that
// width.
struct Fit {
  int width;
  bool fileShown;
  bool switchShown;
};

class ToolsViewFitTest : public ToolsViewTest, public ::testing::WithParamInterface<Fit> {};

TEST_P(ToolsViewFitTest, ButtonsGiveWayToTheShownFieldFileButtonFirst) {
  startIn(2);
  // Set before the field is shown, because that is when the layout asks the host for the width.
  host.width = GetParam().width;
  tools.showSearchField();
  EXPECT_EQ(!tools.fileButton()->isHidden(), GetParam().fileShown);
  EXPECT_EQ(!tools.switchViewButton()->isHidden(), GetParam().switchShown);
  // Hiding the field leaves them until the next layout with the field shown.
  tools.searchField()->hide();
  // 500 would be enough for both buttons, yet at a Fit of 300 the file button must still be hidden
  // afterwards: with false the call brings nothing back.
  tools.layoutToolButtons(500, false);
  EXPECT_EQ(!tools.fileButton()->isHidden(), GetParam().fileShown);
}

// The values sit around the two limits. The file button goes somewhere between 310 and 300; the
// switch button still fits at 280 and is gone at 279.
INSTANTIATE_TEST_SUITE_P(Widths, ToolsViewFitTest,
                         ::testing::Values(Fit{310, true, true}, Fit{300, false, true}, Fit{280, false, true},
                                           Fit{279, false, false}));

TEST_F(ToolsViewTest, WithoutAWindowTheButtonsStay) {
  startIn(2);
  // With no width to compare against, nothing is hidden, unlike at a narrow width such as 279.
  host.width.reset();
  tools.showSearchField();
  EXPECT_FALSE(tools.fileButton()->isHidden());
  EXPECT_FALSE(tools.switchViewButton()->isHidden());
}

// In modes 1 and 2 the leading and the width add up to the same 360: 8 + 352 and 80 + 280.
TEST_F(ToolsViewTest, TheFieldTakesTheLayoutOfTheMode) {
  tools.setSearchConstraints(1);
  EXPECT_EQ(tools.searchLeading(), 8);
  EXPECT_EQ(tools.searchWidth(), 352);
  tools.setSearchConstraints(0);
  EXPECT_EQ(tools.searchLeading(), 8);
  tools.setSearchConstraints(2);
  EXPECT_EQ(tools.searchLeading(), 80);
  EXPECT_EQ(tools.searchWidth(), 280);
}

TEST_F(ToolsViewTest, TheDownArrowMovesIntoTheOutlineAndTheFieldStillSeesIt) {
  startIn(1);
  QTest::keyClicks(&field(), u"ab"_s);
  field().setCursorPosition(0);
  QTest::keyClick(&field(), Qt::Key_Down);
  EXPECT_EQ(host.firstRowSelections, 1);
  EXPECT_EQ(field().text(), u"ab"_s);
}

// How well the painted button shows `icon` at its icon size, drawn about the button's middle (a pixel or two
// either way, as styles round): 1 for the same strokes, 0 for none in common.
double iconAgreement(const QImage& button, const QIcon& icon, const QSize& size) {
  const test::Ink painted = test::inkOf(button);
  const test::Ink alone = test::inkOf(icon, size);
  // Top left corner that centres the icon: a 20 pixel icon in a 30 pixel button starts at 5, and
  // the shifts below try 3 to 7.
  const QPoint middle((button.width() - size.width()) / 2, (button.height() - size.height()) / 2);
  double best = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      // Made afresh for each of the 25 shifts, so strokes of one try do not add to the next, and
      // in the button's size so that the two can be compared pixel by pixel.
      test::Ink placed{painted.width, painted.height, std::vector<bool>(painted.on.size(), false)};
      for (int y = 0; y < alone.height; ++y)
        for (int x = 0; x < alone.width; ++x) {
          const int px = middle.x() + dx + x;
          const int py = middle.y() + dy + y;
          // Pixels shifted past an edge are dropped; without the check an icon as large as its
          // button would index outside the vector.
          if (alone.at(x, y) && px >= 0 && py >= 0 && px < placed.width && py < placed.height)
            placed.on[static_cast<size_t>(py * placed.width + px)] = true;
        }
      best = std::max(best, test::overlap(painted, placed));
    }
  return best;
}

// Each shown button of the free window, the gear among them, is painted with its image where it stands.
TEST_F(ToolsViewTest, TheButtonsArePaintedWithTheirImages) {
  startIn(2);
  tools.resize(400, tools.sizeHint().height());
  tools.show();
  // The isVisible() check below needs a window really on show, whereas isHidden(), used by the
  // other tests, works without one.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tools));
  const QImage bar = tools.grab().toImage();
  for (QToolButton* button :
       {tools.searchButton(), tools.fileButton(), tools.switchViewButton(), tools.settingsButton()}) {
    SCOPED_TRACE(button->objectName().toStdString());
    ASSERT_TRUE(button->isVisible());
    const QImage painted = bar.copy(button->geometry());
    // Checked first so that an empty button is told apart from one with the wrong image.
    EXPECT_GT(test::inkOf(painted).count(), 10) << "the button is blank";
    EXPECT_GT(iconAgreement(painted, test::rowImage(imageOf(button)), button->iconSize()), 0.5);
  }
}

}  // namespace
