// The General tab: each box shows its own setting, writes it when clicked and starts what the setting
// needs, and nothing more.
#include "shell/SettingsViewController.h"

#include "PreferencesFixture.h"
#include "elements/Defaults.h"
#include "platform/LoginItem.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"
#include "shell/LaunchOnLogin.h"
#include "shell/Updater.h"
#include "support/RecordingSystemLog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

// Clicks the boxes of the General tab and compares each with its stored setting and with what the
// click starts: the autostart entry, the hot key, the window's movability or an outline reload.
// The view is made at its first use, so a test can prepare settings or start the program
// beforehand. Dropping view_ makes the next use build a new view from the settings as they then
// are. Rows are addressed by their position from the top, counting lines and labels too.
class SettingsViewControllerTest : public PreferencesFixture {
 protected:
  SettingsViewController& view() {
    if (!view_) view_ = std::make_unique<SettingsViewController>(context(), *delegate);
    return *view_;
  }
  // Numbers start at 1, so row(1) is the subview at index 0. A line or a label gives null, as
  // row(7) does; a number outside the list breaks the precondition of at().
  QCheckBox* row(int number) { return qobject_cast<QCheckBox*>(view().arrangedSubviews().at(number - 1)); }
  // Which rows' boxes are on, by row number.
  QList<int> checkedRows() {
    QList<int> rows;
    // Walks all rows, lines and labels included, so that the numbers it returns are the ones row()
    // takes.
    for (int number = 1; number <= view().arrangedSubviews().size(); ++number)
      if (QCheckBox* box = row(number); box != nullptr && box->isChecked()) rows.append(number);
    return rows;
  }

  std::unique_ptr<SettingsViewController> view_;
};

