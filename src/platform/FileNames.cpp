/*
 * Finds free names for new items and duplicates, and carries paths between bytes, shown text and
 * file URLs without losing bytes that are not UTF-8. Text names are checked and encoded once; from
 * then on splitting, numbering and joining work on bytes, as decoding and encoding again would
 * change undecodable ones. Both searches for a free name build a candidate, look at the disk and
 * count up until nothing is there. They create nothing and share no state, so an answer describes
 * the folder at that moment only.
 */
#include "FileNames.h"

#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>
#include <QUrl>

#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

std::filesystem::path component(const std::string& bytes) { return std::filesystem::path(bytes); }

// Taken when anything is there, a dangling link included: writing through it would land elsewhere.
bool isTaken(const std::filesystem::path& path) {
  // A path whose status cannot be read has an unknown type, which exists() answers with false: it
  // counts as free, and the counting loops end instead of trying numbers forever.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The name without its last extension, and that extension; a leading dot does not start one.
std::pair<std::string, std::string> splitBytes(const std::string& name) {
  // The split works on bytes, unlike splitExtension(), but keeps to the same rule: "a.b.c" gives
  // "a.b" and "c", while ".profile" and "a." come back whole with no extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot == name.size() - 1) return {name, std::string()};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string withExtension(const std::string& base, const std::string& extension) {
  // No dot is added without an extension, so a name that splitBytes() left whole, such as "a.", is
  // not given a second one.
  return extension.empty() ? base : base + '.' + extension;
}

// The rule of checkName() for a name that is already bytes; it is decoded only for the message.
Result<void> checkNameBytes(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return Error::invalid(u"“%1” is not a valid file name."_s.arg(QFile::decodeName(QByteArray::fromStdString(name))));
  return {};
}

// One code point of `bytes` at `at`: its length in bytes, or 0 when no valid UTF-8 sequence starts there
// (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t utf8Length(const std::string& bytes, std::size_t at) {
  // Unsigned, because a plain char may be negative and the range tests on the lead byte would then
  // fail.
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  char32_t value = 0;
  // C0 and C1 could only start overlong forms, and F5 upwards only values above U+10FFFF, so they
  // match no branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the name is refused before its missing bytes are read.
  if (at + length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC, and
    // the length returned is 3.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // The lead byte alone does not rule out every overlong form: E0 80 80 passes the tests above but
  // gives 0, below the 0x800 that three bytes must reach.
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

Result<void> FileNames::checkName(const QString& name) {
  if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
    return Error::invalid(u"“%1” is not a valid file name."_s.arg(name));
  return {};
}

std::pair<QString, QString> FileNames::splitExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot <= 0 || dot == name.size() - 1) return {name, QString()};
  return {name.left(dot), name.mid(dot + 1)};
}

Result<std::filesystem::path> FileNames::uniqueUrl(const QString& name, const std::filesystem::path& folder) {
  return uniqueUrl(name, folder, nullptr);
}

Result<std::filesystem::path> FileNames::uniqueUrl(
    const QString& name, const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path&)>& isReserved) {
  // Must come before the join: appending an absolute path with "/" would replace the folder, and
  // ".." would climb out of it.
  if (auto valid = checkName(name); !valid) return valid.error();
  const auto taken = [&isReserved](const std::filesystem::path& path) {
    // An empty function reserves nothing, which is what the overload without one relies on.
    return (isReserved && isReserved(path)) || isTaken(path);
  };
  const std::string bytes = QFile::encodeName(name).toStdString();
  std::filesystem::path candidate = folder / component(bytes);
  if (!taken(candidate)) return candidate;
  const auto [base, extension] = splitBytes(bytes);
  // The number always starts at 1 and an existing one is not continued: when "a (1).txt" is taken,
  // the next try is "a (1) (1).txt".
  for (qint64 n = 1;; ++n) {
    candidate = folder / component(withExtension(base + " (" + std::to_string(n) + ')', extension));
    if (!taken(candidate)) return candidate;
  }
}

Result<std::filesystem::path> FileNames::duplicateName(const std::filesystem::path& name,
                                                       const std::filesystem::path& folder) {
  const std::string& bytes = name.native();
  if (auto valid = checkNameBytes(bytes); !valid) return valid.error();
  std::filesystem::path candidate = folder / name;
  if (!isTaken(candidate)) return candidate;

  // The copy suffix is looked for in front of the extension: "a copy 3.txt" splits into "a copy 3"
  // and "txt", gets the stem "a" and starts at 4, so "a copy 4.txt" is tried first.
  const auto [base, extension] = splitBytes(bytes);
  std::string stem = base;
  qint64 start = 1;
  constexpr std::string_view copy = " copy";
  constexpr std::string_view numberedCopy = " copy ";
  // Ends up as the index where the trailing digits begin, or the length of the base when it has
  // none.
  std::size_t digits = base.size();
  while (digits > 0 && base[digits - 1] >= '0' && base[digits - 1] <= '9') --digits;
  if (base.ends_with(copy)) {
    stem = base.substr(0, base.size() - copy.size());
    // "a copy" counts as the first copy, so the next is "a copy 2".
    start = 2;
  } else if (std::string_view(base).substr(0, digits).ends_with(numberedCopy)) {
    stem = base.substr(0, digits - numberedCopy.size());
    qint64 k = 0;
    const char* first = base.data() + digits;
    const char* last = base.data() + base.size();
    const auto parsed = std::from_chars(first, last, k);
    const bool ok = first != last && parsed.ec == std::errc() && parsed.ptr == last;
    // Without digits after " copy ", with a number too large for qint64, or with its maximum,
    // where adding one would overflow, counting restarts at 1.
    start = ok && k < std::numeric_limits<qint64>::max() ? k + 1 : 1;
  }
  for (qint64 n = start;; ++n) {
    // The first copy carries no number, so " copy 1" is never produced.
    const std::string copyName =
        n <= 1 ? stem + std::string(copy) : stem + std::string(numberedCopy) + std::to_string(n);
    candidate = folder / component(withExtension(copyName, extension));
    if (!isTaken(candidate)) return candidate;
  }
}

