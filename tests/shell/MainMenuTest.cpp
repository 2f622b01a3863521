// The main menu: its enablement by the selection summary, the commands it runs on the selected rows, and
// its window, account and application commands, in both window modes.
#include "shell/MainMenu.h"

#include "browser/AppMenuWindow.h"
#include "browser/AppWindow.h"
#include "browser/BrowserPane.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/MainWindow.h"
#include "browser/OutlineModel.h"
#include "browser/SearchTextField.h"
#include "browser/SelectionCommands.h"
#include "browser/ToolsView.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "elements/Defaults.h"
#include "elements/SelectionDetail.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"
#include "shell/AccountsPort.h"
#include "shell/AppDelegate.h"
#include "shell/Plus.h"
#include "support/FakeModeHost.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

namespace pelmora::test {
namespace {

using Item = MainMenu::Item;
using Ptr = std::shared_ptr<FileElement>;

class Accounts final : public AccountsPort {
 public:
  int accountCount() const override { return count; }
  bool accountsInitializing() const override { return false; }
  bool defaultsRead() const override { return true; }
  bool hasSingleCloudAccount() const override { return false; }
  void loadAccounts(std::function<void()> done) override {
    if (done) done();
  }
  void addLocalFolder(const std::filesystem::path& folder) override { folders.push_back(folder); }
  void appVisibilityChanged(AppVisibility, AppVisibility) override {}

  int count = 1;
  std::vector<std::filesystem::path> folders;
};

// A row that may not be renamed or moved, like Drive's "My Drive".
class FixedRow final : public TestElement {
 public:
  static std::shared_ptr<FixedRow> make(const QUuid& accountId) {
    return std::make_shared<FixedRow>(MakeKey{}, accountId, u"fixed"_s, u"fixed"_s, false);
  }
  using TestElement::TestElement;
  bool isModifiable() const override { return false; }
};

// The program as it starts, with one account of ten rows (e0 … e9) shown by the real browser.
class MainMenuTest : public UiContextTest {
 protected:
  MainMenuTest() {
    delegate->setAccounts(&accounts);
    delegate->setGlobalEventSource(std::make_unique<FakeGlobalEventSource>());
    delegate->setBrowserFactory(
        [this] { return std::make_unique<BrowserPane>(context(), source, BrowserPane::Actions{}); });
    StartupHooks hooks;
    AppDelegate* app = delegate.get();
    hooks.addUpdateCommand = [app] { app->plus().addUpdateCommand(app->mainMenu().pelmoraMenu()); };
    hooks.updateMenuEnablement = [app](const SelectionDetail& detail) { app->mainMenu().updateMenuEnablement(detail); };
    delegate->setStartupHooks(std::move(hooks));
    account = TestAccount::make(u"Home"_s, Brand::macOS);
    std::vector<Ptr> rows;
    for (int i = 0; i < 10; ++i) {
      auto row = TestElement::make(u"e"_s + QString::number(i), false, nullptr, account->uuid);
      row->parent = account->rootElement;
      rows.push_back(row);
    }
    fixed = FixedRow::make(account->uuid);
    fixed->parent = account->rootElement;
    rows.push_back(fixed);
    account->rootElement->children.replaceAll(rows);
    source.list = {account};
  }
  void TearDown() override {
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    source.list.clear();
    account.reset();
    fixed.reset();
    UiContextTest::TearDown();
  }

  void start(int mode) {
    userDefaults().setInteger(u"appType"_s, mode);
    delegate->applicationDidFinishLaunching();
    context().notifications().postNotification(Notification::AccountsLoaded);
    advance(0);
    delegate->appUI()->show();
    advance(0);
    browser().reload();
    browser().outline().expand(browser().model().indexForElement(account->rootElement));
    browser().reload();
  }

