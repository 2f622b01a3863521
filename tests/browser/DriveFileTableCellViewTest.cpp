/*
 * Drives the rows of a Google Drive account in a real browser window against a fake Drive server,
 * and judges them by what the server received, what the clipboard holds, which links were opened
 * and what the cells draw. The fixture seeds the server, shows the account and lists My Drive
 * before a test begins. Tests then choose menu items through trigger(), answer dialogs through
 * answerPrompt() and call settle() to let requests and delayed work finish. The clock is manual,
 * so a result that needs an answer or a delay must be checked after settle(), and an immediate one
 * before it.
 */
#include "browser/DriveFileTableCellView.h"

#include "BrowserTestSupport.h"
#include "CellPixels.h"
#include "browser/BrowserPane.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/RowAnimations.h"
#include "browser/ViewController.h"
#include "desktop/AlertUtil.h"
#include "desktop/MessagePopover.h"
#include "desktop/Popover.h"
#include "desktop/WindowAlerts.h"
#include "drive/DriveAccountElement.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "drive/DriveVirtualFolders.h"
#include "drive/GoogleDriveAccount.h"
#include "drive/MimeType.h"
#include "fakes/FakeDrive.h"
#include "local/FileSystemMonitor.h"
#include "platform/DriveClient.h"
#include "shell/AppContext.h"
#include "shell/AppDelegate.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingLog.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace pelmora::test {
namespace {

namespace fs = std::filesystem;

// A Google Drive account against the fake Drive, shown in a browser with My Drive listed; downloads go
// into the Downloads folder of a temporary HOME.
class DriveRowsTest : public LocalFolderFixture {
 protected:
  DriveRowsTest() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  // The order counts: HOME and the recorders are in place before the browser exists, and the fake
  // is running and filled before its origin is read and the account is listed. A failed ASSERT
  // here skips the test body but TearDown still runs, so TearDown has to cope with members that
  // are still null.
  void SetUp() override {
    // The environment belongs to the whole process, so the old value is kept for TearDown to put
    // back for later tests.
    savedHome_ = qgetenv("HOME");
    fs::create_directories(downloads());
    qputenv("HOME", QByteArray(path("home").c_str()));
    context().setWorkspace(&workspace);
    context().setAlerts(&alerts);
    context().setLogSink(&log);
    // A known text lets a test tell a clipboard that was left alone from one that was written to.
    QGuiApplication::clipboard()->setText(u"previous"_s);

    ASSERT_NE(fake.start(), 0u);
    fake.addSharedDrive(u"Team"_s);
    workId = fake.addFolder(u"Work"_s);
    fake.addFile(u"Agenda.txt"_s, "agenda", workId, u"text/plain"_s);
    planId = fake.addFile(u"Plan"_s, "plan", u"root"_s, QString(FakeDrive::kDocument));
    fake.addFile(u"report.pdf"_s, "pdf", u"root"_s, u"application/pdf"_s);
    const QString starry = fake.addFile(u"Starry.txt"_s, "s", u"root"_s, u"text/plain"_s);
    // The star is set on the server's file, so the row can learn of it only through the listing,
    // as it would in use.
    fake.modify(starry, [](FakeDrive::File& file) { file.starred = true; });

    const AccountConfig config{QUuid::createUuid(), Brand::googleDrive, Sort::aZ, true, std::nullopt};
    account = GoogleDriveAccount::make(config, u"drive.user@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    // The base must point at the fake before the browser hears of the account, because showing the
    // account starts the first requests.
    account->driveClient().setBase(QUrl(fake.origin()));
    // The client is held apart from the account: settle() counts its open calls, and
    // AccountRemovedTest can let it outlive the account.
    client = account->driveService->googleDriveService;
    root = account->driveRoot();
    source.list = {account};
    browser = std::make_unique<ViewController>(source);
    browser->move(100, 100);
    browser->resize(500, 600);
    browser->show();
    alerts.setModeWindow(browser.get());
    browser->accountAdded(account);
    // Two rounds are needed. The first lists the account's root, which brings My Drive into being;
    // only then is there a row to expand, and its files come with the second.
    settle();
    ASSERT_TRUE(root->myDriveElement);
    browser->outline().expand(index(root->myDriveElement));
    settle();
    ASSERT_TRUE(row(u"Plan"_s));
  }
  // The browser goes first, while the source and account it shows still exist. The recorders are
  // fixture members that die after this method, so the context must drop its pointers to them
  // here.
  void TearDown() override {
    browser.reset();
    // No event loop runs at this point, so objects handed to deleteLater() would linger unless
    // their delete events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    source.list.clear();
    root.reset();
    account.reset();
    client.reset();
    context().setLogSink(nullptr);
    context().setAlerts(nullptr);
    context().setWorkspace(nullptr);
    qputenv("HOME", savedHome_);
    LocalFolderFixture::TearDown();
  }

  fs::path downloads() const { return path("home/Downloads"); }

  // Answers every request sent so far and lets the outline's throttled reload run.
  void settle() {
    // Advancing by zero runs what is already due without moving time. It is repeated on each turn
    // because an answer may lead to another request. If the wait times out, the ASSERT returns
    // from settle() alone and the calling test carries on.
    ASSERT_TRUE(spinUntil([this] {
      scheduler().advance(Scheduler::Millis(0));
      return client->transport().callsInFlight() == 0;
    }));
    // Twice the throttle's delay is sure to pass its end. This comes after the answers, so the
    // reload sees what they brought.
    scheduler().advance(Scheduler::Millis(ViewController::refreshFilesDelayMs * 2));
  }

  // Looks in My Drive unless a folder is given, and only among children already listed. The result
  // is null when no child has the name, and also when the child found is not a Drive file element.
  std::shared_ptr<DriveFileElement> row(const QString& name, const FileElement::Ptr& folder = nullptr) const {
    const FileElement::Ptr in = folder ? folder : FileElement::Ptr(root->myDriveElement);
    for (const auto& child : in->children)
      if (child->name() == name) return std::dynamic_pointer_cast<DriveFileElement>(child);
    return nullptr;
  }
  // A virtual row below the account's root.
  template <typename Row>
  FileElement::Ptr virtualRow() const {
    // Virtual rows are told apart by their C++ type, so the lookup does not depend on the titles
    // shown to the user.
    for (const auto& child : root->children)
      if (dynamic_cast<const Row*>(child.get())) return child;
    return nullptr;
  }

  QModelIndex index(const FileElement::Ptr& element) const { return browser->model().indexForElement(element); }
  QRect rect(const FileElement::Ptr& element) const { return browser->outline().visualRect(index(element)); }
  const DriveFileTableCellView& cell(const FileElement::Ptr& element) const {
    // The cast is to a reference, so a row drawn by another kind of cell throws std::bad_cast
    // rather than yielding a null to check.
    return dynamic_cast<const DriveFileTableCellView&>(browser->cellFor(index(element)));
  }

  static QStringList titles(const QList<QAction*>& actions) {
    QStringList titles;
    // A separator becomes "-", which lets one list comparison check a menu's items, their order
    // and its grouping.
    for (const QAction* action : actions) titles.append(action->isSeparator() ? u"-"_s : action->text());
    return titles;
  }
  QStringList menuFor(const FileElement::Ptr& element) const {
    std::unique_ptr<QMenu> menu = browser->contextMenu(index(element));
    // A row without a menu gives an empty list. The menu is destroyed on return, so a test that
    // needs the actions themselves must build and hold its own.
    return menu ? titles(menu->actions()) : QStringList();
  }
  static QAction* find(const QList<QAction*>& actions, const QString& title) {
    for (QAction* action : actions)
      if (action->text() == title) return action;
    return nullptr;
  }
  // Chooses `title` in the row's menu, or in the submenu of `submenu` in it.
  void trigger(const FileElement::Ptr& element, const QString& title, const QString& submenu = {}) {
    // The menu is owned here until the end of the method, which keeps the chosen action alive
    // while it is triggered.
    std::unique_ptr<QMenu> menu = browser->contextMenu(index(element));
    ASSERT_TRUE(menu);
    QList<QAction*> actions = menu->actions();
    if (!submenu.isEmpty()) {
      QAction* parent = find(actions, submenu);
      ASSERT_TRUE(parent && parent->menu()) << submenu.toStdString();
      // The search moves down one level: for "For Shared Editing" in "Get Link", the first find()
      // yields the Get Link action and the second looks only among that action's submenu.
      actions = parent->menu()->actions();
    }
    QAction* action = find(actions, title);
    ASSERT_TRUE(action) << title.toStdString();
    action->trigger();
  }

  // Found by object name among the browser's children, which works because SetUp made the browser
  // the alerts' mode window. Null while no dialog is open.
  QDialog* prompt() const { return browser->findChild<QDialog*>(u"AlertDialog"_s); }
  void answerPrompt(const QString& button) {
    QDialog* dialog = prompt();
    ASSERT_TRUE(dialog);
    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    for (QPushButton* candidate : buttons)
      if (candidate->text() == button) {
        QTest::mouseClick(candidate, Qt::LeftButton);
        // The closed dialog has to be really gone, or the next prompt() could find it in place of
        // a new one. The return that follows also keeps the loop from touching buttons that died
        // with it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return;
      }
    FAIL() << button.toStdString();
  }

  std::vector<FakeRequest> requests(const QString& prefix, QByteArrayView method) const {
    return fake.http().requests(prefix, method);
  }
  // A body that is not a JSON object parses to an empty object, so a wrong request shows up as a
  // failed comparison.
  static QJsonObject body(const FakeRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

  // Declared first, and so destroyed after the account, client and browser that talk to it.
  FakeDrive fake;
  RecordingWorkspace workspace;
  WindowAlerts alerts;
  RecordingLog log;
  FakeAccountSource source;
  QString workId;
  QString planId;
  std::shared_ptr<GoogleDriveAccount> account;
  std::shared_ptr<DriveClient> client;
  std::shared_ptr<DriveAccountElement> root;
  std::unique_ptr<ViewController> browser;

 private:
  QByteArray savedHome_;
};

// ---- Menus -------------------------------------------------------------------------------------------

TEST_F(DriveRowsTest, AGoogleDocumentOffersItsExportsTheStarAndTheFourKindsOfLink) {
  const auto plan = row(u"Plan"_s);
  EXPECT_EQ(menuFor(plan), (QStringList{u"Export as docx"_s, u"Export as pdf"_s, u"Export as txt"_s, u"View on Web"_s,
                                        u"Add to Starred"_s, u"Get Info"_s, u"Rename"_s, u"Download"_s,
                                        u"Download and Open"_s, u"Get Link"_s, u"-"_s, u"Move to Trash"_s}));
  // Built again and held here, since menuFor() returned only titles and the submenu's actions live
  // no longer than their menu.
  std::unique_ptr<QMenu> menu = browser->contextMenu(index(plan));
  QAction* getLink = find(menu->actions(), u"Get Link"_s);
  ASSERT_TRUE(getLink && getLink->menu());
  EXPECT_EQ(getLink->menu()->windowTitle(), u"Copy Link"_s);
  const QList<QAction*> links = getLink->menu()->actions();
  EXPECT_EQ(titles(links), (QStringList{u"With Current Permissions"_s, u"For Shared Viewing"_s,
                                        u"For Shared Editing"_s, u"For Shared Commenting"_s}));
  const std::vector<LinkType> kinds{LinkType::get, LinkType::sharedViewer, LinkType::sharedEditor,
                                    LinkType::sharedCommenter};
  // The title check above does not stop the test when it fails, so the loop is also bounded by the
  // number of actions really present.
  for (size_t i = 0; i < kinds.size() && i < static_cast<size_t>(links.size()); ++i)
    EXPECT_EQ(links[static_cast<qsizetype>(i)]->data().value<LinkType>(), kinds[i]);

  // In the trash it cannot be moved there again.
  plan->trashed = true;
  // The flag is changed on the element alone, with no request, which shows that the menu is built
  // from the element's present state.
  EXPECT_FALSE(menuFor(plan).contains(u"Move to Trash"_s));
  // With "Get Link" last, the separator that stood before the trash item has gone as well.
  EXPECT_EQ(menuFor(plan).last(), u"Get Link"_s);
}

TEST_F(DriveRowsTest, AFolderMakesGoogleFilesAfterItsFolderGroup) {
  const auto work = row(u"Work"_s);
  browser->outline().expand(index(work));
  settle();
  const fs::path local = path("some.txt");
  write("some.txt");
  // The menu is expected to offer "Paste in Work" while the clipboard holds a file's address. The
  // clipboard takes ownership of the mime data, so nothing here deletes it.
  QGuiApplication::clipboard()->setMimeData([&] {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(local.string()))});
    return data;
  }());
  // The items for new Google files end in this single character, while "Upload to Work..." ends in
  // three full stops; the comparison tells the two apart.
  const QChar ellipsis(0x2026);
  EXPECT_EQ(menuFor(work), (QStringList{u"View on Web"_s,
                                        u"Add to Starred"_s,
                                        u"Get Info"_s,
                                        u"Rename"_s,
                                        u"Download"_s,
                                        u"Download and Open"_s,
                                        u"Get Link"_s,
                                        u"-"_s,
                                        u"New Folder in Work"_s,
                                        u"Paste in Work"_s,
                                        u"Upload to Work..."_s,
                                        u"Refresh Work"_s,
                                        u"-"_s,
                                        u"New Document in Work"_s + ellipsis,
                                        u"New Spreadsheet in Work"_s + ellipsis,
                                        u"New Presentation in Work"_s + ellipsis,
                                        u"-"_s,
                                        u"Move to Trash"_s}));
  std::unique_ptr<QMenu> menu = browser->contextMenu(index(work));
  const QList<QAction*> actions = menu->actions();
  // Counting from 0 with separators included, eight entries precede the folder group, which takes
  // 8 to 11, and the separator 12, so the three new-file items are 13 to 15.
  EXPECT_EQ(actions.at(13)->data().value<MimeType>(), MimeType::gDocument);
  EXPECT_EQ(actions.at(14)->data().value<MimeType>(), MimeType::gSpreadsheet);
  EXPECT_EQ(actions.at(15)->data().value<MimeType>(), MimeType::gPresentation);
}

