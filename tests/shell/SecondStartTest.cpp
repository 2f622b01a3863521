// The real program started twice against a home of its own: the later start hands over and ends.
#include "elements/AccountDefault.h"
#include "elements/AccountService.h"
#include "platform/FileManagerActions.h"
#include "platform/FolderBookmark.h"
#include "platform/InFlightFiles.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"
#include "support/KilledRun.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class SecondStartTest : public ::testing::Test {
 protected:
  SecondStartTest() {
    for (const char* name : {"config", "data", "cache", "runtime", "files"})
      QDir(home.path()).mkpath(QString::fromLatin1(name));
    QFile::setPermissions(home.filePath(u"runtime"_s),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
  }

  ~SecondStartTest() override {
    if (first.state() != QProcess::NotRunning) {
      first.kill();
      first.waitForFinished();
    }
  }

  // One stored local folder account, "Folder" in the home, as an earlier run left it.
  void storeLocalAccount() {
    QDir(home.path()).mkpath(u"Folder"_s);
    SettingsUserDefaults settings(home.filePath(u"config/Pelmora/Pelmora.ini"_s));
    AccountDefault record;
    record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.type = 3;
    record.sort = 1;
    settings.setString(u"accounts"_s, QString::fromUtf8(QJsonDocument(QJsonArray{record.toJson()}).toJson()));
    settings.setString(AccountService::bookmarkKey(QUuid::fromString(record.uuid)),
                       FolderBookmark::create(QFile::encodeName(home.filePath(u"Folder"_s)).toStdString())->encode());
    settings.setString(u"lastVersion"_s, QString::number(PELMORA_BUILD_NUMBER));
  }

  void startFirst() {
    first.setProcessEnvironment(environment);
    first.setWorkingDirectory(home.filePath(u"files"_s));
    first.start(QStringLiteral(PELMORA_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    const QByteArray stored = QByteArray("lastVersion=") + QByteArray::number(PELMORA_BUILD_NUMBER);
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(home.filePath(u"runtime/pelmora.socket"_s)); }))
        << first.readAllStandardError().constData();
  }

  struct Run {
    int exitCode = -1;
    QString out;
    QString err;
  };

  Run run(const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess later;
    later.setProcessEnvironment(env);
    later.setWorkingDirectory(home.filePath(u"files"_s));
    later.start(QStringLiteral(PELMORA_BINARY), arguments);
    Run result;
    if (!later.waitForFinished(static_cast<int>(test::kRealWaitLimit.count()))) {
      later.kill();
      later.waitForFinished();
      ADD_FAILURE() << "pelmora " << arguments.join(u' ').toStdString() << " did not end";
      return result;
    }
    result.exitCode = later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    result.out = QString::fromUtf8(later.readAllStandardOutput());
    result.err = QString::fromUtf8(later.readAllStandardError());
    return result;
  }
  Run run(const QStringList& arguments) { return run(arguments, environment); }

  // Every file of the settings folder with its contents.
  std::map<QString, QByteArray> settingsFiles() const {
    std::map<QString, QByteArray> files;
    QDirIterator it(home.filePath(u"config"_s), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      // The lock QSettings holds for a moment while the first process writes is not a setting.
      if (file.fileName().endsWith(u".lock"_s)) continue;
      if (file.open(QIODevice::ReadOnly)) files[file.fileName()] = file.readAll();
    }
    return files;
  }

  // Waits until the first process has logged `text` on its error output.
  bool firstLogged(const QString& text) {
    return test::spinUntil([&] {
      firstErr += QString::fromUtf8(first.readAllStandardError());
      return firstErr.contains(text);
    });
  }

  QTemporaryDir home;
  QProcessEnvironment environment;
  QProcess first;
  QString firstErr;
};

