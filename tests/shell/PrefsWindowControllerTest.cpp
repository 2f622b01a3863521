// The preferences window: made once, reopened on its last tab or on the tab asked for, and closing the
// tray window when it becomes active.
#include "shell/PrefsWindowController.h"

#include "PreferencesFixture.h"
#include "shell/DropPrefsViewController.h"
#include "shell/SettingsViewController.h"

#include <gtest/gtest.h>

#include <QTabWidget>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

class PrefsWindowControllerTest : public PreferencesFixture {
 protected:
  // The application's request goes to the window, made on the first one, as at start-up.
  PrefsWindowControllerTest() {
    StartupHooks hooks;
    hooks.showPreferences = [this](int tab, bool keepTab) {
      ++requests;
      if (!preferences) preferences = std::make_unique<PrefsWindowController>(context(), *delegate);
      preferences->showPreferencesTab(tab, keepTab);
    };
    delegate->setStartupHooks(std::move(hooks));
  }

  void TearDown() override {
    preferences.reset();
    PreferencesFixture::TearDown();
  }

  int requests = 0;
  std::unique_ptr<PrefsWindowController> preferences;
};

TEST_F(PrefsWindowControllerTest, ReopensOnItsLastTabUnlessATabIsAskedFor) {
  start(2);
  // The Drive row's settings command.
  delegate->showPreferencesTab(0, false);
  ASSERT_TRUE(preferences);
  PrefsWindowController* window = preferences.get();
  QTabWidget* tabs = window->tabViewController();
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), u"General"_s);
  EXPECT_EQ(tabs->tabText(1), u"Drop Pane"_s);
  EXPECT_EQ(tabs->widget(0), window->settingsViewController());
  EXPECT_EQ(tabs->widget(1), window->dropPrefsViewController());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(tabs->currentIndex(), 0);

  tabs->setCurrentIndex(1);
  window->close();
  // The main menu keeps the tab.
  delegate->showPreferencesTab(0, true);
  EXPECT_EQ(preferences.get(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(tabs->currentIndex(), 1);

  delegate->showPreferencesTab(0, false);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(requests, 3);
}

TEST_F(PrefsWindowControllerTest, BecomingActiveClosesTheTrayWindowButNotTheFreeWindow) {
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    if (mode == 1) {
      start(1);
      delegate->appUI()->show();
    } else {
      delegate->setAppType(2);
      advance(0);
    }
    MainWindow* window = browserWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(window->isVisible());

    delegate->showPreferencesTab(0, true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(preferences.get()));
    EXPECT_EQ(window->isVisible(), mode == 2);
    preferences->close();
  }
}

}  // namespace
}  // namespace pelmora::test
