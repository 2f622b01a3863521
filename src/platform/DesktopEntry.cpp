/*
 * Reads and writes desktop entry files and translates between argument lists and Exec values. Two
 * layers of escaping apply: quoteExecArgument() and expandExec() deal with the quoting inside an
 * Exec value, while toUtf8() and parse() deal with the escapes any value has in the file. A
 * command therefore goes through launchableArguments(), execLine(), set() and toUtf8() in that
 * order, and writeFile() puts the bytes on disk.
 */
#include "DesktopEntry.h"

#include <QSaveFile>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Characters that make an Exec argument need quotes.
constexpr QStringView kReservedInExec = u" \t\n\"'\\><~|&;$*?#()`";
// Characters written with a backslash inside quotes.
constexpr QStringView kEscapedInQuotes = u"\"`$\\";
// Field codes that stand for the files, and those that give nothing here (icon, name, location, and the
// deprecated ones).
constexpr QStringView kFileFieldCodes = u"fFuU";
constexpr QStringView kOtherFieldCodes = u"ickdDnNvm";

// A string value as the file holds it: backslash, newline, tab and return escaped, and a leading blank.
QString escapeValue(const QString& value) {
  // parse() drops blanks after the "=", so a leading blank would be lost unless written as "\s";
  // later blanks survive as they are.
  QString escaped;
  escaped.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (c == u'\\')
      escaped += u"\\\\"_s;
    else if (c == u'\n')
      escaped += u"\\n"_s;
    else if (c == u'\t')
      escaped += u"\\t"_s;
    else if (c == u'\r')
      escaped += u"\\r"_s;
    else if (c == u' ' && i == 0)
      escaped += u"\\s"_s;
    else
      escaped += c;
  }
  return escaped;
}

// Undoes escapeValue(). A backslash that ends the value is kept, and so is an unknown escape with
// both its characters: `a\sb\;` becomes `a b\;`.
QString unescapeValue(QStringView value) {
  QString plain;
  plain.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (c != u'\\' || i + 1 == value.size()) {
      plain += c;
      continue;
    }
    const QChar next = value.at(i + 1);
    if (next == u's')
      plain += u' ';
    else if (next == u'n')
      plain += u'\n';
    else if (next == u't')
      plain += u'\t';
    else if (next == u'r')
      plain += u'\r';
    else if (next == u'\\')
      plain += u'\\';
    else {
      // Another escape (the list separator's) stays for the reader of the value.
      plain += c;
      plain += next;
    }
    ++i;
  }
  return plain;
}

bool isExecSeparator(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

}  // namespace

void DesktopEntry::set(const QString& group, const QString& key, const QString& value) {
  auto found = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.name == group; });
  if (found == groups_.end()) {
    groups_.push_back(Group{group, {}});
    // push_back may have moved the groups, so the iterator is taken anew.
    found = std::prev(groups_.end());
  }
  for (auto& [name, stored] : found->entries) {
    if (name == key) {
      stored = value;
      return;
    }
  }
  found->entries.emplace_back(key, value);
}

// A parsed file can hold two groups of one name. The search goes on into the later one when the
// first lacks the key.
std::optional<QString> DesktopEntry::value(const QString& group, const QString& key) const {
  for (const Group& g : groups_) {
    if (g.name != group) continue;
    for (const auto& [name, stored] : g.entries)
      if (name == key) return stored;
  }
  return std::nullopt;
}

QByteArray DesktopEntry::toUtf8() const {
  QString text;
  for (const Group& group : groups_) {
    if (!text.isEmpty()) text += u'\n';
    text += u'[' + group.name + u"]\n"_s;
    for (const auto& [key, value] : group.entries) text += key + u'=' + escapeValue(value) + u'\n';
  }
  return text.toUtf8();
}

std::optional<DesktopEntry> DesktopEntry::parse(const QByteArray& bytes) {
  DesktopEntry entry;
  Group* current = nullptr;
  const QString text = QString::fromUtf8(bytes);
  for (QStringView line : QStringView(text).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#')) continue;
    if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
      entry.groups_.push_back(Group{trimmed.mid(1, trimmed.size() - 2).toString(), {}});
      // Points into `groups_`, which may move as it grows; it is set again after each push_back
      // for that reason.
      current = &entry.groups_.back();
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    // `equals` is -1 without a "=" and 0 with an empty key; both make the whole parse fail, as
    // does a key before the first group.
    if (current == nullptr || equals <= 0) return std::nullopt;
    const QString key = line.left(equals).trimmed().toString();
    // Blanks are stripped before unescaping, so a blank written as "\s" survives. Trailing blanks
    // stay part of the value.
    QStringView raw = line.mid(equals + 1);
    while (!raw.isEmpty() && (raw.front() == u' ' || raw.front() == u'\t')) raw = raw.mid(1);
    // The first of a key wins, as the launchers read it.
    if (std::none_of(current->entries.cbegin(), current->entries.cend(),
                     [&](const auto& stored) { return stored.first == key; }))
      current->entries.emplace_back(key, unescapeValue(raw));
  }
  return entry;
}

