// Files handed to the running program by name, through the real program started again: on its command line,
// and as the Nautilus script hands over the names in the folder shown. Names of any bytes, relative and
// absolute, go to a local folder and to a Dropbox account against the fake; what arrives is compared byte
// for byte, and what could not be handed over is named on the later start's error output.
#include "shell/AppDelegate.h"

#include "browser/AppUI.h"
#include "browser/WindowController.h"
#include "dropbox/DropboxAccount.h"
#include "elements/AccountService.h"
#include "elements/TransferTracking.h"
#include "fakes/FakeDropbox.h"
#include "platform/DropboxClient.h"
#include "platform/FileManagerActions.h"
#include "platform/Network.h"
#include "platform/SingleInstance.h"
#include "platform/Workspace.h"
#include "shell/AppContext.h"
#include "shell/MacService.h"
#include "support/FakeModeHost.h"
#include "support/FakeReachabilityMonitor.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingLog.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace pelmora::test {
namespace {

namespace fs = std::filesystem;
using namespace Qt::Literals::StringLiterals;

// Name bytes to contents.
using Files = std::map<std::string, std::string>;

// The files the user hands over, all in the folder the later start runs in, and how each is named to it.
struct Given {
  std::string name;
  enum class As { Relative, Absolute, FileUrl } as;
};
const std::vector<Given> kGiven{
    {"bad\xff.txt", Given::As::Relative},    {"abs\xfe\xfd.txt", Given::As::Absolute},
    {"file:notes.txt", Given::As::Relative}, {"file:abs.txt", Given::As::Absolute},
    {"a b.txt", Given::As::Relative},        {"line\nbreak.txt", Given::As::Relative},
    {"100% %41.txt", Given::As::Relative},   {"url %41\xff.txt", Given::As::FileUrl},
};

enum class Target { Local, Dropbox };
enum class Way { Command, Nautilus };

struct Case {
  const char* name;
  Target target;
  Way way;
};

class FilesHandedOverTest : public LocalFolderFixture, public ::testing::WithParamInterface<Case> {
 protected:
  FilesHandedOverTest()
      : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  AppContext& app() { return static_cast<AppContext&>(context()); }

