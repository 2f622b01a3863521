/*
 * Keeps the program's settings as typed values in memory over one key-value store. Making Defaults
 * constructs each accessor with its key, and the accessor reads the store at that moment; later
 * reads come from memory, and a setter changes the memory first and then the store. The accessors
 * hold a plain pointer to the store, so it must outlive them. A set of strings travels as JSON
 * text, and the transfer limit is also clamped, with a notice about a stored number out of range.
 */
#include "Defaults.h"

#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr qint64 kDefaultConcurrentTransfers = 3;

// None means that the text is not a JSON array made of strings throughout: one element of another
// type rejects the whole text. Repeated strings collapse into one.
std::optional<QSet<QString>> decodeStringSet(const QString& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QSet<QString> set;
  for (const QJsonValue& value : document.array()) {
    if (!value.isString()) return std::nullopt;
    set.insert(value.toString());
  }
  return set;
}

}  // namespace

qint64 DefaultAccessor::storedInteger() const { return store_->integer(key_); }

void DefaultAccessor::storeInteger(qint64 value) { store_->setInteger(key_, value); }

BoolDefault::BoolDefault(UserDefaults& store, QString key)
    : DefaultAccessor(store, std::move(key)), enabled_(store_->boolean(key_)) {}

void BoolDefault::setEnabled(bool enabled) {
  enabled_ = enabled;
  store_->setBool(key_, enabled);
}

OptionalBoolDefault::OptionalBoolDefault(UserDefaults& store, QString key) : DefaultAccessor(store, std::move(key)) {
  // enabled_ starts as none, so the default case leaves it unset for 0 and for a number such as 7.
  switch (storedInteger()) {
    case 1: enabled_ = true; break;
    case 2: enabled_ = false; break;
    default: break;
  }
}

void OptionalBoolDefault::setEnabled(std::optional<bool> enabled) {
  enabled_ = enabled;
  storeInteger(!enabled ? 0 : *enabled ? 1 : 2);
}

IntDefault::IntDefault(UserDefaults& store, QString key)
    : DefaultAccessor(store, std::move(key)), value_(storedInteger()) {}

// The delegated constructor reads the stored number first; belowOne_ only changes what value()
// answers and is not written back. With 3 here, a stored 0 reads as 3 while stored() still gives
// 0.
IntDefault::IntDefault(UserDefaults& store, QString key, qint64 belowOne) : IntDefault(store, std::move(key)) {
  belowOne_ = belowOne;
}

void IntDefault::setValue(qint64 value) {
  value_ = value;
  storeInteger(value);
}

StringDefault::StringDefault(UserDefaults& store, QString key)
    : DefaultAccessor(store, std::move(key)), value_(store_->string(key_)) {}

void StringDefault::setValue(std::optional<QString> value) {
  value_ = std::move(value);
  if (value_)
    store_->setString(key_, *value_);
  else
    store_->remove(key_);
}

SetDefault::SetDefault(UserDefaults& store, QString key) : DefaultAccessor(store, std::move(key)) { load(); }

void SetDefault::setSet(QSet<QString> set) {
  set_ = std::move(set);
  save();
}

void SetDefault::load() {
  const std::optional<QString> text = store_->string(key_);
  set_ = text ? decodeStringSet(*text).value_or(QSet<QString>()) : QSet<QString>();
}

void SetDefault::save() {
  // QSet iterates in an order that depends on a hash seed chosen per process.
  QStringList sorted(set_.cbegin(), set_.cend());
  std::sort(sorted.begin(), sorted.end());
  const QJsonDocument document(QJsonArray::fromStringList(sorted));
  store_->setString(key_, QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

Defaults::Defaults(UserDefaults& store)
    : launchOnLogin(store, u"launchOnLogin"_s),
      pinnedWindow(store, u"pinnedWindow"_s),
      rightClickService(store, u"rightClickService"_s),
      appType(store, u"appType"_s),
      hotkeyEnabled(store, u"hotkeyEnabled"_s),
      hoverButtons(store, u"hoverButtons"_s),
      dropboxViewOnWebOk(store, u"dropboxViewOnWebOk"_s),
      transferAcrossCloudsOK(store, u"transferAcrossCloudsOK"_s),
      lastVersion(store, u"lastVersion"_s),
      moveToCloudDeletes(store, u"moveToCloudDeletes"_s),
      concurrentTransfers(store, u"concurrentTransfers"_s, kDefaultConcurrentTransfers),
      focusSearch(store, u"focusSearch"_s),
      dropPaneLocation(store, u"dropPaneLocation"_s),
      dropPaneModifier(store, u"dropPaneModifier"_s),
      dropPaneTitles(store, u"dropPaneTitles"_s),
      dragShowsAppModifier(store, u"dragShowsAppModifier"_s),
      driveSearchesAll(store, u"driveSearchesAll"_s),
      loadFavoriteDelay(store, u"loadFavoriteDelay"_s),
      enterOpens(store, u"enterOpens"_s),
      optionClickDownloadOpen(store, u"optionClickDownloadOpen"_s),
      retryFailedDownloads(store, u"retryFailedDownloads"_s),
      localImageGenericIcon(store, u"localImageGenericIcon"_s),
      cascadeGetInfo(store, u"cascadeGetInfo"_s),
      searchLocalFileContents(store, u"searchLocalFileContents"_s),
      simpleLocalSearch(store, u"simpleLocalSearch"_s),
      showLoggerAtLaunch(store, u"showLoggerAtLaunch"_s),
      dragMenuUnsnap(store, u"dragMenuUnsnap"_s),
      sunsetGoogleDriveShown(store, u"sunsetGoogleDriveShown"_s),
      showGoogleDrive(store, u"showGoogleDrive"_s) {}

int Defaults::transferLimit() const {
  // value() is at least 1 here because concurrentTransfers is made with a substitute for lower
  // numbers, so only the top needs a bound. A stored -4 gives 3, 5 gives 5 and 40 gives 16.
  return static_cast<int>(std::min(concurrentTransfers.value(), mostConcurrentTransfers));
}

std::optional<QString> Defaults::transferLimitNotice() {
  const qint64 stored = concurrentTransfers.stored();
  // 0 passes without a notice, since it also stands for unset. The latest reported number is
  // remembered: -4 gives a notice, asking again gives none, and a change to 40 gives one again.
  if ((stored >= 0 && stored <= mostConcurrentTransfers) || reportedTransferLimit_ == stored) return std::nullopt;
  reportedTransferLimit_ = stored;
  return u"The setting \"concurrentTransfers\" is %1, outside 1 to %2; %3 transfers of each direction run at once"_s
      .arg(stored)
      .arg(mostConcurrentTransfers)
      .arg(transferLimit());
}

}  // namespace pelmora
