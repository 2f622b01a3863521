// The file managers' copy and move reaching the accounts: the window comes forward, then the destination
// chooser hands the files to the account, with the action as drop mode.
#include "shell/MacService.h"

#include "browser/AppUI.h"
#include "browser/BrowserPane.h"
#include "browser/BrowserTestSupport.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "elements/AccountService.h"
#include "elements/UninitializedAccount.h"
#include "platform/FileManagerActions.h"
#include "platform/Network.h"
#include "platform/Notifications.h"
#include "platform/SingleInstance.h"
#include "shell/AccountsPort.h"
#include "shell/AppDelegate.h"
#include "support/FakeModeHost.h"
#include "support/FakeReachabilityMonitor.h"
#include "support/Spin.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class MacServiceTest : public test::UiContextTest {
 protected:
  void TearDown() override {
    services.reset();
    delegate.reset();
    context().resetAccountService();
    UiContextTest::TearDown();
  }

  // The program started on the real account service, as main starts it, with the accounts given.
  void start(const std::vector<std::shared_ptr<Account>>& accounts) {
    delegate = std::make_unique<AppDelegate>(context());
    delegate->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
    delegate->setNetworkFactory(
        [this] { return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>()); });
    delegate->useAccountService(context().accountService());
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(test::spinUntil([&] { return context().accountService().defaultsRead; }));
    advance(0);
    // Each account added goes first: added last to first, they show in the order given.
    for (auto account = accounts.rbegin(); account != accounts.rend(); ++account)
      context().accountService().addAccount(*account);
    advance(0);
    ASSERT_NE(delegate->appUI()->windowController()->browser(), nullptr);
    services = std::make_unique<MacService>(*delegate);
  }

  MainWindow* window() const { return delegate->appUI()->windowController()->window(); }

  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<MacService> services;
};

struct Service {
  const char* name;
  QString word;
  int mode;
};

class MacServiceCommandTest : public MacServiceTest, public ::testing::WithParamInterface<Service> {};

