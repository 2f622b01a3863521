// The main of every test binary: an isolated environment, the application object, and a Qt message
// handler that fails the running test on any warning it did not expect.
#include "support/QtMessages.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#if defined(PELMORA_TEST_APP_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

#include <cstdlib>

int main(int argc, char** argv) {
#if defined(PELMORA_TEST_OFFSCREEN_CONFIG)
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + PELMORA_TEST_OFFSCREEN_CONFIG);
#endif
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  // No test touches the real settings, caches or Trash.
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pelmora-test-XXXXXX"));
  if (!home.isValid()) {
    std::fprintf(stderr, "Unable to make a temporary home folder\n");
    return 2;
  }
  const QByteArray root = QFile::encodeName(home.path());
  for (const char* name : {"config", "data", "cache", "runtime"}) QDir(home.path()).mkpath(QString::fromLatin1(name));
  QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_CONFIG_HOME", root + "/config");
  qputenv("XDG_DATA_HOME", root + "/data");
  qputenv("XDG_CACHE_HOME", root + "/cache");
  qputenv("XDG_RUNTIME_DIR", root + "/runtime");
  qputenv("PELMORA_TEST_ROOT", root);

  ::testing::InitGoogleTest(&argc, argv);
  TestApplication app(argc, argv);
  pelmora::test::installQtMessageHandler();
  return RUN_ALL_TESTS();
}
