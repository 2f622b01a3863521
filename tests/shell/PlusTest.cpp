// The About window, the update commands and the start-up's check, and the Help window.
#include "shell/Plus.h"

#include "fakes/FakeHttpServer.h"
#include "platform/Network.h"
#include "shell/AboutViewController.h"
#include "shell/AboutWindowController.h"
#include "shell/AppDelegate.h"
#include "shell/HelpViewController.h"
#include "shell/HelpWindowController.h"
#include "shell/Updater.h"
#include "support/FakeModeHost.h"
#include "support/FakeReachabilityMonitor.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"
#include "support/UiContextTest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// A feed at /appcast.xml that offers build 40 only.
class FeedService final : public test::FakeService {
 public:
  bool owns(const test::FakeRequest& request) const override { return request.path == u"/appcast.xml"_s; }
  test::FakeResponse handle(const test::FakeRequest&) override {
    return test::FakeResponse::text(200,
                                    "<rss version=\"2.0\" xmlns:u=\"urn:update\"><channel><item>"
                                    "<link>https://example.org/2.1</link>"
                                    "<enclosure u:version=\"40\" u:shortVersionString=\"2.1\"/></item></channel></rss>",
                                    "application/rss+xml");
  }
  test::FakeResponse failure(test::FakeFailureKind, const test::FakeFailure&, const test::FakeRequest&) override {
    return test::FakeResponse::text(500, {});
  }
};

class PlusTest : public test::UiContextTest {
 protected:
  PlusTest() {
    server.addService(&service);
    server.start();
  }
  void TearDown() override {
    delegate.reset();
    context().setAlerts(nullptr);
    context().setWorkspace(nullptr);
    UiContextTest::TearDown();
  }

  // The updaters made so far read the local feed as build 40.
  Plus::UpdaterFactory localUpdaters() {
    return [this] {
      ++updatersMade;
      return std::make_unique<Updater>(context(), QUrl(server.origin() + u"/appcast.xml"_s), u"2.1"_s, u"40"_s);
    };
  }

  // An application delegate with the desktop's pieces replaced, reading the local feed.
  AppDelegate& startDelegate() {
    delegate = std::make_unique<AppDelegate>(context());
    delegate->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
    delegate->setNetworkFactory(
        [this] { return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>()); });
    delegate->setBrowserFactory([] { return std::make_unique<test::FakeBrowser>(); });
    delegate->plus().setUpdaterFactory(localUpdaters());
    context().setAlerts(&alerts);
    delegate->applicationDidFinishLaunching();
    return *delegate;
  }

  test::FakeHttpServer server;
  FeedService service;
  test::RecordingAlerts alerts;
  int updatersMade = 0;
  std::unique_ptr<AppDelegate> delegate;
};

int topLevelsNamed(const QString& name) {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == name) ++count;
  return count;
}