TEST_F(DriveRowsTest, MyDriveAndTheVirtualFoldersOfferOnlyWhatTheyCanDo) {
  const FileElement::Ptr myDrive = root->myDriveElement;
  // Taken before the element has a web link, to show that "View on Web" depends on the link and
  // not on the kind of row.
  const QStringList withoutLink = menuFor(myDrive);
  EXPECT_FALSE(withoutLink.contains(u"View on Web"_s));
  for (const QString& absent : {u"Add to Starred"_s, u"Remove from Starred"_s, u"Get Info"_s, u"Rename"_s,
                                u"Get Link"_s, u"Move to Trash"_s})
    EXPECT_FALSE(withoutLink.contains(absent)) << absent.toStdString();
  EXPECT_TRUE(withoutLink.contains(u"New Document in My Drive"_s + QChar(0x2026)));
  root->myDriveElement->webViewLink = u"https://drive.google.com/drive/my-drive"_s;
  EXPECT_EQ(menuFor(myDrive).first(), u"View on Web"_s);

  const std::vector<std::pair<const char*, FileElement::Ptr>> empty{
      {"Shared With Me", virtualRow<SharedWithMeDriveElement>()},
      {"Starred", virtualRow<StarredDriveElement>()},
      {"Trash", virtualRow<TrashDriveElement>()},
      {"Shared Drives", virtualRow<DrivesDriveElement>()}};
  for (const auto& [name, element] : empty) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(element);
    // The cell returns no items, and from that the browser makes no menu at all rather than an
    // empty one.
    EXPECT_EQ(browser->cellFor(index(element)).menuItems(*browser, index(element), browser.get()), QList<QAction*>{});
    EXPECT_EQ(browser->contextMenu(index(element)), nullptr);
  }
}

