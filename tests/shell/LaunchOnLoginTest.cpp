// Launch at login: the start-up's reconcile with "launchOnLogin" and the checkbox's call, on a real
// autostart folder, with failures in the system log.
#include "shell/LaunchOnLogin.h"

#include "elements/Defaults.h"
#include "platform/LoginItem.h"
#include "shell/AppDelegate.h"
#include "support/ReadOnlyFolder.h"
#include "support/RecordingSystemLog.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// The entries that place() writes carry this path as literal text in their Exec line; change both
// together, or "ours" no longer matches.
const QString kExecutable = u"/opt/Pelmora/pelmora"_s;
// Entries are dated back to this, so that a rewrite shows in the modification time.
constexpr time_t kLongAgo = 1'000'000'000;

// What is in the autostart folder beforehand. "hidden" is our own entry plus Hidden=true, which by
// the autostart convention counts as if the file were deleted, so it does not register the
// program.
enum class Existing { none, ours, hidden, anotherPath };

class LaunchOnLoginTest : public test::UiContextTest {
 protected:
  // The log's address is taken before ownership moves into the LaunchOnLogin object, which the
  // delegate then holds. The members already exist when this body runs, so delegate and home can
  // be used.
  LaunchOnLoginTest() {
    auto log = std::make_unique<test::RecordingSystemLog>();
    systemLog = log.get();
    delegate->setLaunchOnLogin(std::make_unique<LaunchOnLogin>(LoginItem(folder(), kExecutable), std::move(log)));
  }

  // Lies inside the temporary home, so the autostart folder of the user running the tests is not
  // touched. The fixture does not create it.
  QString folder() const { return home.filePath(u"config/autostart"_s); }
  QString entryPath() const { return folder() + u"/com.tamberlow.Pelmora.desktop"_s; }

