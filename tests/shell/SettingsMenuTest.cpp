// The gear menu: its items, what each reaches, the support mail and the file managers' actions consent.
#include "shell/SettingsMenu.h"

#include "browser/AppUI.h"
#include "browser/BrowserPane.h"
#include "browser/BrowserTestSupport.h"
#include "browser/MainWindow.h"
#include "browser/ToolsView.h"
#include "browser/WindowController.h"
#include "elements/Defaults.h"
#include "platform/Network.h"
#include "platform/UserDefaults.h"
#include "shell/AddAccountViewController.h"
#include "shell/AppDelegate.h"
#include "support/FakeModeHost.h"
#include "support/FakeReachabilityMonitor.h"
#include "support/RecordingAlerts.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the gear menu against a real AppDelegate whose surroundings are fakes and recording hooks.
// A test calls start() for the gear button, gets that button's menu from SettingsMenu::of,
// triggers items by their visible text and then checks the stored settings, the window or what the
// hooks recorded. Opening is imitated by emitting the menu's signal, because the pin's check mark
// and the Add submenu are refreshed at that moment. The support mail cases stand apart: they need
// no running program and check one URL per case.
QStringList titles(const QMenu& menu) {
  QStringList out;
  for (const QAction* action : menu.actions()) out << (action->isSeparator() ? u"-"_s : action->text());
  return out;
}

// Gives the first item with exactly this text, or null. Tests use the result at once where the
// item must exist, and compare it with null where the item must have gone.
QAction* item(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions())
    if (action->text() == text) return action;
  return nullptr;
}

class SettingsMenuTest : public test::UiContextTest {
 protected:
  // The order matters: the delegate was built on the context, so it goes first, while the context
  // is still whole. The context then drops its pointer to the fixture's alerts before the base
  // class takes its own part down.
  void TearDown() override {
    delegate.reset();
    context().setAlerts(nullptr);
    UiContextTest::TearDown();
  }

  // The program started in the mode given, without accounts: the window shows the Add Account view, whose
  // gear button is the one the menu belongs to. Not the first run, so the gear shows.
  QToolButton& start(int mode) {
    // Both values are stored before the delegate is made, so the launch below already finds them.
    userDefaults().setString(u"lastVersion"_s, u"40"_s);
    userDefaults().setInteger(u"appType"_s, mode);
    delegate = std::make_unique<AppDelegate>(context());
    // The fakes and hooks go in before applicationDidFinishLaunching, so that the launch uses them
    // in place of the real event source, reachability monitor and Preferences window.
    delegate->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
    delegate->setNetworkFactory(
        [this] { return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>()); });
    StartupHooks hooks;
    hooks.showPreferences = [this](int tab, bool keepTab) { preferences.emplace_back(tab, keepTab); };
    hooks.installFileManagerActions = [this] { ++installs; };
    delegate->setStartupHooks(std::move(hooks));
    context().setAlerts(&alerts);
    delegate->applicationDidFinishLaunching();
    delegate->appUI()->show();
    auto* view = qobject_cast<AddAccountViewController*>(delegate->appUI()->windowController()->contentWidget());
    EXPECT_NE(view, nullptr);
    return *view->settingsButton();
  }

  // Emits the signal a menu sends just before it appears, so what the program does at opening runs
  // without putting a popup on the screen.
  static void open(QMenu& menu) { emit menu.aboutToShow(); }

  test::RecordingAlerts alerts;
  // Null until start() runs. A test that needs no running program, such as the one for the
  // browser's gear, leaves it so.
  std::unique_ptr<AppDelegate> delegate;
  std::vector<std::pair<int, bool>> preferences;
  int installs = 0;
};

TEST_F(SettingsMenuTest, HoldsItsItemsInOrderAndIsMadeOncePerButton) {
  QToolButton& button = start(2);
  EXPECT_FALSE(button.isHidden());
  SettingsMenu& settings = SettingsMenu::of(button, *delegate);
  // Compares addresses: asking twice for the same button must give the same object, not an equal
  // second menu.
  EXPECT_EQ(&SettingsMenu::of(button, *delegate), &settings);
  EXPECT_EQ(titles(settings.menu()),
            (QStringList{u"Always On Top"_s, u"Move to Left Edge"_s, u"Move to Right Edge"_s, u"-"_s, u"Add"_s,
                         u"Preferences…"_s, u"-"_s, u"Help"_s, u"Quit Pelmora"_s}));
  EXPECT_EQ(settings.menu().actions().at(0)->property("tag").toInt(), 2);
  EXPECT_EQ(titles(settings.helpMenu()),
            (QStringList{u"Check for Updates…"_s, u"Pelmora Help"_s, u"Contact Support"_s, u"About"_s, u"-"_s,
                         u"Show Log"_s, u"Show Log at Launch"_s, u"Enable File Manager Actions…"_s}));
}

