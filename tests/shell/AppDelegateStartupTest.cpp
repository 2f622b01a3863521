// The application's start-up sequence and its life afterwards: first launch, the account observers, one
// load of the accounts, visibility, reopen and files opened with the program.
#include "shell/AppDelegate.h"

#include "browser/AppUI.h"
#include "browser/BrowserPane.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/MainWindow.h"
#include "browser/OutlineModel.h"
#include "browser/RootTableCellView.h"
#include "browser/SearchTextField.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "desktop/HotKey.h"
#include "elements/Account.h"
#include "elements/AccountService.h"
#include "elements/Defaults.h"
#include "elements/FileElement.h"
#include "elements/SelectionDetail.h"
#include "elements/UninitializedAccount.h"
#include "platform/Network.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"
#include "shell/AccountServiceAdapters.h"
#include "shell/AccountsPort.h"
#include "shell/AddAccountViewController.h"
#include "shell/LogWindowController.h"
#include "shell/Logger.h"
#include "support/FakeModeHost.h"
#include "support/FakeReachabilityMonitor.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"
#include "support/UiContextTest.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// The account service as the shell sees it; a load ends when the test says so, posting "accountsLoaded".
class FakeAccounts final : public AccountsPort {
 public:
  explicit FakeAccounts(AppContext& context) : context_(context) {}

  int accountCount() const override { return count; }
  // Loading lasts from loadAccounts to finishLoad. Even an empty callback is kept in pending, so a
  // request without one counts as loading too.
  bool accountsInitializing() const override { return !pending.empty(); }
  // True from the first request on, before that load has finished.
  bool defaultsRead() const override { return loads > 0; }
  bool hasSingleCloudAccount() const override { return false; }
  bool hasGoogleDriveAccount() const override { return drive; }
  void loadAccounts(std::function<void()> done) override {
    ++loads;
    pending.push_back(std::move(done));
  }
  void finishLoad() {
    // pending is emptied before the callbacks run. Inside them accountsInitializing() is therefore
    // already false, and a callback that asks for another load adds to a new list, not to the one
    // being walked.
    std::vector<std::function<void()>> done = std::exchange(pending, {});
    for (auto& callback : done)
      if (callback) callback();
    // Posted after the callbacks, so an observer finds the load complete.
    context_.notifications().postNotification(Notification::AccountsLoaded);
  }
  void addLocalFolder(const std::filesystem::path&) override {}
  // The pair holds the new state first: {front, closed} means that the program came to the front
  // from closed.
  void appVisibilityChanged(AppVisibility now, AppVisibility before) override { heard.emplace_back(now, before); }
  // Shares steps with finishBeforeQuit, so a test can see which of the two came first.
  void cancelAll() override { steps << u"cancel"_s; }
  // Runs done at once unless a test has set onQuit. Such a test gets done itself and decides when,
  // or whether, the quit may go on.
  void finishBeforeQuit(std::function<void()> done) override {
    steps << u"finish"_s;
    ++quitAsks;
    if (onQuit)
      onQuit(std::move(done));
    else
      done();
  }

  int count = 0;
  int quitAsks = 0;
  QStringList steps;
  // Takes the quit's `done` in place of running it at once.
  std::function<void(std::function<void()>)> onQuit;
  bool drive = false;
  int loads = 0;
  std::vector<std::function<void()>> pending;
  std::vector<std::pair<AppVisibility, AppVisibility>> heard;

 private:
  AppContext& context_;
};

class FakeHotKeyService final : public HotKeyService {
 public:
  // Hands out 1, 2 and so on as handles. The combination and the handler are dropped, so no hot
  // key fires in these tests; only grabs and releases are counted.
  int grab(KeyCombination, Handler) override { return ++grabbed; }
  void release(int) override { ++released; }
  int grabbed = 0;
  int released = 0;
};

class AppDelegateStartupTest : public test::UiContextTest {
 protected:
  // Puts the fakes in place but does not launch. Each test calls applicationDidFinishLaunching
  // itself, after it has stored the settings and counts that the start-up reads.
  AppDelegateStartupTest() {
    delegate->setAccounts(&accounts);
    delegate->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
    auto hotKeys = std::make_unique<FakeHotKeyService>();
    // The delegate takes ownership on the next line; this pointer is for reading the counts and is
    // valid only while that delegate keeps the service.
    hotKeyService = hotKeys.get();
    delegate->setHotKeyService(std::move(hotKeys));
    delegate->setNetworkFactory(
        [this] { return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>()); });
    delegate->setBrowserFactory([this] {
      auto browser = std::make_unique<test::FakeBrowser>();
      // Noted in the order of creation. The caller of the factory owns the browser, so an entry
      // must not be used after its window is gone.
      browsers.push_back(browser.get());
      return browser;
    });
  }

  void TearDown() override {
    // The delegate goes first, because it works with accounts and with the context, which the base
    // class takes down next.
    delegate.reset();
    UiContextTest::TearDown();
  }

  // Declared before delegate, so that it still exists while the delegate is destroyed.
  FakeAccounts accounts{context()};
  FakeHotKeyService* hotKeyService = nullptr;
  std::vector<test::FakeBrowser*> browsers;
  std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(context());
};

