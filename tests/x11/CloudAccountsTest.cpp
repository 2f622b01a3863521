// The program itself against pelmora-fakecloud, driven as a person would: Google Drive and Dropbox are added
// from the Add Account view with the keyboard, the program is quit and started again, and both accounts
// come back without another sign-in. The program runs as a process of its own on this X server, with a
// home, settings and keyring of its own on a private session bus; the test stands in for the browser.
#include "X11Session.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Long enough for a sanitizer build of the program to start, sign in or quit on a loaded machine.
constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(180);
constexpr int kLimitMs = static_cast<int>(kLimit.count());

QString output(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(kLimitMs)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Waits for `done`, asking four times a second: each question starts a process or sends a request, and the
// program under test needs the machine more than the test does.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer sinceAsked;
  return test::spinUntil(
             [&] {
               if (sinceAsked.isValid() && sinceAsked.elapsed() < 250) return false;
               sinceAsked.start();
               return done();
             },
             kLimit) ||
         done();
}

// The stand-in browser: the program opens pages through xdg-open, found on the PATH, and this one only
// notes each page; the test follows them when it chooses.
constexpr char kBrowser[] =
    "#!/bin/sh\nfor page; do :; done\nprintf '%s\\n' \"$page\" >> \"$(dirname \"$0\")/../opened\"\n";

class CloudAccountsOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::onX11()) GTEST_SKIP() << "needs an X server";
    ASSERT_TRUE(home_.isValid());
    for (const char* folder : {"config/Pelmora", "data", "cache", "runtime", "bin"})
      ASSERT_TRUE(QDir(home_.path()).mkpath(QString::fromLatin1(folder)));
    ASSERT_TRUE(QFile::setPermissions(path(u"runtime"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    write(u"bin/xdg-open"_s, kBrowser);
    ASSERT_TRUE(QFile::setPermissions(path(u"bin/xdg-open"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // Dropbox takes only the redirect address registered with it, port included: a free port of this
    // machine's, registered with the fake and given to the program, rather than the usual one others may hold.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QByteArray port = QByteArray::number(probe.serverPort());
    probe.close();
    write(u"seed.json"_s,
          R"({"drive": {"email": "drive-ann@example.com", "files": [{"name": "plan.txt", "content": "plan"}]},
              "dropbox": {"email": "box-ann@example.com", "appKey": "fake-key",
                          "redirectUris": ["http://127.0.0.1:)" +
              port + R"(/oauth2redirect/dropbox"], "files": [{"path": "/todo.txt", "content": "todo"}]}})");
    // No version stored yet: the program's first start, with Google Drive offered.
    write(u"config/Pelmora/Pelmora.ini"_s, "[General]\nshowGoogleDrive=true\ndropboxRedirectPort=" + port + "\n");

    startSessionBus();
    startFakeCloud();
  }

  void TearDown() override {
    for (QProcess* process : {&pelmora_, &fakeCloud_, &bus_}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(30000)) process->kill();
      process->waitForFinished(10000);
    }
  }

  QString path(const QString& relative) const { return home_.path() + u'/' + relative; }

  void write(const QString& relative, const QByteArray& content) {
    QFile file(path(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
  }

  // The pages the program has sent to the browser, in order.
  QStringList opened() const {
    QFile file(path(u"opened"_s));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home_.path());
    env.insert(u"XDG_CONFIG_HOME"_s, path(u"config"_s));
    env.insert(u"XDG_DATA_HOME"_s, path(u"data"_s));
    env.insert(u"XDG_CACHE_HOME"_s, path(u"cache"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, path(u"runtime"_s));
    env.insert(u"PATH"_s, path(u"bin"_s) + u':' + env.value(u"PATH"_s));
    env.remove(u"BROWSER"_s);
    env.remove(u"DEFAULT_BROWSER"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress_);
    env.insert(u"PELMORA_CLOUD_URL"_s, origin_);
    env.insert(u"PELMORA_GOOGLE_CLIENT_ID"_s, u"fake-client"_s);
    env.insert(u"PELMORA_DROPBOX_APP_KEY"_s, u"fake-key"_s);
    return env;
  }

  // A session bus with an unlocked keyring of its own, which keeps the program's sign-ins in the private
  // data folder; the keyring leaves with the bus.
  void startSessionBus() {
    bus_.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    ASSERT_TRUE(bus_.waitForStarted(kLimitMs));
    ASSERT_TRUE(test::spinUntil([&] { return bus_.canReadLine(); }, kLimit)) << "the session bus gave no address";
    busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
    // Started without --foreground it answers once it serves the bus.
    QProcess keyring;
    keyring.setProcessEnvironment(environment());
    keyring.start(u"gnome-keyring-daemon"_s, {u"--unlock"_s, u"--components=secrets"_s});
    ASSERT_TRUE(keyring.waitForStarted(kLimitMs));
    keyring.write("pelmora-test-keyring");
    keyring.closeWriteChannel();
    ASSERT_TRUE(keyring.waitForFinished(kLimitMs));
    ASSERT_EQ(keyring.exitCode(), 0) << keyring.readAllStandardError().toStdString();
  }

  void startFakeCloud() {
    // Only tokens the fake issued are taken: what comes back after a restart is the stored sign-in.
    fakeCloud_.start(QStringLiteral(PELMORA_FAKECLOUD),
                     {u"--port"_s, u"0"_s, u"--seed"_s, path(u"seed.json"_s), u"--strict-tokens"_s});
    ASSERT_TRUE(fakeCloud_.waitForStarted(kLimitMs));
    ASSERT_TRUE(test::spinUntil([&] { return fakeCloud_.canReadLine(); }, kLimit));
    origin_ = QString::fromUtf8(fakeCloud_.readLine()).trimmed().section(u' ', -1);
    ASSERT_TRUE(origin_.startsWith(u"http://127.0.0.1:"_s)) << origin_.toStdString();
  }

  // The program's visible windows with the given title.
  QStringList windowsNamed(const QString& title) const {
    QStringList found;
    const QString ids =
        output(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pelmora_.processId())});
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts))
      if (output(u"xdotool"_s, {u"getwindowname"_s, id}).trimmed() == title) found.append(id);
    return found;
  }

  // Starts the program and answers its window once the window manager shows it.
  QString startPelmora() {
    pelmora_.setProcessEnvironment(environment());
    pelmora_.setProcessChannelMode(QProcess::ForwardedChannels);
    pelmora_.start(QStringLiteral(PELMORA_BINARY), {});
    if (!pelmora_.waitForStarted(kLimitMs)) return {};
    QString window;
    waitFor([&] {
      window = windowsNamed(u"Pelmora"_s).value(0);
      return !window.isEmpty() || pelmora_.state() == QProcess::NotRunning;
    });
    return window;
  }

  // Keys typed into `window`, made the active one first, as a click on it would.
  static bool type(const QString& window, const QStringList& keys) {
    return test::xdotool(QStringList{u"windowactivate"_s, u"--sync"_s, window, u"key"_s, u"--delay"_s, u"100"_s} +
                         keys);
  }

  // The sign-in page that follows the one already noted.
  bool waitForPage(qsizetype count) {
    return waitFor([&] { return opened().size() >= count || pelmora_.state() == QProcess::NotRunning; }) &&
           opened().size() == count;
  }

  struct Saved {
    QSet<QString> uuids;
    QList<int> types;
  };
  // The accounts the program has stored, read afresh from its settings file.
  Saved savedAccounts() const {
    const QSettings settings(path(u"config/Pelmora/Pelmora.ini"_s), QSettings::IniFormat);
    Saved saved;
    for (const QJsonValue& account :
         QJsonDocument::fromJson(settings.value(u"accounts"_s).toString().toUtf8()).array()) {
      saved.uuids.insert(account[u"uuid"_s].toString());
      saved.types.append(account[u"type"_s].toInt(-1));
    }
    std::sort(saved.types.begin(), saved.types.end());
    return saved;
  }

  // Fetches `url` as a browser would, redirects followed; the reply once it has finished.
  std::unique_ptr<QNetworkReply> fetch(const QUrl& url) {
    std::unique_ptr<QNetworkReply> reply(network_.get(QNetworkRequest(url)));
    test::spinUntil([&] { return reply->isFinished(); }, kLimit);
    return reply;
  }

  // The paths of the requests the fake has taken, oldest first.
  QStringList journal() {
    const std::unique_ptr<QNetworkReply> reply = fetch(QUrl(origin_ + u"/__fake/journal"_s));
    QStringList paths;
    for (const QJsonValue& request : QJsonDocument::fromJson(reply->readAll()).array())
      paths.append(request[u"path"_s].toString());
    return paths;
  }

  QTemporaryDir home_;
  QProcess bus_;
  QProcess fakeCloud_;
  QProcess pelmora_;
  QString busAddress_;
  QString origin_;
  QNetworkAccessManager network_;
};

