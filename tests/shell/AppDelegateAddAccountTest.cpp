// The add-account items of the application and, without accounts, the menu-bar mode's fallback menu that
// carries them; the browser that takes the place of the Add Account view once accounts arrive.
#include "shell/AppDelegate.h"

#include "browser/AppMenuWindow.h"
#include "browser/BrowserPane.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/MainWindow.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAuth.h"
#include "elements/AccountService.h"
#include "elements/Defaults.h"
#include "fakes/FakeDropbox.h"
#include "shell/AccountsPort.h"
#include "shell/AppContext.h"
#include "support/FakeModeHost.h"
#include "support/HttpCall.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QHostAddress>
#include <QMenu>
#include <QTcpServer>

#include <optional>
#include <string_view>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// No accounts; records which sign-ins were started.
class SignInAccounts final : public AccountsPort {
 public:
  // No accounts, none loading and the stored list already read: together these put the shell in
  // its state without accounts from the start.
  int accountCount() const override { return 0; }
  bool accountsInitializing() const override { return false; }
  bool defaultsRead() const override { return true; }
  bool hasSingleCloudAccount() const override { return false; }
  void loadAccounts(std::function<void()> done) override {
    // done may be empty, and calling an empty std::function throws.
    if (done) done();
  }
  void addLocalFolder(const std::filesystem::path&) override {}
  void addGoogleDriveAccount() override { started << u"Google Drive"_s; }
  void addDropboxAccount() override { started << u"Dropbox"_s; }
  void appVisibilityChanged(AppVisibility, AppVisibility) override {}

  QStringList started;
};

// Writes a menu as a list of strings that can be compared in one check. A separator becomes "---"
// and a disabled item gets " (off)" after its text, so the disabled heading reads "Add (off)".
QStringList itemsOf(const QMenu& menu) {
  QStringList items;
  for (const QAction* action : menu.actions())
    items << (action->isSeparator() ? u"---"_s : action->text() + (action->isEnabled() ? u""_s : u" (off)"_s));
  return items;
}

class AppDelegateAddAccountTest : public test::UiContextTest {
 protected:
  AppDelegateAddAccountTest() {
    delegate->setAccounts(&accounts);
    delegate->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
  }

  // Declared before delegate, which is given a pointer to it and so must be destroyed first.
  SignInAccounts accounts;
  std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(context());
};