// The step observer writes down everything visible at the end of each step, so a step that runs
// too early or too late moves a mark to another line.
TEST_F(AppDelegateStartupTest, TheFifteenStepsRunInTheirOrder) {
  userDefaults().setValue(u"showLoggerAtLaunch"_s, true);
  userDefaults().setValue(u"hotkeyEnabled"_s, true);
  // Without an account Find stays disabled even when the observers listen, and step 8 could not be
  // told from step 7.
  accounts.count = 1;
  // The hooks append to this list as they run; it is declared in the test body because the step
  // observer reads it too.
  QStringList hooks;
  StartupHooks startupHooks;
  startupHooks.makeDragListener = [&] { hooks << u"drag"_s; };
  startupHooks.addUpdateCommand = [&] { hooks << u"update"_s; };
  startupHooks.syncLaunchAtLogin = [&] { hooks << u"login"_s; };
  startupHooks.registerServices = [&] { hooks << u"services"_s; };
  startupHooks.updateMenuEnablement = [&](const SelectionDetail&) { hooks << u"menus"_s; };
  delegate->setStartupHooks(std::move(startupHooks));

  // What each step leaves behind, noted as it ends.
  QStringList effects;
  delegate->setStepObserver([&](int step) {
    QStringList state;
    if (context().isFirstLaunch) state << u"first"_s;
    // The key is absent until the start-up writes it, which shows that the first launch is decided
    // from the old value in step 3 before step 4 stores the new one.
    if (const auto stored = userDefaults().value(u"lastVersion"_s); stored.isValid())
      state << u"version="_s + stored.toString();
    if (delegate->logger()->isLogging()) state << u"log"_s;
    if (!hooks.isEmpty()) state << hooks.join(u'+');
    // The observers hear "accountsLoaded" only from step 8 on: the Find command follows it.
    context().notifications().postNotification(Notification::AccountsLoaded);
    if (delegate->findEnabled()) state << u"observed"_s;
    if (delegate->appUI() != nullptr) state << u"mode=%1"_s.arg(context().currentAppType);
    if (accounts.loads > 0) state << u"loads=%1"_s.arg(accounts.loads);
    // This mark is missing from all fifteen lines, as reachability starts after the sequence.
    if (delegate->network() != nullptr) state << u"network"_s;
    if (delegate->hotKey() != nullptr) state << u"hotkey"_s;
    effects << u"%1: %2"_s.arg(step).arg(state.join(u' '));
  });
  delegate->applicationDidFinishLaunching();

  // Each line repeats the earlier marks and adds its own: step 9 adds mode=2, since no appType is
  // stored, and step 10 adds loads=1. Steps 1, 2, 12 and 15 add no mark here, so their place is
  // fixed by number only.
  const QStringList expected{
      u"1: "_s,
      u"2: "_s,
      u"3: first"_s,
      u"4: first version=1"_s,
      u"5: first version=1 log"_s,
      u"6: first version=1 log drag"_s,
      u"7: first version=1 log drag+update"_s,
      u"8: first version=1 log drag+update observed"_s,
      u"9: first version=1 log drag+update observed mode=2"_s,
      u"10: first version=1 log drag+update observed mode=2 loads=1"_s,
      u"11: first version=1 log drag+update+login observed mode=2 loads=1"_s,
      u"12: first version=1 log drag+update+login observed mode=2 loads=1"_s,
      u"13: first version=1 log drag+update+login observed mode=2 loads=1 hotkey"_s,
      u"14: first version=1 log drag+update+login+services observed mode=2 loads=1 hotkey"_s,
      u"15: first version=1 log drag+update+login+services observed mode=2 loads=1 hotkey"_s,
  };
  EXPECT_EQ(effects, expected);
  // Reachability follows the window's first paint.
  EXPECT_TRUE(test::spinUntil([&] { return delegate->network() != nullptr; }));
  // The selection observer is added last.
  context().notifications().postSelectionUpdated(SelectionDetail{});
  // The hook has not run before: "menus" is in none of the lines above.
  EXPECT_TRUE(hooks.endsWith(u"menus"_s));
  delegate->logger()->windowController()->close();
}

// number is what parseLastVersion should make of stored. firstLaunch follows from whether a value
// is stored, not from whether it can be read: "3a" gives no number and yet is no first launch.
struct StoredVersion {
  const char* name;
  std::optional<QString> stored;
  std::optional<qint64> number;
  bool firstLaunch;
};

class AppDelegateVersionTest : public AppDelegateStartupTest, public ::testing::WithParamInterface<StoredVersion> {};

TEST_P(AppDelegateVersionTest, TheStoredVersionDecidesTheFirstLaunchAndThenNamesThisBuild) {
  if (GetParam().stored) {
    userDefaults().setValue(u"lastVersion"_s, *GetParam().stored);
    // The parser is checked only where a text exists; the absent case has nothing to hand it.
    EXPECT_EQ(AppDelegate::parseLastVersion(*GetParam().stored), GetParam().number);
  }
  delegate->applicationDidFinishLaunching();
  EXPECT_EQ(context().isFirstLaunch, GetParam().firstLaunch);
  // The launch overwrites the old value whatever it was, even one that gives no number.
  EXPECT_EQ(userDefaults().value(u"lastVersion"_s).toString(), QString::number(PELMORA_BUILD_NUMBER));
}