struct ExportCase {
  const char* name;
  const char* mimeType;
  // In the order the menu must show them; empty for a type that offers no export.
  std::vector<const char*> titles;
};

QStringList exportTitles(const QList<QAction*>& actions) {
  QStringList out;
  for (const QAction* action : actions) out << action->text();
  return out;
}

class ExportItemsTest : public ContextTest, public ::testing::WithParamInterface<ExportCase> {};

// The function under test is static and needs only an element, so the case builds one by hand and
// does without server, account and browser.
TEST_P(ExportItemsTest, EachKindOfGoogleFileExportsToItsFormats) {
  const ExportCase& c = GetParam();
  const auto element = DriveFileElement::make(QUuid(), nullptr, u"id"_s, u"name"_s, QString(), false,
                                              QString::fromUtf8(c.mimeType));
  QObject owner;
  QStringList expected;
  for (const char* title : c.titles) expected << QString::fromUtf8(title);
  EXPECT_EQ(exportTitles(DriveFileTableCellView::exportMenuItems(element, &owner)), expected);
}

// The Map and Folder cases show that the "application/vnd.google-apps." prefix alone does not earn
// an export. The names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExportItemsTest,
    ::testing::Values(
        ExportCase{"Drawing", "application/vnd.google-apps.drawing", {"Export as jpeg", "Export as png", "Export as svg"}},
        ExportCase{"Document", "application/vnd.google-apps.document", {"Export as docx", "Export as pdf", "Export as txt"}},
        ExportCase{"Spreadsheet",
                   "application/vnd.google-apps.spreadsheet",
                   {"Export as xlsx", "Export as csv", "Export as pdf"}},
        ExportCase{"Presentation", "application/vnd.google-apps.presentation", {"Export as pptx", "Export as pdf"}},
        ExportCase{"Script", "application/vnd.google-apps.script", {"Export as json"}},
        ExportCase{"Pdf", "application/pdf", {}}, ExportCase{"Image", "image/png", {}},
        ExportCase{"Map", "application/vnd.google-apps.map", {}},
        ExportCase{"Folder", "application/vnd.google-apps.folder", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The star ----------------------------------------------------------------------------------------

TEST_F(DriveRowsTest, TheStarShowsWhileStarredAndItsMenuOnlyRemovesTheStar) {
  const auto starry = row(u"Starry.txt"_s);
  const auto plan = row(u"Plan"_s);
  ASSERT_TRUE(starry->starred);
  EXPECT_TRUE(DriveFileTableCellView::showsStar(*starry));
  EXPECT_FALSE(DriveFileTableCellView::showsStar(*plan));
  // Drawn where it shows, and nothing there on a row without it (the pointer is over neither row).
  const auto inked = [&](const FileElement::Ptr& element) {
    const QImage image =
        browser->outline().viewport()->grab(DriveFileTableCellView::starRect(rect(element))).toImage();
    // Counts the pixels that differ from the top left one. A plain background gives 0 whatever its
    // colour, so the check holds under any theme and for a shaded row.
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) differing += image.pixel(x, y) != image.pixel(0, 0);
    return differing;
  };
  EXPECT_GT(inked(starry), 0);
  EXPECT_EQ(inked(plan), 0);
  // Ink shows only that something was drawn; this checks that it is the star's image.
  EXPECT_EQ(shownImage(browser->outline().viewport()->grab(DriveFileTableCellView::starRect(rect(starry))).toImage()),
            u"starTemplate"_s);
  EXPECT_TRUE(menuFor(starry).contains(u"Remove from Starred"_s));
  EXPECT_FALSE(menuFor(starry).contains(u"Add to Starred"_s));

  const QRect star = DriveFileTableCellView::starRect(rect(starry));
  QTest::mouseClick(browser->outline().viewport(), Qt::LeftButton, {}, star.center());
  // The click has returned while the menu is still open, so it can be found, measured and used
  // from here.
  auto* menu = browser->findChild<QMenu*>(u"starMenu"_s);
  ASSERT_TRUE(menu);
  EXPECT_EQ(titles(menu->actions()), QStringList{u"Remove from Starred"_s});
  // Right-aligned with the star, 2 px below it.
  const QPoint below = browser->outline().viewport()->mapToGlobal(star.bottomRight() + QPoint(1, 3));
  EXPECT_EQ(menu->geometry().topRight() + QPoint(1, 0), below);

  // Emptied so that the count of PATCH requests below covers this one choice.
  fake.http().clearJournal();
  menu->actions().first()->trigger();
  menu->close();
  // Checked before settle(), so the row has to change without waiting for the server's answer.
  EXPECT_FALSE(starry->starred) << "at once";
  EXPECT_FALSE(DriveFileTableCellView::showsStar(*starry));
  settle();
  const auto updates = requests(u"/drive/v3/files/"_s + starry->id(), "PATCH");
  ASSERT_EQ(updates.size(), 1u);
  // The whole body is compared: the update may carry the star and no other field.
  EXPECT_EQ(body(updates[0]), (QJsonObject{{u"starred"_s, false}}));
  EXPECT_FALSE(fake.file(starry->id())->starred);
  // Position 1 directly follows "View on Web", because a plain text file has no export items
  // before it.
  EXPECT_EQ(menuFor(starry).at(1), u"Add to Starred"_s);
}

// ---- Exports -----------------------------------------------------------------------------------------

TEST_F(DriveRowsTest, AnExportLandsInDownloadsShowsItsTransferAndIsNotNotedAsADownload) {
  // The Downloads account as the monitor knows it, not watched: no event of its files takes a note back.
  const auto watched = makeAccount(downloads(), false);
  ASSERT_TRUE(watched->isDownloadFolder);
  FileSystemMonitor::of(context()).downloadsFolder = watched;
  const auto plan = row(u"Plan"_s);

  // A title that names no format does nothing.
  DriveFileTableCellView::exportAs(plan, u"Export as doc"_s);
  EXPECT_EQ(plan->transferStatus->transferState, TransferState::none);
  EXPECT_TRUE(requests(u"/drive/v3/files/"_s + planId + u"/export"_s, "GET").empty());

  trigger(plan, u"Export as pdf"_s);
  // Looked at before settle(), while the export is still running; afterwards the transfer is
  // complete and the row looks different.
  EXPECT_TRUE(CloudFileTableCellView::transferLook(*plan, false).button) << "the row shows the transfer";
  EXPECT_EQ(CloudFileTableCellView::transferLook(*plan, false).image, u"xTemplate"_s);
  settle();
  const auto exports = requests(u"/drive/v3/files/"_s + planId + u"/export"_s, "GET");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].queryValue(u"mimeType"_s), u"application/pdf"_s);
  ASSERT_EQ(plan->transferStatus->transferState, TransferState::complete);
  // The document is called just "Plan" in Drive, so the extension comes from the chosen format.
  EXPECT_EQ(plan->transferStatus->destURL, downloads() / "Plan.pdf");
  EXPECT_TRUE(fs::exists(downloads() / "Plan.pdf"));
  EXPECT_TRUE(menuFor(plan).contains(u"Open Download"_s));
  EXPECT_TRUE(watched->pendingCompletedDownloads.empty()) << "an export is not noted";

  // A download of the same kind is.
  trigger(row(u"report.pdf"_s), u"Download"_s);
  settle();
  // This proves that the monitor does take notes, without which the empty set above would mean
  // little. Comparing the whole set also shows that Plan.pdf was not added late.
  EXPECT_EQ(watched->pendingCompletedDownloads, std::set<fs::path>{downloads() / "report.pdf"});
}