TEST_F(SettingsViewControllerTest, TheRowsComeInTheirOrderAndWithNothingStoredOnlyUndockingIsOn) {
  // A box, a line or a grey label per row.
  const QStringList expected{
      u"box:Launch Pelmora on login"_s,
      u"box:Open window with Ctrl+Alt+Super+C"_s,
      u"box:Drag window to undock from the tray"_s,
      u"box:Focus Search when opened from the tray"_s,
      u"box:Open files with the enter key"_s,
      u"box:Automatically check for updates"_s,
      u"line"_s,
      u"label:Cloud"_s,
      u"box:Alt + click downloads and opens"_s,
      u"line"_s,
      u"label:Local Folder"_s,
      u"box:Search file contents in addition to file name"_s,
      u"box:Display the image icon instead of images"_s,
  };
  QStringList rows;
  // QLabel derives from QFrame, so labels are tried before lines, and a frame counts as a line
  // only with the HLine shape. Any other widget becomes "?", which shows up in the comparison
  // instead of being passed over.
  for (QWidget* subview : view().arrangedSubviews()) {
    if (auto* box = qobject_cast<QCheckBox*>(subview))
      rows << u"box:"_s + box->text();
    else if (auto* label = qobject_cast<QLabel*>(subview))
      rows << u"label:"_s + label->text();
    else if (auto* line = qobject_cast<QFrame*>(subview); line != nullptr && line->frameShape() == QFrame::HLine)
      rows << u"line"_s;
    else
      rows << u"?"_s;
    EXPECT_EQ(subview->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  }
  EXPECT_EQ(rows, expected);
  // The layout must hold the same widgets in the same order and nothing besides, so a stray spacer
  // would fail here.
  ASSERT_EQ(view().stackView()->count(), expected.size());
  for (int i = 0; i < expected.size(); ++i)
    EXPECT_EQ(view().stackView()->itemAt(i)->widget(), view().arrangedSubviews()[i]);
  // Index 7 is row 8, the Cloud heading; its text colour must differ from the view's own.
  const QLabel* cloud = qobject_cast<QLabel*>(view().arrangedSubviews()[7]);
  EXPECT_NE(cloud->palette().color(QPalette::WindowText), view().palette().color(QPalette::WindowText));

  // Row 3 is on although nothing is stored: an unset undocking setting counts as on, while the
  // other boxes read unset as off.
  EXPECT_EQ(checkedRows(), QList<int>{3});
}

// Each box shows its own setting: turned on alone (and undocking turned off), it is the only box on.
TEST_F(SettingsViewControllerTest, EachBoxShowsItsOwnSetting) {
  struct Case {
    int row;
    const char* key;
  };
  // Row 3 is left out because it is the one that is on by default. Rows 7, 8, 10 and 11 are lines
  // and labels and have no box.
  const Case cases[] = {{1, "launchOnLogin"},
                        {2, "hotkeyEnabled"},
                        {4, "focusSearch"},
                        {5, "enterOpens"},
                        {6, Updater::automaticChecksKey},
                        {9, "optionClickDownloadOpen"},
                        {12, "searchLocalFileContents"},
                        {13, "localImageGenericIcon"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Defaults& defaults = context().defaults();
    // Everything is switched off first, so a setting left on by the previous case cannot pass for
    // this one. Two loops are needed because the settings have two types.
    for (BoolDefault* setting : {&defaults.launchOnLogin, &defaults.hotkeyEnabled}) setting->setEnabled(false);
    for (OptionalBoolDefault* setting :
         {&defaults.dragMenuUnsnap, &defaults.focusSearch, &defaults.enterOpens, &defaults.optionClickDownloadOpen,
          &defaults.searchLocalFileContents, &defaults.localImageGenericIcon})
      setting->setEnabled(false);
    userDefaults().setBool(QString::fromLatin1(Updater::automaticChecksKey), false);
    // The typed settings keep what they read; the updater reads its own key each time.
    if (c.row == 6)
      userDefaults().setBool(QString::fromLatin1(c.key), true);
    else if (c.row <= 2)
      (c.row == 1 ? defaults.launchOnLogin : defaults.hotkeyEnabled).setEnabled(true);
    else
      for (OptionalBoolDefault* setting :
           {&defaults.focusSearch, &defaults.enterOpens, &defaults.optionClickDownloadOpen,
            &defaults.searchLocalFileContents, &defaults.localImageGenericIcon})
        if (setting->key() == QLatin1String(c.key)) setting->setEnabled(true);
    // The boxes of the old view still show the previous case; a new view has to read the settings
    // just written.
    view_.reset();
    // A box wired to a neighbour's setting would put a different row number in this list.
    EXPECT_EQ(checkedRows(), QList<int>{c.row});
  }
}

TEST_F(SettingsViewControllerTest, LaunchOnLoginStoresTheSettingAndWritesOrRemovesTheAutostartEntry) {
  QTemporaryDir config;
  // Points XDG_CONFIG_HOME at the temporary folder for the length of the test. The saved member is
  // initialised before the constructor's body runs, so it holds the earlier value, and the
  // destructor puts that back even when an assertion leaves the test early.
  struct ConfigHome {
    explicit ConfigHome(const QString& path) { qputenv("XDG_CONFIG_HOME", QFile::encodeName(path)); }
    ~ConfigHome() { qputenv("XDG_CONFIG_HOME", saved); }
    QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  } configHome(config.path());
  auto log = std::make_unique<RecordingSystemLog>();
  // The log is moved into the LaunchOnLogin below, so this reference is what the test reads it
  // through afterwards.
  RecordingSystemLog& systemLog = *log;
  // Must come after the variable is set, since the default folder is looked up here.
  const LoginItem item(LoginItem::defaultFolder(), u"/opt/Pelmora/pelmora"_s);
  delegate->setLaunchOnLogin(std::make_unique<LaunchOnLogin>(item, std::move(log)));
  // Stops before the first click unless the entry would land in the temporary folder, so the
  // autostart folder of whoever runs the test is left alone.
  ASSERT_TRUE(item.filePath().startsWith(config.path()));

  row(1)->click();
  EXPECT_TRUE(context().defaults().launchOnLogin.enabled());
  // Read from the store by its key as well, so a change held only by the typed setting would not
  // pass.
  EXPECT_TRUE(userDefaults().boolean(u"launchOnLogin"_s));
  EXPECT_TRUE(item.isRegistered());

  row(1)->click();
  EXPECT_FALSE(context().defaults().launchOnLogin.enabled());
  EXPECT_FALSE(QFile::exists(item.filePath()));
  EXPECT_TRUE(systemLog.lines.isEmpty());
}

// The box follows the stored setting, whatever state the click left it in.
TEST_F(SettingsViewControllerTest, TheHotKeyBoxMakesOrReleasesTheHotKeyByTheStoredSetting) {
  struct Case {
    const char* name;
    bool stored;
    bool boxBefore;  // the box out of step with the setting in two of the cases
  };
  for (const Case c : {Case{"off", false, false}, Case{"on", true, true}, Case{"off, box on", false, true},
                       Case{"on, box off", true, false}}) {
    SCOPED_TRACE(c.name);
    // Brings the hot key itself in line with the stored setting, so the stored cases begin with
    // one key held. The grab or release this causes is cleared from the records below, leaving
    // just what the click does.
    delegate->setToggleHotKey(c.stored);
    context().defaults().hotkeyEnabled.setEnabled(c.stored);
    hotKeys->grabbed.clear();
    hotKeys->released.clear();
    view_.reset();
    // Changes the box without a click, after the view has read the setting, to put the two out of
    // step.
    row(2)->setChecked(c.boxBefore);

    // In "off, box on" the click itself turns the box off, yet the setting goes from off to on, so
    // the box must be put back on. A handler that trusted the box would store off again.
    row(2)->click();
    EXPECT_EQ(context().defaults().hotkeyEnabled.enabled(), !c.stored);
    EXPECT_EQ(userDefaults().boolean(u"hotkeyEnabled"_s), !c.stored);
    EXPECT_EQ(row(2)->isChecked(), !c.stored);
    EXPECT_EQ(hotKeys->held.size(), c.stored ? 0u : 1u);
    if (c.stored) {
      EXPECT_TRUE(hotKeys->grabbed.empty());
      EXPECT_EQ(hotKeys->released.size(), 1u);
    } else {
      // Exactly one grab, of the program's own combination; the next check pins down which keys
      // that is.
      EXPECT_EQ(hotKeys->grabbed, std::vector<KeyCombination>{HotKey::toggleWindowCombination()});
      EXPECT_EQ(HotKey::toggleWindowCombination(),
                (KeyCombination{Qt::Key_C, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier}));
      EXPECT_TRUE(hotKeys->released.empty());
    }

    // A second click returns to where it started.
    row(2)->click();
    EXPECT_EQ(context().defaults().hotkeyEnabled.enabled(), c.stored);
    EXPECT_EQ(row(2)->isChecked(), c.stored);
    EXPECT_EQ(hotKeys->held.size(), c.stored ? 1u : 0u);
  }
}

TEST_F(SettingsViewControllerTest, TheHotKeyMadeHereTogglesTheWindow) {
  start(1);
  ASSERT_FALSE(delegate->appUI()->isWindowVisible());
  row(2)->click();
  ASSERT_EQ(hotKeys->held.size(), 1u);
  // Calls the callback registered with the held key directly, in place of a real key press.
  hotKeys->held.begin()->second(0);
  EXPECT_TRUE(delegate->appUI()->isWindowVisible());
}

TEST_F(SettingsViewControllerTest, UndockingOffMakesTheOpenTrayWindowImmovableAtOnce) {
  start(1);
  delegate->appUI()->show();
  ASSERT_TRUE(browserWindow()->isMovable());

  // Nothing is stored yet and unset counts as on, so the first click stores false. The window
  // already on screen must follow without being opened again.
  row(3)->click();
  EXPECT_EQ(context().defaults().dragMenuUnsnap.enabled(), std::optional<bool>(false));
  EXPECT_FALSE(browserWindow()->isMovable());
  row(3)->click();
  EXPECT_EQ(context().defaults().dragMenuUnsnap.enabled(), std::optional<bool>(true));
  EXPECT_TRUE(browserWindow()->isMovable());
}

TEST_F(SettingsViewControllerTest, UndockingOffInTheFreeWindowOnlyChangesTheSetting) {
  start(2);
  row(3)->click();
  EXPECT_EQ(context().defaults().dragMenuUnsnap.enabled(), std::optional<bool>(false));
  // In mode 2 the window can be moved whatever this setting says, unlike the tray window in the
  // test above.
  EXPECT_TRUE(browserWindow()->isMovable());
}

// These only store their setting, for their readers to take the next time; the image box also reloads
// the outline, once per click.
TEST_F(SettingsViewControllerTest, TheOtherBoxesStoreTheirSettingAndOnlyTheImageBoxReloads) {
  // The setting is a pointer to a member of Defaults, so a single loop can read the right field
  // for each row from the context's settings.
  struct Case {
    int row;
    OptionalBoolDefault Defaults::*setting;
    int reloads;
  };
  const Case cases[] = {{4, &Defaults::focusSearch, 0},
                        {5, &Defaults::enterOpens, 0},
                        {9, &Defaults::optionClickDownloadOpen, 0},
                        {12, &Defaults::searchLocalFileContents, 0},
                        {13, &Defaults::localImageGenericIcon, 1}};
  int reloads = 0;
  int others = 0;
  Notifications& notifications = context().notifications();
  // Declared after the counters and so destroyed before them: the connections end with it, and no
  // late signal can reach a counter that is gone.
  QObject observer;
  QObject::connect(&notifications, &Notifications::throttledReload, &observer, [&] { ++reloads; });
  for (auto signal :
       {&Notifications::dropPaneChanged, &Notifications::dragShowsAppChanged, &Notifications::dropPaneTitlesToggled})
    QObject::connect(&notifications, signal, &observer, [&] { ++others; });
  start(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    OptionalBoolDefault& setting = context().defaults().*c.setting;
    // These settings start unset and show as off, so the first click must store true and the
    // second an explicit false, which is not the same as unset.
    for (const bool on : {true, false}) {
      // Set to zero before each click, so the expected count is per click and reloads caused by
      // start() do not matter.
      reloads = 0;
      row(c.row)->click();
      EXPECT_EQ(setting.enabled(), std::optional<bool>(on));
      EXPECT_EQ(reloads, c.reloads);
    }
  }
  // Added up since before start(): neither the launch nor any of the clicks may send one of the
  // three drop pane and drag signals.
  EXPECT_EQ(others, 0);
  // None of these boxes may reach into the work of the others: no hot key taken, launch on login
  // still off, the window still shown.
  EXPECT_TRUE(hotKeys->grabbed.empty());
  EXPECT_FALSE(context().defaults().launchOnLogin.enabled());
  EXPECT_TRUE(browserWindow()->isVisible());
}

}  // namespace
}  // namespace pelmora::test