// Signs are accepted before digits only: "+34" gives 34, while "-" alone gives nothing.
// 9223372036854775808 is one more than the largest qint64, so it gives no number instead of
// wrapping round.
INSTANTIATE_TEST_SUITE_P(Values, AppDelegateVersionTest,
                         ::testing::Values(StoredVersion{"Absent", std::nullopt, std::nullopt, true},
                                           StoredVersion{"Plain", u"34"_s, 34, false},
                                           StoredVersion{"Plus", u"+34"_s, 34, false},
                                           StoredVersion{"Negative", u"-1"_s, -1, false},
                                           StoredVersion{"Letters", u"3a"_s, std::nullopt, false},
                                           StoredVersion{"Decimal", u"3.5"_s, std::nullopt, false},
                                           StoredVersion{"Empty", u""_s, std::nullopt, false},
                                           StoredVersion{"SignOnly", u"-"_s, std::nullopt, false},
                                           StoredVersion{"Spaces", u" 34"_s, std::nullopt, false},
                                           StoredVersion{"TooLarge", u"9223372036854775808"_s, std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The free window that finds no accounts starts their loading itself; the start-up must not load them
// again, or "accountsLoaded" comes twice.
// The system's reachability monitor is slow to start: it starts once the window shown at start is on the
// screen, in either mode.
TEST_F(AppDelegateStartupTest, ReachabilityStartsOnlyAfterTheWindowFirstPainted) {
  for (const int appType : {2, 1}) {
    SCOPED_TRACE(appType);
    userDefaults().setValue(u"appType"_s, appType);
    // Each round needs a delegate of its own, as the mode is chosen at launch. It replaces the
    // fixture's and so has to be given all its fakes again.
    delegate = std::make_unique<AppDelegate>(context());
    delegate->setAccounts(&accounts);
    delegate->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
    delegate->setHotKeyService(std::make_unique<FakeHotKeyService>());
    delegate->setBrowserFactory([] { return std::make_unique<test::FakeBrowser>(); });
    struct PaintCount final : QObject {
      bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false lets the event go on to the window; the filter only counts.
        return false;
      }
      int paints = 0;
    } painted;
    std::optional<int> paintsWhenStarted;
    delegate->setNetworkFactory([&] {
      // The count is noted at the moment the network object is asked for, which shows whether a
      // paint came before it. Looking afterwards could not tell the order.
      paintsWhenStarted = painted.paints;
      return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>());
    });
    bool shownAtStart = false;
    delegate->setStepObserver([&](int step) {
      WindowController* controller = delegate->appUI() ? delegate->appUI()->windowController() : nullptr;
      // Step 9 is where the window comes into being. The filter goes on then, so that paints from
      // the first one on are counted.
      if (step != 9 || controller == nullptr) return;
      controller->window()->installEventFilter(&painted);
      shownAtStart = controller->window()->isVisible();
    });
    delegate->applicationDidFinishLaunching();
    // The launch returns without a network object; it has to come from a later turn of the event
    // loop.
    EXPECT_EQ(delegate->network(), nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return delegate->network() != nullptr; }));
    ASSERT_TRUE(paintsWhenStarted.has_value());
    // A window that is not shown at start has nothing to paint, so in that case only the start
    // itself is required.
    if (shownAtStart) {
      EXPECT_GT(*paintsWhenStarted, 0);
    }
    // Destroyed here because its factory and step observer refer to locals of this round.
    delegate.reset();
  }
}

TEST_F(AppDelegateStartupTest, AWindowThatIsNeverPaintedHoldsReachabilityBackOnlyTwoSeconds) {
  delegate->setStepObserver([&](int step) {
    // A widget with updates disabled gets no paint events, so only the time limit is left to start
    // reachability.
    if (step == 9) delegate->appUI()->windowController()->window()->setUpdatesEnabled(false);
  });
  delegate->applicationDidFinishLaunching();
  // Two turns of the event loop give queued start-up work the chance to create the network object
  // too early.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(delegate->network(), nullptr);
  // The limit is met from both sides: 1999 ms must not be enough, and 1 ms more makes the 2000.
  // The scheduler is the test's own, so no real time passes.
  context().scheduler().advance(std::chrono::milliseconds(1999));
  QCoreApplication::processEvents();
  EXPECT_EQ(delegate->network(), nullptr);
  context().scheduler().advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(test::spinUntil([&] { return delegate->network() != nullptr; }));
}

