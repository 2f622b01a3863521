// The application delegate's part in the window modes: the mode started, the switch between modes, and
// the Local Folder item with its folder dialog.
#include "shell/AppDelegate.h"

#include "browser/AppMenuWindow.h"
#include "browser/AppWindow.h"
#include "browser/BrowserPane.h"
#include "browser/BrowserTestSupport.h"
#include "browser/MainWindow.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "elements/Defaults.h"
#include "elements/WindowMode.h"
#include "platform/UserDefaults.h"
#include "shell/AccountsPort.h"
#include "support/FakeModeHost.h"
#include "support/RecordingLog.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <filesystem>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class FakeAccounts final : public AccountsPort {
 public:
  int accountCount() const override { return static_cast<int>(folders.size()) + existing; }
  bool accountsInitializing() const override { return false; }
  bool defaultsRead() const override { return true; }
  bool hasSingleCloudAccount() const override { return false; }
  void loadAccounts(std::function<void()> done) override {
    if (done) done();
  }
  void addLocalFolder(const std::filesystem::path& folder) override { folders.push_back(folder); }
  void appVisibilityChanged(AppVisibility now, AppVisibility before) override { heard.emplace_back(now, before); }

  int existing = 0;
  std::vector<std::filesystem::path> folders;
  std::vector<std::pair<AppVisibility, AppVisibility>> heard;
};

class AppDelegateTest : public test::UiContextTest {
 protected:
  AppDelegateTest() {
    delegate->setAccounts(&accounts);
    delegate->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
  }

  FakeAccounts accounts;
  std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(context());
};

struct Start {
  const char* name;
  std::optional<int> stored;
  int mode;
};

class AppDelegateStartTest : public AppDelegateTest, public ::testing::WithParamInterface<Start> {};

TEST_P(AppDelegateStartTest, StartsInTheStoredMode) {
  if (GetParam().stored) userDefaults().setInteger(u"appType"_s, *GetParam().stored);
  delegate->applicationDidFinishLaunching();
  ASSERT_NE(delegate->appUI(), nullptr);
  EXPECT_EQ(delegate->appUI()->appType(), GetParam().mode);
  EXPECT_EQ(context().currentAppType, GetParam().mode);
  // The free window comes up at once; the menu-bar window waits for the status icon.
  EXPECT_EQ(delegate->appUI()->isWindowVisible(), GetParam().mode == 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, AppDelegateStartTest,
                         ::testing::Values(Start{"Unset", std::nullopt, 2}, Start{"Menu", 1, 1}, Start{"Free", 2, 2},
                                           Start{"Other", 7, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Off X11 other programs' drags cannot be read: the log says so once, however often it is asked, and the
// menu-bar window watches no drags over its icon.
TEST_F(AppDelegateTest, OffX11NoDragIsWatchedAndTheLogSaysSoOnce) {
  test::RecordingLog log;
  context().setLogSink(&log);
  userDefaults().setInteger(u"appType"_s, 1);
  delegate->applicationDidFinishLaunching();
  EXPECT_EQ(delegate->dragPasteboard(), nullptr);
  EXPECT_EQ(delegate->dragPasteboard(), nullptr);
  const auto* mode = dynamic_cast<const AppMenuWindow*>(delegate->appUI());
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->trayDragMonitor(), nullptr);
  context().setLogSink(nullptr);
  EXPECT_EQ(log.lines.filter(u"drags cannot be watched"_s).size(), 1);
}

TEST_F(AppDelegateTest, SwitchingModesKeepsTheWindowAndStoresTheMode) {
  accounts.existing = 1;
  delegate->applicationDidFinishLaunching();
  MainWindow* window = delegate->appUI()->windowController()->window();

  delegate->setAppType(1);
  EXPECT_NE(dynamic_cast<AppMenuWindow*>(delegate->appUI()), nullptr);
  EXPECT_EQ(WindowMode::of(context()), delegate->appUI()) << "the rows reach the mode in force";
  EXPECT_EQ(delegate->appUI()->windowController()->window(), window);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(userDefaults().integer(u"appType"_s), 1);

  delegate->setAppType(2);
  EXPECT_EQ(WindowMode::of(context()), delegate->appUI());
  EXPECT_EQ(delegate->appUI()->windowController()->window(), window);
  EXPECT_EQ(userDefaults().integer(u"appType"_s), 2);
  EXPECT_EQ(context().currentAppType, 2);
  advance(0);
  EXPECT_TRUE(window->isVisible());
  // Every account heard each change once, with the value before it.
  using V = AppVisibility;
  EXPECT_EQ(accounts.heard,
            (std::vector<std::pair<V, V>>{{V::front, V::closed}, {V::closed, V::front}, {V::front, V::closed}}));
}

// The menu-bar window dragged loose becomes the free window where the user dropped it, not at the frame an
// earlier free window left, and that frame is the one stored.
TEST_F(AppDelegateTest, TheMenuBarWindowDraggedLooseStaysWhereItWasDropped) {
  accounts.existing = 1;
  QWidget earlier;
  earlier.setGeometry(100, 120, 600, 500);
  userDefaults().setData(QString::fromLatin1(AppWindow::kFrameAutosaveName), earlier.saveGeometry());
  userDefaults().setInteger(u"appType"_s, 1);
  delegate->applicationDidFinishLaunching();
  delegate->appUI()->show();
  MainWindow* window = delegate->appUI()->windowController()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  // Pressed on the window's background, moved and released, as the window system delivers them: the
  // window follows the pointer, which so stays where it was pressed in it.
  QWindow* native = window->windowHandle();
  const QPoint start(100, 50);
  const QPoint step(-15, 10);
  const QPoint topLeft = window->pos();
  QTest::mousePress(native, Qt::LeftButton, {}, start);
  for (int i = 0; i < 20; ++i) QTest::mouseMove(native, start + step);
  QTest::mouseRelease(native, Qt::LeftButton, {}, start);
  const QRect dropped = window->geometry();
  ASSERT_EQ(window->pos(), topLeft + step * 20);
  advance(0);
  advance(0);

  ASSERT_EQ(delegate->appUI()->appType(), 2);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->geometry(), dropped);
  QWidget restored;
  restored.restoreGeometry(userDefaults().data(QString::fromLatin1(AppWindow::kFrameAutosaveName)).value());
  EXPECT_EQ(restored.geometry(), dropped);
}

// Answers the folder dialog once it is open: picks `folder`, or cancels when it is empty.
std::filesystem::path bytesOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

void answerFolderDialog(const QString& folder, bool* sawDialog) {
  QTimer::singleShot(0, qApp, [folder, sawDialog] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    *sawDialog = true;
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), u"Add Folder"_s);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    if (folder.isEmpty()) {
      dialog->reject();
      return;
    }
    dialog->setDirectory(folder);
    dialog->selectFile(folder);
    static_cast<QDialog*>(dialog)->accept();
  });
}

