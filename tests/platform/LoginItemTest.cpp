// The autostart entry: what counts as registered, and registering and removing it.
#include "platform/LoginItem.h"

#include "support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString kExecutable = u"/opt/Pelmora/pelmora"_s;

class LoginItemTest : public ::testing::Test {
 protected:
  QString folder() const { return dir.filePath(u"autostart"_s); }
  LoginItem item(const QString& executable = kExecutable) const { return LoginItem(folder(), executable); }

  void writeEntry(const QByteArray& contents) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile file(item().filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
  }
  QByteArray entry() const {
    QFile file(item().filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir;
};

TEST_F(LoginItemTest, TheEntryIsNamedAfterTheProgramInTheAutostartFolder) {
  EXPECT_EQ(item().filePath(), folder() + u"/com.tamberlow.Pelmora.desktop"_s);
  EXPECT_EQ(LoginItem::defaultFolder(), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + u"/autostart"_s);
}

struct Entry {
  const char* name;
  std::optional<QByteArray> contents;  // none: no file
  bool registered;
};

class LoginItemRegisteredTest : public LoginItemTest, public ::testing::WithParamInterface<Entry> {};

TEST_P(LoginItemRegisteredTest, RegisteredIsAVisibleEntryThatStartsThisExecutable) {
  if (GetParam().contents) writeEntry(*GetParam().contents);
  EXPECT_EQ(item().isRegistered(), GetParam().registered);
}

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
  writeEntry("[Desktop Entry]\nExec=/usr/bin/pelmora\nHidden=true\n");
  ASSERT_TRUE(item().registerItem());
  EXPECT_TRUE(item().isRegistered());
  EXPECT_FALSE(item(u"/usr/bin/pelmora"_s).isRegistered());
  EXPECT_EQ(entry(),
            "[Desktop Entry]\nType=Application\nName=Pelmora\nComment=Starts Pelmora when you log in\n"
            "Exec=/opt/Pelmora/pelmora\nTerminal=false\n");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(item().filePath()).constData(), &info), 0);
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

// A path with a blank and a "%" is quoted in the Exec line and read back as the same path.
TEST_F(LoginItemTest, AnExecutableWithABlankAndAPercentRoundTrips) {
  const QString awkward = u"/opt/My Apps/100% pelmora"_s;
  ASSERT_TRUE(item(awkward).registerItem());
  EXPECT_TRUE(entry().contains("\nExec=\"/opt/My Apps/100%% pelmora\"\n")) << entry().constData();
  EXPECT_TRUE(item(awkward).isRegistered());
  EXPECT_FALSE(item(u"/opt/My Apps/100%% pelmora"_s).isRegistered());
  EXPECT_FALSE(item(u"/opt/My"_s).isRegistered());
}

TEST_F(LoginItemTest, AFailureLeavesTheEntryThereAsItWas) {
  const QByteArray old = "[Desktop Entry]\nExec=/usr/bin/pelmora\n";
  writeEntry(old);
  {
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
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{u"com.tamberlow.Pelmora.desktop"_s});
}

}  // namespace