TEST_F(SettingsMenuTest, PopsUpRightAlignedTwoPixelsBelowTheButton) {
  QToolButton& button = start(2);
  // The click and the global coordinates below need the window to be really on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(button.window()));
  QTest::mouseClick(&button, Qt::LeftButton);
  QMenu& menu = SettingsMenu::of(button, *delegate).menu();
  ASSERT_TRUE(menu.isVisible());
  const QRect buttonRect(button.mapToGlobal(QPoint(0, 0)), button.size());
  // QRect::right() and bottom() name the last pixel inside, hence the + 1 to reach the edge. With
  // a 20 by 20 button at (300, 10) and a menu 150 wide, the edge is at 319 + 1 = 320, so the menu
  // starts at x = 320 - 150 = 170 and y = 29 + 1 + 2 = 32.
  EXPECT_EQ(SettingsMenu::of(button, *delegate).popUpPosition(),
            QPoint(buttonRect.right() + 1 - menu.sizeHint().width(), buttonRect.bottom() + 1 + 2));
  menu.close();
}

TEST_F(SettingsMenuTest, TheBrowsersGearShowsOnlyWithAMenuToShow) {
  test::FakeAccountSource source;
  // Actions without a showSettingsMenu callback: the gear would have nothing to open, so it stays
  // hidden.
  BrowserPane bare(context(), source, BrowserPane::Actions{});
  EXPECT_TRUE(bare.tools().settingsButton()->isHidden());

  QToolButton* asked = nullptr;
  BrowserPane::Actions actions;
  // Keeps the button the pane passes along, to show that the callback gets the very gear that was
  // clicked.
  actions.showSettingsMenu = [&](QToolButton* button) { asked = button; };
  BrowserPane pane(context(), source, actions);
  pane.widget()->show();
  EXPECT_FALSE(pane.tools().settingsButton()->isHidden());
  QTest::mouseClick(pane.tools().settingsButton(), Qt::LeftButton);
  EXPECT_EQ(asked, pane.tools().settingsButton());
}

TEST_F(SettingsMenuTest, AlwaysOnTopFollowsTheStoredPinAtEachOpeningAndTogglesIt) {
  QToolButton& button = start(2);
  SettingsMenu& settings = SettingsMenu::of(button, *delegate);
  // The same action is kept through the whole test, so the check mark has to change on the
  // existing item at each opening.
  QAction* pin = settings.menu().actions().at(0);
  open(settings.menu());
  EXPECT_FALSE(pin->isChecked());

  // Pinned elsewhere (the main menu, the window itself): seen at the next opening.
  delegate->appUI()->pin();
  open(settings.menu());
  EXPECT_TRUE(pin->isChecked());

  // The item is checked here, so the first trigger unpins and the second pins again. Each time the
  // stored setting and the window itself must agree.
  pin->trigger();
  EXPECT_FALSE(context().defaults().pinnedWindow.enabled());
  EXPECT_FALSE(pin->isChecked());
  EXPECT_FALSE(delegate->appUI()->windowController()->window()->staysOnTop());
  pin->trigger();
  EXPECT_TRUE(context().defaults().pinnedWindow.enabled());
  EXPECT_TRUE(delegate->appUI()->windowController()->window()->staysOnTop());
}

TEST_F(SettingsMenuTest, TheAddSubmenuIsMadeAgainAtEachOpening) {
  QToolButton& button = start(2);
  SettingsMenu& settings = SettingsMenu::of(button, *delegate);
  // The setting changes between two openings of one and the same menu. Google Drive must then
  // appear in its place between the other two, with no new SettingsMenu made.
  context().defaults().showGoogleDrive.setEnabled(false);
  open(settings.addMenu());
  EXPECT_EQ(titles(settings.addMenu()), (QStringList{u"Local Folder"_s, u"Dropbox"_s}));
  context().defaults().showGoogleDrive.setEnabled(true);
  open(settings.addMenu());
  EXPECT_EQ(titles(settings.addMenu()), (QStringList{u"Local Folder"_s, u"Google Drive"_s, u"Dropbox"_s}));
}

// Where the window docks is the main menu's test of the same command.
TEST_F(SettingsMenuTest, MoveToRightEdgeFromTheTrayGivesTheFreeWindow) {
  QToolButton& button = start(1);
  ASSERT_EQ(delegate->appUI()->appType(), 1);
  item(SettingsMenu::of(button, *delegate).menu(), u"Move to Right Edge"_s)->trigger();
  EXPECT_EQ(delegate->appUI()->appType(), 2);
}

