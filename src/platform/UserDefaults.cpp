/*
 * Reads settings as typed values and keeps them in an INI file that other programs may change too.
 * Reads are answered from a map in memory; a change goes into that map and into a list of unsaved
 * changes, and is written at once or by a posted flush(). Before writing, save() takes in a file
 * that changed on disk, puts the unsaved changes on top, and copies aside a file that did not read
 * cleanly. One mutex guards this state, and troubles are gathered under it but reported after it
 * is released.
 */
#include "UserDefaults.h"

#include "Logging.h"

#include "Result.h"
#include "UniqueFd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// strerrordesc_np gives null for a number it does not know, hence the fallback text.
QString reason(int err) {
  const char* text = ::strerrordesc_np(err);
  return text ? QString::fromUtf8(text) : u"error %1"_s.arg(err);
}

struct IniRead {
  QMap<QString, QVariant> values;
  bool clean = true;
};

// The values of the INI file at `path`, and whether they are all it holds; none when it cannot be read.
std::optional<IniRead> readIni(const QString& path) {
  // The file is read directly first, because a failure to open or read it must give none and not
  // an empty set of values.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  IniRead read;
  const QSettings reader(path, QSettings::IniFormat);
  for (const QString& key : reader.allKeys()) read.values.insert(key, reader.value(key));
  // Qt 6.4 answers NoError for an unmatched quote, so the text is looked at as well.
  read.clean = reader.status() == QSettings::NoError && SettingsUserDefaults::iniTextReadsCleanly(text);
  return read;
}

// Copies the file whole to a new name beside it that holds the date; an existing file is never replaced.
Result<QString> keepCopy(const QString& path) {
  QFile source(path);
  if (!source.open(QIODevice::ReadOnly)) return Error::io(0, source.errorString());
  const QByteArray bytes = source.readAll();
  if (source.error() != QFileDevice::NoError) return Error::io(0, source.errorString());
  const QString stem = path + u".unreadable-"_s + QDateTime::currentDateTime().toString(u"yyyy-MM-dd-HHmmss"_s);
  // Copies made within the same second get "-2", "-3" and so on, up to "-999"; after that the call
  // fails with EEXIST.
  for (int n = 1; n < 1000; ++n) {
    const QString candidate = n == 1 ? stem : stem + u'-' + QString::number(n);
    const QByteArray name = QFile::encodeName(candidate);
    // O_EXCL makes the call fail when the name exists, which is what keeps an older copy from
    // being replaced. Mode 0600 leaves the copy to its owner alone.
    UniqueFd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return Error::io(errno, reason(errno));
    }
    int err = 0;
    // write() may take only part of the bytes, so the loop goes on from `done`. An interrupted
    // call is tried again; a call that writes nothing becomes EIO, or the loop would never end.
    for (qsizetype done = 0; done < bytes.size() && err == 0;) {
      const ssize_t written = ::write(fd.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
      if (written > 0)
        done += written;
      else if (written == 0 || errno != EINTR)
        err = written == 0 ? EIO : errno;
    }
    // The caller overwrites the original next, so the copy has to reach the disk first.
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    fd.reset();
    if (err != 0) {
      ::unlink(name.constData());
      return Error::io(err, reason(err));
    }
    return candidate;
  }
  return Error::io(EEXIST, reason(EEXIST));
}