TEST_F(SecondStartTest, ALaterStartHandsOverItsFilesOrAsksForTheWindowAndEnds) {
  storeLocalAccount();
  ASSERT_NO_FATAL_FAILURE(startFirst());
  QFile file(home.filePath(u"files/a.txt"_s));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("handed over");
  file.close();
  // The first process's start-up has stored this build.
  const QByteArray stored = QByteArray("lastVersion=") + QByteArray::number(PELMORA_BUILD_NUMBER);
  ASSERT_TRUE(test::spinUntil([&] {
    for (const auto& [path, contents] : settingsFiles())
      if (contents.contains(stored)) return true;
    return false;
  }));
  const std::map<QString, QByteArray> settings = settingsFiles();

  const Run withFile = run({u"a.txt"_s});
  EXPECT_EQ(withFile.exitCode, 0) << withFile.err.toStdString();
  EXPECT_TRUE(firstLogged(u"Request from another instance: 1 paths"_s)) << firstErr.toStdString();
  // The one local folder takes the file in: moved there, as files handed over are.
  QFile arrived(home.filePath(u"Folder/a.txt"_s));
  EXPECT_TRUE(test::spinUntil([&] { return arrived.exists(); })) << firstErr.toStdString();
  ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
  EXPECT_EQ(arrived.readAll(), QByteArray("handed over"));
  EXPECT_FALSE(QFile::exists(home.filePath(u"files/a.txt"_s)));

  const Run plain = run({});
  EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
  EXPECT_TRUE(firstLogged(u"Request from another instance: 0 paths"_s)) << firstErr.toStdString();

  // A file that is not there is refused by the later start itself.
  const Run missing = run({u"missing.txt"_s});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(missing.err.contains(u"no such file: missing.txt"_s)) << missing.err.toStdString();

  // The later starts wrote no settings.
  EXPECT_EQ(settingsFiles(), settings);
  EXPECT_EQ(first.state(), QProcess::Running);
}

// The start-up as the user meets it after moving Pelmora: the login entry and the file-manager actions
// that are there name the program where it is now; the actions that are not there stay absent.
TEST_F(SecondStartTest, AStartUpPointsTheLoginEntryAndTheActionsThereAtThisProgram) {
  storeLocalAccount();
  {
    SettingsUserDefaults settings(home.filePath(u"config/Pelmora/Pelmora.ini"_s));
    settings.setBool(u"launchOnLogin"_s, true);
  }
  const QString autostart = home.filePath(u"config/autostart"_s);
  ASSERT_TRUE(LoginItem(autostart, u"/old/place/pelmora"_s).registerItem());
  const QString data = home.filePath(u"data"_s);
  ASSERT_TRUE(FileManagerActions(data, u"/old/place/pelmora"_s).install());
  const QString program = QFileInfo(QStringLiteral(PELMORA_BINARY)).canonicalFilePath();
  const FileManagerActions here(data, program);
  const QStringList paths = here.filePaths();
  const QString removed = paths.at(2);
  ASSERT_TRUE(QFile::remove(removed));

  ASSERT_NO_FATAL_FAILURE(startFirst());
  const LoginItem entry(autostart, program);
  EXPECT_TRUE(test::spinUntil([&] { return entry.isRegistered(); })) << firstErr.toStdString();
  const std::vector<FileManagerActions::File> wanted = here.files();
  const auto contents = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  for (qsizetype i = 0; i < paths.size(); ++i) {
    if (paths.at(i) == removed) continue;
    EXPECT_TRUE(test::spinUntil([&] { return contents(paths.at(i)) == wanted.at(static_cast<size_t>(i)).contents; }))
        << paths.at(i).toStdString();
  }
  EXPECT_FALSE(QFile::exists(removed));
  EXPECT_EQ(first.state(), QProcess::Running);
}