// Example: the bytes "caf", E9, ".txt" are shown with U+FFFD in fourth place. If " 2" is typed
// before the dot, four units match at the start and four at the end; only " 2" is encoded anew,
// and E9 stays as it was.
std::filesystem::path FileNames::editedName(const std::filesystem::path& current, const QString& typed) {
  // The shown name, one unit per code point or per byte that is not UTF-8 (shown as U+FFFD, as Qt
  // shows it), with where each unit starts in the bytes and in the text.
  const std::string& bytes = current.native();
  struct Unit {
    std::size_t byte;
    qsizetype length;  // in UTF-16 code units
  };
  std::vector<Unit> units;
  QString shown;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8Length(bytes, at);
    const QString text = length == 0 ? QString(QChar(QChar::ReplacementCharacter))
                                     : QString::fromUtf8(bytes.data() + at, static_cast<qsizetype>(length));
    units.push_back({at, text.size()});
    shown += text;
    at += length == 0 ? 1 : length;
  }
  // The units left as they were at the start, then at the end, without overlapping.
  std::size_t head = 0;
  qsizetype headChars = 0;
  // Compares whole units, so a character outside the BMP, two UTF-16 units long, is never cut in
  // half.
  while (head < units.size() &&
         QStringView(typed).mid(headChars).startsWith(QStringView(shown).mid(headChars, units[head].length))) {
    headChars += units[head].length;
    ++head;
  }
  std::size_t tail = 0;
  qsizetype tailChars = 0;
  while (tail < units.size() - head) {
    const Unit& unit = units[units.size() - 1 - tail];
    // Keeps the two matches apart in the typed text as well. With "aa" shortened to "a", the start
    // already uses the only letter; matching it again at the end would bring back "aa".
    if (headChars + tailChars + unit.length > typed.size()) break;
    const QStringView unitText = QStringView(shown).mid(shown.size() - tailChars - unit.length, unit.length);
    if (!QStringView(typed).first(typed.size() - tailChars).endsWith(unitText)) break;
    tailChars += unit.length;
    ++tail;
  }
  // When every unit matched at the start there is no next unit to ask, so the kept part is the
  // whole name.
  const std::size_t headEnd = head < units.size() ? units[head].byte : bytes.size();
  const std::size_t tailStart = tail == 0 ? bytes.size() : units[units.size() - tail].byte;
  const QString middle = typed.mid(headChars, typed.size() - headChars - tailChars);
  return component(bytes.substr(0, headEnd) + QFile::encodeName(middle).toStdString() + bytes.substr(tailStart));
}

QUrl FileNames::fileUrl(const std::filesystem::path& path) {
  const QByteArray bytes = QByteArray::fromStdString(path.native());
  const QString text = QString::fromUtf8(bytes);
  // Decoding and encoding again gives the same bytes only when nothing was replaced, so ordinary
  // paths take the simple route.
  if (text.toUtf8() == bytes) return QUrl::fromLocalFile(text);
  // The slashes stay unencoded as separators. The path has to be absolute here: without its
  // leading "/", the first component would be read as the host.
  return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

std::optional<std::filesystem::path> FileNames::localPath(const QUrl& url) {
  if (!url.isLocalFile() || !url.host().isEmpty()) return std::nullopt;
  // Read from the encoded form: the decoded one turns bytes that are not UTF-8 into replacement characters.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (bytes.isEmpty()) return std::nullopt;
  return std::filesystem::path(bytes.toStdString());
}

std::optional<std::filesystem::path> FileNames::pathOfShown(const QString& shown) {
  namespace fs = std::filesystem;
  if (!shown.startsWith(u'/')) return std::nullopt;
  fs::path path("/");
  // Empty parts are skipped, so doubled or trailing slashes make no difference and "/" alone gives
  // the root.
  for (const QString& name : shown.split(u'/', Qt::SkipEmptyParts)) {
    std::error_code error;
    const fs::path encoded = path / QFile::encodeName(name).toStdString();
    // The name as encoded wins, which spares reading the folder for ordinary names; the link
    // itself is examined, so a dangling one counts as there.
    if (fs::symlink_status(encoded, error).type() != fs::file_type::not_found && !error) {
      path = encoded;
      continue;
    }
    std::optional<fs::path> found;
    for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error)) {
      if (QFile::decodeName(QByteArray::fromStdString(entry->path().filename().native())) != name) continue;
      // Different undecodable bytes can read as the same text, and a guess might pick the wrong
      // item.
      if (found) return std::nullopt;
      found = entry->path();
    }
    if (!found) return std::nullopt;
    path = *found;
  }
  return path;
}

bool FileNames::isDirectory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

QString FileNames::mimeType(const QString& path) {
  const QString extension = splitExtension(path.section(u'/', -1)).second;
  if (!extension.isEmpty()) {
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(u"x."_s + extension);
    if (!types.isEmpty()) return types.first().name();
  }
  return u"binary/octet-stream"_s;
}

std::optional<QString> FileNames::kind(const QString& path, bool isFolder) {
  if (isFolder) return u"Folder"_s;
  // By the name alone: the file is not read.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path.section(u'/', -1), QMimeDatabase::MatchExtension);
  // The default type only says that nothing matched, so it is reported as no kind.
  if (!type.isValid() || type.isDefault() || type.comment().isEmpty()) return std::nullopt;
  return type.comment();
}

}  // namespace pelmora
