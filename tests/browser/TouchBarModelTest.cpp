/*
 * Checks which touch bar items are offered for a set of accounts, what each item carries and when
 * a tap on it runs. The tests go through a real ViewController over a fake account source: a test
 * fills `source.list`, calls open(), and then reads the bar from the browser. Time moves only when
 * the scheduler is advanced by hand, so a selection has its effect on the buttons after select()
 * has stepped the clock. The source must be filled before open() and, for later changes, before
 * the notification that announces them.
 */
#include "browser/TouchBarModel.h"

#include "BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "elements/UninitializedAccount.h"
#include "platform/Notifications.h"
#include "platform/TouchBarIdentifiers.h"
#include "support/ScriptedCloudElement.h"
#include "support/UiContextTest.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QSignalSpy>

namespace pelmora::test {
namespace {

using Ptr = std::shared_ptr<FileElement>;

const QString kDownload = touchBarDownloadItem.toString();
const QString kUpload = touchBarUploadItem.toString();
const QString kShow = touchBarShowInFinderItem.toString();
// The gap between the two groups of buttons. It appears in the default layout but is neither an
// allowed item nor one with a command.
const QString kSpace = TouchBarModel::fixedSpaceSmall.toString();

// An account that is still loading or has failed; it has a brand but must bring no buttons with
// it.
std::shared_ptr<Account> placeholder(Brand brand, AccountLoadingPhase phase) {
  return UninitializedAccount::make(AccountConfig{QUuid::createUuid(), brand, Sort::aZ, true, std::nullopt}, phase);
}

class TouchBarModelTest : public UiContextTest {
 protected:
  // The browser was built on `source`, so it goes first, then the accounts, then the base class.
  void TearDown() override {
    browser.reset();
    source.list.clear();
    UiContextTest::TearDown();
  }

