/*
 * Makes the desktop start the program at login by keeping one desktop file in the autostart
 * folder. Nothing is cached: each call works out the same path from the folder and the bundle
 * identifier, and isRegistered() reads the file afresh, so changes made outside the program are
 * seen. Registering and checking build the command through the same DesktopEntry helpers, so a
 * written entry is recognised again.
 */
#include "LoginItem.h"

#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>
#include <cerrno>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr auto kGroup = "Desktop Entry";
// Read once and never larger than this: a bigger file is not ours.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

}  // namespace

LoginItem::LoginItem(QString folder, QString executable)
    : folder_(std::move(folder)), executable_(std::move(executable)) {}

QString LoginItem::defaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/autostart"_s;
}

QString LoginItem::filePath() const {
  return QDir(folder_).filePath(QStringLiteral(PELMORA_BUNDLE_ID) + u".desktop"_s);
}

bool LoginItem::isRegistered() const {
  QFile file(filePath());
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxEntryBytes) return false;
  const std::optional<DesktopEntry> entry = DesktopEntry::parse(file.readAll());
  if (!entry) return false;
  const QString group = QString::fromLatin1(kGroup);
  if (entry->value(group, u"Hidden"_s).value_or(QString()).trimmed() == u"true") return false;
  const std::optional<QString> exec = entry->value(group, u"Exec"_s);
  if (!exec) return false;
  // Argument lists are compared, not text, so other quoting still matches, while another path or
  // an extra argument counts as not registered.
  return DesktopEntry::expandExec(*exec) == DesktopEntry::launchableArguments({executable_});
}

Result<void> LoginItem::registerItem() {
  if (!QDir().mkpath(folder_)) return Error{Error::Kind::Io, 0, u"Unable to create the folder %1"_s.arg(folder_)};
  const QString group = QString::fromLatin1(kGroup);
  DesktopEntry entry;
  entry.set(group, u"Type"_s, u"Application"_s);
  entry.set(group, u"Name"_s, u"Pelmora"_s);
  entry.set(group, u"Comment"_s, u"Starts Pelmora when you log in"_s);
  entry.set(group, u"Exec"_s, DesktopEntry::execLine(DesktopEntry::launchableArguments({executable_})));
  entry.set(group, u"Terminal"_s, u"false"_s);
  return DesktopEntry::writeFile(filePath(), entry.toUtf8(), 0644);
}

Result<void> LoginItem::unregisterItem() {
  const QByteArray path = QFile::encodeName(filePath());
  // A file that is already gone counts as removed, so the call can be repeated.
  if (::unlink(path.constData()) == 0 || errno == ENOENT) return {};
  // Saved first, because building the message may change errno.
  const int error = errno;
  return Error::io(error, u"Unable to remove %1: %2"_s.arg(filePath(), errnoText(error)));
}

}  // namespace pelmora
