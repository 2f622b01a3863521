/*
 * Hands files and URLs to the desktop and finds icons for file types. Opening a path and revealing
 * it build their URLs in the same way, so a file is named alike in both. Revealing does not wait:
 * the file manager's reply comes later through the event loop, and an error there leads to the
 * parent folders being opened instead.
 */
#include "Workspace.h"

#include "Logging.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#ifdef PELMORA_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#endif

#include <set>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

// Desktops without an icon theme setting (a bare X session, openbox) leave Qt with "hicolor", which has no
// file type icons: Adwaita stands in where the theme has none.
constexpr auto kFallbackIconTheme = "Adwaita";

}  // namespace

DesktopWorkspace::DesktopWorkspace() {
  // The fallback theme is set for the whole process, so a later instance finds it in place and
  // does not make the icon themes load again.
  if (QIcon::fallbackThemeName() != QLatin1StringView(kFallbackIconTheme)) {
    QIcon::setFallbackThemeName(QString::fromLatin1(kFallbackIconTheme));
    // Themes already looked up keep the fallback they were read with; reading the search paths anew drops them.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths());
  }
}

DesktopWorkspace::~DesktopWorkspace() = default;

QUrl DesktopWorkspace::fileUrl(const fs::path& path) {
  // Encoding the bytes with only the slash exempted keeps special characters part of the name:
  // "a#b" becomes "a%23b", where a bare # would start a fragment. A relative path is resolved
  // against the current directory first.
  const QByteArray bytes = QByteArray::fromStdString(fs::absolute(path).lexically_normal().native());
  return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

bool DesktopWorkspace::open(const fs::path& path) { return openUrl(fileUrl(path)); }

bool DesktopWorkspace::openUrl(const QUrl& url) {
  const bool opened = QDesktopServices::openUrl(url);
  if (!opened) qCInfo(lcPlatform) << "no application opened" << url;
  return opened;
}

void DesktopWorkspace::openParents(const std::vector<fs::path>& paths) {
  std::set<fs::path> parents;
  // The set opens each folder once: /a/x and /a/y both give /a.
  for (const fs::path& path : paths) parents.insert(fs::absolute(path).lexically_normal().parent_path());
  for (const fs::path& parent : parents) open(parent);
}

void DesktopWorkspace::reveal(const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
#ifdef PELMORA_HAVE_DBUS
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QStringList uris;
    for (const fs::path& path : paths) uris << fileUrl(path).toString(QUrl::FullyEncoded);
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << uris << QString();
    // No reply within 5000 ms counts as an error and takes the fallback too. The watcher is a
    // child of context_, so it goes with the workspace and the lambda cannot run on a destroyed
    // one; `paths` is captured by value because the caller's vector may be gone by then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this, paths, watcher] {
      if (watcher->isError()) {
        qCInfo(lcPlatform) << "no file manager service:" << watcher->error().message();
        openParents(paths);
      }
      // The watcher is still emitting its signal here, so it is deleted on a later turn.
      watcher->deleteLater();
    });
    return;
  }
#endif
  openParents(paths);
}

QStringList DesktopWorkspace::iconNamesForFile(const fs::path& path) {
  const QMimeDatabase mimes;
  const QMimeType type = mimes.mimeTypeForFile(QFileInfo(QFile::decodeName(QByteArray::fromStdString(path.native()))));
  QStringList names{type.iconName(), type.genericIconName()};
  // The last name is a catch-all by kind, for themes that know neither the exact type nor its
  // generic icon.
  names << (type.inherits(u"inode/directory"_s) || type.name() == u"inode/directory"_s ? u"folder"_s
                                                                                       : u"text-x-generic"_s);
  // Names can coincide: plain text gives text-plain, text-x-generic and text-x-generic again,
  // which leaves two. The first of equal names stays, so the order from exact to general holds.
  names.removeDuplicates();
  names.removeAll(QString());
  return names;
}

QIcon DesktopWorkspace::iconForFile(const fs::path& path) {
  for (const QString& name : iconNamesForFile(path)) {
    const QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon;
  }
  return {};
}

}  // namespace pelmora