// ---- New Google files --------------------------------------------------------------------------------

TEST_F(DriveRowsTest, ANewSpreadsheetIsMadeInTheFolderOpenedAndShownFirst) {
  const auto work = row(u"Work"_s);
  // The folder must start closed, or finding it expanded at the end would prove nothing.
  ASSERT_FALSE(browser->outline().isExpanded(index(work)));
  const QString title = u"New Spreadsheet in Work"_s + QChar(0x2026);

  // Cancel sends nothing.
  trigger(work, title);
  answerPrompt(u"Cancel"_s);
  // Gives a request sent in spite of the cancel the time to reach the journal before it is
  // checked.
  settle();
  EXPECT_TRUE(requests(u"/drive/v3/files"_s, "POST").empty());

  trigger(work, title);
  QDialog* dialog = prompt();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChild<QLabel*>(u"alertTitle"_s)->text(), u"New spreadsheet"_s);
  EXPECT_EQ(dialog->findChild<QLineEdit*>(u"alertField"_s)->text(), u"Untitled spreadsheet"_s);
  // The folder's listing that the expansion asks for is held back, to see the new row put first.
  FakeFailure hold;
  // Creation uses the same path with POST, so the method is what lets the creation through while
  // the listing waits.
  hold.method = "GET";
  hold.path = u"/drive/v3/files"_s;
  hold.kind = FakeFailureKind::Slow;
  hold.delayMs = FakeFailure::untilReleased;
  fake.http().scriptFailure(hold);
  answerPrompt(u"OK"_s);
  // settle() cannot be used here: it waits until no call is in flight, and the held listing would
  // keep one open.
  ASSERT_TRUE(spinUntil([&] { return !workspace.openedUrls.empty(); }));

  const auto created = requests(u"/drive/v3/files"_s, "POST");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(body(created[0]).value(u"mimeType"_s).toString(), u"application/vnd.google-apps.spreadsheet"_s);
  EXPECT_EQ(body(created[0]).value(u"parents"_s).toArray(), QJsonArray{workId});
  EXPECT_EQ(body(created[0]).value(u"name"_s).toString(), u"Untitled spreadsheet"_s);
  ASSERT_FALSE(work->children.isEmpty());
  // The listing has not been answered yet, so a child in first place can only have been put there
  // from the creation's own answer.
  const FileElement::Ptr made = work->children.at(0);
  EXPECT_EQ(made->name(), u"Untitled spreadsheet"_s);
  EXPECT_EQ(workspace.openedUrls, std::vector<QUrl>{QUrl(*std::static_pointer_cast<DriveFileElement>(made)->webViewLink)});
  EXPECT_TRUE(browser->outline().isExpanded(index(work)));
  // Returns how many requests were let go. It is retried until that is at least one, as the
  // listing may not have reached the server yet.
  ASSERT_TRUE(spinUntil([&] { return fake.http().releaseHeld() > 0; }));
  settle();
  // The listing must keep the row that was put in early. Only its presence is checked, since the
  // listing may give it another place.
  EXPECT_TRUE(work->children.containsId(made->id()));
}