  MainMenu& menu() const { return delegate->mainMenu(); }
  MainWindow& window() const { return *delegate->appUI()->windowController()->window(); }
  BrowserPane& pane() const { return dynamic_cast<BrowserPane&>(*delegate->appUI()->windowController()->browser()); }
  ViewController& browser() const { return pane().viewController(); }
  QAction& named(const QString& name) const {
    auto* action = window().findChild<QAction*>(name);
    if (action == nullptr) {
      const QList<QMenu*> menus{&menu().pelmoraMenu(), &menu().fileMenu(), &menu().windowMenu(), &menu().helpMenu()};
      for (QMenu* m : menus)
        if ((action = m->findChild<QAction*>(name)) != nullptr) break;
    }
    EXPECT_NE(action, nullptr) << name.toStdString();
    return *action;
  }
  Ptr row(int i) const { return account->rootElement->children.at(static_cast<size_t>(i)); }
  void select(const std::vector<Ptr>& rows) {
    QItemSelection selection;
    for (const Ptr& r : rows) {
      const QModelIndex index = browser().model().indexForElement(r);
      selection.select(index, index);
    }
    browser().outline().selectionModel()->select(selection,
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  static QStringList names(const SelectionCommands::ElementList& elements) {
    QStringList list;
    for (const Ptr& element : elements) list.append(element->name());
    return list;
  }
  void activate() {
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    browser().outline().setFocus();
  }

  Accounts accounts;
  FakeAccountSource source;
  std::shared_ptr<TestAccount> account;
  std::shared_ptr<FixedRow> fixed;
  std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(context());
};

// ---- Enablement

TEST_F(MainMenuTest, TheSummaryEnablesTheSelectionItems) {
  struct Case {
    const char* name;
    int accounts;
    bool elements;
    std::function<void(SelectionDetail&)> flags;
    std::vector<Item> on;
  };
  using D = SelectionDetail&;
  const Case cases[] = {
      // Such as My Drive, which is never deleted.
      {"same account, an unmodifiable row",
       1,
       true,
       [](D d) {
         d.allSameAccount = true;
         d.containsImmutable = true;
         d.trashable = false;
       },
       {Item::newFolder, Item::getInfo}},
      {"two accounts", 1, true, [](D d) { d.trashable = false; }, {Item::deleteImmediately, Item::getInfo}},
      {"a Dropbox row",
       1,
       true,
       [](D d) {
         d.atLeastOneDropbox = true;
         d.trashable = true;
       },
       {Item::trash, Item::getInfo}},
      {"a Dropbox row that may not be trashed", 1, true, [](D d) { d.atLeastOneDropbox = true; }, {Item::getInfo}},
      {"all transfers running", 1, true, [](D d) { d.allActiveTransfers = true; }, {}},
      {"no Get Info flag alone", 1, true, [](D d) { d.showsInfo = false; }, {Item::deleteImmediately, Item::getInfo}},
      {"every other flag",
       1,
       true,
       [](D d) {
         d.atLeastOneLocalNotFolder = d.renameable = d.allDuplicatable = d.allLocal = d.allDownloadable = true;
         d.uploadable = d.allWebViewable = d.shareable = true;
       },
       {Item::open, Item::deleteImmediately, Item::getInfo, Item::rename, Item::duplicate, Item::showInFileManager,
        Item::download, Item::upload, Item::viewOnWeb, Item::copyShareableLink}},
      {"no element, every flag",
       1,
       false,
       [](D d) {
         d = SelectionDetail::empty();
         d.allSameAccount = d.renameable = d.allLocal = d.uploadable = true;
       },
       {}},
      {"no account", 0, true, [](D d) { d.allSameAccount = d.trashable = d.renameable = true; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accounts.count = c.accounts;
    SelectionDetail detail;
    if (c.elements) detail.selectedElements = {row(0)};
    c.flags(detail);
    menu().updateMenuEnablement(detail);
    for (const MainMenu::SelectionItem& entry : MainMenu::selectionItems()) {
      const bool on = std::find(c.on.begin(), c.on.end(), entry.item) != c.on.end();
      EXPECT_EQ(menu().action(entry.item).isEnabled(), on) << entry.objectName;
    }
    EXPECT_EQ(menu().findAction().isEnabled(), c.accounts > 0);
  }
}

TEST_F(MainMenuTest, FindIsOfferedOnceAccountsHaveLoaded) {
  for (const MainMenu::SelectionItem& entry : MainMenu::selectionItems())
    EXPECT_FALSE(menu().action(entry.item).isEnabled()) << entry.objectName;
  EXPECT_FALSE(menu().findAction().isEnabled());
  start(2);
  EXPECT_TRUE(menu().findAction().isEnabled());
  EXPECT_TRUE(delegate->findEnabled());
  accounts.count = 0;
  context().notifications().postNotification(Notification::AccountsLoaded);
  EXPECT_FALSE(menu().findAction().isEnabled());
}

// ---- The selection commands

TEST_F(MainMenuTest, EachSelectionItemRunsItsCommand) {
  using C = MainMenu::Command;
  using S = SelectionCommands;
  const std::pair<Item, C> expected[] = {
      {Item::newFolder, C(&S::newFolder)},
      {Item::newFolderWithSelection, C(&S::newFolderWithSelection)},
      {Item::open, C(&S::openSelected)},
      {Item::trash, C(MainMenu::Remove{false})},
      {Item::deleteImmediately, C(MainMenu::Remove{true})},
      {Item::getInfo, C(&S::getInfoSelected)},
      {Item::rename, C(&ViewController::renameSelected)},
      {Item::duplicate, C(&S::duplicateSelected)},
      {Item::showInFileManager, C(&S::showSelectedInFileManager)},
      {Item::download, C(&S::downloadSelected)},
      {Item::upload, C(&ViewController::genericUpload)},
      {Item::viewOnWeb, C(&S::viewSelectedOnWeb)},
      {Item::copyShareableLink, C(&ViewController::copyShareableLink)},
  };
  ASSERT_EQ(std::size(expected), MainMenu::selectionItems().size());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const MainMenu::SelectionItem& entry = MainMenu::selectionItems()[i];
    SCOPED_TRACE(entry.objectName);
    EXPECT_EQ(entry.item, expected[i].first);
    EXPECT_TRUE(entry.command == expected[i].second);
    EXPECT_EQ(menu().action(entry.item).objectName(), QString::fromLatin1(entry.objectName));
  }
}

// The rows reach the command in the outline's order, by the item and by its shortcut, in both modes, once
// per press.
TEST_F(MainMenuTest, ACommandCarriesTheSelectedRowsInTheirOrder) {
  start(2);
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    delegate->setAppType(mode);
    advance(0);
    delegate->appUI()->show();
    advance(0);
    browser().reload();
    browser().outline().expand(browser().model().indexForElement(account->rootElement));
    browser().reload();
    QAction& getInfo = menu().action(Item::getInfo);
    QSignalSpy triggered(&getInfo, &QAction::triggered);

    select({row(5), row(2), row(9)});
    advance(100);
    ASSERT_TRUE(getInfo.isEnabled());
    getInfo.trigger();
    EXPECT_EQ(names(SelectionCommands::carried(&getInfo)), (QStringList{u"e2"_s, u"e5"_s, u"e9"_s}));

    activate();
    select({row(7)});
    advance(100);
    QTest::keyClick(&browser().outline(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(triggered.count(), 2);
    EXPECT_EQ(names(SelectionCommands::carried(&getInfo)), QStringList{u"e7"_s});
    EXPECT_EQ(MainMenu::menuBarOf(window())->isVisible(), mode == 2);
  }
}

// The items follow a summary that comes up to 0.1 s after the selection changed; a command runs on the
// selection as it is when it runs. So the summary is brought up to date first, and an item it disables
// does nothing.
TEST_F(MainMenuTest, ACommandPressedBeforeTheSummaryFollowsTheSelectionAsItIsNow) {
  start(2);
  activate();
  QAction& trash = menu().action(Item::trash);
  select({row(1)});
  advance(100);
  ASSERT_TRUE(trash.isEnabled());

  // Other rows it is enabled for: they are the ones carried.
  select({row(4), row(3)});
  QTest::keyClick(&browser().outline(), Qt::Key_Delete);
  EXPECT_EQ(names(SelectionCommands::carried(&trash)), (QStringList{u"e3"_s, u"e4"_s}));

  // Rows it is disabled for: nothing runs.
  trash.setData({});
  select({row(3), fixed});
  ASSERT_TRUE(trash.isEnabled());
  QTest::keyClick(&browser().outline(), Qt::Key_Delete);
  EXPECT_FALSE(SelectionCommands::carriesElements(&trash)) << "nothing moved to the trash";
  EXPECT_FALSE(trash.isEnabled());
  advance(100);
  EXPECT_FALSE(trash.isEnabled());
}

TEST_F(MainMenuTest, RenameOpensThePromptForOneRowThatMayChange) {
  start(2);
  activate();
  const auto prompt = [] {
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets)
      if (widget->objectName() == u"AlertDialog"_s) return widget;
    return static_cast<QWidget*>(nullptr);
  };
  for (const std::vector<Ptr>& rows : std::vector<std::vector<Ptr>>{{row(1), row(2)}, {fixed}, {row(1)}}) {
    select(rows);
    advance(100);
    QTest::keyClick(&browser().outline(), Qt::Key_F2);
    EXPECT_EQ(prompt() != nullptr, rows.size() == 1 && rows.front() != fixed);
  }
  delete prompt();
}

// ---- Window, account and application commands

TEST_F(MainMenuTest, TheAddMenuIsMadeAnewAtEachOpening) {
  start(2);
  QMenu& add = menu().addMenu();
  EXPECT_EQ(add.objectName(), u"AddMenu"_s);
  const auto titles = [&add] {
    emit add.aboutToShow();
    QStringList list;
    const QList<QAction*> actions = add.actions();
    for (QAction* action : actions) list.append(action->text());
    return list;
  };
  EXPECT_EQ(titles(), (QStringList{u"Local Folder"_s, u"Dropbox"_s}));
  context().defaults().showGoogleDrive.setEnabled(true);
  EXPECT_EQ(titles(), (QStringList{u"Local Folder"_s, u"Google Drive"_s, u"Dropbox"_s}));

  // Local Folder asks for a folder in a sheet on the window.
  add.actions().constFirst()->trigger();
  auto* dialog = window().findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), u"Add Folder"_s);
  dialog->reject();
}

TEST_F(MainMenuTest, AlwaysOnTopFlipsThePinAndTheWindowMenuShowsIt) {
  start(2);
  QAction& pin = menu().pinAction();
  pin.trigger();
  EXPECT_TRUE(context().defaults().pinnedWindow.enabled());
  EXPECT_TRUE(pin.isChecked());
  EXPECT_TRUE(window().staysOnTop());
  pin.trigger();
  EXPECT_FALSE(context().defaults().pinnedWindow.enabled());
  EXPECT_FALSE(pin.isChecked());
  EXPECT_FALSE(window().staysOnTop());

  // Stored elsewhere (the menu-bar window's own pin): the menu shows it as it opens.
  context().defaults().pinnedWindow.setEnabled(true);
  emit menu().windowMenu().aboutToShow();
  EXPECT_TRUE(pin.isChecked());
  EXPECT_EQ(menu().windowMenu().objectName(), u"WindowMenu"_s);
}

TEST_F(MainMenuTest, FindShowsAndFocusesTheSearchField) {
  start(2);
  activate();
  SearchTextField* field = pane().tools().searchField();
  field->hide();
  menu().findAction().trigger();
  EXPECT_FALSE(field->isHidden());
  EXPECT_TRUE(field->hasFocus());

  browser().outline().setFocus();
  QTest::keyClick(&browser().outline(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_FALSE(field->isHidden());
  EXPECT_TRUE(field->hasFocus());
}

TEST_F(MainMenuTest, SwitchViewAndTheEdgesLeaveTheMenuBarWindow) {
  start(1);
  named(u"switchViewItem"_s).trigger();
  EXPECT_EQ(delegate->appUI()->appType(), 2);
  named(u"switchViewItem"_s).trigger();
  EXPECT_EQ(delegate->appUI()->appType(), 1);

  named(u"moveToRightEdgeItem"_s).trigger();
  ASSERT_EQ(delegate->appUI()->appType(), 2);
  advance(0);
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(window().frameGeometry(), QRect(1190, 0, 250, 900));
}

TEST_F(MainMenuTest, AMenuOpenWhenTheMenuBarWindowIsDraggedLooseCloses) {
  start(1);
  QMenu& file = menu().fileMenu();
  file.popup(QPoint(100, 100));
  ASSERT_EQ(QApplication::activePopupWidget(), &file);
  emit window().userDragEnded(QPoint(120, 40));
  advance(0);
  EXPECT_EQ(delegate->appUI()->appType(), 2);
  EXPECT_FALSE(file.isVisible());
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(MainMenuTest, AboutTheUpdateCommandAndHelpHaveTheirPlaces) {
  start(2);
  const QList<QAction*> items = menu().pelmoraMenu().actions();
  ASSERT_GE(items.size(), 2);
  EXPECT_EQ(items.at(0)->text(), u"About Pelmora"_s);
  EXPECT_EQ(items.at(1)->text(), u"Check for Updates…"_s);
  const QList<QAction*> help = menu().helpMenu().actions();
  ASSERT_EQ(help.size(), 1);
  EXPECT_EQ(help.first()->text(), u"Pelmora Help"_s);
  help.first()->trigger();
  ASSERT_NE(delegate->helpWindowController(), nullptr);
  const QList<QAction*> bar = MainMenu::menuBarOf(window())->actions();
  QStringList titles;
  for (QAction* action : bar) titles.append(action->text());
  EXPECT_EQ(titles, (QStringList{u"Pelmora"_s, u"File"_s, u"Edit"_s, u"Add"_s, u"Window"_s, u"Help"_s}));
}

}  // namespace
}  // namespace pelmora::test
