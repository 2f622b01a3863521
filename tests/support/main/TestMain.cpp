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
  // Each binary runs on the platform it is made for, whatever the caller's environment says: a build
  // server's QT_QPA_PLATFORM=offscreen would drop the offscreen screen of the window tests, or take the x11
  // tests off their X server. Scale factors would change every geometry the window tests check.
#if defined(PELMORA_TEST_PLATFORM_XCB)
  // Without a display there is no X server to run on; the tests then skip, as their environment is missing.
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
#else
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + PELMORA_TEST_OFFSCREEN_CONFIG);
#endif
  for (const char* scaling : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"})
    qunsetenv(scaling);
  // The fakes on loopback are reached directly, whatever proxy the caller uses; the proxy tests set their own.
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                            "no_proxy", "NO_PROXY"})
    qunsetenv(proxy);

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