  // Can be called again within a test: the assignment replaces the earlier browser, and references
  // to its bar are then dead. Advancing by zero runs what is already due before the reload.
  void open() {
    browser = std::make_unique<ViewController>(source);
    browser->resize(400, 600);
    browser->show();
    scheduler().advance(Scheduler::Millis(0));
    browser->reload();
  }
  QModelIndex index(const Ptr& element) const { return browser->model().indexForElement(element); }
  // The rows must already be in the model, under expanded parents. They are gathered into one
  // selection and applied together, replacing the old one, so the browser does not see the rows
  // arrive one by one.
  void select(const std::vector<Ptr>& rows) {
    QItemSelection selection;
    for (const Ptr& row : rows) selection.select(index(row), index(row));
    browser->outline().selectionModel()->select(selection,
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The summary follows within 0.1 s.
    scheduler().advance(Scheduler::Millis(100));
  }

  FakeAccountSource source;
  std::unique_ptr<ViewController> browser;
};

TEST_F(TouchBarModelTest, TheButtonsFollowTheKindsOfAccounts) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<Account>> accounts;
    QStringList defaults;
    QStringList allowed;
  };
  // In "both" the cloud account is listed first, yet the Finder button leads: the order of the bar
  // does not follow the order of the accounts. The gap appears only when both groups do.
  const Case cases[] = {
      {"no account", {}, {}, {}},
      {"only placeholders",
       {placeholder(Brand::dropbox, AccountLoadingPhase::loading),
        placeholder(Brand::macOS, AccountLoadingPhase::error)},
       {},
       {}},
      {"local only", {TestAccount::make(u"Home"_s, Brand::macOS)}, {kShow}, {kShow}},
      {"cloud only", {TestAccount::make(u"Box"_s, Brand::dropbox)}, {kDownload, kUpload}, {kDownload, kUpload}},
      {"both",
       {TestAccount::make(u"Drive"_s, Brand::googleDrive), TestAccount::make(u"Home"_s, Brand::macOS)},
       {kShow, kSpace, kDownload, kUpload},
       {kShow, kDownload, kUpload}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source.list = QList<std::shared_ptr<Account>>(c.accounts.begin(), c.accounts.end());
    open();
    EXPECT_EQ(browser->touchBar().defaultItemIdentifiers(), c.defaults);
    EXPECT_EQ(browser->touchBar().allowedItemIdentifiers(), c.allowed);
    EXPECT_EQ(TouchBarModel::customizationIdentifier(), u"com.tamberlow.Pelmora.mainBar"_s);
  }

  // The cloud account removed: the bar is made again without its buttons.
  auto dropbox = TestAccount::make(u"Box"_s, Brand::dropbox);
  source.list = {TestAccount::make(u"Home"_s, Brand::macOS), dropbox};
  open();
  // Attached after open(), so that the bar's first build is not counted.
  QSignalSpy rebuilt(&browser->touchBar(), &TouchBarModel::rebuilt);
  // The list changes before the notification goes out, because the bar looks at the accounts again
  // when it hears of the change. The spy still counts on the same object: the bar is rebuilt in
  // place, not replaced.
  source.list.removeAll(dropbox);
  context().notifications().postNotification(Notification::AccountRemoved);
  EXPECT_EQ(rebuilt.count(), 1);
  EXPECT_EQ(browser->touchBar().defaultItemIdentifiers(), QStringList{kShow});
  source.list.append(dropbox);
  context().notifications().postAccountAdded(dropbox);
  EXPECT_EQ(browser->touchBar().defaultItemIdentifiers(), (QStringList{kShow, kSpace, kDownload, kUpload}));
}

TEST_F(TouchBarModelTest, EachButtonHasItsImageLabelAndCommand) {
  struct Case {
    QString identifier;
    QString image;
    QString label;
    // A pointer to the member function, compared with the item's own and never called here.
    void (ViewController::*command)();
  };
  const Case cases[] = {
      {kDownload, u"touchBarDownloadTemplate"_s, u"Download"_s, &ViewController::genericDownload},
      {kUpload, u"touchBarUploadTemplate"_s, u"Upload"_s, &ViewController::genericUpload},
      {kShow, u"showInFinderTemplate"_s, u"Show in File Manager"_s, &ViewController::genericShowInFinder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier.toStdString());
    const std::optional<TouchBarModel::Item> item = TouchBarModel::item(c.identifier);
    // Stops this test if there is no item, as the lines below dereference it.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->identifier, c.identifier);
    EXPECT_EQ(item->image, c.image);
    // The image is only a name, so this makes sure that the resource behind it is really built in.
    EXPECT_TRUE(QFile::exists(u":/icons/"_s + item->image));
    EXPECT_EQ(item->label, c.label);
    EXPECT_EQ(item->command, c.command);
  }
  // The gap and an unknown identifier both give nullopt rather than an item with empty fields.
  EXPECT_FALSE(TouchBarModel::item(kSpace));
  EXPECT_FALSE(TouchBarModel::item(u"com.tamberlow.Pelmora.other"));
}

// Buttons are enabled by the browser's flags: each summary, and the accounts' loading for Upload. A tap on
// a disabled button runs nothing.
TEST_F(TouchBarModelTest, ButtonsRunTheirCommandsOnlyWhileEnabled) {
  auto service = std::make_shared<ScriptedCloudService>();
  auto cloud = TestAccount::make(u"Box"_s, Brand::dropbox);
  auto local = TestAccount::make(u"Home"_s, Brand::macOS);
  auto folder = ScriptedCloudElement::make(service, u"Folder"_s, true);
  auto file = ScriptedCloudElement::make(service, u"file.pdf"_s);
  auto note = TestElement::make(u"note.txt"_s, false, nullptr, local->uuid);
  // The scripted elements are made without an account, so the parent and account links are set by
  // hand; the note gets its account's id when it is made.
  for (const Ptr& row : std::vector<Ptr>{folder, file}) {
    row->parent = cloud->rootElement;
    row->account = cloud;
  }
  cloud->rootElement->children.replaceAll({folder, file});
  note->parent = local->rootElement;
  local->rootElement->children.replaceAll({note});
  source.list = {cloud, local};
  open();
  browser->outline().expand(index(cloud->rootElement));
  browser->outline().expand(index(local->rootElement));
  browser->reload();
  TouchBarModel& bar = browser->touchBar();
  // Created once the browser has settled, so only changes made by the steps below are counted.
  QSignalSpy changes(&bar, &TouchBarModel::enabledChanged);
  for (const QString& identifier : {kDownload, kUpload, kShow}) EXPECT_FALSE(bar.isEnabled(identifier));

  // The accounts loaded with a single cloud account.
  browser->setUploadEnabledForSelection(true);
  EXPECT_TRUE(bar.isEnabled(kUpload));
  // A local row among cloud ones allows neither a download nor an upload.
  select({file, note});
  EXPECT_FALSE(bar.isEnabled(kUpload));
  // Exactly two changes, Upload on and then off: Download and Show stayed as they were and sent
  // nothing. It stops the test on failure because at(0) and at(1) need both entries.
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes.at(0), (QList<QVariant>{kUpload, true}));
  EXPECT_EQ(changes.at(1), (QList<QVariant>{kUpload, false}));
  // The false result says the tap was refused, and the empty journal that nothing reached the
  // service.
  EXPECT_FALSE(bar.trigger(kDownload));
  EXPECT_TRUE(service->journal.isEmpty());

  select({folder});
  // Set after the selection, not before: the summary that follows a selection can change the flag,
  // as the mixed one above did.
  browser->setUploadEnabledForSelection(true);
  EXPECT_TRUE(bar.trigger(kUpload));
  // The command acted on the selected folder, and did so once.
  EXPECT_EQ(folder->panelsAsked, 1);
  EXPECT_FALSE(bar.trigger(kSpace));
}

}  // namespace
}  // namespace pelmora::test