TEST_F(AppDelegateStartupTest, TheFreeWindowAndTheStartUpLoadTheAccountsOnce) {
  int loadedNotifications = 0;
  QObject::connect(&context().notifications(), &Notifications::accountsLoaded, delegate.get(),
                   [&] { ++loadedNotifications; });
  delegate->applicationDidFinishLaunching();
  // FakeAccounts counts each request, so a load by the start-up on top of the window's own would
  // make this 2.
  EXPECT_EQ(accounts.loads, 1);
  accounts.finishLoad();
  advance(0);
  EXPECT_EQ(loadedNotifications, 1);
  // With no accounts the free window shows the Add Account view, and on the first launch its welcome.
  ASSERT_NE(delegate->appUI()->windowController(), nullptr);
  // browser() is null while the window's content is the Add Account view.
  EXPECT_EQ(delegate->appUI()->windowController()->browser(), nullptr);
  auto* view = qobject_cast<AddAccountViewController*>(delegate->appUI()->windowController()->contentWidget());
  ASSERT_NE(view, nullptr);
  // No lastVersion was stored before the launch, so this counts as a first launch and the view
  // keeps its welcome.
  EXPECT_FALSE(view->welcomeView()->isHidden());
  EXPECT_FALSE(delegate->findEnabled());
}

TEST_F(AppDelegateStartupTest, TheGoogleDriveNoticeShowsOnceEvenWhenASecondLoadComesDuringIt) {
  accounts.count = 1;
  accounts.drive = true;
  int notices = 0;
  StartupHooks hooks;
  hooks.googleDriveSunsetNotice = [&] {
    ++notices;
    // The notice is modal: another "accountsLoaded" and its own 3 seconds pass inside it.
    context().notifications().postNotification(Notification::AccountsLoaded);
    // Runs inside the outer advance, much as timers run inside a modal dialog. If the notice were
    // marked as shown only after it returned, a second one would be queued and shown here.
    advance(3);
  };
  delegate->setStartupHooks(std::move(hooks));
  delegate->applicationDidFinishLaunching();
  accounts.finishLoad();
  EXPECT_TRUE(delegate->findEnabled());
  // 2.9 seconds and then 0.2 more lie on either side of the delay of 3 seconds: nothing at 2.9,
  // the notice by 3.1.
  advance(2.9);
  EXPECT_EQ(notices, 0);
  advance(0.2);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(userDefaults().value(u"sunsetGoogleDriveShown"_s).toBool());
  // A later load in the same run finds the stored flag and queues nothing, even with 5 seconds to
  // pass.
  context().notifications().postNotification(Notification::AccountsLoaded);
  advance(5);
  EXPECT_EQ(notices, 1);
}

TEST_F(AppDelegateStartupTest, TheGoogleDriveNoticeNamesTheProductSiteOnlyWhenTheBuildHasOne) {
  test::RecordingAlerts alerts;
  test::RecordingWorkspace workspace;
  context().setAlerts(&alerts);
  context().setWorkspace(&workspace);
  accounts.count = 1;
  accounts.drive = true;
  context().productSite = u"example.org"_s;
  delegate->applicationDidFinishLaunching();
  accounts.finishLoad();
  advance(3);
  // RecordingAlerts joins the title and the detail with "|", and likewise the button titles below.
  EXPECT_EQ(alerts.shown,
            QStringList{u"Google Drive integration in Pelmora is being sunset|See example.org for more details"_s});
  EXPECT_EQ(alerts.buttons, QStringList{u"Go to example.org|Dismiss"_s});
  EXPECT_EQ(workspace.openedUrls, std::vector<QUrl>{QUrl(u"https://example.org"_s)});

  // Without a site: the title and "Dismiss" only, and the notice is still remembered.
  alerts = {};
  // Cleared by hand, or the flag stored by the first notice would hold this one back.
  context().defaults().sunsetGoogleDriveShown.setEnabled(false);
  context().productSite.clear();
  context().notifications().postNotification(Notification::AccountsLoaded);
  advance(3);
  // The part after "|" is empty, so no sentence with a gap in place of the site is shown.
  EXPECT_EQ(alerts.shown, QStringList{u"Google Drive integration in Pelmora is being sunset|"_s});
  EXPECT_EQ(alerts.buttons, QStringList{u"Dismiss"_s});
  // Still the one URL of the first notice: without a site nothing is opened.
  EXPECT_EQ(workspace.openedUrls.size(), 1u);
  EXPECT_TRUE(userDefaults().value(u"sunsetGoogleDriveShown"_s).toBool());
  // Both objects are locals and end with this test, so the context must not keep their addresses.
  context().setAlerts(nullptr);
  context().setWorkspace(nullptr);
}

TEST_F(AppDelegateStartupTest, WithoutGoogleDriveNoNoticeIsQueued) {
  accounts.count = 1;
  int notices = 0;
  StartupHooks hooks;
  hooks.googleDriveSunsetNotice = [&] { ++notices; };
  delegate->setStartupHooks(std::move(hooks));
  delegate->applicationDidFinishLaunching();
  accounts.finishLoad();
  advance(10);
  EXPECT_EQ(notices, 0);
  // The flag is not stored either, so the notice is not used up for a Google Drive account that
  // comes later.
  EXPECT_FALSE(userDefaults().contains(u"sunsetGoogleDriveShown"_s));
}

