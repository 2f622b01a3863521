#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pelmora {

// Trouble a store met with the file that keeps its values.
struct SettingsTrouble {
  enum class Kind {
    // The file did not read cleanly (some values may be missing); it was copied whole to `keptCopy` before
    // being written over.
    keptUnreadableFile,
    // A write did not reach the file; the store keeps running on its values in memory and writes them all
    // again at the next change. `reason` says why.
    notSaved,
  };
  Kind kind = Kind::notSaved;
  QString file;
  QString keptCopy;
  QString reason;
};

// The user defaults store: values by key, read the way the typed setting accessors expect.
class UserDefaults {
 public:
  using TroubleHandler = std::function<void(const SettingsTrouble&)>;

  virtual ~UserDefaults() = default;

  virtual QVariant value(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QVariant& value) = 0;
  virtual void remove(const QString& key) = 0;
  virtual bool contains(const QString& key) const = 0;
  virtual QStringList keys() const = 0;

  // A string, or a number given as text; none when absent or of another kind.
  std::optional<QString> string(const QString& key) const;
  // The number stored, or a string holding a whole number; 0 otherwise. A stored true is 1, also as the text
  // "true" that an INI file keeps of it.
  qint64 integer(const QString& key) const;
  // true for a stored true, a non-zero number or the texts "true", "yes" and "1"; false otherwise.
  bool boolean(const QString& key) const;
  std::optional<QByteArray> data(const QString& key) const;

  void setString(const QString& key, const QString& value) { setValue(key, value); }
  void setInteger(const QString& key, qint64 value) { setValue(key, value); }
  void setBool(const QString& key, bool value) { setValue(key, value); }
  void setData(const QString& key, const QByteArray& value) { setValue(key, value); }

  // Where the values are kept, as messages name it.
  virtual QString location() const = 0;
  // Who hears of trouble with the file: the owner's handler, called on the main thread after the write
  // that met it. Trouble met before a handler is set is handed to it when it is set.
  void setTroubleHandler(TroubleHandler handler);

 protected:
  void report(const SettingsTrouble& trouble);

 private:
  TroubleHandler troubleHandler_;
  QList<SettingsTrouble> unheardTroubles_;
};

// In memory, for tests.
class MemoryUserDefaults final : public UserDefaults {
 public:
  QVariant value(const QString& key) const override { return values_.value(key); }
  void setValue(const QString& key, const QVariant& value) override { values_.insert(key, value); }
  void remove(const QString& key) override { values_.remove(key); }
  bool contains(const QString& key) const override { return values_.contains(key); }
  QStringList keys() const override { return values_.keys(); }
  QString location() const override { return QStringLiteral("memory"); }

 private:
  QHash<QString, QVariant> values_;
};

// An INI file, by default Pelmora/Pelmora.ini in the XDG config folder. The values live in memory and every
// change writes them all: into a fresh file beside the old one, which then takes its place, so a failed
// write leaves the old file whole. Before it writes over a file that did not read cleanly (Qt's INI reader
// drops everything after an unmatched quote without a word), it copies that file whole beside itself.
// Changes others made to the file meanwhile are read in first; the keys changed here win.
class SettingsUserDefaults final : public UserDefaults {
 public:
  SettingsUserDefaults();
  explicit SettingsUserDefaults(const QString& iniPath);
  ~SettingsUserDefaults() override;

  QVariant value(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;
  void remove(const QString& key) override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;
  QString location() const override { return path_; }
  QString fileName() const { return path_; }

  // Hands each write to the owner's queue (`post` runs its function on a later turn), so that the changes
  // of one turn, such as a window being dragged, are written once. Without it every change is written at
  // once. What is not written yet is written when the store goes.
  using Post = std::function<void(std::function<void()>)>;
  void deferWrites(Post post);
  // Writes the changes not written yet.
  void flush();

  // Whether `text`, the bytes of an INI file, reads without losing anything: valid UTF-8, and no quote
  // left open at the end of a line (Qt's reader would take the following lines into that value).
  static bool iniTextReadsCleanly(const QByteArray& text);

 private:
  // What identifies one version of the file on disk.
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNanos = 0;
    bool operator==(const FileStamp&) const = default;
  };

  static std::optional<FileStamp> stampOf(const QString& path);
  // Writes every value, after reading in what others changed and keeping a copy of a file that did not
  // read cleanly; returns the trouble met. Called with the mutex held.
  QList<SettingsTrouble> save();
  // Reads the file (when it changed since it was last read or written here) into the values, keeping
  // the changes made here since the last write; false when it exists but cannot be read.
  bool readChangedFile();
  void changed(const QString& key, std::optional<QVariant> value);

  QString path_;
  Post post_;
  bool writePending_ = false;
  // Lets a posted write that outlives the store do nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>();
  mutable std::mutex mutex_;
  QMap<QString, QVariant> values_;
  // The keys set (or removed, as none) since the last write that reached the file.
  QMap<QString, std::optional<QVariant>> unsaved_;
  // The version of the file last read or written here; none while there is no file.
  std::optional<FileStamp> seen_;
  // Whether that version read cleanly, and the version already copied aside because it did not.
  bool seenReadCleanly_ = true;
  std::optional<FileStamp> keptAside_;
};

}  // namespace pelmora