  // An entry as an earlier run or another program left it, dated long ago.
  void place(Existing existing) {
    // Leaves the folder missing as well as the entry, so registering has to create both.
    if (existing == Existing::none) return;
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile file(entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\n");
    file.write(existing == Existing::anotherPath ? "Exec=/usr/local/bin/pelmora\n" : "Exec=/opt/Pelmora/pelmora\n");
    if (existing == Existing::hidden) file.write("Hidden=true\n");
    // Closed before the dating, because a buffered write that reaches the disk later would set the
    // modification time to now.
    file.close();
    const timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(entryPath()).constData(), times, 0), 0);
    // Kept for comparison. Reading the file back does not alter its modification time.
    placed = contents();
  }

  // A missing file reads as empty, like an empty one; tests that care about the difference ask for
  // existence.
  QByteArray contents() const {
    QFile file(entryPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // True for an entry written for the first time too, since its time is then the present and not
  // kLongAgo. A missing file counts as not rewritten.
  bool rewritten() const {
    struct stat info {};
    return ::stat(QFile::encodeName(entryPath()).constData(), &info) == 0 && info.st_mtim.tv_sec != kLongAgo;
  }
  // Asks a new LoginItem, so the answer comes from the folder and not from anything the delegate
  // remembers.
  bool registered() const { return LoginItem(folder(), kExecutable).isRegistered(); }

  QTemporaryDir home;
  std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(context());
  // Not owned: valid while the delegate keeps its LaunchOnLogin.
  test::RecordingSystemLog* systemLog = nullptr;
  QByteArray placed;
};

struct Sync {
  const char* name;
  bool setting;
  Existing existing;
  bool fileAfter;
  bool rewrittenAfter;
};

class LaunchOnLoginSyncTest : public LaunchOnLoginTest, public ::testing::WithParamInterface<Sync> {};

TEST_P(LaunchOnLoginSyncTest, TheStartUpRegistersOnlyWhatTheSettingWantsAndIsMissing) {
  // The setting and the entry are both in place before the sync, as they would be when the program
  // starts.
  const Sync& c = GetParam();
  context().defaults().launchOnLogin.setEnabled(c.setting);
  place(c.existing);
  delegate->syncLaunchAtLogin();
  EXPECT_EQ(QFileInfo::exists(entryPath()), c.fileAfter);
  EXPECT_EQ(rewritten(), c.rewrittenAfter);
  // An entry that was written must register the program; one that was left must be the same byte
  // for byte. With no file there is nothing to compare.
  if (c.rewrittenAfter) {
    EXPECT_TRUE(registered());
  } else if (c.fileAfter) {
    EXPECT_EQ(contents(), placed);
  }
  EXPECT_TRUE(systemLog->lines.isEmpty()) << systemLog->lines.join(u'\n').toStdString();
}

// The reconcile only ever adds: with the setting off an existing entry stays, unlike with the
// checkbox. The lambda turns the case names into test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchOnLoginSyncTest,
                         ::testing::Values(Sync{"OnWithoutAnEntryWritesIt", true, Existing::none, true, true},
                                           Sync{"OnWithOursLeavesItAlone", true, Existing::ours, true, false},
                                           Sync{"OnWithAnotherPathRewritesIt", true, Existing::anotherPath, true, true},
                                           Sync{"OnWithAHiddenOneRewritesIt", true, Existing::hidden, true, true},
                                           Sync{"OffLeavesAnEntryInPlace", false, Existing::ours, true, false},
                                           Sync{"OffWritesNothing", false, Existing::none, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchOnLoginTest, TheCheckboxRemovesTheEntryOrWritesItAnew) {
  // Starts with an entry that is already right. The start-up would leave it alone, but the
  // checkbox writes it anew.
  place(Existing::ours);
  delegate->setLaunchAtLogin(true);
  EXPECT_TRUE(rewritten());
  EXPECT_TRUE(registered());
  EXPECT_TRUE(delegate->launchOnLogin()->isEnabled());

  delegate->setLaunchAtLogin(false);
  EXPECT_FALSE(QFileInfo::exists(entryPath()));
  EXPECT_FALSE(delegate->launchOnLogin()->isEnabled());
  EXPECT_TRUE(systemLog->lines.isEmpty());
}

struct Failure {
  const char* name;
  bool on;  // the value applied: through the start-up's reconcile when on, the checkbox when off
  QString logged;
};

class LaunchOnLoginFailureTest : public LaunchOnLoginTest, public ::testing::WithParamInterface<Failure> {};

// A folder that cannot be written leaves the entry as it was, says why in the system log, and leaves
// the user's choice alone.
TEST_P(LaunchOnLoginFailureTest, AnUnwritableFolderLeavesTheEntryAndLogsTheReason) {
  const Failure& c = GetParam();
  context().defaults().launchOnLogin.setEnabled(c.on);
  // An entry with another path gives both directions something to do: enabling must replace it and
  // disabling must remove it. Our own entry would be left alone and no write would be tried.
  place(Existing::anotherPath);
  {
    test::ReadOnlyFolder readOnly(folder());
    // Enabling goes through the start-up, which reads the setting stored above; disabling passes
    // its value directly.
    if (c.on)
      delegate->syncLaunchAtLogin();
    else
      delegate->setLaunchAtLogin(false);
  }
  EXPECT_EQ(contents(), placed);
  EXPECT_FALSE(rewritten());
  // Asserted, because front() below needs a line to exist.
  ASSERT_EQ(systemLog->lines.size(), 1);
  const QString& line = systemLog->lines.front();
  EXPECT_TRUE(line.startsWith(c.logged)) << line.toStdString();
  EXPECT_TRUE(line.contains(entryPath())) << line.toStdString();
  // The failure must not flip the setting, so it is checked both through the typed accessor and
  // under its stored key.
  EXPECT_EQ(context().defaults().launchOnLogin.enabled(), c.on);
  EXPECT_EQ(userDefaults().value(u"launchOnLogin"_s).toBool(), c.on);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, LaunchOnLoginFailureTest,
    ::testing::Values(Failure{"Enable", true, u"Failed to enable launch at login: Unable to write "_s},
                      Failure{"Disable", false, u"Failed to disable launch at login: Unable to remove "_s}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
