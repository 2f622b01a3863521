/*
 * Checks how trouble with the settings file is made known: a log line straight away, and an alert
 * once the main queue runs. start() writes the file, opens a context with a manual clock over it
 * and installs the reporter after the alerts and the log are in place. Each test then writes a
 * setting, reads the log, advances the clock by 0 and reads the alerts.
 */
#include "elements/SettingsTroubleReporter.h"

#include "elements/CoreContext.h"
#include "platform/UserDefaults.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

// A context over a real settings file, told about its trouble the way the program is.
class SettingsTroubleReporterTest : public ::testing::Test {
 protected:
  void start(const QByteArray& fileText) {
    QDir().mkpath(folder());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fileText);
    file.close();
    context = std::make_unique<CoreContext>(std::make_unique<SettingsUserDefaults>(path()), Scheduler::Clock::Manual);
    context->setAlerts(&alerts);
    context->setLogSink(&log);
    SettingsTroubleReporter::install(*context);
  }
  QString folder() const { return dir.filePath(u"cfg"_s); }
  QString path() const { return dir.filePath(u"cfg/Pelmora.ini"_s); }
  UserDefaults& store() { return context->userDefaults(); }

  QTemporaryDir dir;
  test::RecordingAlerts alerts;
  test::RecordingLog log;
  // Declared last so that it is destroyed first, while the alerts, the log and the folder it was
  // given still exist.
  std::unique_ptr<CoreContext> context;
};

TEST_F(SettingsTroubleReporterTest, AKeptCopyIsLoggedAndAlertedOnceWithWhereItIs) {
  // The quote after note= is never closed, which is what makes this text unreadable as settings.
  start("[General]\nnote=\"half\nbookmark-A=folder a\n");
  store().setString(u"lastVersion"_s, u"7"_s);
  // The alert waits for the main queue; the log line does not.
  EXPECT_TRUE(alerts.shown.isEmpty());
  ASSERT_EQ(log.lines.size(), 1);
  const QStringList kept = QDir(folder()).entryList({u"Pelmora.ini.unreadable-*"_s}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_TRUE(log.lines.first().contains(QDir(folder()).filePath(kept.first())));
  context->scheduler().advance(Scheduler::Millis(0));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown.first().startsWith(u"Some settings could not be read|"_s));
  EXPECT_TRUE(alerts.shown.first().contains(kept.first()));
}

TEST_F(SettingsTroubleReporterTest, EveryFailedWriteIsLoggedAndOnlyTheFirstAlerted) {
  start("[General]\nbookmark-A=folder a\n");
  ASSERT_TRUE(QDir(folder()).removeRecursively());
  {
    // A plain file takes the place of the folder, so no settings file can be created below it and
    // both writes fail.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  store().setString(u"accounts"_s, u"[]"_s);
  store().setString(u"lastVersion"_s, u"7"_s);
  context->scheduler().advance(Scheduler::Millis(0));
  // Two failed writes give two log lines but, below, a single alert.
  ASSERT_EQ(log.lines.size(), 2);
  for (const QString& line : log.lines)
    EXPECT_TRUE(line.startsWith(u"The settings could not be saved to \""_s + path()));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown.first().startsWith(u"The settings could not be saved|"_s));
  EXPECT_TRUE(alerts.shown.first().contains(path()));
  // Still running on the values in memory.
  EXPECT_EQ(store().string(u"bookmark-A"_s), u"folder a"_s);
  // A value written after the folder was lost must read back just like the one loaded before.
  EXPECT_EQ(store().string(u"lastVersion"_s), u"7"_s);
}

}  // namespace
}  // namespace pelmora