// The account goes while files.create runs. Its client goes with it and the answer is lost, or the
// request outlives the account's service and still answers: then the new file opens and takes its place
// in the folder, and with no service there is nothing to ask for a refresh.
class AccountRemovedTest : public DriveRowsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AccountRemovedTest, AFileMadeWhileItsAccountIsRemovedStillOpensOrIsDropped) {
  const bool answered = GetParam();
  const auto work = row(u"Work"_s);
  FakeFailure hold;
  hold.method = "POST";
  hold.path = u"/drive/v3/files"_s;
  hold.kind = FakeFailureKind::Slow;
  hold.delayMs = FakeFailure::untilReleased;
  fake.http().scriptFailure(hold);
  DriveFileTableCellView::createGoogleFile(*browser, work, u"Sheet"_s, MimeType::gSpreadsheet);
  // The server must hold the request before the account goes, or the test would cover a creation
  // that was never sent.
  ASSERT_TRUE(spinUntil([&] { return !requests(u"/drive/v3/files"_s, "POST").empty(); }));

  // A weak pointer watches the service without keeping it alive.
  const std::weak_ptr<DriveService> service = account->driveService;
  // In the answered case this is what keeps the client, and with it the open request, alive after
  // the fixture lets go of its own pointer.
  std::shared_ptr<DriveClient> kept = answered ? client : nullptr;
  source.list.clear();
  account.reset();
  root.reset();
  client.reset();
  // Makes sure that the answer released next finds no service. Any strong pointer left behind, in
  // the fixture or elsewhere, would stop the test here.
  ASSERT_TRUE(service.expired());
  fake.http().releaseHeld();
  if (answered) {
    // settle() must not be called from here on, as it reads through the client pointer that was
    // just reset.
    ASSERT_TRUE(spinUntil([&] { return !workspace.openedUrls.empty(); }));
    ASSERT_FALSE(work->children.isEmpty());
    EXPECT_EQ(work->children.at(0)->name(), u"Sheet"_s);
    EXPECT_TRUE(browser->outline().isExpanded(index(work)));
  } else {
    QCoreApplication::processEvents();
    EXPECT_TRUE(workspace.openedUrls.empty());
  }
  browser->reload();
}

