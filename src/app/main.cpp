#include "platform/AppContext.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pelmora"));
  QApplication::setOrganizationName(QStringLiteral("Pelmora"));
  QApplication::setApplicationVersion(QStringLiteral(PELMORA_VERSION));
  QApplication::setDesktopFileName(QStringLiteral(PELMORA_BUNDLE_ID));

  pelmora::AppContext context(std::make_unique<pelmora::SettingsUserDefaults>(), pelmora::Scheduler::Clock::Real);
  pelmora::AppDelegate delegate(context);
  delegate.applicationDidFinishLaunching();
  return QApplication::exec();
}