bool hasRequest(const QStringList& paths, const QString& start) {
  return std::any_of(paths.begin(), paths.end(), [&](const QString& p) { return p.startsWith(start); });
}

TEST_F(CloudAccountsOnX11, DriveAndDropboxAddedFromTheAddAccountViewComeBackAfterARestart) {
  const QString window = startPelmora();
  ASSERT_FALSE(window.isEmpty()) << "the program's window did not appear";

  // The first start welcomes without the gear: the first choice, Local Folder, holds the focus, and the
  // next one is Google Drive. Its notice comes first; Continue starts the sign-in.
  ASSERT_TRUE(type(window, {u"Tab"_s, u"space"_s}));
  QString notice;
  ASSERT_TRUE(waitFor([&] {
    notice = windowsNamed(u"Google Drive integration in Pelmora is being sunset"_s).value(0);
    return !notice.isEmpty() || !opened().isEmpty();
  })) << "choosing Google Drive showed no notice";
  ASSERT_TRUE(opened().isEmpty()) << "the browser opened before the notice was answered";
  ASSERT_TRUE(type(notice, {u"Return"_s}));
  ASSERT_TRUE(waitForPage(1)) << "no sign-in page for Google Drive";
  const QUrl drivePage(opened().at(0));
  EXPECT_EQ(drivePage.path(), u"/o/oauth2/v2/auth"_s) << drivePage.toString().toStdString();

  // Back in the view, the focus stays on Google Drive: the next choice is Dropbox.
  ASSERT_TRUE(type(window, {u"Tab"_s, u"space"_s}));
  ASSERT_TRUE(waitForPage(2)) << "no sign-in page for Dropbox";
  const QUrl dropboxPage(opened().at(1));
  EXPECT_EQ(dropboxPage.path(), u"/oauth2/authorize"_s) << dropboxPage.toString().toStdString();

  // The browser's part: each page sends it straight back to the program, which answers the redirect and
  // lists the new account's root. One sign-in at a time: each waits for the listing of the one before.
  const struct {
    QUrl page;
    QString listing;
  } signIns[] = {{drivePage, u"/drive/v3/"_s}, {dropboxPage, u"/2/files/list_folder"_s}};
  for (const auto& signIn : signIns) {
    const std::unique_ptr<QNetworkReply> reply = fetch(signIn.page);
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->url().host(), u"127.0.0.1"_s);
    EXPECT_NE(reply->url().port(), QUrl(origin_).port()) << "the sign-in did not come back to the program";
    ASSERT_TRUE(waitFor([&] { return hasRequest(journal(), signIn.listing); }))
        << "no listing after the sign-in; requests: " << journal().join(u' ').toStdString();
  }
  ASSERT_TRUE(waitFor([&] {
    return savedAccounts().types == QList<int>{0, 2};
  })) << "the accounts stored: "
      << savedAccounts().types.size();
  const Saved before = savedAccounts();

  // Quit as a person would, with the menu's key.
  ASSERT_TRUE(type(window, {u"ctrl+q"_s}));
  ASSERT_TRUE(pelmora_.waitForFinished(kLimitMs)) << "the program did not quit";
  EXPECT_EQ(pelmora_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(pelmora_.exitCode(), 0);
  const qsizetype earlier = journal().size();

  ASSERT_FALSE(startPelmora().isEmpty()) << "the program's window did not come back";
  QStringList after;
  const bool listed = waitFor([&] {
    after = journal().mid(earlier);
    return hasRequest(after, u"/drive/v3/"_s) && hasRequest(after, u"/2/files/list_folder"_s);
  });
  EXPECT_TRUE(listed) << "requests after the restart: " << after.join(u' ').toStdString();
  // The stored sign-ins were enough: no page went to the browser and no code was asked for.
  EXPECT_EQ(opened().size(), 2);
  EXPECT_FALSE(hasRequest(after, u"/o/oauth2/v2/auth"_s) || hasRequest(after, u"/oauth2/authorize"_s))
      << after.join(u' ').toStdString();
  EXPECT_EQ(savedAccounts().uuids, before.uuids);
}

}  // namespace