TEST_F(AppDelegateStartupTest, AccountsHearEachRealChangeOfVisibilityOnce) {
  // In the menu-bar mode the window is closed after the launch, and this is the state from which
  // the first change is told.
  userDefaults().setValue(u"appType"_s, 1);
  accounts.count = 1;
  delegate->applicationDidFinishLaunching();
  using V = AppVisibility;
  // Resigning while the window is hidden tells nothing; becoming active tells front, once.
  delegate->applicationDidResignActive();
  delegate->applicationWillBecomeActive();
  delegate->applicationWillBecomeActive();
  // The second call changes nothing, so the list still has one pair after both.
  EXPECT_EQ(accounts.heard, (std::vector<std::pair<V, V>>{{V::front, V::closed}}));
  // Showing the window adds no pair, as the accounts already know the state as front.
  delegate->appUI()->show();
  ASSERT_TRUE(delegate->appUI()->isWindowVisible());
  delegate->applicationDidResignActive();
  delegate->appUI()->close();
  // Each pair starts where the one before ended: closed to front, front to background, background
  // to closed.
  EXPECT_EQ(accounts.heard, (std::vector<std::pair<V, V>>{
                                {V::front, V::closed}, {V::background, V::front}, {V::closed, V::background}}));
}

TEST_F(AppDelegateStartupTest, ReopenShowsTheClosedWindow) {
  accounts.count = 1;
  delegate->applicationDidFinishLaunching();
  accounts.finishLoad();
  delegate->appUI()->close();
  EXPECT_FALSE(delegate->appUI()->isWindowVisible());
  // One call does both: it brings the window back and reports the reopen as handled.
  EXPECT_TRUE(delegate->applicationShouldHandleReopen());
  EXPECT_TRUE(delegate->appUI()->isWindowVisible());
}

TEST_F(AppDelegateStartupTest, FilesOpenedBeforeTheAccountsWaitForThem) {
  accounts.count = 1;
  delegate->applicationDidFinishLaunching();
  const QList<QUrl> urls{QUrl::fromLocalFile(u"/tmp/a.txt"_s), QUrl::fromLocalFile(u"/tmp/b c.txt"_s)};
  delegate->openFiles(urls);
  // The browser is there before the accounts are loaded, because the count is 1. It still gets no
  // files until finishLoad.
  ASSERT_EQ(browsers.size(), 1u);
  EXPECT_TRUE(browsers.front()->opened.empty());
  accounts.finishLoad();
  // The held files arrive in one call, with both URLs in the order in which they were opened.
  EXPECT_EQ(browsers.front()->opened, std::vector<QList<QUrl>>{urls});
  delegate->openFiles({QUrl::fromLocalFile(u"/tmp/a.txt"_s)});
  // Once the accounts are loaded, files go through at once.
  EXPECT_EQ(browsers.front()->opened.size(), 2u);
}

TEST_F(AppDelegateStartupTest, TerminatingReleasesTheHotKey) {
  userDefaults().setValue(u"hotkeyEnabled"_s, true);
  delegate->applicationDidFinishLaunching();
  EXPECT_EQ(hotKeyService->grabbed, 1);
  delegate->applicationWillTerminate();
  // Released once for the one grab, and by the termination itself, not later by the delegate's
  // destruction.
  EXPECT_EQ(hotKeyService->released, 1);
  EXPECT_EQ(delegate->hotKey(), nullptr);
}

TEST_F(AppDelegateStartupTest, TerminatingWaitsForWhatTheAccountsSendButNoLongerThanTheQuitWait) {
  // Answered a moment later: the quit waits for it.
  bool answered = false;
  accounts.onQuit = [&](std::function<void()> done) {
    // done is copied into the timer's callback and runs 50 ms later in real time.
    // applicationWillTerminate must therefore keep the event loop running while it waits, or the
    // timer could not fire.
    QTimer::singleShot(50, delegate.get(), [&answered, done] {
      answered = true;
      done();
    });
  };
  QElapsedTimer clock;
  clock.start();
  delegate->applicationWillTerminate();
  EXPECT_EQ(accounts.quitAsks, 1);
  EXPECT_TRUE(answered);
  // Well short of the full default wait shows that the answer ended it and not the time limit.
  EXPECT_LT(clock.elapsed(), AppDelegate::defaultQuitWait.count());

  // Never answered: the quit goes on once its wait has passed, and an answer after that reaches nothing.
  std::function<void()> late;
  // Keeps done without calling it, so that the wait can end only by its limit.
  accounts.onQuit = [&](std::function<void()> done) { late = std::move(done); };
  // A short limit keeps the test quick; the clock here is real time, not the scheduler's.
  delegate->setQuitWait(std::chrono::milliseconds(300));
  clock.restart();
  delegate->applicationWillTerminate();
  EXPECT_EQ(accounts.quitAsks, 2);
  EXPECT_GE(clock.elapsed(), 300);
  ASSERT_TRUE(late);
  // The call comes after applicationWillTerminate has returned, so done must not refer to anything
  // that lived only on that call's stack.
  late();
}

