#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace pelmora {

// The user defaults store: values by key, read the way the typed setting accessors expect.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  virtual QVariant value(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QVariant& value) = 0;
  virtual void remove(const QString& key) = 0;
  virtual bool contains(const QString& key) const = 0;
  virtual QStringList keys() const = 0;

  // A string, or a number given as text; none when absent or of another kind.
  std::optional<QString> string(const QString& key) const;
  // The number stored, or a string holding a whole number; 0 otherwise.
  qint64 integer(const QString& key) const;
  // true for a stored true, a non-zero number or the texts "true", "yes" and "1"; false otherwise.
  bool boolean(const QString& key) const;
  std::optional<QByteArray> data(const QString& key) const;

  void setString(const QString& key, const QString& value) { setValue(key, value); }
  void setInteger(const QString& key, qint64 value) { setValue(key, value); }
  void setBool(const QString& key, bool value) { setValue(key, value); }
  void setData(const QString& key, const QByteArray& value) { setValue(key, value); }
};

// In memory, for tests.
class MemoryUserDefaults final : public UserDefaults {
 public:
  QVariant value(const QString& key) const override { return values_.value(key); }
  void setValue(const QString& key, const QVariant& value) override { values_.insert(key, value); }
  void remove(const QString& key) override { values_.remove(key); }
  bool contains(const QString& key) const override { return values_.contains(key); }
  QStringList keys() const override { return values_.keys(); }

 private:
  QHash<QString, QVariant> values_;
};

// An INI file, by default Pelmora/Pelmora.ini in the XDG config folder; written through on every change.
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
  QString fileName() const;

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace pelmora
