// The file managers' action files: where installing puts them, with which modes, and the start-up's
// rewrite of the ones there.
#include "platform/FileManagerActions.h"

#include "platform/DesktopEntry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <map>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr time_t kLongAgo = 1'000'000'000;

class FileManagerActionsTest : public ::testing::Test {
 protected:
  QString data() const { return dir.filePath(u"data"_s); }
  FileManagerActions actions(const QString& executable = u"/opt/Pelmora/pelmora"_s) const {
    return FileManagerActions(data(), executable);
  }
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  static mode_t mode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  static time_t modified(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mtim.tv_sec : 0;
  }
  static void age(const QString& path) {
    const timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
  }

  QTemporaryDir dir;
};

// Each file with its mode and, for the desktop files, the group whose Exec runs each action.
struct Expected {
  QString path;
  mode_t mode;
  std::map<QString, QString> execByGroup;  // group -> the word after --service
};

std::vector<Expected> expectedFiles() {
  return {
      {u"kio/servicemenus/com.tamberlow.Pelmora.desktop"_s,
       0755,
       {{u"Desktop Action copyToPelmora"_s, u"copy"_s}, {u"Desktop Action moveToPelmora"_s, u"move"_s}}},
      {u"nemo/actions/com.tamberlow.Pelmora.copy.nemo_action"_s, 0644, {{u"Nemo Action"_s, u"copy"_s}}},
      {u"nemo/actions/com.tamberlow.Pelmora.move.nemo_action"_s, 0644, {{u"Nemo Action"_s, u"move"_s}}},
      {u"file-manager/actions/com.tamberlow.Pelmora.copy.desktop"_s,
       0644,
       {{u"X-Action-Profile default"_s, u"copy"_s}}},
      {u"file-manager/actions/com.tamberlow.Pelmora.move.desktop"_s,
       0644,
       {{u"X-Action-Profile default"_s, u"move"_s}}},
      {u"nautilus/scripts/Copy to Pelmora"_s, 0755, {}},
      {u"nautilus/scripts/Move to Pelmora"_s, 0755, {}},
  };
}

TEST_F(FileManagerActionsTest, InstallingWritesEveryFileWithItsModeAndCommand) {
  ASSERT_TRUE(actions().install());
  QStringList expectedPaths;
  for (const Expected& expected : expectedFiles()) {
    const QString path = data() + u'/' + expected.path;
    expectedPaths.append(path);
    ASSERT_TRUE(QFileInfo::exists(path)) << expected.path.toStdString();
    EXPECT_EQ(mode(path), expected.mode) << expected.path.toStdString();
    if (expected.execByGroup.empty()) continue;
    const std::optional<DesktopEntry> entry = DesktopEntry::parse(read(path));
    ASSERT_TRUE(entry) << expected.path.toStdString();
    for (const auto& [group, kind] : expected.execByGroup) {
      const std::optional<QString> exec = entry->value(group, u"Exec"_s);
      ASSERT_TRUE(exec) << expected.path.toStdString() << " " << group.toStdString();
      EXPECT_EQ(DesktopEntry::expandExec(*exec, {u"/x/a b"_s, u"/x/c"_s}),
                (QStringList{u"/opt/Pelmora/pelmora"_s, u"--service"_s, kind, u"--"_s, u"/x/a b"_s, u"/x/c"_s}));
    }
  }
  EXPECT_EQ(actions().filePaths(), expectedPaths);
  // A script runs the program with its own arguments, never as a string.
  EXPECT_EQ(read(expectedPaths.back()),
            "#!/bin/sh\n# Move the selected items into one of your Pelmora accounts\n"
            "exec '/opt/Pelmora/pelmora' --service move -- \"$@\"\n");
}

TEST_F(FileManagerActionsTest, TheScriptQuotesAnExecutableWithAQuoteInItsName) {
  ASSERT_TRUE(actions(u"/opt/it's here/pelmora"_s).install());
  EXPECT_TRUE(read(data() + u"/nautilus/scripts/Copy to Pelmora"_s).contains("exec '/opt/it'\\''s here/pelmora' "));
}