TEST_F(SettingsMenuTest, PreferencesHelpAndTheLogItemsReachTheirWindowsAndSettings) {
  QToolButton& button = start(2);
  SettingsMenu& settings = SettingsMenu::of(button, *delegate);
  item(settings.menu(), u"Preferences…"_s)->trigger();
  // Comparing the whole list also proves that the hook ran exactly once.
  EXPECT_EQ(preferences, (std::vector<std::pair<int, bool>>{{0, true}})) << "on the tab it last showed";

  item(settings.helpMenu(), u"Pelmora Help"_s)->trigger();
  ASSERT_NE(delegate->helpWindowController(), nullptr);

  // "Show Log at Launch" flips what is stored, whatever the item showed.
  QAction* atLaunch = item(settings.helpMenu(), u"Show Log at Launch"_s);
  open(settings.helpMenu());
  EXPECT_FALSE(atLaunch->isChecked());
  // Puts the box out of step: it shows on while the stored value is off. Triggering turns the box
  // off and must still store on; a handler that copied the box would store off here. The second
  // trigger is the reverse, with the box going on and the stored value going off.
  atLaunch->setChecked(true);
  atLaunch->trigger();  // leaves the item unchecked
  EXPECT_TRUE(context().defaults().showLoggerAtLaunch.enabled());
  atLaunch->trigger();
  EXPECT_FALSE(context().defaults().showLoggerAtLaunch.enabled());
  open(settings.helpMenu());
  EXPECT_FALSE(atLaunch->isChecked());
}

// One support mail: the address and model given, and the body expected back. Without a model the
// body has no Model line.
struct Mail {
  const char* name;
  QString address;
  std::optional<QString> model;
  QString body;
};

class SupportMailTest : public ::testing::TestWithParam<Mail> {};

TEST_P(SupportMailTest, TheBodyComesBackWholeAsOneQueryValue) {
  const QUrl url = SettingsMenu::supportMailUrl(GetParam().address, u"Debian 12"_s, GetParam().model);
  ASSERT_TRUE(url.isValid());
  EXPECT_EQ(url.scheme(), u"mailto"_s);
  EXPECT_EQ(url.path(), GetParam().address);
  const QUrlQuery query(url);
  // An unescaped & in the body would end it early and start a second item: "A&B=C+D #2" would
  // leave a field named B. An unescaped # would cut off the rest as a fragment.
  EXPECT_EQ(query.queryItems().size(), 1) << "nothing of the body reads as another field";
  EXPECT_EQ(query.queryItemValue(u"body"_s, QUrl::FullyDecoded), GetParam().body);
  // Drops the five characters of "body=", whose own equals sign would otherwise trip the check
  // below. What remains is the encoded value, where none of the reserved characters or the space
  // may stand bare.
  const QString raw = url.query(QUrl::FullyEncoded).mid(5);
  for (const QChar c : u"&=+# "_s) EXPECT_FALSE(raw.contains(c)) << c.toLatin1();
}

// In ControlsTrimmed the model ends in a NUL and a newline, and neither may reach the body.
// Reserved holds the characters with a meaning in a query, which must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SupportMailTest,
    ::testing::Values(
        Mail{"NoModel", u"help@example.org"_s, std::nullopt, u"\nLinux: Debian 12"_s},
        Mail{"ControlsTrimmed", u"help@example.org"_s, u"ThinkPad X1"_s + QChar(0) + u"\n"_s,
             u"\nLinux: Debian 12\nModel: ThinkPad X1"_s},
        Mail{"Reserved", u"help@example.org"_s, u"A&B=C+D #2"_s, u"\nLinux: Debian 12\nModel: A&B=C+D #2"_s},
        Mail{"NoAddress", QString(), u"X1"_s, u"\nLinux: Debian 12\nModel: X1"_s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsMenuTest, TheFileManagerActionsComeOnlyWithConsent) {
  QToolButton& button = start(2);
  SettingsMenu& settings = SettingsMenu::of(button, *delegate);
  const QString enable = u"Enable File Manager Actions…"_s;

  // The second button declines: the question is asked once, nothing is stored or installed, and
  // the item stays to be chosen again.
  alerts.modalAnswer = Alerts::secondButton;
  item(settings.helpMenu(), enable)->trigger();
  EXPECT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown.first().startsWith(u"Enable copying and moving files with Right Click Menu|"_s));
  EXPECT_FALSE(context().defaults().rightClickService.enabled());
  EXPECT_NE(item(settings.helpMenu(), enable), nullptr);
  EXPECT_EQ(installs, 0);

  // The first button agrees: the setting is stored, the install hook runs once and the item leaves
  // the menu that is already built.
  alerts.modalAnswer = Alerts::firstButton;
  item(settings.helpMenu(), enable)->trigger();
  EXPECT_TRUE(context().defaults().rightClickService.enabled());
  EXPECT_EQ(item(settings.helpMenu(), enable), nullptr);
  EXPECT_EQ(installs, 1);

  // Another button's menu, made now, offers it no more.
  QToolButton other;
  EXPECT_EQ(item(SettingsMenu::of(other, *delegate).helpMenu(), enable), nullptr);
}

}  // namespace
