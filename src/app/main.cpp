#include "desktop/AppStyle.h"
#include "desktop/DragPasteboard.h"
#include "drive/GoogleDriveAccount.h"
#include "drive/GoogleDriveAuth.h"
#include "dropbox/DropboxAuth.h"
#include "elements/AccountService.h"
#include "elements/SettingsTroubleReporter.h"
#include "local/LocalFolder.h"
#include "platform/DriveClient.h"
#include "platform/FileManagerActions.h"
#include "platform/FileNames.h"
#include "platform/FileOps.h"
#include "platform/InFlightFiles.h"
#include "platform/LoginItem.h"
#include "platform/ServiceAddresses.h"
#include "platform/SingleInstance.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "shell/AppContext.h"
#include "shell/AppDelegate.h"
#include "shell/DragListener.h"
#include "shell/LaunchOnLogin.h"
#include "shell/MacService.h"
#include "shell/MainMenu.h"
#include "shell/Plus.h"
#include "shell/PrefsWindowController.h"

#include <QApplication>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

void printUsage() {
  std::fputs(
      "Usage: pelmora [FILE...]\n"
      "       pelmora --service copy|move [FILE...]\n"
      "Starts Pelmora, or shows the window of the one already running.\n"
      "Files given are put into one of your accounts, as when dropped on it.\n"
      "With --service they are copied or moved into the account you pick, as the\n"
      "file managers' \"Copy to Pelmora\" and \"Move to Pelmora\" do.\n"
      "\n"
      "  -h, --help     show this help\n"
      "  -v, --version  show the version\n"
      "\n"
      "Exit status: 0 when everything given was handed over, 1 when some of it was not\n"
      "(each file left out is named), 2 when the command line was refused.\n",
      stdout);
}

struct CommandLine {
  // The files as file URLs made from their bytes: to open (no service), or for a file manager's action,
  // --service copy (0) or move (1).
  QList<QUrl> files;
  std::optional<quint8> service;
  // One line for each operand that cannot be handed over, with why.
  QStringList unusable;
  QString error;  // why the command line is refused
};

// An operand as the user can read it in a one-line message: bytes that are not UTF-8 and control
// characters (a newline in a name) are written as \xNN.
QString shownOperand(const QByteArray& bytes) {
  QString shown;
  for (qsizetype i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes.at(i));
    const qsizetype length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    const QByteArray sequence = bytes.mid(i, length);
    const QString decoded = QString::fromUtf8(sequence);
    const bool control = length == 1 && (lead < 0x20 || lead == 0x7f);
    if (!control && sequence.size() == length && decoded.toUtf8() == sequence) {
      shown += decoded;
      i += length;
    } else {
      shown += u"\\x"_s + QString::number(lead, 16).toUpper().rightJustified(2, u'0');
      ++i;
    }
  }
  return shown;
}

// An operand as a file URL made from its bytes: an absolute file:// URL as given, else a path, made absolute
// against the current folder. A relative name that merely starts like a URL ("file:notes.txt", as a file
// manager hands over the names in the folder shown) is a name. None, with why in `problem`, where the operand
// names no local file.
std::optional<QUrl> operandUrl(const QByteArray& argument, QString* problem) {
  if (argument.isEmpty()) {
    *problem = u"pelmora: an empty argument names no file"_s;
    return std::nullopt;
  }
  const qsizetype colon = argument.indexOf(':');
  const bool schemeLike = colon > 0 && std::isalpha(static_cast<unsigned char>(argument.front())) &&
                          std::all_of(argument.cbegin(), argument.cbegin() + colon, [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                          });
  const bool url = schemeLike && argument.mid(colon + 1).startsWith("//");
  std::filesystem::path path;
  if (url && argument.left(colon).toLower() == "file") {
    // Bytes past ASCII are percent-encoded first: the parser would read them as UTF-8 and lose the others.
    // (QByteArray::toPercentEncoding would encode the escapes already there too.)
    QByteArray encoded;
    for (const char c : argument) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte > ' ' && byte < 0x7f)
        encoded += c;
      else
        encoded += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
    }
    const QUrl given = QUrl::fromEncoded(encoded, QUrl::TolerantMode);
    const QString host = given.host();
    std::optional<std::filesystem::path> local;
    if (given.isValid() && !given.hasQuery() && !given.hasFragment() &&
        (host.isEmpty() || host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)) {
      QUrl withoutHost = given;
      withoutHost.setHost(QString());
      local = pelmora::FileNames::localPath(withoutHost);
    }
    if (!local || !local->is_absolute()) {
      *problem = u"pelmora: not a local file: %1"_s.arg(shownOperand(argument));
      return std::nullopt;
    }
    path = *local;
  } else if (url) {
    *problem = u"pelmora: not a local file: %1"_s.arg(shownOperand(argument));
    return std::nullopt;
  } else {
    std::error_code error;
    path = std::filesystem::absolute(std::filesystem::path(argument.toStdString()), error);
    if (error) {
      *problem = u"pelmora: cannot use %1: %2"_s.arg(shownOperand(argument), QString::fromStdString(error.message()));
      return std::nullopt;
    }
  }
  return pelmora::DesktopWorkspace::fileUrl(path);
}