// Quitting stops what the accounts still run or wait to run once what they send before a quit is done, or
// its wait has passed: nothing of it is left to outlive the contexts.
TEST_F(AppDelegateStartupTest, TerminatingCancelsWhatTheAccountsRunAfterTheirLastSends) {
  delegate->applicationWillTerminate();
  // The reverse order would stop what the accounts are still sending before the quit.
  EXPECT_EQ(accounts.steps, (QStringList{u"finish"_s, u"cancel"_s}));
  accounts.steps.clear();
  std::function<void()> late;
  accounts.onQuit = [&](std::function<void()> done) { late = std::move(done); };
  delegate->setQuitWait(std::chrono::milliseconds(50));
  // Here done is held back past the limit of 50 ms, so the cancelling follows the time-out and the
  // order must be the same.
  delegate->applicationWillTerminate();
  EXPECT_EQ(accounts.steps, (QStringList{u"finish"_s, u"cancel"_s}));
  late();
}

// An account that writes down the visibility it hears.
class ListeningAccount final : public Account {
 public:
  // Accounts are made here because attachRoot takes the finished shared_ptr, which does not exist
  // yet inside the constructor.
  static std::shared_ptr<ListeningAccount> make(const QString& name, QStringList& heard) {
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::dropbox;
    std::shared_ptr<ListeningAccount> account(new ListeningAccount(name, config, heard));
    attachRoot(account);
    return account;
  }
  void appVisibilityChanged(AppVisibility now, AppVisibility before) override {
    // Written as name, new state, "<", old state, with the enum's numbers: front after closed
    // gives "first 0<2".
    heard_.append(u"%1 %2<%3"_s.arg(name).arg(static_cast<int>(now)).arg(static_cast<int>(before)));
  }

 private:
  ListeningAccount(const QString& name, const AccountConfig& config, QStringList& heard)
      : Account(name, config, FileElement::make(config.uuid, u"root"_s, name, QString(), true)), heard_(heard) {}
  // Refers to the test's own list, which has to outlive the account.
  QStringList& heard_;
};

TEST_F(AppDelegateStartupTest, EveryAccountOfTheServiceHearsTheChangeInDisplayOrder) {
  QStringList heard;
  AccountService& service = context().accountService();
  // "second" is added before "first", yet "first" is heard first: the account added last stands on
  // top, and the display order is what counts.
  service.addAccount(ListeningAccount::make(u"second"_s, heard));
  service.addAccount(ListeningAccount::make(u"first"_s, heard));
  // The adapter through which the shell reaches the real service; it has to pass one change on to
  // each account.
  AccountServicePort port(service);
  port.appVisibilityChanged(AppVisibility::front, AppVisibility::closed);
  EXPECT_EQ(heard, (QStringList{u"first 0<2"_s, u"second 0<2"_s}));
  // The accounts write into heard, a local, so the service lets go of them while it still exists.
  context().resetAccountService();
}

// The whole way on the real account service: a first launch shows the Add Account view, and the folder
// added there comes up in the browser, expanded, with the free window's tool bar.
TEST_F(AppDelegateStartupTest, AFolderAddedFromTheAddAccountViewShowsInTheBrowserExpanded) {
  QTemporaryDir folder;
  ASSERT_TRUE(QDir(folder.path()).mkpath(u"inside"_s));
  // A delegate of its own, since the fixture's is bound to FakeAccounts; that one is not launched
  // in this test.
  auto real = std::make_unique<AppDelegate>(context());
  real->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
  real->setNetworkFactory(
      [this] { return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>()); });
  real->useAccountService(context().accountService());
  real->applicationDidFinishLaunching();
  // Until the stored list has been read, an empty service does not yet mean that there are no
  // accounts.
  ASSERT_TRUE(test::spinUntil([&] { return context().accountService().defaultsRead; }));
  advance(0);
  auto* view = qobject_cast<AddAccountViewController*>(real->appUI()->windowController()->contentWidget());
  ASSERT_NE(view, nullptr);

  view->localFolderButton()->click();
  // The dialog is looked for as a child of the window and is driven directly, without a user.
  auto* dialog = real->appUI()->windowController()->window()->findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  dialog->setDirectory(folder.path());
  dialog->selectFile(folder.path());
  // QFileDialog declares accept() protected, while it is public in QDialog; the call through the
  // base is virtual and still runs the file dialog's own version.
  static_cast<QDialog*>(dialog)->accept();
  advance(0);
  ASSERT_TRUE(test::spinUntil([&] { return real->appUI()->windowController()->browser() != nullptr; }));
  auto* pane = dynamic_cast<BrowserPane*>(real->appUI()->windowController()->browser());
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(context().accountService().accounts().size(), 1);
  // The root expands some time after the browser appears, so the wait also moves the scheduler on
  // by 0.2 seconds in each turn.
  EXPECT_TRUE(test::spinUntil([&] {
    advance(0.2);
    return context().accountService().accounts().front()->rootElement->isExpanded();
  }));
  // The free window hides the empty search field; the magnifier's first click shows it.
  EXPECT_TRUE(pane->tools().searchField()->isHidden());
  pane->tools().searchButton()->click();
  EXPECT_FALSE(pane->tools().searchField()->isHidden());
  // The windows go before the service whose accounts they show.
  real.reset();
  context().resetAccountService();
}

