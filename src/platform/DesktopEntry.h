#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <optional>
#include <utility>
#include <vector>

namespace pelmora {

// A file of the freedesktop "Desktop Entry" format, as the autostart folder and the file managers read
// them: groups of keys in the order they were set. Values are kept unescaped; the file form escapes them.
class DesktopEntry {
 public:
  // Sets a key of a group, adding the group after the others when it is new.
  void set(const QString& group, const QString& key, const QString& value);
  std::optional<QString> value(const QString& group, const QString& key) const;

  // The file's bytes (UTF-8).
  QByteArray toUtf8() const;
  // None when the bytes are not a desktop entry (a line outside any group, a line without "=").
  static std::optional<DesktopEntry> parse(const QByteArray& bytes);

  // An Exec value that runs `arguments` (the program first), with `fieldCode` (such as "%F") after them
  // when given. Each argument is quoted where the format asks for it, and a "%" is written "%%".
  static QString execLine(const QStringList& arguments, const QString& fieldCode = {});
  // `arguments` as an Exec value must name them for every launcher to start them. GLib looks the program up
  // by the value's words before it turns "%%" into "%", and finds no such file: a program whose path holds
  // a "%" is started by /bin/sh, which gets the path as an argument.
  static QStringList launchableArguments(const QStringList& arguments);
  static QString quoteExecArgument(const QString& argument);
  // The arguments an Exec value runs when `files` are opened with it, as a launcher makes them: the file
  // field codes (%f %F %u %U) give the files, the others give nothing. None when the value is malformed
  // (an unclosed quote, a quote inside an argument, a field code inside quotes, a "%" alone).
  static std::optional<QStringList> expandExec(const QString& exec, const QStringList& files = {});

  // Writes `contents` to `path` with `mode`, replacing a file there in one step: a failure leaves the old
  // file as it was. The folder must exist.
  static Result<void> writeFile(const QString& path, const QByteArray& contents, mode_t mode);

 private:
  struct Group {
    QString name;
    std::vector<std::pair<QString, QString>> entries;
  };
  std::vector<Group> groups_;
};

}  // namespace pelmora