// Writes every value into a new file beside `path`, which then takes its place: until then the old file
// stays whole. A link is written through.
Result<void> writeIni(const QString& path, const QMap<QString, QVariant>& values) {
  QString target = path;
  // rename() onto a link would replace the link itself, so the file it points to becomes the
  // target.
  if (const QFileInfo info(path); info.isSymLink() && !info.symLinkTarget().isEmpty()) target = info.symLinkTarget();
  const QString folder = QFileInfo(target).absolutePath();
  if (!QDir().mkpath(folder)) return Error::io(0, u"the folder \"%1\" cannot be made"_s.arg(folder));
  // Made in the target's own folder, because rename() cannot cross file systems.
  QTemporaryFile temp(target + u".XXXXXX"_s);
  if (!temp.open()) return Error::io(0, temp.errorString());
  {
    // The inner scope ends this QSettings before the rename, so it cannot write to the temporary
    // name afterwards.
    QSettings out(temp.fileName(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it) out.setValue(it.key(), it.value());
    out.sync();
    if (out.status() != QSettings::NoError) return Error::io(0, u"the new file could not be written"_s);
  }
  if (::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
    return Error::io(errno, reason(errno));
  // Only now: on each earlier return the temporary file still removes itself.
  temp.setAutoRemove(false);
  return {};
}

}  // namespace

void UserDefaults::setTroubleHandler(TroubleHandler handler) {
  troubleHandler_ = std::move(handler);
  if (!troubleHandler_) return;
  // The list is emptied before the handler runs, so a trouble is handed over once. Clearing the
  // handler leaves the list waiting for the next one.
  const QList<SettingsTrouble> unheard = std::exchange(unheardTroubles_, {});
  for (const SettingsTrouble& trouble : unheard) troubleHandler_(trouble);
}

void UserDefaults::report(const SettingsTrouble& trouble) {
  if (troubleHandler_)
    troubleHandler_(trouble);
  else
    unheardTroubles_.append(trouble);
}

// Numbers are given as text; a bool, bytes or a missing key gives none.
std::optional<QString> UserDefaults::string(const QString& key) const {
  const QVariant stored = value(key);
  switch (stored.typeId()) {
    case QMetaType::QString: return stored.toString();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double: return stored.toString();
    default: return std::nullopt;
  }
}

// Text is tried as "true", then as a whole number, then as a real one cut towards zero: "12.7"
// gives 12. Other text, such as "yes", gives 0.
qint64 UserDefaults::integer(const QString& key) const {
  const QVariant stored = value(key);
  switch (stored.typeId()) {
    case QMetaType::Bool: return stored.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return stored.toLongLong();
    case QMetaType::Double: return static_cast<qint64>(stored.toDouble());
    case QMetaType::QString: {
      const QString text = stored.toString().trimmed();
      if (text.compare(u"true"_s, Qt::CaseInsensitive) == 0) return 1;
      bool ok = false;
      const qint64 number = text.toLongLong(&ok);
      if (ok) return number;
      const double real = text.toDouble(&ok);
      return ok ? static_cast<qint64>(real) : 0;
    }
    default: return 0;
  }
}

// Text must be "true", "yes" or a whole number other than 0, so the text "1.5" is false, while a
// stored double 1.5 goes through integer(), becomes 1 and is true.
bool UserDefaults::boolean(const QString& key) const {
  const QVariant stored = value(key);
  switch (stored.typeId()) {
    case QMetaType::Bool: return stored.toBool();
    case QMetaType::QString: {
      const QString text = stored.toString().trimmed().toLower();
      if (text == u"true" || text == u"yes") return true;
      bool ok = false;
      const qint64 number = text.toLongLong(&ok);
      return ok && number != 0;
    }
    default: return integer(key) != 0;
  }
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
  const QVariant stored = value(key);
  if (stored.typeId() == QMetaType::QByteArray) return stored.toByteArray();
  return std::nullopt;
}

// The temporary QSettings serves only to learn where the user's INI file lies.
SettingsUserDefaults::SettingsUserDefaults()
    : SettingsUserDefaults(
          QSettings(QSettings::IniFormat, QSettings::UserScope, u"Pelmora"_s, u"Pelmora"_s).fileName()) {}

SettingsUserDefaults::SettingsUserDefaults(const QString& iniPath) : path_(iniPath) {
  // A file that cannot be read is not written over: every write then reports the trouble.
  (void)readChangedFile();
}

SettingsUserDefaults::~SettingsUserDefaults() {
  const std::lock_guard lock(mutex_);
  // Only a write still waiting for its turn; failed ones were reported when they failed.
  if (!writePending_) return;
  // Nobody is left to tell: the developer log says it.
  for (const SettingsTrouble& trouble : save())
    qCInfo(lcPlatform).noquote() << "Settings at exit:" << trouble.file << trouble.reason << trouble.keptCopy;
}

void SettingsUserDefaults::deferWrites(Post post) { post_ = std::move(post); }

// Clears writePending_ under the lock, so a change that comes later posts a new flush. An earlier
// save() may have left nothing to write.
void SettingsUserDefaults::flush() {
  QList<SettingsTrouble> troubles;
  {
    const std::lock_guard lock(mutex_);
    writePending_ = false;
    if (unsaved_.isEmpty()) return;
    troubles = save();
  }
  for (const SettingsTrouble& trouble : troubles) report(trouble);
}

bool SettingsUserDefaults::iniTextReadsCleanly(const QByteArray& text) {
  // Bytes that are not valid UTF-8 do not survive the round trip, so the texts differ.
  if (QString::fromUtf8(text).toUtf8() != text) return false;
  // The reader's own rules: a backslash escapes the next byte (a line break too), a quote opens or closes,
  // and ";" starts a comment at the start of a line, or ends the line outside quotes.
  bool inQuotes = false;
  bool atLineStart = true;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text.at(i);
    if (c == '\n' || c == '\r') {
      // An escaped line break is skipped by the backslash branch below, so a break met here inside
      // quotes means the quote was never closed.
      if (inQuotes) return false;
      atLineStart = true;
      continue;
    }
    if (atLineStart && (c == ' ' || c == '\t' || c == '\f' || c == '\v')) continue;
    if (c == ';' && !inQuotes) {
      while (i + 1 < text.size() && text.at(i + 1) != '\n' && text.at(i + 1) != '\r') ++i;
      continue;
    }
    atLineStart = false;
    if (c == '\\') {
      // Steps over the escaped byte, so \" does not toggle the quotes; a two-byte line break after
      // the backslash is skipped as one.
      ++i;
      if (i + 1 < text.size() &&
          ((text.at(i) == '\r' && text.at(i + 1) == '\n') || (text.at(i) == '\n' && text.at(i + 1) == '\r')))
        ++i;
    } else if (c == '"') {
      inQuotes = !inQuotes;
    }
  }
  return !inQuotes;
}