// Without a runtime folder (su, containers, minimal X sessions) Qt's own fallback is $TMPDIR/runtime-$USER,
// which another user may have made first: the program starts all the same, with a private folder of the
// user's own for its lock, where a later start finds it; nothing goes into the other user's folder.
TEST_F(SecondStartTest, AStartWithoutARuntimeFolderIsNotStoppedByAnotherUsersFolder) {
  QProcessEnvironment noRuntime = environment;
  noRuntime.remove(u"XDG_RUNTIME_DIR"_s);
  noRuntime.insert(u"TMPDIR"_s, home.filePath(u"tmp"_s));
  const QString taken = home.filePath(u"tmp/runtime-"_s + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
  ASSERT_TRUE(QDir().mkpath(taken));
  ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0700), 0);
  ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), 4242, 4242), 0) << "the tests run as root";

  first.setProcessEnvironment(noRuntime);
  first.setWorkingDirectory(home.filePath(u"files"_s));
  first.start(QStringLiteral(PELMORA_BINARY), {});
  ASSERT_TRUE(first.waitForStarted());
  const QString lockFolder = home.filePath(u"cache/Pelmora/runtime-"_s + QSysInfo::machineHostName());
  ASSERT_TRUE(test::spinUntil(
      [&] { return QFile::exists(lockFolder + u"/pelmora.socket"_s) || first.state() == QProcess::NotRunning; }));
  ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().constData();
  EXPECT_EQ(QFileInfo(lockFolder).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                     QFileDevice::WriteUser | QFileDevice::ExeUser);

  const Run later = run({}, noRuntime);
  EXPECT_EQ(later.exitCode, 0) << later.err.toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_TRUE(QDir(taken).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

// What a killed run left on its way into place (a download's part file, a folder copied under a hidden
// name, a folder of the private temporary folder) is named in the journal in the cache folder, and the
// next start removes exactly that; a file of the same shape that the journal does not name stays.
TEST_F(SecondStartTest, TheNextStartRemovesWhatAKilledRunLeftAndNothingElse) {
  const auto local = [&](const QString& relative) {
    return std::filesystem::path(QFile::encodeName(home.filePath(relative)).toStdString());
  };
  const std::vector<std::filesystem::path> left = {local(u"files/.movie.mkv.Ab12Cd.part"_s),
                                                   local(u"files/.pelmora-copy-4711-0"_s),
                                                   local(u"cache/Pelmora/com.tamberlow.Pelmora/5D1A0C"_s)};
  {
    InFlightFiles killedRun(local(u"cache/Pelmora/in-flight"_s));
    for (const std::filesystem::path& path : left) killedRun.record(path);
  }
  std::filesystem::create_directories(left[1] / "inner");
  std::filesystem::create_directories(left[2]);
  for (const std::filesystem::path& file : {left[0], left[1] / "inner/a.txt", left[2] / "copy.bin"}) {
    QFile made(QFile::decodeName(QByteArray::fromStdString(file.native())));
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.write("half");
  }
  QFile theirs(home.filePath(u"files/.other.iso.Zz99Yy.part"_s));
  ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
  theirs.write("another program's");
  theirs.close();

  ASSERT_NO_FATAL_FAILURE(startFirst());
  EXPECT_TRUE(test::spinUntil([&] {
    return std::none_of(left.begin(), left.end(), [](const auto& path) { return std::filesystem::exists(path); });
  }));
  EXPECT_TRUE(QFile::exists(theirs.fileName()));
  // The journal names nothing once the start has struck off what it removed; the private temporary folder
  // holds nothing of the killed run.
  EXPECT_TRUE(test::spinUntil([&] { return InFlightFiles(local(u"cache/Pelmora/in-flight"_s)).recorded().empty(); }));
  EXPECT_EQ(test::leftInFlight(local(u"cache/Pelmora/in-flight"_s), {local(u"cache/Pelmora/com.tamberlow.Pelmora"_s)}),
            std::vector<std::string>());
}

TEST_F(SecondStartTest, VersionNeedsNoDisplay) {
  QProcessEnvironment noDisplay = environment;
  noDisplay.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
  noDisplay.remove(u"DISPLAY"_s);
  noDisplay.remove(u"WAYLAND_DISPLAY"_s);
  const Run version = run({u"--version"_s}, noDisplay);
  EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
  EXPECT_EQ(version.out, u"Pelmora %1 (build %2)\n"_s.arg(QStringLiteral(PELMORA_VERSION)).arg(PELMORA_BUILD_NUMBER));
}

}  // namespace