// A sign-in authorised while the menu-bar window is closed brings the window up with the new row on top;
// once the shell has gone, an authorised sign-in shows nothing.
TEST_F(AppDelegateStartupTest, AnAuthorisedSignInShowsTheWindow) {
  userDefaults().setValue(u"appType"_s, 1);
  AccountService& service = context().accountService();
  auto real = std::make_unique<AppDelegate>(context());
  real->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
  real->setNetworkFactory(
      [this] { return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>()); });
  real->useAccountService(service);
  real->applicationDidFinishLaunching();
  advance(0);
  // The starting point: otherwise a visible window below would prove nothing.
  ASSERT_FALSE(real->appUI()->isWindowVisible());

  const AccountConfig config{QUuid::createUuid(), Brand::googleDrive, Sort::recent, true, std::nullopt};
  // Only the validated step is played, not the completion: the loading row alone has to bring the
  // window up.
  service.authValidated(UninitializedAccount::make(config, AccountLoadingPhase::loading));
  advance(0);
  EXPECT_TRUE(real->appUI()->isWindowVisible());
  real->appUI()->close();

  real.reset();
  const AccountConfig later{QUuid::createUuid(), Brand::googleDrive, Sort::recent, true, std::nullopt};
  // The service outlives the delegate. Had the delegate left its callback there, this call would
  // run into a destroyed object.
  service.authValidated(UninitializedAccount::make(later, AccountLoadingPhase::loading));
  // The second sign-in is still taken in, though no shell is left to show it.
  EXPECT_EQ(service.accounts().size(), 2);
  context().resetAccountService();
}

// Removing the last account from its own root row's menu, on the real account service, windows and
// browser: the menu, its browser and the row all go in answer, and nothing of them may be touched after
// (the test build runs under the address sanitizer).
struct LastAccount {
  const char* name;
  int appType;
  // The stored folder is gone at start-up: the row is a placeholder.
  bool placeholder;
};

class AppDelegateLastAccountTest : public test::UiContextTest, public ::testing::WithParamInterface<LastAccount> {
 protected:
  void TearDown() override {
    // The delegate goes first, as its windows show the service's accounts; the service goes before
    // the base class takes the context down.
    delegate.reset();
    context().resetAccountService();
    UiContextTest::TearDown();
  }

  // A stored local folder account, then the program started on it as a user would.
  void start() {
    ASSERT_TRUE(QDir(home.path()).mkpath(u"Documents/inside"_s));
    const QString folder = home.path() + u"/Documents"_s;
    // Stores the account through the service itself, so that the later start reads an entry in the
    // real format.
    context().accountService().addLocalFolder(std::filesystem::path(QFile::encodeName(folder).toStdString()));
    advance(0);
    ASSERT_EQ(context().accountService().accounts().size(), 1);
    // The next start reads the stored list afresh.
    context().resetAccountService();
    if (GetParam().placeholder) {
      // The folder goes only after its account was stored. The entry then points to a folder that
      // no longer exists, which is what makes the next start give a placeholder.
      ASSERT_TRUE(QDir(folder).removeRecursively());
    }
    userDefaults().setValue(u"appType"_s, GetParam().appType);

    delegate = std::make_unique<AppDelegate>(context());
    delegate->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
    delegate->setNetworkFactory(
        [this] { return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>()); });
    // Fetched again after resetAccountService, since a reference taken before the reset would be
    // to the old service.
    delegate->useAccountService(context().accountService());
    delegate->applicationDidFinishLaunching();
    // A local folder is restored at once.
    ASSERT_FALSE(context().accountService().accountsInitializing);
    advance(0.5);
    ASSERT_EQ(context().accountService().accounts().size(), 1);
    const bool isPlaceholder =
        std::dynamic_pointer_cast<UninitializedAccount>(context().accountService().accounts().front()) != nullptr;
    // Makes sure that the case is the one its name says; a folder restored in place of a
    // placeholder would pass the rest unnoticed.
    ASSERT_EQ(isPlaceholder, GetParam().placeholder);
    // The menu-bar window is closed after the launch, and it must be on screen before it can be
    // clicked.
    if (GetParam().appType == 1) delegate->appUI()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  }

  MainWindow* window() const { return delegate->appUI()->windowController()->window(); }
  BrowserPane* pane() const { return dynamic_cast<BrowserPane*>(delegate->appUI()->windowController()->browser()); }

  // Opens the account menu with the root row's brand button, as a click would.
  QMenu* openAccountMenu() {
    ViewController& browser = pane()->viewController();
    FileOutlineView& outline = browser.outline();
    // The first top-level row, which is the root of the only account.
    const QModelIndex root = browser.model().index(0, 0);
    const QRect row = outline.visualRect(root);
    // Sent to the viewport, because that is the widget which gets an item view's mouse events, and
    // because visualRect gives viewport coordinates.
    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, RootTableCellView::brandButtonRect(row).center());
    auto* menu = browser.findChild<QMenu*>();
    // A menu that exists but is hidden counts as not opened.
    return menu != nullptr && menu->isVisible() ? menu : nullptr;
  }

  QTemporaryDir home;
  std::unique_ptr<AppDelegate> delegate;
};