// From a later start of the real program to the account: with one account no question is asked.
TEST_P(MacServiceCommandTest, ALaterStartShowsTheWindowAndTheLoneAccountTakesTheFiles) {
  QStringList journal;
  start({test::TestAccount::make(u"Box"_s, Brand::dropbox, &journal)});
  if (HasFatalFailure()) return;
  QTemporaryDir runtime;
  SingleInstance running(runtime.path(), u"pelmora"_s);
  ASSERT_EQ(running.claim({}), SingleInstance::Role::Primary) << running.errorString().toStdString();
  QTemporaryDir data;
  services->registerWith(running, FileManagerActions(data.path(), u"/opt/pelmora"_s));
  delegate->appUI()->close();
  ASSERT_FALSE(delegate->appUI()->isWindowVisible());

  QProcess later;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
  // The later start is the sanitizer build too; what it holds at exit is not a fault of the hand-over.
  environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
  later.setProcessEnvironment(environment);
  later.start(QStringLiteral(PELMORA_BINARY), {u"--service"_s, GetParam().word, u"/tmp/a"_s, u"/tmp/b"_s});
  ASSERT_TRUE(later.waitForStarted());
  ASSERT_TRUE(test::spinUntil([&] { return later.state() == QProcess::NotRunning; }));
  EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().constData();

  const QString mode = QString::number(GetParam().mode);
  EXPECT_EQ(journal.filter(u"receive:"_s),
            (QStringList{u"receive:root:"_s + mode + u":a"_s, u"receive:root:"_s + mode + u":b"_s}));
  EXPECT_TRUE(delegate->appUI()->isWindowVisible());
  EXPECT_EQ(window()->findChild<QDialog*>(u"AlertDialog"_s), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Services, MacServiceCommandTest,
                         ::testing::Values(Service{"Copy", u"copy"_s, 0}, Service{"Move", u"move"_s, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lone account that cannot be reached takes nothing: the later start hears why and fails, and the
// window says so too.
TEST_F(MacServiceTest, FilesHandedToALonePlaceholderAreRefusedInTheWindowAndOnTheLaterStartsErrorOutput) {
  const AccountConfig placeholder{QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt};
  start({UninitializedAccount::make(placeholder, AccountLoadingPhase::error, u"Box"_s)});
  if (HasFatalFailure()) return;
  QTemporaryDir runtime;
  SingleInstance running(runtime.path(), u"pelmora"_s);
  ASSERT_EQ(running.claim({}), SingleInstance::Role::Primary) << running.errorString().toStdString();
  running.setGate([this](const InstanceRequest& request, SingleInstance::Answer answer) {
    MacService::answerLaterStart(*delegate, request, std::move(answer));
  });
  int delivered = 0;
  QObject::connect(&running, &SingleInstance::serviceRequested, &running, [&] { ++delivered; });
  QObject::connect(&running, &SingleInstance::filesOpened, &running, [&] { ++delivered; });
  QTemporaryDir data;
  services->registerWith(running, FileManagerActions(data.path(), u"/opt/pelmora"_s));

  QFile handed(data.filePath(u"a.txt"_s));
  ASSERT_TRUE(handed.open(QIODevice::WriteOnly));
  handed.close();
  const QStringList arguments[] = {{u"--service"_s, u"copy"_s, handed.fileName()},
                                   {u"--service"_s, u"move"_s, handed.fileName()},
                                   {handed.fileName()}};
  for (const QStringList& given : arguments) {
    SCOPED_TRACE(given.join(u' ').toStdString());
    delegate->appUI()->close();
    QProcess later;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    later.setProcessEnvironment(environment);
    later.start(QStringLiteral(PELMORA_BINARY), given);
    ASSERT_TRUE(later.waitForStarted());
    ASSERT_TRUE(test::spinUntil([&] { return later.state() == QProcess::NotRunning; }));
    EXPECT_NE(later.exitCode(), 0);
    const QString error = QString::fromUtf8(later.readAllStandardError());
    EXPECT_TRUE(error.contains(u"pelmora: No account can take the files, which stay where they are: \u201CBox\u201D "
                               u"(Unable to access).\n"_s))
        << error.toStdString();
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(delegate->appUI()->isWindowVisible());
    auto* refusal = window()->findChild<QDialog*>(u"AlertDialog"_s);
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(refusal->findChild<QLabel*>(u"alertText"_s)->text().contains(u"\u201CBox\u201D (Unable to access)"_s));
    QTest::keyClick(refusal, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A placeholder cannot take files: the chooser offers the two accounts that can, and sends to the one
// picked.
TEST_F(MacServiceTest, WithSeveralAccountsTheChooserNamesTheActionAndOffersTheAccountsThatCanTakeThem) {
  QStringList dropboxJournal;
  QStringList localJournal;
  const AccountConfig placeholder{QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt};
  start({test::TestAccount::make(u"d"_s, Brand::dropbox, &dropboxJournal),
         UninitializedAccount::make(placeholder, AccountLoadingPhase::error),
         test::TestAccount::make(u"l"_s, Brand::macOS, &localJournal)});
  if (HasFatalFailure()) return;
  delegate->appUI()->close();

  services->moveService({QUrl::fromLocalFile(u"/tmp/a b;$(x).txt"_s)});
  EXPECT_TRUE(delegate->appUI()->isWindowVisible());
  auto* chooser = window()->findChild<QDialog*>(u"AlertDialog"_s);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->findChild<QLabel*>(u"alertTitle"_s)->text(), u"Move to\u2026"_s);
  auto* popUp = chooser->findChild<QComboBox*>(u"alertPopUp"_s);
  ASSERT_NE(popUp, nullptr);
  QStringList options;
  for (int i = 0; i < popUp->count(); ++i) options.append(popUp->itemText(i));
  EXPECT_EQ(options, (QStringList{u"Dropbox: d"_s, u"Linux: l"_s}));

  popUp->setCurrentIndex(1);
  QTest::keyClick(chooser, Qt::Key_Return);
  EXPECT_EQ(localJournal.filter(u"receive:"_s), QStringList{u"receive:root:1:a b;$(x).txt"_s});
  EXPECT_TRUE(dropboxJournal.filter(u"receive:"_s).isEmpty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The account service as the shell sees it, with a load that ends when the test says so.
class PendingAccounts final : public AccountsPort {
 public:
  explicit PendingAccounts(AppContext& context) : context_(context) {}
  int accountCount() const override { return 1; }
  bool accountsInitializing() const override { return !pending.empty(); }
  bool defaultsRead() const override { return true; }
  bool hasSingleCloudAccount() const override { return false; }
  void loadAccounts(std::function<void()> done) override { pending.push_back(std::move(done)); }
  void addLocalFolder(const std::filesystem::path&) override {}
  void appVisibilityChanged(AppVisibility, AppVisibility) override {}
  void finishLoad() {
    for (auto& done : std::exchange(pending, {}))
      if (done) done();
    context_.notifications().postNotification(Notification::AccountsLoaded);
  }
  std::vector<std::function<void()>> pending;

 private:
  AppContext& context_;
};

// `pelmora --service copy FILE` as the first start: the request comes right after the start-up, while
// the accounts are still loading, and goes to the account once they are there.
TEST_F(MacServiceTest, ARequestMadeWhileTheAccountsLoadWaitsForThem) {
  QStringList journal;
  test::FakeAccountSource source;
  source.list.append(test::TestAccount::make(u"Box"_s, Brand::dropbox, &journal));
  PendingAccounts accounts(context());
  userDefaults().setValue(u"appType"_s, 1);
  delegate = std::make_unique<AppDelegate>(context());
  delegate->setAccounts(&accounts);
  delegate->setGlobalEventSource(std::make_unique<test::FakeGlobalEventSource>());
  delegate->setNetworkFactory(
      [this] { return std::make_unique<Network>(context(), std::make_unique<test::FakeReachabilityMonitor>()); });
  delegate->setBrowserFactory(
      [this, &source] { return std::make_unique<BrowserPane>(context(), source, BrowserPane::Actions{}); });
  delegate->applicationDidFinishLaunching();
  services = std::make_unique<MacService>(*delegate);

  services->copyService({QUrl::fromLocalFile(u"/tmp/a"_s)});
  EXPECT_TRUE(journal.filter(u"receive:"_s).isEmpty());
  EXPECT_FALSE(delegate->appUI()->isWindowVisible());

  accounts.finishLoad();
  EXPECT_EQ(journal.filter(u"receive:"_s), QStringList{u"receive:root:0:a"_s});
  EXPECT_TRUE(delegate->appUI()->isWindowVisible());
  services.reset();
  delegate.reset();
}

// The start-up's registration with Pelmora moved since the actions were installed: the files the user
// has run it from its new place; the ones removed stay removed.
TEST_F(MacServiceTest, RegisteringRewritesTheActionFilesThatAreThere) {
  start({test::TestAccount::make(u"Box"_s, Brand::dropbox)});
  if (HasFatalFailure()) return;
  QTemporaryDir data;
  ASSERT_TRUE(FileManagerActions(data.path(), u"/old/pelmora"_s).install());
  const FileManagerActions moved(data.path(), u"/new/pelmora"_s);
  const QStringList paths = moved.filePaths();
  ASSERT_TRUE(QFile::remove(paths.front()));
  QTemporaryDir runtime;
  SingleInstance running(runtime.path(), u"pelmora"_s);

  services->registerWith(running, moved);
  EXPECT_FALSE(QFile::exists(paths.front()));
  const std::vector<FileManagerActions::File> wanted = moved.files();
  for (qsizetype i = 1; i < paths.size(); ++i) {
    QFile file(paths.at(i));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), wanted.at(static_cast<size_t>(i)).contents) << paths.at(i).toStdString();
  }
}

}  // namespace
