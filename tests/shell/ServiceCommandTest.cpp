// `pelmora --service copy|move FILE…` as a later start: the real program hands its request to the running
// instance (here one held by the test), and each file manager's action file, run the way its file
// manager runs it, gets the selected file there unchanged.
#include "platform/DesktopEntry.h"
#include "platform/FileManagerActions.h"
#include "platform/SingleInstance.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Received {
  int kind = -1;
  QStringList paths;  // the local paths of the URLs
};

class ServiceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"runtime"_s));
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"files/rel"_s));
    QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_EQ(running.claim({}), SingleInstance::Role::Primary) << running.errorString().toStdString();
    QObject::connect(&running, &SingleInstance::serviceRequested, &running,
                     [this](quint8 kind, const QList<QUrl>& urls) {
                       Received request{kind, {}};
                       for (const QUrl& url : urls) request.paths.append(url.toLocalFile());
                       received.push_back(request);
                     });
    QObject::connect(&running, &SingleInstance::filesOpened, &running, [this] { ++otherRequests; });
    QObject::connect(&running, &SingleInstance::reopenRequested, &running, [this] { ++otherRequests; });
  }

  QString runtime() const { return dir.filePath(u"runtime"_s); }
  QString files() const { return dir.filePath(u"files"_s); }

  struct Run {
    int exitCode = -1;
    QString err;
  };

  // Runs a program as a later start would run, while this process answers as the running instance.
  Run run(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime());
    // The later start is the sanitizer build too; what it holds at exit is not a fault of the hand-over.
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted() || !test::spinUntil([&] { return process.state() == QProcess::NotRunning; })) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString() << " did not end";
      return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
  }

  QTemporaryDir dir;
  SingleInstance running{dir.filePath(u"runtime"_s), u"pelmora"_s};
  std::vector<Received> received;
  int otherRequests = 0;
};

struct Forwarded {
  const char* name;
  QStringList arguments;
  int kind;
  QStringList paths;  // "@" stands for the folder the command runs in
  QString err = {};   // each argument not handed over, named with why; the exit status then says so
};

class ServiceCommandForwardTest : public ServiceCommandTest, public ::testing::WithParamInterface<Forwarded> {};