struct AddLocal {
  const char* name;
  bool choose;
};

class AppDelegateAddLocalTest : public AppDelegateTest, public ::testing::WithParamInterface<AddLocal> {};

// In the menu-bar mode without accounts there is no window to hang the dialog on: it runs by itself, and
// the window then opens with the new account.
TEST_P(AppDelegateAddLocalTest, TheLocalFolderItemAsksForAFolderAndAddsIt) {
  userDefaults().setInteger(u"appType"_s, 1);
  delegate->applicationDidFinishLaunching();
  const QList<QAction*> items = delegate->addAccountMenuItems(delegate.get());
  ASSERT_FALSE(items.isEmpty());
  EXPECT_EQ(items.front()->text(), u"Local Folder"_s);
  EXPECT_FALSE(items.front()->icon().isNull());

  QTemporaryDir folder;
  bool sawDialog = false;
  answerFolderDialog(GetParam().choose ? folder.path() : QString(), &sawDialog);
  items.front()->trigger();
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(accounts.folders,
            GetParam().choose ? std::vector{bytesOf(folder.path())} : std::vector<std::filesystem::path>{});
  advance(0);
  EXPECT_EQ(delegate->appUI()->isWindowVisible(), GetParam().choose);
  qDeleteAll(items);
}

INSTANTIATE_TEST_SUITE_P(Answers, AppDelegateAddLocalTest,
                         ::testing::Values(AddLocal{"Chosen", true}, AddLocal{"Cancelled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, WithAWindowTheFolderDialogIsASheetThatRestsTheMonitors) {
  accounts.existing = 1;
  userDefaults().setInteger(u"appType"_s, 1);
  delegate->applicationDidFinishLaunching();
  auto* menuWindow = dynamic_cast<AppMenuWindow*>(delegate->appUI());
  menuWindow->show();
  ASSERT_TRUE(menuWindow->localEventMonitor().isRunning());

  delegate->addLocal();
  auto* dialog = delegate->appUI()->windowController()->window()->findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_FALSE(menuWindow->localEventMonitor().isRunning());
  EXPECT_FALSE(menuWindow->eventMonitor().isRunning());

  QTemporaryDir folder;
  dialog->setDirectory(folder.path());
  dialog->selectFile(folder.path());
  static_cast<QDialog*>(dialog)->accept();
  EXPECT_EQ(accounts.folders, std::vector{bytesOf(folder.path())});
  EXPECT_TRUE(menuWindow->localEventMonitor().isRunning());
  EXPECT_TRUE(menuWindow->eventMonitor().isRunning());
}

struct UndecodableFolder {
  const char* name;
  bool window;
};

class AppDelegateUndecodableFolderTest : public AppDelegateTest,
                                         public ::testing::WithParamInterface<UndecodableFolder> {};

// The dialog reads a folder name that is not UTF-8 as text, with a replacement character, and finds no such
// folder: the one added is the folder of the shown name's bytes, from the dialog by itself (no account yet)
// and from the sheet on the window.
TEST_P(AppDelegateUndecodableFolderTest, TheFolderDialogAddsTheFolderByTheBytesOfItsName) {
  accounts.existing = GetParam().window ? 1 : 0;
  userDefaults().setInteger(u"appType"_s, 1);
  delegate->applicationDidFinishLaunching();
  if (GetParam().window) dynamic_cast<AppMenuWindow*>(delegate->appUI())->show();
  QTemporaryDir parent;
  const std::filesystem::path folder = bytesOf(parent.path()) / "bad\xff";
  ASSERT_TRUE(std::filesystem::create_directory(folder));

  bool refused = false;
  const auto choose = [&](QFileDialog* dialog) {
    dialog->setDirectory(parent.path());
    dialog->selectFile(parent.path() + u"/bad\uFFFD"_s);
    // The dialog's own refusal is a modal message: noted and closed once it shows.
    QTimer::singleShot(0, qApp, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        refused = true;
        box->reject();
      }
    });
    static_cast<QDialog*>(dialog)->accept();
    if (refused) dialog->reject();
  };
  if (GetParam().window) {
    delegate->addLocal();
    auto* dialog = delegate->appUI()->windowController()->window()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    choose(dialog);
  } else {
    QTimer::singleShot(0, qApp, [&] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) choose(dialog);
    });
    delegate->addLocal();
  }
  EXPECT_FALSE(refused);
  EXPECT_EQ(accounts.folders, std::vector{folder});
  // Qt cannot remove names it cannot decode.
  std::filesystem::remove(folder);
}

