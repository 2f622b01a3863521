#include "elements/SettingsTroubleReporter.h"
#include "local/LocalFolder.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"
#include "shell/AppDelegate.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

void printUsage() {
  std::fputs(
      "Usage: pelmora [FILE...]\n"
      "Starts Pelmora, or shows the window of the one already running.\n"
      "Files given are put into one of your accounts, as when dropped on it.\n"
      "\n"
      "  -h, --help     show this help\n"
      "  -v, --version  show the version\n",
      stdout);
}

struct CommandLine {
  QStringList files;  // absolute paths
  QString error;      // why the command line is refused
};

// Qt has taken its own options out of the arguments by now.
CommandLine parseArguments(const QStringList& arguments) {
  CommandLine line;
  bool optionsEnded = false;
  for (const QString& argument : arguments) {
    if (!optionsEnded && argument == u"--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && argument.startsWith(u'-') && argument.size() > 1) {
      line.error = u"pelmora: unknown option %1 (try --help)"_s.arg(argument);
      return line;
    }
    const QFileInfo file(argument);
    if (!file.exists()) {
      line.error = u"pelmora: no such file: %1"_s.arg(argument);
      return line;
    }
    line.files.append(file.absoluteFilePath());
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  // These two need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
      std::printf("Pelmora %s (build %d)\n", PELMORA_VERSION, PELMORA_BUILD_NUMBER);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      printUsage();
      return 0;
    }
  }

  QApplication app(argc, argv);
  // Closing the window leaves the program running: the tray icon, the hot key or a new start bring it back.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(u"Pelmora"_s);
  QApplication::setOrganizationName(u"Pelmora"_s);
  QApplication::setApplicationVersion(QStringLiteral(PELMORA_VERSION));
  QApplication::setDesktopFileName(QStringLiteral(PELMORA_BUNDLE_ID));

  const CommandLine line = parseArguments(QApplication::arguments().mid(1));
  if (!line.error.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(line.error));
    return 2;
  }

  // Before anything of the start-up: a later start touches no settings, tray or accounts.
  pelmora::SingleInstance instance(pelmora::SingleInstance::defaultFolder(), u"pelmora"_s);
  switch (instance.claim(pelmora::InstanceRequest{line.files})) {
    case pelmora::SingleInstance::Role::Forwarded: return 0;
    case pelmora::SingleInstance::Role::Failed:
      std::fprintf(stderr, "pelmora: %s\n", qPrintable(instance.errorString()));
      return 1;
    case pelmora::SingleInstance::Role::Primary: break;
  }

  auto settings = std::make_unique<pelmora::SettingsUserDefaults>();
  pelmora::SettingsUserDefaults& settingsFile = *settings;
  pelmora::AppContext context(std::move(settings), pelmora::Scheduler::Clock::Real);
  // The settings store outlives the queue, and writes what is left when it goes.
  settingsFile.deferWrites([&context](std::function<void()> write) { context.scheduler().post(std::move(write)); });
  pelmora::SettingsTroubleReporter::install(context);
  pelmora::LocalFolder::installKind(context);
  pelmora::AppDelegate delegate(context);
  delegate.useAccountService(context.accountService());
  QObject::connect(&instance, &pelmora::SingleInstance::filesOpened, &delegate, &pelmora::AppDelegate::openFiles);
  QObject::connect(&instance, &pelmora::SingleInstance::reopenRequested, &delegate,
                   &pelmora::AppDelegate::applicationShouldHandleReopen);
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate,
                   &pelmora::AppDelegate::applicationStateChanged);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &pelmora::AppDelegate::applicationWillTerminate);
  delegate.applicationDidFinishLaunching();
  if (!line.files.isEmpty()) delegate.openFiles(line.files);
  return QApplication::exec();
}