// An empty argument becomes `""`, since it would vanish between the separators otherwise. The "%"
// is doubled with or without quotes: `50% "x"` becomes `"50%% \"x\""`.
QString DesktopEntry::quoteExecArgument(const QString& argument) {
  QString quoted = argument;
  const bool needsQuotes = argument.isEmpty() || std::any_of(argument.cbegin(), argument.cend(),
                                                             [](QChar c) { return kReservedInExec.contains(c); });
  if (needsQuotes) {
    quoted.clear();
    quoted += u'"';
    for (const QChar c : argument) {
      if (kEscapedInQuotes.contains(c)) quoted += u'\\';
      quoted += c;
    }
    quoted += u'"';
  }
  quoted.replace(u'%', u"%%"_s);
  return quoted;
}

QString DesktopEntry::execLine(const QStringList& arguments, const QString& fieldCode) {
  QStringList parts;
  for (const QString& argument : arguments) parts.append(quoteExecArgument(argument));
  // The field code skips quoteExecArgument(), which would turn "%F" into the plain text "%%F".
  if (!fieldCode.isEmpty()) parts.append(fieldCode);
  return parts.join(u' ');
}

QStringList DesktopEntry::launchableArguments(const QStringList& arguments) {
  if (arguments.isEmpty() || !arguments.constFirst().contains(u'%')) return arguments;
  // With `sh -c`, the first word after the script is `$0` and the rest are `$@`, so the script
  // runs the original program with its own arguments, and `exec` replaces the shell with it. Only
  // the program's path matters here; a "%" in a later argument needs no detour.
  return QStringList{u"/bin/sh"_s, u"-c"_s, u"exec \"$0\" \"$@\""_s} + arguments;
}

// Walks the value once, character by character, building `current` until a separator ends it. `app
// "a b" %F` with the files x and y gives app, `a b`, x and y.
std::optional<QStringList> DesktopEntry::expandExec(const QString& exec, const QStringList& files) {
  QStringList arguments;
  QString current;
  // Tells an empty quoted argument, which counts, from a run of separators, which does not;
  // `current` is empty in both cases.
  bool inArgument = false;
  bool inQuotes = false;
  bool afterQuotes = false;  // a quoted argument has just ended; only a separator may follow
  const auto finish = [&] {
    if (inArgument) arguments.append(current);
    current.clear();
    inArgument = false;
    afterQuotes = false;
  };
  const qsizetype size = exec.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = exec.at(i);
    const QChar next = i + 1 < size ? exec.at(i + 1) : QChar();
    if (inQuotes) {
      if (c == u'"') {
        inQuotes = false;
        afterQuotes = true;
      } else if (c == u'\\' && kEscapedInQuotes.contains(next)) {
        // A backslash before any other character is not an escape and falls through to be kept as
        // text.
        current += next;
        ++i;
      } else if (c == u'%') {
        if (next != u'%') return std::nullopt;
        current += u'%';
        ++i;
      } else {
        current += c;
      }
      continue;
    }
    if (isExecSeparator(c)) {
      finish();
      continue;
    }
    // Text joined to a closing quote, as in `"a"b`, is malformed.
    if (afterQuotes) return std::nullopt;
    if (c == u'"') {
      if (inArgument) return std::nullopt;
      inArgument = true;
      inQuotes = true;
      continue;
    }
    if (c == u'%') {
      if (next == u'%') {
        current += u'%';
        inArgument = true;
        ++i;
        continue;
      }
      // From here on `next` is a real character, and `i + 2` is at most `size`.
      if (i + 1 == size) return std::nullopt;
      // A field code is an argument of its own.
      const bool alone = !inArgument && (i + 2 == size || isExecSeparator(exec.at(i + 2)));
      if (!alone) return std::nullopt;
      if (kFileFieldCodes.contains(next)) {
        // "%F" and "%U" give one argument for each file, "%f" and "%u" just the first. With no
        // files the code leaves no argument, not an empty one.
        if (next == u'F' || next == u'U')
          arguments.append(files);
        else if (!files.isEmpty())
          arguments.append(files.constFirst());
      } else if (!kOtherFieldCodes.contains(next)) {
        return std::nullopt;
      }
      // The files went straight into `arguments` and `inArgument` is still false, so the separator
      // that follows adds nothing more.
      ++i;
      continue;
    }
    current += c;
    inArgument = true;
  }
  if (inQuotes) return std::nullopt;
  // The last argument has no separator after it to end it.
  finish();
  return arguments;
}

// QSaveFile writes to a temporary file beside `path` and renames it over the target in commit(),
// so every return before that leaves the target alone.
Result<void> DesktopEntry::writeFile(const QString& path, const QByteArray& contents, mode_t mode) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return Error{Error::Kind::Io, 0, u"Unable to write %1: %2"_s.arg(path, file.errorString())};
  if (file.write(contents) != contents.size()) {
    // Taken before cancelWriting(), which may change the file's error.
    const QString reason = file.errorString();
    file.cancelWriting();
    return Error{Error::Kind::Io, 0, u"Unable to write %1: %2"_s.arg(path, reason)};
  }
  // The mode goes on the new file before it takes the name, so no reader sees it without its bits.
  if (::fchmod(file.handle(), mode) != 0) {
    // Copied at once, since the calls that follow may overwrite errno.
    const int error = errno;
    file.cancelWriting();
    return Error::io(error, u"Unable to write %1: %2"_s.arg(path, errnoText(error)));
  }
  if (!file.commit()) return Error{Error::Kind::Io, 0, u"Unable to write %1: %2"_s.arg(path, file.errorString())};
  return {};
}

}  // namespace pelmora