INSTANTIATE_TEST_SUITE_P(Ways, AppDelegateUndecodableFolderTest,
                         ::testing::Values(UndecodableFolder{"ByItself", false}, UndecodableFolder{"AsASheet", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PanelAnswer {
  const char* name;
  bool upload;
  bool pinned = false;
};

class AppDelegateUploadPanelTest : public AppDelegateTest, public ::testing::WithParamInterface<PanelAnswer> {};

// Clicks in the upload panel are no clicks outside the menu-bar window: its monitors rest while the panel
// is open, and watch again once it has closed, whatever the answer; the outside-click monitor only while
// the window is not pinned.
TEST_P(AppDelegateUploadPanelTest, TheUploadPanelRestsTheMenuBarWindowsMonitorsWhileItIsOpen) {
  accounts.existing = 1;
  test::FakeAccountSource source;
  delegate->setBrowserFactory(
      [this, &source] { return std::make_unique<BrowserPane>(context(), source, BrowserPane::Actions{}); });
  userDefaults().setInteger(u"appType"_s, 1);
  context().defaults().pinnedWindow.setEnabled(GetParam().pinned);
  delegate->applicationDidFinishLaunching();
  auto* menuWindow = dynamic_cast<AppMenuWindow*>(delegate->appUI());
  ASSERT_NE(menuWindow, nullptr);
  menuWindow->show();
  ASSERT_EQ(menuWindow->eventMonitor().isRunning(), !GetParam().pinned);
  ASSERT_TRUE(menuWindow->localEventMonitor().isRunning());
  auto* pane = dynamic_cast<BrowserPane*>(menuWindow->windowController()->browser());
  ASSERT_NE(pane, nullptr);

  std::vector<QUrl> chosen;
  pane->viewController().showUploadPanel([&](const QUrl& url) { chosen.push_back(url); });
  auto* panel = menuWindow->windowController()->window()->findChild<QFileDialog*>(u"UploadPanel"_s);
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(menuWindow->localEventMonitor().isRunning());
  EXPECT_FALSE(menuWindow->eventMonitor().isRunning());

  QTemporaryDir folder;
  if (GetParam().upload) {
    panel->setDirectory(folder.path());
    panel->selectFile(folder.path());
    QMetaObject::invokeMethod(panel, "accept");
  } else {
    panel->reject();
  }
  EXPECT_TRUE(menuWindow->localEventMonitor().isRunning());
  EXPECT_EQ(menuWindow->eventMonitor().isRunning(), !GetParam().pinned);
  EXPECT_EQ(chosen.size(), GetParam().upload ? 1u : 0u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delegate.reset();
}

INSTANTIATE_TEST_SUITE_P(Answers, AppDelegateUploadPanelTest,
                         ::testing::Values(PanelAnswer{"Upload", true}, PanelAnswer{"Cancel", false},
                                           PanelAnswer{"CancelWhilePinned", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