INSTANTIATE_TEST_SUITE_P(Answers, AccountRemovedTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Answered" : "Lost"; });

// ---- Sharing links -----------------------------------------------------------------------------------

TEST_F(DriveRowsTest, EachKindOfLinkSharesAsAskedAndCopiesTheWebLink) {
  const auto plan = row(u"Plan"_s);
  // Copied out beforehand: the link is known from the listing, and sharing is expected to change
  // permissions but not the address.
  const QString link = *plan->webViewLink;
  struct Case {
    const char* item;           // the Get Link item, or none for an asker that names no kind
    const char* role;           // of the permission made, or none
  };
  // Current permissions need no request at all, and an asker that names no kind gets the same
  // "reader" role as shared viewing.
  const Case cases[] = {{"With Current Permissions", nullptr},
                        {"For Shared Viewing", "reader"},
                        {"For Shared Editing", "writer"},
                        {"For Shared Commenting", "commenter"},
                        {nullptr, "reader"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item ? c.item : "no kind");
    // Each round starts from a clean clipboard and journal, or the link and requests of the round
    // before could pass for its own.
    QGuiApplication::clipboard()->setText(u"previous"_s);
    fake.http().clearJournal();
    if (c.item)
      trigger(plan, QString::fromUtf8(c.item), u"Get Link"_s);
    else
      cell(plan).sharedLink(*browser, plan, std::nullopt);
    settle();
    const auto permissions = requests(u"/drive/v3/files/"_s + planId + u"/permissions"_s, "POST");
    if (c.role) {
      ASSERT_EQ(permissions.size(), 1u);
      EXPECT_EQ(body(permissions[0]), (QJsonObject{{u"type"_s, u"anyone"_s},
                                                   {u"role"_s, QString::fromUtf8(c.role)},
                                                   {u"allowFileDiscovery"_s, false}}));
    } else {
      // The entire journal is empty, not just the permissions: the link the row already has is
      // enough.
      EXPECT_TRUE(fake.http().journal().empty());
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(data->text(), link);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl(link)});
  }

  // A refused permission says why next to the name, and copies nothing.
  QGuiApplication::clipboard()->setText(u"previous"_s);
  // Scripted only after the loop, where it would otherwise have struck the first case that makes a
  // permission.
  fake.http().scriptFailure({"POST", u"/drive/v3/files/"_s + planId + u"/permissions"_s, FakeFailureKind::Forbidden});
  trigger(plan, u"For Shared Editing"_s, u"Get Link"_s);
  settle();
  MessagePopover& popover = cell(plan).messagePopover();
  ASSERT_TRUE(popover.popover()->isVisible());
  const QString message = popover.messagePopoverView()->messageField()->text();
  // The log was never cleared, so a single line also shows that the successful rounds above logged
  // nothing.
  ASSERT_EQ(log.lines.size(), 1);
  const QString logged = log.lines[0];
  ASSERT_TRUE(logged.startsWith(u"Google drive get shareable link error:\n"_s));
  // The reason is whatever follows the first line break in the log: a line "...error:\nX" must
  // appear to the user as "Unable to obtain shareable link\n\nX".
  EXPECT_EQ(message, u"Unable to obtain shareable link\n\n"_s + logged.mid(logged.indexOf(u'\n') + 1));
  // The comparison above would also hold for an empty reason, so this asks for some text after the
  // heading.
  EXPECT_GT(message.size(), QString(u"Unable to obtain shareable link\n\n"_s).size());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), u"previous"_s);
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasUrls());
}

// ---- Preferences -------------------------------------------------------------------------------------

TEST_F(DriveRowsTest, TheSettingsCommandOpensThePreferencesOnTheirFirstTab) {
  std::vector<std::pair<int, bool>> asked;
  {
    // The inner scope destroys the browser content and then the delegate before the account
    // service is reset below. The cast holds because the fixture's constructor supplied an
    // AppContext.
    AppDelegate delegate(static_cast<AppContext&>(context()));
    StartupHooks hooks;
    hooks.showPreferences = [&](int tab, bool keepTab) { asked.emplace_back(tab, keepTab); };
    delegate.setStartupHooks(std::move(hooks));
    delegate.useAccountService(context().accountService());
    std::unique_ptr<BrowserContent> content = delegate.makeBrowser();
    auto* pane = dynamic_cast<BrowserPane*>(content.get());
    ASSERT_TRUE(pane);
    DriveFileTableCellView::showSettings(pane->viewController());
  }
  context().resetAccountService();
  // One call exactly, for tab 0 and without keeping the tab that was shown last.
  EXPECT_EQ(asked, (std::vector<std::pair<int, bool>>{{0, false}}));
}

}  // namespace
}  // namespace pelmora::test
