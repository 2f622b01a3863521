/*
 * Drives the rows of a Dropbox account in a real browser window against a fake Dropbox, checking
 * how its two link commands behave: viewing on the web uses a temporary public link that is
 * revoked on a timer, while copying reuses or makes a lasting one. The fixture lists five files,
 * and tests act through the row's menu, then read the server's journal, the clipboard, the popover
 * and the log. Time is manual and comes in three strengths: answer() finishes requests without
 * moving the clock, settle() also passes the reload delay, and runClock() moves on by a chosen
 * span.
 */
#include "browser/DropboxFileTableCellView.h"

#include "BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/RowAnimations.h"
#include "browser/ViewController.h"
#include "desktop/MessagePopover.h"
#include "desktop/Popover.h"
#include "desktop/WindowAlerts.h"
#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "elements/Defaults.h"
#include "fakes/FakeDropbox.h"
#include "platform/DropboxClient.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingLog.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

namespace pelmora::test {
namespace {

// A Dropbox account against the fake Dropbox, its root listed in a browser.
class DropboxRowsTest : public LocalFolderFixture {
 protected:
  DropboxRowsTest() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  void SetUp() override {
    context().setWorkspace(&workspace);
    context().setAlerts(&alerts);
    context().setLogSink(&log);
    QGuiApplication::clipboard()->setText(u"previous"_s);
    ASSERT_NE(fake.start(), 0);
    for (const QString& name : {u"/a.txt"_s, u"/b.txt"_s, u"/c.txt"_s, u"/d.txt"_s, u"/e.txt"_s})
      fake.addFile(name, name.toUtf8());

    client = std::make_shared<DropboxClient>(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    // Both addresses lead to the same fake, so no call of either kind leaves the machine. They are
    // set before the account is shown, which sends the first requests.
    client->setApiBase(QUrl(fake.origin()));
    client->setContentBase(QUrl(fake.origin()));
    const AccountConfig config{QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt};
    account = DropboxAccount::make(config, u"Dropbox"_s, client);
    source.list = {account};
    browser = std::make_unique<ViewController>(source);
    browser->move(100, 100);
    browser->resize(400, 600);
    browser->show();
    alerts.setModeWindow(browser.get());
    browser->accountAdded(account);
    settle();
    ASSERT_TRUE(row(u"e.txt"_s));
  }
  // The browser is destroyed before the account it shows, and the context lets go of the recorders
  // before they die with the fixture.
  void TearDown() override {
    browser.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    source.list.clear();
    account.reset();
    client.reset();
    context().setLogSink(nullptr);
    context().setAlerts(nullptr);
    context().setWorkspace(nullptr);
    LocalFolderFixture::TearDown();
  }

  // Answers every request sent so far.
  void answer() {
    ASSERT_TRUE(spinUntil([this] {
      // A zero step runs only what is already due, so pending timers such as the one that revokes
      // a link stay where they are.
      scheduler().advance(Scheduler::Millis(0));
      return client->transport().callsInFlight() == 0;
    }));
  }
  // The same, then lets the outline's throttled reload run.
  void settle() {
    answer();
    scheduler().advance(Scheduler::Millis(ViewController::refreshFilesDelayMs * 2));
  }
  // Moves the clock on by `ms` in steps, answering the requests each step sends.
  void runClock(int ms) {
    // Small steps let a request sent by a timer be answered before time moves further. A span that
    // is no multiple of 250 is rounded up: 300 would pass 500.
    for (int passed = 0; passed < ms; passed += 250) {
      scheduler().advance(Scheduler::Millis(250));
      answer();
    }
  }

  FileElement::Ptr row(const QString& name) const {
    for (const auto& child : account->rootElement->children)
      if (child->name() == name) return child;
    return nullptr;
  }
  QModelIndex index(const FileElement::Ptr& element) const { return browser->model().indexForElement(element); }
  void trigger(const FileElement::Ptr& element, const QString& title) {
    std::unique_ptr<QMenu> menu = browser->contextMenu(index(element));
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    // Returning from inside the loop is what keeps a successful choice from reaching the FAIL
    // below.
    for (QAction* action : actions)
      if (action->text() == title) return action->trigger();
    FAIL() << title.toStdString();
  }
  MessagePopover& popover(const FileElement::Ptr& element) const {
    return dynamic_cast<const CloudFileTableCellView&>(browser->cellFor(index(element))).messagePopover();
  }
  std::vector<FakeRequest> requests(const QString& route) const {
    std::vector<FakeRequest> found;
    // The whole path has to match, so callers name the route without the version:
    // "sharing/revoke_shared_link" finds "/2/sharing/revoke_shared_link".
    for (const FakeRequest& request : fake.http().journal())
      if (request.path == u"/2/"_s + route) found.push_back(request);
    return found;
  }
  static QJsonObject body(const FakeRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

  FakeDropbox fake;
  RecordingWorkspace workspace;
  WindowAlerts alerts;
  RecordingLog log;
  FakeAccountSource source;
  std::shared_ptr<DropboxClient> client;
  std::shared_ptr<DropboxAccount> account;
  std::unique_ptr<ViewController> browser;
};

TEST_F(DropboxRowsTest, ViewOnWebMakesALinkForTheLookAndRevokesItThreeSecondsLater) {
  trigger(row(u"b.txt"_s), u"View on Web"_s);
  auto* question = browser->findChild<QDialog*>(u"AlertDialog"_s);
  ASSERT_TRUE(question);
  const QList<QPushButton*> buttons = question->findChildren<QPushButton*>();
  for (QPushButton* button : buttons)
    if (button->text() == u"OK"_s) QTest::mouseClick(button, Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // answer() and not settle(), which would move the clock and use up part of the three seconds
  // measured below.
  answer();

  const auto created = requests(u"sharing/create_shared_link_with_settings"_s);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(body(created[0]), (QJsonObject{{u"path"_s, u"/b.txt"_s},
                                           {u"settings"_s, QJsonObject{{u"requested_visibility"_s, u"public"_s}}}}));
  const std::optional<QString> link = fake.sharedLinkOf(u"/b.txt"_s);
  ASSERT_TRUE(link);
  EXPECT_EQ(workspace.openedUrls, std::vector<QUrl>{QUrl(*link)});

  // Eleven steps of 250 stop just short of the limit, with the link still in place. The single
  // step after them reaches 3000, so the revocation must fall within that last quarter of a
  // second.
  runClock(2750);
  EXPECT_TRUE(requests(u"sharing/revoke_shared_link"_s).empty());
  EXPECT_TRUE(fake.sharedLinkOf(u"/b.txt"_s));
  runClock(250);
  ASSERT_EQ(requests(u"sharing/revoke_shared_link"_s).size(), 1u);
  EXPECT_FALSE(fake.sharedLinkOf(u"/b.txt"_s)) << "the link is gone again";
}

// Every answer pulses the name; only a usable link reaches the clipboard, as text and as a web address.
TEST_F(DropboxRowsTest, CopyShareableLinkCopiesTheItemsLinkOrSaysWhyNot) {
  const QString listed = u"https://www.dropbox.com/s/abc123/a.txt?dl=0"_s;
  fake.setSharedLink(u"/a.txt"_s, listed);
  fake.setSharedLink(u"/d.txt"_s, u"not a link"_s);
  fake.http().scriptFailure({"", u"/2/sharing/create_shared_link_with_settings"_s, FakeFailureKind::Forbidden});
  // The failure goes to the first creation: e.txt's, before c.txt's.
  struct Case {
    const char* name;
    std::optional<QString> copied;  // none: nothing copied, the popover says why
    const char* why;                // after "Unable to obtain shareable link\n\n"; empty: the logged error
  };
  // The order is part of the test: a.txt already has a link and creates none, so the scripted
  // failure is left for e.txt, and c.txt then succeeds. "made" stands for a link that does not
  // exist until the server creates it.
  const Case cases[] = {{"a.txt", listed, ""},
                        {"e.txt", std::nullopt, ""},
                        {"c.txt", u"made"_s, ""},
                        {"d.txt", std::nullopt, "No link was returned."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileElement::Ptr element = row(QString::fromUtf8(c.name));
    const QString path = u"/"_s + QString::fromUtf8(c.name);
    QGuiApplication::clipboard()->setText(u"previous"_s);
    // Popover, log and journal are cleared for each file, so that the checks below, such as
    // exactly one logged line, speak of this round alone.
    popover(element).popover()->hide();
    log.lines.clear();
    fake.http().clearJournal();
    trigger(element, u"Copy Shareable Link"_s);
    settle();
    // Must be read before the clock moves on: the opacity is below 1 only while the pulse is still
    // running.
    EXPECT_LT(browser->animations().nameOpacity(index(element)), 1.0) << "the name pulses";
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const auto made = requests(u"sharing/create_shared_link_with_settings"_s);
    if (c.copied) {
      // A new link is known only to the server, so it is read from there after the fact. If none
      // was made the value is empty, which the next check catches.
      const QString expected = *c.copied == u"made"_s ? fake.sharedLinkOf(path).value_or(QString()) : listed;
      EXPECT_FALSE(expected.isEmpty());
      EXPECT_EQ(data->text(), expected);
      EXPECT_EQ(data->urls(), QList<QUrl>{QUrl(expected)});
      EXPECT_FALSE(popover(element).popover()->isVisible());
      if (*c.copied == u"made"_s) {
        // Made without settings, and it stays.
        ASSERT_EQ(made.size(), 1u);
        // No settings are sent, unlike the temporary link of "View on Web", which asks for public
        // visibility.
        EXPECT_EQ(body(made[0]), (QJsonObject{{u"path"_s, path}}));
        // Well beyond the three seconds after which a temporary link would have been revoked.
        runClock(4000);
        EXPECT_TRUE(requests(u"sharing/revoke_shared_link"_s).empty());
        EXPECT_EQ(fake.sharedLinkOf(path), expected);
      } else {
        EXPECT_TRUE(made.empty());
      }
    } else {
      EXPECT_EQ(data->text(), u"previous"_s) << "the clipboard keeps what it held";
      EXPECT_FALSE(data->hasUrls());
      ASSERT_TRUE(popover(element).popover()->isVisible());
      QString why = QString::fromUtf8(c.why);
      if (why.isEmpty()) {
        ASSERT_EQ(log.lines.size(), 1);
        // The logged line opens with a heading; the reason shown to the user is what follows its
        // first line break. d.txt skips this, as its message is fixed.
        why = log.lines[0].mid(log.lines[0].indexOf(u'\n') + 1);
        EXPECT_FALSE(why.isEmpty());
      }
      EXPECT_EQ(popover(element).messagePopoverView()->messageField()->text(),
                u"Unable to obtain shareable link\n\n"_s + why);
    }
  }
}

}  // namespace
}  // namespace pelmora::test