// Installed where its path needs quoting or holds a "%", the program is started by every action with the
// selected files. By the format's rules a "%" inside quotes is undefined, and GLib looks the program up by
// the line's first word before it reads "%%": the line holds no "%" but the files' field code, and its first
// word is a program that is there.
TEST_F(FileManagerActionsTest, EveryActionStartsTheProgramWhereverItLies) {
  const QString record = dir.filePath(u"arguments"_s);
  for (const QString& place : {u"plain/pelmora"_s, u"My Apps/pelmora"_s, u"100%/pel%mora%"_s,
                               u"it's 50%% \"off\" $HOME `x` \\ %/pel%%mora"_s}) {
    const QString program = dir.filePath(place);
    SCOPED_TRACE(program.toStdString());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(program).path()));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + QFile::encodeName(record) + "\"\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(actions(program).install());

    for (const Expected& expected : expectedFiles()) {
      const std::optional<DesktopEntry> entry = DesktopEntry::parse(read(data() + u'/' + expected.path));
      for (const auto& [group, kind] : expected.execByGroup) {
        SCOPED_TRACE(expected.path.toStdString() + " " + group.toStdString());
        ASSERT_TRUE(entry);
        const QString exec = entry->value(group, u"Exec"_s).value_or(QString());
        EXPECT_EQ(exec.count(u'%'), 1) << exec.toStdString();
        EXPECT_TRUE(exec.endsWith(u" %F"_s)) << exec.toStdString();
        const std::optional<QStringList> command = DesktopEntry::expandExec(exec, {u"/x/a b"_s, u"/x/%c"_s});
        ASSERT_TRUE(command && !command->isEmpty()) << exec.toStdString();
        EXPECT_TRUE(QFileInfo(command->constFirst()).isExecutable()) << exec.toStdString();

        QFile::remove(record);
        QProcess process;
        process.start(command->constFirst(), command->mid(1));
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        EXPECT_EQ(
            QString::fromUtf8(read(record)),
            QStringList({program, u"--service"_s, kind, u"--"_s, u"/x/a b"_s, u"/x/%c"_s, QString()}).join(u'\n'));
      }
    }
  }
}

// Pelmora moved: the files the user has are made to run it from where it is now; the others stay absent,
// and a file that already runs it is not written again.
TEST_F(FileManagerActionsTest, TheRewriteUpdatesTheFilesThereAndCreatesNone) {
  ASSERT_TRUE(actions(u"/old/place/pelmora"_s).install());
  const QStringList paths = actions().filePaths();
  const QString removedMenu = paths.at(0);
  const QString removedScript = paths.at(5);
  ASSERT_TRUE(QFile::remove(removedMenu));
  ASSERT_TRUE(QFile::remove(removedScript));
  const FileManagerActions moved = actions(u"/new place/pelmora"_s);
  const std::vector<FileManagerActions::File> wanted = moved.files();
  // One of them already names the new place.
  const QString current = paths.at(1);
  ASSERT_TRUE(DesktopEntry::writeFile(current, wanted.at(1).contents, 0644));
  age(current);

  ASSERT_TRUE(moved.rewriteExisting());
  EXPECT_FALSE(QFileInfo::exists(removedMenu));
  EXPECT_FALSE(QFileInfo::exists(removedScript));
  for (qsizetype i = 0; i < paths.size(); ++i) {
    if (paths.at(i) == removedMenu || paths.at(i) == removedScript) continue;
    EXPECT_EQ(read(paths.at(i)), wanted.at(static_cast<size_t>(i)).contents) << paths.at(i).toStdString();
    EXPECT_EQ(mode(paths.at(i)), wanted.at(static_cast<size_t>(i)).mode) << paths.at(i).toStdString();
  }
  EXPECT_EQ(modified(current), kLongAgo);
}

TEST_F(FileManagerActionsTest, AFolderThatCannotBeMadeFailsItsFilesAndTheOthersAreWritten) {
  // A file where the service menus' folder would go.
  ASSERT_TRUE(QDir().mkpath(data()));
  QFile blocker(data() + u"/kio"_s);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  const Result<void> installed = actions().install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().description, u"Unable to create the folder %1/kio/servicemenus"_s.arg(data()));
  const QStringList paths = actions().filePaths();
  EXPECT_FALSE(QFileInfo::exists(paths.front()));
  for (qsizetype i = 1; i < paths.size(); ++i) EXPECT_TRUE(QFileInfo::exists(paths.at(i))) << paths.at(i).toStdString();
}

}  // namespace