TEST_F(PlusTest, AboutShowsTheVersionAndBuildInOneWindowMadeOnce) {
  Plus plus(context(), u"2.1"_s, u"40"_s);
  plus.showAbout();
  AboutWindowController* window = plus.aboutWindowController();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->contentViewController()->versionField()->text(), u"Version 2.1 (40)"_s);
  EXPECT_EQ(window->contentViewController()->copyrightField()->text(), AboutViewController::rightsNotice());
  EXPECT_FALSE(AboutViewController::rightsNotice().isEmpty());

  window->close();
  plus.showAbout();
  EXPECT_EQ(plus.aboutWindowController(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(topLevelsNamed(u"AboutWindowController"_s), 1);
}

TEST_F(PlusTest, CheckForUpdatesSitsBelowTheFirstItemAndUsesOneUpdater) {
  context().setAlerts(&alerts);
  Plus plus(context());
  plus.setUpdaterFactory(localUpdaters());
  QMenu menu(u"Pelmora"_s);
  menu.addAction(u"About Pelmora"_s);
  menu.addAction(u"Preferences…"_s);
  menu.addAction(u"Quit Pelmora"_s);
  QAction* item = plus.addUpdateCommand(menu);
  ASSERT_EQ(menu.actions().size(), 4);
  EXPECT_EQ(menu.actions().at(1), item);
  EXPECT_EQ(item->text(), u"Check for Updates…"_s);
  EXPECT_EQ(updatersMade, 0) << "the updater is made on first use";

  item->trigger();
  Updater* first = &plus.updaterController();
  ASSERT_TRUE(test::spinUntil([&] { return !first->isChecking(); }));
  item->trigger();
  ASSERT_TRUE(test::spinUntil([&] { return !first->isChecking(); }));
  EXPECT_EQ(&plus.updaterController(), first);
  EXPECT_EQ(updatersMade, 1);
  EXPECT_EQ(alerts.shown.size(), 2);
  EXPECT_EQ(server.journal().size(), 2u);
}

TEST_F(PlusTest, CheckboxesFollowTheUpdatersSettingAndEachOther) {
  Plus plus(context());
  plus.setUpdaterFactory(localUpdaters());
  QWidget parent;
  QCheckBox* one = plus.updateCheckbox(&parent);
  EXPECT_EQ(one->text(), u"Automatically check for updates"_s);
  EXPECT_FALSE(one->isChecked()) << "off until the user turns it on";
  one->click();
  EXPECT_TRUE(Updater::automaticChecksEnabled(userDefaults()));
  QCheckBox* two = plus.updateCheckbox(&parent);
  EXPECT_TRUE(two->isChecked()) << "a new checkbox shows the stored setting";

  two->click();
  EXPECT_FALSE(Updater::automaticChecksEnabled(userDefaults()));
  EXPECT_FALSE(one->isChecked());
  one->click();
  EXPECT_TRUE(Updater::automaticChecksEnabled(userDefaults()));
  EXPECT_TRUE(two->isChecked());
  // Changed elsewhere, both follow.
  plus.updaterController().setAutomaticallyChecksForUpdates(false);
  EXPECT_FALSE(one->isChecked());
  EXPECT_FALSE(two->isChecked());
  EXPECT_EQ(updatersMade, 1);
}

TEST_F(PlusTest, TheStartUpChecksOnceOnlyWhenAutomaticChecksAreOnAndIsQuietWhenUpToDate) {
  startDelegate();
  EXPECT_EQ(updatersMade, 0);
  EXPECT_TRUE(server.journal().empty());
  delegate.reset();

  userDefaults().setBool(QString::fromLatin1(Updater::automaticChecksKey), true);
  startDelegate();
  ASSERT_EQ(updatersMade, 1);
  ASSERT_TRUE(test::spinUntil([&] { return !delegate->plus().updaterController().isChecking(); }));
  EXPECT_EQ(server.journal().size(), 1u);
  EXPECT_TRUE(alerts.shown.isEmpty());
  // No timer checks again.
  advance(3600);
  EXPECT_FALSE(delegate->plus().updaterController().isChecking());
  EXPECT_EQ(server.journal().size(), 1u);
}

TEST_F(PlusTest, HelpIsOneWindowAboveNormalWindowsAndSendsLinksThatLeaveItToTheBrowser) {
  test::RecordingWorkspace workspace;
  context().setWorkspace(&workspace);
  startDelegate().openHelp();
  HelpWindowController* window = delegate->helpWindowController();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  window->close();
  delegate->openHelp();
  EXPECT_EQ(delegate->helpWindowController(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(topLevelsNamed(u"HelpWindowController"_s), 1);

  QTextBrowser* page = window->contentViewController()->textBrowser();
  EXPECT_TRUE(page->toPlainText().contains(u"Check for Updates…"_s)) << "the bundled page is shown";
  // A link within the page stays in it; one that leaves it goes to the browser.
  emit page->anchorClicked(QUrl(u"#updates"_s));
  EXPECT_TRUE(workspace.openedUrls.empty());
  EXPECT_EQ(page->source().adjusted(QUrl::RemoveFragment), HelpViewController::helpPage());
  emit page->anchorClicked(QUrl(u"https://example.org/help"_s));
  emit page->anchorClicked(QUrl(u"file:///etc/passwd"_s));
  EXPECT_EQ(workspace.openedUrls, std::vector<QUrl>{QUrl(u"https://example.org/help"_s)});
}

}  // namespace