  void SetUp() override {
    context().setLogSink(&log);
    mkdir("given");
    mkdir("target");
    mkdir("runtime");
    fs::permissions(path("runtime"), fs::perms::owner_all, fs::perm_options::replace);
    for (const Given& given : kGiven) std::ofstream(path("given/" + given.name)) << "contents of " << given.name;

    std::shared_ptr<Account> account;
    if (GetParam().target == Target::Local) {
      account = makeAccount(path("target"));
    } else {
      ASSERT_NE(dropbox.start(), 0);
      client = std::make_shared<DropboxClient>(scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
      client->setApiBase(QUrl(dropbox.origin()));
      client->setContentBase(QUrl(dropbox.origin()));
      account = DropboxAccount::make({QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt}, u"Dropbox"_s,
                                     client);
    }

    // The running program as main makes it, with the one account.
    delegate = std::make_unique<AppDelegate>(app());
    delegate->setGlobalEventSource(std::make_unique<FakeGlobalEventSource>());
    delegate->setNetworkFactory(
        [this] { return std::make_unique<Network>(context(), std::make_unique<FakeReachabilityMonitor>()); });
    delegate->useAccountService(context().accountService());
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return context().accountService().defaultsRead; }));
    advance(0);
    context().accountService().addAccount(account);
    advance(0);
    ASSERT_NE(delegate->appUI()->windowController()->browser(), nullptr);
    services = std::make_unique<MacService>(*delegate);
    ASSERT_EQ(running.claim({}), SingleInstance::Role::Primary) << running.errorString().toStdString();
    running.setGate([this](const InstanceRequest& request, SingleInstance::Answer answer) {
      MacService::answerLaterStart(*delegate, request, std::move(answer));
    });
    QObject::connect(&running, &SingleInstance::filesOpened, delegate.get(), &AppDelegate::openFiles);
    services->registerWith(running, actions);
  }

  void TearDown() override {
    services.reset();
    delegate.reset();
    context().resetAccountService();
    client.reset();
    context().setLogSink(nullptr);
    // Qt cannot remove names it cannot decode: the files go by their bytes.
    for (const char* folder : {"given", "target"}) fs::remove_all(path(folder));
    LocalFolderFixture::TearDown();
  }

  // The operands that name the given files, in the way each is given.
  std::vector<std::string> operands() const {
    std::vector<std::string> all;
    for (const Given& given : kGiven) {
      switch (given.as) {
        case Given::As::Relative: all.push_back(given.name); break;
        case Given::As::Absolute: all.push_back(path("given/" + given.name).native()); break;
        case Given::As::FileUrl:
          all.push_back(DesktopWorkspace::fileUrl(path("given/" + given.name)).toEncoded().toStdString());
          break;
      }
    }
    return all;
  }

  struct Run {
    int exitCode = -1;
    QByteArray err;
  };

  // A later start in the folder of the given files. The arguments go through a shell script: QProcess takes
  // arguments as text, which cannot hold bytes that are not UTF-8.
  Run run(const std::string& program, const std::vector<std::string>& arguments) {
    const auto quoted = [](const std::string& word) {
      std::string result = "'";
      for (const char c : word) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return result + "'";
    };
    std::string script = "#!/bin/sh\nexec " + quoted(program);
    for (const std::string& argument : arguments) script += " " + quoted(argument);
    std::ofstream(path("later.sh")) << script << "\n";
    QProcess later;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime());
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    later.setProcessEnvironment(environment);
    later.setWorkingDirectory(QFile::decodeName(QByteArray::fromStdString(path("given").native())));
    later.start(u"/bin/sh"_s, {QFile::decodeName(QByteArray::fromStdString(path("later.sh").native()))});
    Run result;
    if (!later.waitForStarted() || !spinUntil([&] { return later.state() == QProcess::NotRunning; })) {
      later.kill();
      later.waitForFinished();
      ADD_FAILURE() << script << " did not end";
      return result;
    }
    result.exitCode = later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    result.err = later.readAllStandardError();
    return result;
  }

  QString runtime() const { return QFile::decodeName(QByteArray::fromStdString(path("runtime").native())); }

  // What the target holds, once every transfer has ended and the folder holds `count` files.
  Files arrived(std::size_t count) {
    Files found;
    const bool settled = spinUntil([&] {
      scheduler().advance(Scheduler::Millis(250));
      found = GetParam().target == Target::Local ? onDisk() : inDropbox();
      return found.size() >= count && TransferTracking::shared().activeCount() == 0 &&
             (!client || client->transport().callsInFlight() == 0);
    });
    EXPECT_TRUE(settled) << log.lines.join(u'\n').toStdString();
    return found;
  }
  Files onDisk() const {
    Files found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(path("target"), error)) {
      std::ifstream file(entry.path());
      found[entry.path().filename().native()] = std::string(std::istreambuf_iterator<char>(file), {});
    }
    return found;
  }
  // Dropbox names are text: bytes that are not UTF-8 arrive as the replacement character.
  Files inDropbox() const {
    Files found;
    for (const Given& given : kGiven) {
      const QString name = QString::fromUtf8(given.name);
      if (const std::optional<FakeDropbox::Entry> entry = dropbox.entry(u"/"_s + name))
        found[name.toUtf8().toStdString()] = entry->content.toStdString();
    }
    return found;
  }
  Files expected() const {
    Files all;
    for (const Given& given : kGiven) {
      const std::string name =
          GetParam().target == Target::Local ? given.name : QString::fromUtf8(given.name).toUtf8().toStdString();
      all[name] = "contents of " + given.name;
    }
    return all;
  }

  RecordingLog log;
  FakeDropbox dropbox;
  std::shared_ptr<DropboxClient> client;
  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<MacService> services;
  SingleInstance running{runtime(), u"pelmora"_s};
  FileManagerActions actions{QFile::decodeName(QByteArray::fromStdString(path("data").native())),
                             QStringLiteral(PELMORA_BINARY)};
};

TEST_P(FilesHandedOverTest, EveryNameArrivesByItsBytesAndWhatCannotGoIsNamed) {
  std::vector<std::string> arguments = operands();
  // Beside the files: what no account can take.
  arguments.insert(arguments.end(), {"https://example.com/x", ""});
  QByteArray expectedErr =
      "pelmora: not a local file: https://example.com/x\npelmora: an empty argument names no file\n";
  Run later;
  if (GetParam().way == Way::Command) {
    // A missing file is refused by the later start itself, named so that its bytes can be read.
    arguments.push_back("gone\xff\n.txt");
    expectedErr += "pelmora: no such file: gone\\xFF\\x0A.txt\n";
    later = run(PELMORA_BINARY, arguments);
  } else {
    ASSERT_TRUE(actions.install());
    later = run(path("data/nautilus/scripts/Copy to Pelmora").native(), arguments);
  }
  EXPECT_EQ(later.exitCode, 1);
  EXPECT_EQ(later.err, expectedErr);
  EXPECT_EQ(arrived(kGiven.size()), expected());
}

INSTANTIATE_TEST_SUITE_P(Targets, FilesHandedOverTest,
                         ::testing::Values(Case{"CommandToALocalFolder", Target::Local, Way::Command},
                                           Case{"CommandToDropbox", Target::Dropbox, Way::Command},
                                           Case{"NautilusToALocalFolder", Target::Local, Way::Nautilus},
                                           Case{"NautilusToDropbox", Target::Dropbox, Way::Nautilus}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora::test