TEST_P(ServiceCommandForwardTest, ALaterStartHandsTheFilesOverAsFileUrls) {
  const Run later = run(QStringLiteral(PELMORA_BINARY), GetParam().arguments, files());
  EXPECT_EQ(later.exitCode, GetParam().err.isEmpty() ? 0 : 1) << later.err.toStdString();
  EXPECT_EQ(later.err, GetParam().err);
  QStringList expected = GetParam().paths;
  expected.replaceInStrings(u"@"_s, files());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received.front().kind, GetParam().kind);
  EXPECT_EQ(received.front().paths, expected);
  EXPECT_EQ(otherRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ServiceCommandForwardTest,
    ::testing::Values(
        Forwarded{"Copy", {u"--service"_s, u"copy"_s, u"/a"_s, u"/b"_s}, 0, {u"/a"_s, u"/b"_s}},
        Forwarded{"Move", {u"--service"_s, u"move"_s, u"/a"_s}, 1, {u"/a"_s}},
        Forwarded{"RelativePathsArriveAbsolute",
                  {u"--service"_s, u"copy"_s, u"rel/x.txt"_s, u"./y z"_s, u"rel/../w"_s},
                  0,
                  {u"@/rel/x.txt"_s, u"@/y z"_s, u"@/w"_s}},
        // A path that does not exist is still handed over; an empty argument and another scheme are not.
        Forwarded{"SkipsEmptyArgumentsAndOtherSchemes",
                  {u"--service"_s, u"copy"_s, u""_s, u"https://example.com/x"_s, u"file:///c%20d"_s, u"/missing/e"_s},
                  0,
                  {u"/c d"_s, u"/missing/e"_s},
                  u"pelmora: an empty argument names no file\npelmora: not a local file: https://example.com/x\n"_s},
        // Only an absolute file:// URL is a URL: a file manager hands over the names in the folder shown.
        Forwarded{"NamesThatStartLikeAUrlAreNames",
                  {u"--service"_s, u"copy"_s, u"file:notes.txt"_s, u"file:/x"_s, u"FILE://localhost/y%25"_s},
                  0,
                  {u"@/file:notes.txt"_s, u"@/file:/x"_s, u"/y%"_s}},
        Forwarded{"UrlsOfOtherHostsAreRefused",
                  {u"--service"_s, u"copy"_s, u"file://host/z"_s, u"/w"_s},
                  0,
                  {u"/w"_s},
                  u"pelmora: not a local file: file://host/z\n"_s},
        Forwarded{"NamesAfterTheEndOfOptions", {u"--service"_s, u"move"_s, u"--"_s, u"-dash"_s}, 1, {u"@/-dash"_s}},
        Forwarded{"NoFiles", {u"--service"_s, u"copy"_s}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  QStringList arguments;
};

class ServiceCommandRefusedTest : public ServiceCommandTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(ServiceCommandRefusedTest, AnotherWordIsRefusedAndNothingIsHandedOver) {
  const Run later = run(QStringLiteral(PELMORA_BINARY), GetParam().arguments, files());
  EXPECT_EQ(later.exitCode, 2);
  EXPECT_TRUE(later.err.contains(u"pelmora: --service takes copy or move"_s)) << later.err.toStdString();
  // A request in flight would have arrived by the time the process ended.
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(otherRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, ServiceCommandRefusedTest,
                         ::testing::Values(Refused{"OtherWord", {u"--service"_s, u"paste"_s, u"/a"_s}},
                                           Refused{"NoWord", {u"--service"_s}},
                                           Refused{"Twice", {u"--service"_s, u"copy"_s, u"--service"_s, u"move"_s}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every action file, installed for a program whose path needs quoting, run the way its file manager runs
// it: the Exec line with the selected file in place of %F, each argument on its own; a script with the
// selected name as its argument, in the folder shown.
TEST_F(ServiceCommandTest, EachActionFileHandsTheSelectedFileOverUnchanged) {
  ASSERT_TRUE(QDir(dir.path()).mkpath(u"My Apps"_s));
  const QString program = dir.filePath(u"My Apps/it's 100% pelmora"_s);
  ASSERT_TRUE(QFile::link(QStringLiteral(PELMORA_BINARY), program));
  const QString name = u"a b;$(x).txt"_s;
  const QString selected = files() + u'/' + name;
  QFile file(selected);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const FileManagerActions actions(dir.filePath(u"data"_s), program);
  ASSERT_TRUE(actions.install());

  struct Action {
    QString file;
    QString group;  // empty: a script
    int kind;
  };
  const std::vector<Action> all{
      {u"kio/servicemenus/com.tamberlow.Pelmora.desktop"_s, u"Desktop Action copyToPelmora"_s, 0},
      {u"kio/servicemenus/com.tamberlow.Pelmora.desktop"_s, u"Desktop Action moveToPelmora"_s, 1},
      {u"nemo/actions/com.tamberlow.Pelmora.copy.nemo_action"_s, u"Nemo Action"_s, 0},
      {u"nemo/actions/com.tamberlow.Pelmora.move.nemo_action"_s, u"Nemo Action"_s, 1},
      {u"file-manager/actions/com.tamberlow.Pelmora.copy.desktop"_s, u"X-Action-Profile default"_s, 0},
      {u"file-manager/actions/com.tamberlow.Pelmora.move.desktop"_s, u"X-Action-Profile default"_s, 1},
      {u"nautilus/scripts/Copy to Pelmora"_s, QString(), 0},
      {u"nautilus/scripts/Move to Pelmora"_s, QString(), 1},
  };
  for (const Action& action : all) {
    SCOPED_TRACE(action.file.toStdString() + " " + action.group.toStdString());
    const QString path = dir.filePath(u"data/"_s + action.file);
    ASSERT_TRUE(actions.filePaths().contains(path));
    received.clear();
    Run ran;
    if (action.group.isEmpty()) {
      ran = run(path, {name}, files());
    } else {
      QFile entryFile(path);
      ASSERT_TRUE(entryFile.open(QIODevice::ReadOnly));
      const std::optional<DesktopEntry> entry = DesktopEntry::parse(entryFile.readAll());
      ASSERT_TRUE(entry);
      const std::optional<QStringList> command =
          DesktopEntry::expandExec(entry->value(action.group, u"Exec"_s).value_or(QString()), {selected});
      ASSERT_TRUE(command && !command->isEmpty());
      ran = run(command->constFirst(), command->mid(1), dir.path());
    }
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().kind, action.kind);
    EXPECT_EQ(received.front().paths, QStringList{selected});
  }
  EXPECT_EQ(otherRequests, 0);
}

}  // namespace
