#include "FileManagerActions.h"

#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// A file bigger than this is not one of ours: it is not read to compare.
constexpr qint64 kMaxActionFileBytes = 64 * 1024;

struct Action {
  QString kind;  // the word of --service
  QString title;
  QString tooltip;
};

std::array<Action, 2> actions() {
  return {{
      {u"copy"_s, u"Copy to Pelmora"_s, u"Copy the selected items into one of your Pelmora accounts"_s},
      {u"move"_s, u"Move to Pelmora"_s, u"Move the selected items into one of your Pelmora accounts"_s},
  }};
}

QString idPrefix() { return QStringLiteral(PELMORA_BUNDLE_ID); }

// The command of an action with the selected files after it: each file an argument of its own.
// A "%" of the program's path is written nowhere in the line: inside quotes the format leaves it undefined,
// and a launcher that looks the program up before it reads "%%" finds no such file. /bin/sh gets the path
// cut at each "%", with the number of cuts first, and joins the pieces again.
QString execFor(const QString& executable, const Action& action) {
  const QStringList tail{u"--service"_s, action.kind, u"--"_s};
  if (!executable.contains(u'%')) return DesktopEntry::execLine(QStringList{executable} + tail, u"%F"_s);
  const QStringList pieces = executable.split(u'%');
  const QString join =
      u"p=$1; n=$0; shift; while [ \"$n\" -gt 0 ]; do p=$p$(printf '\\045')$1; shift; n=$((n - 1)); done; "
      u"exec \"$p\" \"$@\""_s;
  return DesktopEntry::execLine(
      QStringList{u"/bin/sh"_s, u"-c"_s, join, QString::number(pieces.size() - 1)} + pieces + tail, u"%F"_s);
}

// A word for sh in single quotes, where nothing but the quote itself is special.
QString shellQuote(const QString& text) {
  QString quoted = text;
  quoted.replace(u'\'', u"'\\''"_s);
  return u'\'' + quoted + u'\'';
}

FileManagerActions::File dolphinServiceMenu(const QString& executable) {
  const QString main = u"Desktop Entry"_s;
  DesktopEntry entry;
  entry.set(main, u"Type"_s, u"Service"_s);
  entry.set(main, u"MimeType"_s, u"all/all;"_s);
  entry.set(main, u"X-KDE-ServiceTypes"_s, u"KonqPopupMenu/Plugin"_s);
  QString names;
  for (const Action& action : actions()) names += action.kind + u"ToPelmora;"_s;
  entry.set(main, u"Actions"_s, names);
  for (const Action& action : actions()) {
    const QString group = u"Desktop Action "_s + action.kind + u"ToPelmora"_s;
    entry.set(group, u"Name"_s, action.title);
    entry.set(group, u"Exec"_s, execFor(executable, action));
  }
  // KDE runs a desktop file outside its own folders only when it is executable.
  return {u"kio/servicemenus/"_s + idPrefix() + u".desktop"_s, entry.toUtf8(), 0755};
}

FileManagerActions::File nemoAction(const QString& executable, const Action& action) {
  const QString group = u"Nemo Action"_s;
  DesktopEntry entry;
  entry.set(group, u"Name"_s, action.title);
  entry.set(group, u"Comment"_s, action.tooltip);
  entry.set(group, u"Exec"_s, execFor(executable, action));
  entry.set(group, u"Selection"_s, u"notnone"_s);
  entry.set(group, u"Extensions"_s, u"any;"_s);
  return {u"nemo/actions/"_s + idPrefix() + u'.' + action.kind + u".nemo_action"_s, entry.toUtf8(), 0644};
}

FileManagerActions::File cajaAction(const QString& executable, const Action& action) {
  const QString main = u"Desktop Entry"_s;
  const QString profile = u"X-Action-Profile default"_s;
  DesktopEntry entry;
  entry.set(main, u"Type"_s, u"Action"_s);
  entry.set(main, u"Name"_s, action.title);
  entry.set(main, u"Tooltip"_s, action.tooltip);
  entry.set(main, u"Profiles"_s, u"default;"_s);
  entry.set(profile, u"Name"_s, u"Default profile"_s);
  entry.set(profile, u"Exec"_s, execFor(executable, action));
  entry.set(profile, u"MimeTypes"_s, u"all/all;"_s);
  entry.set(profile, u"SelectionCount"_s, u">0"_s);
  return {u"file-manager/actions/"_s + idPrefix() + u'.' + action.kind + u".desktop"_s, entry.toUtf8(), 0644};
}

FileManagerActions::File nautilusScript(const QString& executable, const Action& action) {
  // Nautilus runs the script in the folder shown, with the selected names as its arguments.
  const QString script =
      u"#!/bin/sh\n# %1\nexec %2 --service %3 -- \"$@\"\n"_s.arg(action.tooltip, shellQuote(executable), action.kind);
  return {u"nautilus/scripts/"_s + action.title, script.toUtf8(), 0755};
}

}  // namespace

FileManagerActions::FileManagerActions(QString folder, QString executable)
    : folder_(std::move(folder)), executable_(std::move(executable)) {}

QString FileManagerActions::defaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

std::vector<FileManagerActions::File> FileManagerActions::files() const {
  std::vector<File> all{dolphinServiceMenu(executable_)};
  for (const Action& action : actions()) all.push_back(nemoAction(executable_, action));
  for (const Action& action : actions()) all.push_back(cajaAction(executable_, action));
  for (const Action& action : actions()) all.push_back(nautilusScript(executable_, action));
  return all;
}

QStringList FileManagerActions::filePaths() const {
  QStringList paths;
  for (const File& file : files()) paths.append(QDir(folder_).filePath(file.path));
  return paths;
}

Result<void> FileManagerActions::install() const { return write(files(), false); }

Result<void> FileManagerActions::rewriteExisting() const { return write(files(), true); }

Result<void> FileManagerActions::write(const std::vector<File>& files, bool onlyExisting) const {
  QStringList failures;
  for (const File& file : files) {
    const QString path = QDir(folder_).filePath(file.path);
    if (onlyExisting) {
      QFile existing(path);
      if (!existing.exists()) continue;
      // Left alone when it already runs this executable.
      if (existing.size() <= kMaxActionFileBytes && existing.open(QIODevice::ReadOnly) &&
          existing.readAll() == file.contents)
        continue;
    } else if (const QString parent = QFileInfo(path).absolutePath(); !QDir().mkpath(parent)) {
      failures.append(u"Unable to create the folder %1"_s.arg(parent));
      continue;
    }
    if (const Result<void> written = DesktopEntry::writeFile(path, file.contents, file.mode); !written)
      failures.append(written.error().description);
  }
  if (!failures.isEmpty()) return Error{Error::Kind::Io, 0, failures.join(u'\n')};
  return {};
}

}  // namespace pelmora