TEST_F(AppDelegateAddAccountTest, TheCloudItemsFollowTheSettingAndStartTheirSignIns) {
  const struct {
    const char* what;
    std::optional<bool> showGoogleDrive;
    QStringList items;
  } cases[] = {
      {"unset", std::nullopt, {u"Local Folder"_s, u"Dropbox"_s}},
      {"false", false, {u"Local Folder"_s, u"Dropbox"_s}},
      {"true", true, {u"Local Folder"_s, u"Google Drive"_s, u"Dropbox"_s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    context().defaults().showGoogleDrive.setEnabled(c.showGoogleDrive);
    QObject owner;
    const QList<QAction*> items = delegate->addAccountMenuItems(&owner);
    QStringList texts;
    for (QAction* item : items) {
      texts << item->text();
      EXPECT_FALSE(item->icon().isNull());
    }
    EXPECT_EQ(texts, c.items);
    accounts.started.clear();
    // The first item, Local Folder, is left out because SignInAccounts records only cloud
    // sign-ins. The recorded names are spelled like the menu texts, so the same list serves for
    // both checks.
    for (QAction* item : items.mid(1)) item->trigger();
    EXPECT_EQ(accounts.started, c.items.mid(1));
  }
}

TEST_F(AppDelegateAddAccountTest, WithoutAccountsTheFallbackMenuOffersThemBetweenAddAndTheSeparator) {
  context().defaults().showGoogleDrive.setEnabled(true);
  // 1 is the menu-bar mode; it has to be stored before the launch, which picks the window by it.
  context().defaults().appType.setValue(1);
  delegate->applicationDidFinishLaunching();
  auto* menuWindow = dynamic_cast<AppMenuWindow*>(delegate->appUI());
  ASSERT_NE(menuWindow, nullptr);
  // Called by hand, as SignInAccounts posts no notification when a load is done. With an account
  // count of 0 the window then builds its fallback menu.
  menuWindow->accountsLoaded();
  ASSERT_NE(menuWindow->fallbackMenu(), nullptr);
  const QMenu& menu = *menuWindow->fallbackMenu();
  EXPECT_EQ(itemsOf(menu), QStringList({u"Add (off)"_s, u"Local Folder"_s, u"Google Drive"_s, u"Dropbox"_s, u"---"_s,
                                        u"Quit Pelmora"_s}));
  // Position 3 in the list above: Add, Local Folder, Google Drive, Dropbox.
  menu.actions().at(3)->trigger();
  EXPECT_EQ(accounts.started, QStringList{u"Dropbox"_s});
}

// The real Dropbox sign-in against the fake Dropbox, with a browser that follows the sign-in page back.
class AppDelegateDropboxSignInTest : public test::UiContextTest {};

TEST_F(AppDelegateDropboxSignInTest, WithoutAccountsDropboxInTheFallbackMenuSignsInAndShowsTheWindowWithIt) {
  AppContext& context = this->context();
  test::FakeDropbox fake;
  ASSERT_NE(fake.start(), 0);
  const QString appKey = u"k3y0fth1sapp0k5"_s;
  fake.setAppKey(appKey);
  // Port 0 lets the system pick a free port. The probe is closed again at once, because the
  // sign-in has to listen on that same number itself.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
  const quint16 port = probe.serverPort();
  probe.close();
  // The port goes both into the address registered here and into settings.redirectPort below; if
  // they differed, the fake would see a redirect address it does not know.
  fake.registerRedirectUri(u"http://127.0.0.1:%1/oauth2redirect/dropbox"_s.arg(port));
  test::RecordingWorkspace workspace;
  // Records the URLs to be opened, which the test then fetches itself. The object is a local, so
  // the context's pointer is withdrawn at the end of the test.
  context.setWorkspace(&workspace);
  DropboxAuth::Settings settings;
  settings.appKey = appKey;
  settings.redirectPort = port;
  settings.authorizePage = QUrl(fake.origin() + u"/oauth2/authorize"_s);
  settings.tokenEndpoint = QUrl(fake.origin() + u"/oauth2/token"_s);
  settings.apiBase = QUrl(fake.origin());
  settings.contentBase = QUrl(fake.origin());
  AccountService& service = context.accountService();
  service.setDropboxSignIn(std::make_unique<DropboxAuth>(context, settings));

  {
    // Lives in a block of its own, so that the windows are gone before the accounts are taken out
    // of the service.
    AppDelegate delegate(context);
    delegate.setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
    delegate.useAccountService(service);
    context.defaults().appType.setValue(1);
    delegate.applicationDidFinishLaunching();
    auto* menuWindow = dynamic_cast<AppMenuWindow*>(delegate.appUI());
    ASSERT_NE(menuWindow, nullptr);
    // The condition runs the main queue with advance(0) on each turn of the wait, so that both
    // real input and work queued on the test scheduler make progress.
    ASSERT_TRUE(test::spinUntil([&] {
      advance(0);
      return menuWindow->fallbackMenu() != nullptr;
    }));
    menuWindow->show();
    // The item is to be used from the open menu, as a user would; that the menu closes again is
    // checked further down.
    ASSERT_TRUE(menuWindow->menuOpen());
    QAction* dropbox = nullptr;
    for (QAction* item : menuWindow->fallbackMenu()->actions())
      if (item->text() == u"Dropbox"_s) dropbox = item;
    ASSERT_NE(dropbox, nullptr);
    dropbox->trigger();

    // The user approves in the browser: the page sends it back to the program.
    ASSERT_FALSE(workspace.openedUrls.empty());
    test::HttpCall browser;
    // The test plays the browser in two requests. The sign-in page answers 302 with the program's
    // loopback address in Location; following it hands the answer to the waiting sign-in, which
    // has to reply with 200.
    const test::HttpAnswer page = browser.send("GET", workspace.openedUrls.back().toString(QUrl::FullyEncoded));
    ASSERT_EQ(page.status, 302) << page.body.toStdString();
    EXPECT_EQ(browser.send("GET", QString::fromUtf8(page.header("Location"))).status, 200);
    // A count of 1 is not enough, since a loading placeholder can hold the row first; the cast
    // waits for the real account. The size is checked before at(0), which must not be called on an
    // empty list.
    ASSERT_TRUE(test::spinUntil([&] {
      advance(0);
      return service.accounts().size() == 1 && std::dynamic_pointer_cast<DropboxAccount>(service.accounts().at(0));
    }));
    EXPECT_FALSE(menuWindow->menuOpen());
    EXPECT_TRUE(menuWindow->isWindowVisible());
    EXPECT_TRUE(menuWindow->popoverMode());
  }
  // A copy of the list, because unregisterAccount changes the service's own list while the loop
  // runs.
  const AccountService::AccountList listed = service.accounts();
  for (const auto& account : listed) service.unregisterAccount(account->uuid);
  context.setWorkspace(nullptr);
}

struct Arrival {
  const char* name;
  // 1: the menu-bar window, taken over from a free window that had no account; 2: the free window.
  int mode;
  // The sign-ins' steps in their order: "D" Google Drive's sign-in is validated (its "Loading" row comes),
  // "d" its account replaces that row; "B" and "b" the same for Dropbox; "|" the main queue runs.
  const char* steps;
};

// Plays one order of sign-in steps for each Arrival and then looks at the browser that results.
class AppDelegateArrivalTest : public test::UiContextTest, public ::testing::WithParamInterface<Arrival> {
 protected:
  void TearDown() override {
    // What the windows left queued may hold the accounts.
    QCoreApplication::sendPostedEvents();
    test::UiContextTest::TearDown();
  }
};

// However the two sign-ins interleave with the window taking them in, the browser that replaces the Add
// Account view is every account's browser and shows each root as stored: open, so expanded and listed.
TEST_P(AppDelegateArrivalTest, AccountsSignedInWhileTheAddAccountViewShowsAppearInTheBrowserAsStored) {
  const Arrival& c = GetParam();
  AccountService& service = context().accountService();
  // Both accounts write into this one list, so their loads can be counted together. It is declared
  // before the accounts because they keep its address.
  QStringList journal;
  const auto drive = test::TestAccount::make(u"Drive"_s, Brand::googleDrive, &journal);
  const auto dropbox = test::TestAccount::make(u"Dropbox"_s, Brand::dropbox, &journal);
  // Makes the "Loading" row for an account. It has the uuid and brand of the account that is to
  // take its place, and the true marks it as stored open, which is what the root is later expected
  // to show.
  const auto loading = [](const std::shared_ptr<Account>& account) {
    return UninitializedAccount::make({account->uuid, account->brand, Sort::recent, true, std::nullopt},
                                      AccountLoadingPhase::loading);
  };
  AppDelegate delegate(context());
  delegate.setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
  delegate.useAccountService(service);
  // The launch is in the free window even for the menu-bar cases, since their window is to be
  // taken over from a free one by setAppType below.
  context().defaults().appType.setValue(2);
  delegate.applicationDidFinishLaunching();
  advance(0);
  if (c.mode == 1) {
    delegate.setAppType(1);
    advance(0);
  }
  ASSERT_EQ(delegate.appUI()->appType(), c.mode);
  // The steps test something only if the Add Account view is up at this point, for it is what the
  // browser has to replace.
  ASSERT_EQ(delegate.appUI()->windowController()->contentWidget()->objectName(), u"AddAccountViewController"_s);

  // For example, in "DdB|b" Drive is validated and complete and Dropbox is validated. Then the
  // queue runs, with one real account and one loading row, and only afterwards does Dropbox's
  // account arrive.
  for (const char step : std::string_view(c.steps)) {
    switch (step) {
      case 'D': service.authValidated(loading(drive)); break;
      case 'd': service.authCompletion(drive); break;
      case 'B': service.authValidated(loading(dropbox)); break;
      case 'b': service.authCompletion(dropbox); break;
      default: advance(0);
    }
  }
  // An order may end without a queue run, as "DdB|b" does, so what its last step queued is run
  // here.
  advance(0.5);

  auto* pane = dynamic_cast<BrowserPane*>(delegate.appUI()->windowController()->browser());
  ASSERT_NE(pane, nullptr) << "the Add Account view is still shown";
  ViewController& browser = pane->viewController();
  for (const auto& account : {drive, dropbox}) {
    SCOPED_TRACE(account->name.toStdString());
    // Had a browser been built and dropped along the way, the account could still report to that
    // one, and its changes would not reach the one on screen.
    EXPECT_EQ(account->fileServiceDelegate, &browser);
    const QModelIndex root = browser.model().indexForElement(account->rootElement);
    ASSERT_TRUE(root.isValid());
    // The view's row and the element keep their own expanded state, so both are asked.
    EXPECT_TRUE(browser.outline().isExpanded(root));
    EXPECT_TRUE(account->rootElement->isExpanded());
  }
  // One load for each of the two roots. A count of 3 would mean that a root was listed again when
  // the other account came in.
  EXPECT_EQ(journal.count(u"load:root+"_s), 2) << journal.join(u' ').toStdString();
  // The accounts go while the windows are there to let go of them.
  for (const auto& account : {drive, dropbox}) service.unregisterAccount(account->uuid);
  // Runs what the removal queued while the delegate still exists.
  advance(1);
}

// In "DdBb|" both accounts are complete before the queue first runs; in the other orders it runs
// while a row is still loading or has not come yet.
INSTANTIATE_TEST_SUITE_P(Orders, AppDelegateArrivalTest,
                         ::testing::Values(Arrival{"DriveThenDropboxStarted", 2, "DdB|b"},
                                           Arrival{"DropboxStartedThenDrive", 2, "BDd|b"},
                                           Arrival{"BothStartedThenDriveEnds", 2, "DB|db"},
                                           Arrival{"DriveTakenInFirst", 2, "Dd|Bb"},
                                           Arrival{"BothBeforeTheWindowLooks", 2, "DdBb|"},
                                           Arrival{"MenuBarDriveThenDropboxStarted", 1, "DdB|b"},
                                           Arrival{"MenuBarBothStartedThenDriveEnds", 1, "DB|db"},
                                           Arrival{"MenuBarOneAfterTheOther", 1, "Dd|Bb"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
