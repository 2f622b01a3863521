#include "UserDefaults.h"

#include <QSettings>

namespace pelmora {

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
      bool ok = false;
      const qint64 number = stored.toString().trimmed().toLongLong(&ok);
      if (ok) return number;
      const double real = stored.toString().trimmed().toDouble(&ok);
      return ok ? static_cast<qint64>(real) : 0;
    }
    default: return 0;
  }
}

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

SettingsUserDefaults::SettingsUserDefaults()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Pelmora"),
                                            QStringLiteral("Pelmora"))) {}

SettingsUserDefaults::SettingsUserDefaults(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

SettingsUserDefaults::~SettingsUserDefaults() = default;

QVariant SettingsUserDefaults::value(const QString& key) const { return settings_->value(key); }

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value) {
  settings_->setValue(key, value);
  settings_->sync();
}

void SettingsUserDefaults::remove(const QString& key) {
  settings_->remove(key);
  settings_->sync();
}

bool SettingsUserDefaults::contains(const QString& key) const { return settings_->contains(key); }

QStringList SettingsUserDefaults::keys() const { return settings_->allKeys(); }

QString SettingsUserDefaults::fileName() const { return settings_->fileName(); }

}  // namespace pelmora