// Qt has taken its own options out of the arguments by now.
CommandLine parseArguments(int argc, char** argv) {
  CommandLine line;
  bool optionsEnded = false;
  std::vector<QByteArray> operands;
  for (int i = 1; i < argc; ++i) {
    const QByteArray argument(argv[i]);
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && argument == "--service") {
      const QByteArray word = i + 1 < argc ? QByteArray(argv[++i]) : QByteArray();
      if (line.service || (word != "copy" && word != "move")) {
        line.error = u"pelmora: --service takes copy or move (try --help)"_s;
        return line;
      }
      line.service = word == "copy" ? 0 : 1;
      continue;
    }
    if (!optionsEnded && argument.startsWith('-') && argument.size() > 1) {
      line.error = u"pelmora: unknown option %1 (try --help)"_s.arg(shownOperand(argument));
      return line;
    }
    operands.push_back(argument);
  }
  for (const QByteArray& operand : operands) {
    QString problem;
    const std::optional<QUrl> url = operandUrl(operand, &problem);
    if (!url) {
      line.unusable.append(problem);
      continue;
    }
    // A file manager's action hands over a file that is not there: the account that receives it says what
    // went wrong, in the window the user looks at.
    if (!line.service) {
      std::error_code error;
      (void)std::filesystem::status(*pelmora::FileNames::localPath(*url), error);
      if (error) {
        line.unusable.append(
            error == std::errc::no_such_file_or_directory
                ? u"pelmora: no such file: %1"_s.arg(shownOperand(operand))
                : u"pelmora: cannot use %1: %2"_s.arg(shownOperand(operand), QString::fromStdString(error.message())));
        continue;
      }
    }
    line.files.append(*url);
  }
  // Nothing of what was given can be handed over: nothing is done.
  if (!operands.empty() && line.files.isEmpty()) line.error = line.unusable.join(u'\n');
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
  QApplication::setStyle(new pelmora::AppStyle(QApplication::style()->name()));
  // Closing the window leaves the program running: the tray icon, the hot key or a new start bring it back.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(u"Pelmora"_s);
  QApplication::setOrganizationName(u"Pelmora"_s);
  QApplication::setApplicationVersion(QStringLiteral(PELMORA_VERSION));
  QApplication::setDesktopFileName(QStringLiteral(PELMORA_BUNDLE_ID));

  const CommandLine line = parseArguments(argc, argv);
  if (!line.error.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(line.error));
    return 2;
  }
  // The files that can be used go all the same.
  for (const QString& problem : line.unusable) std::fprintf(stderr, "%s\n", qPrintable(problem));

  // Before anything of the start-up: a later start touches no settings, tray or accounts.
  pelmora::SingleInstance instance(pelmora::SingleInstance::defaultFolder(), u"pelmora"_s);
  const pelmora::InstanceRequest request =
      line.service ? pelmora::InstanceRequest{{}, line.service, line.files} : pelmora::InstanceRequest{line.files};
  switch (instance.claim(request)) {
    case pelmora::SingleInstance::Role::Forwarded: return line.unusable.isEmpty() ? 0 : 1;
    case pelmora::SingleInstance::Role::Refused:
    case pelmora::SingleInstance::Role::Failed:
      std::fprintf(stderr, "pelmora: %s\n", qPrintable(instance.errorString()));
      return 1;
    case pelmora::SingleInstance::Role::Primary: break;
  }

  auto settings = std::make_unique<pelmora::SettingsUserDefaults>();
  pelmora::SettingsUserDefaults& settingsFile = *settings;
  pelmora::AppContext context(std::move(settings), pelmora::Scheduler::Clock::Real);
  // What a killed run left on its way into place goes before anything new is on its way.
  for (const pelmora::Error& failure : context.fileOps().inFlight()->removeLeftovers())
    context.log(u"Unable to remove what a stopped transfer left:\n"_s + failure.description);
  // The settings store outlives the queue, and writes what is left when it goes.
  settingsFile.deferWrites([&context](std::function<void()> write) { context.scheduler().post(std::move(write)); });
  pelmora::SettingsTroubleReporter::install(context);
  pelmora::LocalFolder::installKind(context);
  // The cloud services' addresses and clients, where the environment names others.
  QStringList addressProblems;
  const pelmora::ServiceAddresses addresses = pelmora::ServiceAddresses::fromEnvironment(&addressProblems);
  for (const QString& problem : std::as_const(addressProblems))
    std::fprintf(stderr, "pelmora: %s\n", qPrintable(problem));
  pelmora::GoogleDriveAuth::Settings driveSettings = pelmora::GoogleDriveAuth::configured(context);
  if (addresses.googleAuthorize) driveSettings.endpoints.authorize = *addresses.googleAuthorize;
  if (addresses.googleToken) driveSettings.endpoints.token = *addresses.googleToken;
  if (addresses.googleClientId) {
    driveSettings.endpoints.clientId = *addresses.googleClientId;
    driveSettings.endpoints.clientSecret = addresses.googleClientSecret.value_or(QString());
  }
  context.accountService().setDriveSignIn(std::make_unique<pelmora::GoogleDriveAuth>(
      context, std::move(driveSettings),
      [driveBase = addresses.driveBase](const pelmora::AccountConfig& config, const pelmora::OAuthSession& session,
                                        std::shared_ptr<pelmora::RefreshingAuthorizer> authorizer) {
        auto account = pelmora::GoogleDriveAccount::make(config, session.email, std::move(authorizer));
        if (driveBase) account->driveClient().setBase(*driveBase);
        return account;
      }));
  pelmora::DropboxAuth::Settings dropboxSettings = pelmora::DropboxAuth::configured(context);
  if (addresses.dropboxApi) dropboxSettings.apiBase = *addresses.dropboxApi;
  if (addresses.dropboxContent) dropboxSettings.contentBase = *addresses.dropboxContent;
  if (addresses.dropboxAuthorize) dropboxSettings.authorizePage = *addresses.dropboxAuthorize;
  if (addresses.dropboxToken) dropboxSettings.tokenEndpoint = *addresses.dropboxToken;
  if (addresses.dropboxAppKey) dropboxSettings.appKey = *addresses.dropboxAppKey;
  context.accountService().setDropboxSignIn(
      std::make_unique<pelmora::DropboxAuth>(context, std::move(dropboxSettings)));
  pelmora::AppDelegate delegate(context);
  delegate.useAccountService(context.accountService());
  const QString executable = QCoreApplication::applicationFilePath();
  delegate.setLaunchOnLogin(
      std::make_unique<pelmora::LaunchOnLogin>(pelmora::LoginItem(pelmora::LoginItem::defaultFolder(), executable),
                                               std::make_unique<pelmora::SyslogSystemLog>()));
  const pelmora::FileManagerActions actions(pelmora::FileManagerActions::defaultFolder(), executable);
  std::unique_ptr<pelmora::MacService> services;
  std::unique_ptr<pelmora::PrefsWindowController> preferences;
  pelmora::StartupHooks hooks;
  std::unique_ptr<pelmora::DragListener> dragListener;
  hooks.makeDragListener = [&] {
    // Where other programs' drags cannot be read (the log says so), nothing watches them.
    pelmora::DragPasteboard* pasteboard = delegate.dragPasteboard();
    if (pasteboard == nullptr) return;
    pelmora::DragListener::Wiring wiring;
    wiring.events = &delegate.globalEvents();
    wiring.pasteboard = pasteboard;
    wiring.appUI = [&delegate] { return delegate.appUI(); };
    wiring.draggedItems = [&delegate] { return pelmora::DragListener::draggedItemsOf(delegate.appUI()); };
    dragListener = std::make_unique<pelmora::DragListener>(context, std::move(wiring));
  };
  hooks.syncLaunchAtLogin = [&delegate] { delegate.syncLaunchAtLogin(); };
  hooks.addUpdateCommand = [&delegate] { delegate.plus().addUpdateCommand(delegate.mainMenu().pelmoraMenu()); };
  hooks.updateMenuEnablement = [&delegate](const pelmora::SelectionDetail& detail) {
    delegate.mainMenu().updateMenuEnablement(detail);
  };
  const auto registerServices = [&] {
    if (services) return;
    services = std::make_unique<pelmora::MacService>(delegate);
    services->registerWith(instance, actions);
  };
  hooks.registerServices = registerServices;
  hooks.installFileManagerActions = [&, registerServices] {
    if (const pelmora::Result<void> installed = actions.install(); !installed)
      context.log(u"Unable to install the file manager actions:\n"_s + installed.error().description);
    registerServices();
  };
  hooks.showPreferences = [&](int tab, bool keepTab) {
    if (!preferences) preferences = std::make_unique<pelmora::PrefsWindowController>(context, delegate);
    preferences->showPreferencesTab(tab, keepTab);
  };
  delegate.setStartupHooks(std::move(hooks));
  instance.setGate([&delegate](const pelmora::InstanceRequest& request, pelmora::SingleInstance::Answer answer) {
    pelmora::MacService::answerLaterStart(delegate, request, std::move(answer));
  });
  QObject::connect(&instance, &pelmora::SingleInstance::filesOpened, &delegate, &pelmora::AppDelegate::openFiles);
  QObject::connect(&instance, &pelmora::SingleInstance::reopenRequested, &delegate,
                   &pelmora::AppDelegate::applicationShouldHandleReopen);
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate,
                   &pelmora::AppDelegate::applicationStateChanged);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &pelmora::AppDelegate::applicationWillTerminate);
  delegate.applicationDidFinishLaunching();
  if (line.service) {
    // Without the browser at start-up (no account yet) there is no one to hand the files to.
    if (services) services->handleService(*line.service, line.files);
  } else if (!line.files.isEmpty()) {
    delegate.openFiles(line.files);
  }
  return QApplication::exec();
}