std::optional<SettingsUserDefaults::FileStamp> SettingsUserDefaults::stampOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  // A file replaced by rename normally has another inode, so it is noticed even when size and time
  // are equal.
  return FileStamp{st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// False only when the file is there but cannot be read; values_ and seen_ then stay as they were,
// and the next call tries again.
bool SettingsUserDefaults::readChangedFile() {
  // Taken before the read: if the file changes meanwhile, the next stamp differs and it is read
  // again.
  const std::optional<FileStamp> now = stampOf(path_);
  if (now == seen_) return true;
  if (!now) {
    // Gone: the values here are all there is.
    seen_.reset();
    seenReadCleanly_ = true;
    return true;
  }
  std::optional<IniRead> read = readIni(path_);
  if (!read) return false;
  seen_ = now;
  seenReadCleanly_ = read->clean;
  values_ = std::move(read->values);
  // Puts unsaved changes back over the fresh values; none stands for a removal. With a=1 and b=2
  // in the file, and unsaved a=5 and b removed, only a=5 is left.
  for (auto it = unsaved_.cbegin(); it != unsaved_.cend(); ++it) {
    if (it.value())
      values_.insert(it.key(), *it.value());
    else
      values_.remove(it.key());
  }
  return true;
}

// The caller holds mutex_. On failure unsaved_ is kept, so the next save() tries those changes
// again.
QList<SettingsTrouble> SettingsUserDefaults::save() {
  QList<SettingsTrouble> troubles;
  // Adds to what is already gathered, so a copy kept aside is still reported when the write after
  // it fails.
  const auto notSaved = [this, &troubles](const QString& why) {
    troubles.append(SettingsTrouble{SettingsTrouble::Kind::notSaved, path_, {}, why});
    return troubles;
  };
  if (!readChangedFile()) return notSaved(u"the file exists but cannot be read, so it is left as it is"_s);
  // One copy for each state of the file: when the write fails after the copy, the next try does
  // not make another.
  if (seen_ && !seenReadCleanly_ && keptAside_ != seen_) {
    const Result<QString> kept = keepCopy(path_);
    if (!kept)
      return notSaved(u"the file did not read cleanly and could not be copied aside first: "_s +
                      kept.error().description);
    keptAside_ = seen_;
    troubles.append(SettingsTrouble{SettingsTrouble::Kind::keptUnreadableFile, path_, *kept, {}});
  }
  if (const Result<void> written = writeIni(path_, values_); !written) return notSaved(written.error().description);
  unsaved_.clear();
  // Remembers the file just written, so that it is not taken for somebody else's change.
  seen_ = stampOf(path_);
  seenReadCleanly_ = true;
  return troubles;
}

void SettingsUserDefaults::changed(const QString& key, std::optional<QVariant> value) {
  QList<SettingsTrouble> troubles;
  {
    const std::lock_guard lock(mutex_);
    // Setting what the file already holds writes nothing: a start that stores the same version again
    // leaves the file, and the disk, alone.
    if (!unsaved_.contains(key) && seenReadCleanly_ && stampOf(path_) == seen_) {
      // values_ can stand for the file here, since the file is unchanged and this key has nothing
      // unsaved. Removing a key that is absent also counts as no change.
      const auto held = values_.constFind(key);
      if (value ? held != values_.cend() && *held == *value : held == values_.cend()) return;
    }
    if (value)
      values_.insert(key, *value);
    else
      values_.remove(key);
    unsaved_.insert(key, std::move(value));
    if (post_) {
      // The flush already posted will write this change too, so several changes in a row cost one
      // write.
      if (writePending_) return;
      writePending_ = true;
    } else {
      troubles = save();
    }
  }
  if (post_) {
    // Posted without the lock, since flush() takes it and a post may run its task at once. The
    // weak pointer turns the task into nothing once this object is gone.
    post_([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) flush();
    });
    return;
  }
  for (const SettingsTrouble& trouble : troubles) report(trouble);
}

// Answers from memory without touching the disk, so a change not yet written is already seen.
QVariant SettingsUserDefaults::value(const QString& key) const {
  const std::lock_guard lock(mutex_);
  return values_.value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value) { changed(key, value); }

// No value means removal, which is kept in unsaved_ so that a reread of the file does not bring
// the key back.
void SettingsUserDefaults::remove(const QString& key) { changed(key, std::nullopt); }

bool SettingsUserDefaults::contains(const QString& key) const {
  const std::lock_guard lock(mutex_);
  return values_.contains(key);
}

QStringList SettingsUserDefaults::keys() const {
  const std::lock_guard lock(mutex_);
  return values_.keys();
}

}  // namespace pelmora