TEST_P(AppDelegateLastAccountTest, TheRowsOwnRemoveLeavesNothingBehindToTouch) {
  start();
  // An ASSERT that fails in start() leaves only start(), so the test has to stop itself before it
  // uses windows that may not exist.
  if (HasFatalFailure()) return;
  // Noted before the removal, to show later that swapping the contents does not move the window.
  const QPoint topLeft = window()->pos();
  QMenu* menu = openAccountMenu();
  ASSERT_NE(menu, nullptr);
  QAction* remove = menu->actions().constLast();
  ASSERT_EQ(remove->text(), u"Remove"_s);
  // A QPointer becomes null when its widget is deleted, so the test can ask about the widget
  // afterwards without touching it.
  const QPointer<QWidget> browserWidget = pane()->widget();

  // A click and not trigger(): the menu is still handling the mouse event when the account goes,
  // and this is the moment at which something deleted could be used.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
  // The service has let go of the account when the click returns; the windows are checked only
  // after the queue has run.
  EXPECT_TRUE(context().accountService().accounts().isEmpty());
  advance(0);

  if (GetParam().appType == 2) {
    // The Add Account view in place of the browser, at the same top-left.
    EXPECT_TRUE(browserWidget.isNull());
    EXPECT_EQ(delegate->appUI()->windowController()->browser(), nullptr);
    EXPECT_NE(qobject_cast<AddAccountViewController*>(delegate->appUI()->windowController()->contentWidget()), nullptr);
    EXPECT_EQ(window()->pos(), topLeft);
  } else {
    // The window closes and the menu to add an account opens.
    EXPECT_FALSE(window()->isVisible());
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget()->objectName(), u"StatusMenu"_s);
    // Hidden so that the open popup does not take the input of the cases that follow.
    QApplication::activePopupWidget()->hide();
  }
}

INSTANTIATE_TEST_SUITE_P(Accounts, AppDelegateLastAccountTest,
                         ::testing::Values(LastAccount{"FolderInTheFreeWindow", 2, false},
                                           LastAccount{"PlaceholderInTheFreeWindow", 2, true},
                                           LastAccount{"FolderInTheMenuBarWindow", 1, false},
                                           LastAccount{"PlaceholderInTheMenuBarWindow", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// `pelmora FILE` while the window is closed: a lone account takes the files at once and the window stays
// closed; with several accounts the window comes up with the question which one takes them.
TEST_F(AppDelegateStartupTest, FilesOpenedWhileTheWindowIsClosedReachAnAccount) {
  QStringList journal;
  // The accounts note their loads in the journal as well; this picks out the deliveries of files.
  const auto received = [&journal] { return journal.filter(u"receive:"_s); };
  AccountService& service = context().accountService();
  auto real = std::make_unique<AppDelegate>(context());
  real->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
  real->setNetworkFactory(
      [this] { return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>()); });
  real->useAccountService(service);
  real->applicationDidFinishLaunching();
  ASSERT_TRUE(test::spinUntil([&] { return service.defaultsRead; }));
  advance(0);
  service.addAccount(test::TestAccount::make(u"Box"_s, Brand::dropbox, &journal));
  advance(0);
  ASSERT_NE(real->appUI()->windowController()->browser(), nullptr);
  // Kept for both halves, as the alert is looked for among this window's children while the window
  // is closed and again once it is open.
  MainWindow* window = real->appUI()->windowController()->window();

  real->appUI()->close();
  real->openFiles({QUrl::fromLocalFile(u"/tmp/a.txt"_s)});
  // The entry names the receiving element, here the account's root, and ends with the file's name.
  EXPECT_EQ(received(), QStringList{u"receive:root:2:a.txt"_s});
  EXPECT_FALSE(real->appUI()->isWindowVisible());
  EXPECT_EQ(window->findChild<QDialog*>(u"AlertDialog"_s), nullptr);

  journal.clear();
  // With a second account there is no longer one obvious receiver for the files.
  service.addAccount(test::TestAccount::make(u"Home"_s, Brand::macOS, &journal));
  advance(0);
  // Closed again, so that the visible window below is the work of openFiles.
  real->appUI()->close();
  real->openFiles({QUrl::fromLocalFile(u"/tmp/b.txt"_s)});
  EXPECT_TRUE(real->appUI()->isWindowVisible());
  auto* chooser = window->findChild<QDialog*>(u"AlertDialog"_s);
  ASSERT_NE(chooser, nullptr);
  // No file is delivered until the question has been answered.
  EXPECT_TRUE(received().isEmpty());
  auto* popUp = chooser->findChild<QComboBox*>(u"alertPopUp"_s);
  ASSERT_NE(popUp, nullptr);
  ASSERT_EQ(popUp->count(), 2);
  // The entries give the brand before the account's name. findText returns -1 for a text it does
  // not find, which would clear the choice, and the delivery to "Box" below would fail.
  popUp->setCurrentIndex(popUp->findText(u"Dropbox: Box"_s));
  QTest::keyClick(chooser, Qt::Key_Return);
  EXPECT_EQ(received(), QStringList{u"receive:root:2:b.txt"_s});
  // The event type is named because a plain sendPostedEvents() can leave deferred deletions
  // waiting; the answered dialog has to go before its window does.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  real.reset();
  context().resetAccountService();
}

}  // namespace
