// The autostart entry: what counts as registered, and registering and removing it.
#include "platform/LoginItem.h"

#include "platform/DesktopEntry.h"
#include "support/ReadOnlyFolder.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString kExecutable = u"/opt/Pelmora/pelmora"_s;

class LoginItemTest : public ::testing::Test {
 protected:
  QString folder() const { return dir.filePath(u"autostart"_s); }
  // Each call makes a new object, so the checks depend on what is on disk and not on anything an
  // earlier LoginItem held.
  LoginItem item(const QString& executable = kExecutable) const { return LoginItem(folder(), executable); }

  // A failed ASSERT here returns from this helper only; the calling test carries on with the
  // failure recorded.
  void writeEntry(const QByteArray& contents) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile file(item().filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
  }
  // A missing file and an empty one both give an empty array, so tests that care about the
  // difference check for existence separately.
  QByteArray entry() const {
    QFile file(item().filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir;
};

TEST_F(LoginItemTest, TheEntryIsNamedAfterTheProgramInTheAutostartFolder) {
  EXPECT_EQ(item().filePath(), folder() + u"/com.tamberlow.Pelmora.desktop"_s);
  // Needs XDG_CONFIG_HOME to be set; without it the expected value would shrink to "/autostart".
  EXPECT_EQ(LoginItem::defaultFolder(), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + u"/autostart"_s);
}

struct Entry {
  // Becomes the suffix of the generated test's name, so it must be unique and hold only characters
  // GoogleTest accepts there.
  const char* name;
  std::optional<QByteArray> contents;  // none: no file
  bool registered;
};

class LoginItemRegisteredTest : public LoginItemTest, public ::testing::WithParamInterface<Entry> {};

TEST_P(LoginItemRegisteredTest, RegisteredIsAVisibleEntryThatStartsThisExecutable) {
  if (GetParam().contents) writeEntry(*GetParam().contents);
  EXPECT_EQ(item().isRegistered(), GetParam().registered);
}

// An entry counts when Exec, in the [Desktop Entry] group, names exactly this executable and
// Hidden is not true. Quotes around the path make no difference, but an added argument does. An
// unclosed quote or a missing group header means not registered, not an error.
INSTANTIATE_TEST_SUITE_P(
    Entries, LoginItemRegisteredTest,
    ::testing::Values(Entry{"Missing", std::nullopt, false},
                      Entry{"Ours", "[Desktop Entry]\nType=Application\nExec=/opt/Pelmora/pelmora\n", true},
                      Entry{"OursQuoted", "[Desktop Entry]\nExec=\"/opt/Pelmora/pelmora\"\n", true},
                      Entry{"ShownExplicitly", "[Desktop Entry]\nHidden=false\nExec=/opt/Pelmora/pelmora\n", true},
                      Entry{"Hidden", "[Desktop Entry]\nHidden=true\nExec=/opt/Pelmora/pelmora\n", false},
                      Entry{"AnotherPath", "[Desktop Entry]\nExec=/usr/bin/pelmora\n", false},
                      Entry{"WithAnArgument", "[Desktop Entry]\nExec=/opt/Pelmora/pelmora --hidden\n", false},
                      Entry{"ExecInAnotherGroup",
                            "[Desktop Entry]\nType=Application\n[Other]\nExec=/opt/Pelmora/pelmora\n", false},
                      Entry{"MalformedExec", "[Desktop Entry]\nExec=\"/opt/Pelmora/pelmora\n", false},
                      Entry{"NotADesktopFile", "Exec=/opt/Pelmora/pelmora\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginItemTest, RegisteringWritesTheEntryInPlaceOfAnotherAndUnregisteringRemovesIt) {
  // Starts from an entry that is wrong twice, by its program and by Hidden, so registering must
  // replace the whole file: changing Exec alone would leave it hidden.
  writeEntry("[Desktop Entry]\nExec=/usr/bin/pelmora\nHidden=true\n");
  ASSERT_TRUE(item().registerItem());
  EXPECT_TRUE(item().isRegistered());
  EXPECT_FALSE(item(u"/usr/bin/pelmora"_s).isRegistered());
  EXPECT_EQ(entry(),
            "[Desktop Entry]\nType=Application\nName=Pelmora\nComment=Starts Pelmora when you log in\n"
            "Exec=/opt/Pelmora/pelmora\nTerminal=false\n");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(item().filePath()).constData(), &info), 0);
  // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  ASSERT_TRUE(item().unregisterItem());
  EXPECT_FALSE(QFileInfo::exists(item().filePath()));
  EXPECT_FALSE(item().isRegistered());
  // Nothing left to remove is no failure.
  EXPECT_TRUE(item().unregisterItem());
}

TEST_F(LoginItemTest, RegisteringMakesTheAutostartFolder) {
  ASSERT_FALSE(QFileInfo::exists(folder()));
  ASSERT_TRUE(item().registerItem());
  EXPECT_TRUE(item().isRegistered());
}

// A path with a blank and a "%" is quoted in the Exec line, started through /bin/sh, and read back as the
// same path.
TEST_F(LoginItemTest, AnExecutableWithABlankAndAPercentRoundTrips) {
  const QString awkward = u"/opt/My Apps/100% pelmora"_s;
  ASSERT_TRUE(item(awkward).registerItem());
  EXPECT_TRUE(entry().contains(
      "\nExec=/bin/sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" \"/opt/My Apps/100%% pelmora\"\n"))
      << entry().constData();
  EXPECT_TRUE(item(awkward).isRegistered());
  // The doubled percent sign exists only in the file. Taken as a path it names another program, as
  // does the path cut at its first blank below.
  EXPECT_FALSE(item(u"/opt/My Apps/100%% pelmora"_s).isRegistered());
  EXPECT_FALSE(item(u"/opt/My"_s).isRegistered());
}

// A program whose path holds "%" is started by every launcher: by the format's rules (quotes, escapes and
// "%%" read as KDE's launcher reads them), and by GLib, which looks the program up by the Exec value's
// first word before it turns "%%" into "%". Where gio and kioclient are installed they start it for real.
TEST_F(LoginItemTest, AnEntryForAProgramWhosePathHoldsAPercentIsStartedByTheLaunchers) {
  // The name gathers characters that are special to the Exec line, the shell or both; an unescaped
  // $HOME, for one, would be expanded.
  const QString folder = dir.filePath(u"50%off dir/it's \"here\" $HOME"_s);
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString program = folder + u"/pelmora"_s;
  const QString marker = dir.filePath(u"started"_s);
  {
    // The block closes the script before anything starts it: its text must be flushed, and Linux
    // can refuse to run a file that is still open for writing.
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script records the path it was started by, without a newline, so the marker can be
    // compared with the program's path byte for byte.
    script.write("#!/bin/sh\nprintf '%s' \"$0\" > \"" + QFile::encodeName(marker) + "\"\n");
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  ASSERT_TRUE(item(program).registerItem());
  EXPECT_TRUE(item(program).isRegistered());
  const std::optional<DesktopEntry> read = DesktopEntry::parse(entry());
  ASSERT_TRUE(read);
  const QString exec = read->value(u"Desktop Entry"_s, u"Exec"_s).value_or(QString());
  const std::optional<QStringList> arguments = DesktopEntry::expandExec(exec);
  ASSERT_TRUE(arguments && !arguments->isEmpty()) << exec.toStdString();
  // GLib's lookup: the first word as written names a program that is there.
  const QString firstWord = exec.section(u' ', 0, 0);
  EXPECT_FALSE(firstWord.contains(u'%')) << exec.toStdString();
  EXPECT_EQ(firstWord, arguments->first());
  EXPECT_TRUE(QFileInfo(firstWord).isExecutable()) << exec.toStdString();

  // Polls because a launcher may return before the program has written its marker. The whole
  // content is compared, so a half-written path does not count.
  const auto startedThis = [&] {
    return test::spinUntil([&] {
      QFile started(marker);
      return started.open(QIODevice::ReadOnly) && QFile::decodeName(started.readAll()) == program;
    });
  };
  // True only if the command started, ended by itself within ten seconds and returned 0.
  const auto run = [](const QString& command, const QStringList& args) {
    QProcess process;
    process.start(command, args);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  };
  // The format's own rules, as a launcher that follows them runs the entry.
  ASSERT_TRUE(run(arguments->first(), arguments->mid(1)));
  EXPECT_TRUE(startedThis()) << exec.toStdString();

  for (const QStringList& launcher : {QStringList{u"gio"_s, u"launch"_s}, QStringList{u"kioclient5"_s, u"exec"_s},
                                      QStringList{u"kioclient"_s, u"exec"_s}}) {
    const QString found = QStandardPaths::findExecutable(launcher.first());
    // A launcher that is not installed is skipped, not failed; the direct run above covers the
    // format's rules on every machine.
    if (found.isEmpty()) continue;
    SCOPED_TRACE(found.toStdString());
    // Otherwise the marker of the previous run would satisfy startedThis() even if this launcher
    // started nothing.
    QFile::remove(marker);
    EXPECT_TRUE(run(found, launcher.mid(1) + QStringList{item(program).filePath()}));
    EXPECT_TRUE(startedThis());
  }
}

TEST_F(LoginItemTest, AFailureLeavesTheEntryThereAsItWas) {
  const QByteArray old = "[Desktop Entry]\nExec=/usr/bin/pelmora\n";
  writeEntry(old);
  {
    // Only the folder is locked, until the end of the block. Removing a file needs write
    // permission on its folder, and registering fails too, though the old entry itself could be
    // written to.
    test::ReadOnlyFolder readOnly(folder());
    const Result<void> registered = item().registerItem();
    ASSERT_FALSE(registered);
    EXPECT_TRUE(registered.error().description.startsWith(u"Unable to write "_s + item().filePath() + u": "_s))
        << registered.error().description.toStdString();
    const Result<void> unregistered = item().unregisterItem();
    ASSERT_FALSE(unregistered);
    EXPECT_EQ(unregistered.error().description, u"Unable to remove %1: Permission denied"_s.arg(item().filePath()));
  }
  EXPECT_EQ(entry(), old);
  // Hidden files are listed as well, so a temporary file left by the failed write would show up
  // here.
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{u"com.tamberlow.Pelmora.desktop"_s});
}

}  // namespace
