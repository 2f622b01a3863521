#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace pelmora {

class UserDefaults;

// The typed accessors over the user defaults. Each reads its key once, when made, keeps the value in
// memory and writes every change straight through; a change made to the store by anyone else afterwards
// is not seen.
class DefaultAccessor {
 public:
  DefaultAccessor(const DefaultAccessor&) = delete;
  DefaultAccessor& operator=(const DefaultAccessor&) = delete;

  const QString& key() const { return key_; }

 protected:
  DefaultAccessor(UserDefaults& store, QString key) : store_(&store), key_(std::move(key)) {}
  ~DefaultAccessor() = default;

  qint64 storedInteger() const;
  void storeInteger(qint64 value);

  UserDefaults* store_;
  QString key_;
};

class BoolDefault final : public DefaultAccessor {
 public:
  BoolDefault(UserDefaults& store, QString key);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);

 private:
  bool enabled_;
};

// Three states in one integer, so that each reader decides what "unset" means: 0 unset, 1 true, 2 false;
// any other stored number reads as unset.
class OptionalBoolDefault final : public DefaultAccessor {
 public:
  OptionalBoolDefault(UserDefaults& store, QString key);
  std::optional<bool> enabled() const { return enabled_; }
  void setEnabled(std::optional<bool> enabled);

 private:
  std::optional<bool> enabled_;
};

class IntDefault final : public DefaultAccessor {
 public:
  IntDefault(UserDefaults& store, QString key);
  // Values below 1 read as `belowOne`: for counts where 0 or a negative number would stop all work.
  IntDefault(UserDefaults& store, QString key, qint64 belowOne);
  qint64 value() const { return belowOne_ && value_ < 1 ? *belowOne_ : value_; }
  // The number as stored, before `belowOne` stands in for it.
  qint64 stored() const { return value_; }
  void setValue(qint64 value);

 private:
  qint64 value_;
  std::optional<qint64> belowOne_;
};

// Setting none removes the key.
class StringDefault final : public DefaultAccessor {
 public:
  StringDefault(UserDefaults& store, QString key);
  const std::optional<QString>& value() const { return value_; }
  void setValue(std::optional<QString> value);

 private:
  std::optional<QString> value_;
};

// An enumeration with the raw values 0 to Last; any other stored number reads as raw 0.
template <typename Enum, Enum Last>
class IntEnumDefault final : public DefaultAccessor {
 public:
  IntEnumDefault(UserDefaults& store, QString key)
      : DefaultAccessor(store, std::move(key)), value_(fromRaw(storedInteger())) {}
  Enum value() const { return value_; }
  void setValue(Enum value) {
    value_ = value;
    storeInteger(static_cast<qint64>(value));
  }

  static Enum fromRaw(qint64 raw) {
    return raw >= 0 && raw <= static_cast<qint64>(Last) ? static_cast<Enum>(raw) : static_cast<Enum>(0);
  }

 private:
  Enum value_;
};

// A set of strings stored as the text of a JSON array. Text that is missing or does not decode reads as
// the empty set.
class SetDefault final : public DefaultAccessor {
 public:
  SetDefault(UserDefaults& store, QString key);
  const QSet<QString>& set() const { return set_; }
  void setSet(QSet<QString> set);

  // Reads the stored text again.
  void load();
  // Writes the set; the strings are sorted so that the stored text does not change from run to run.
  void save();

 private:
  QSet<QString> set_;
};

enum class DropPaneLocation {
  None,
  TopLeft,
  CenterLeft,
  BottomLeft,
  TopRight,
  CenterRight,
  BottomRight,
  Cursor,
};

// Every setting of the program, read from the store when the context first asks for them
// (CoreContext::defaults()). The optional ones read as none when unset; the comment gives what each
// reader takes none to mean.
class Defaults {
 public:
  explicit Defaults(UserDefaults& store);
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;

  BoolDefault launchOnLogin;
  BoolDefault pinnedWindow;
  BoolDefault rightClickService;
  IntDefault appType;  // 1 the menu-bar window, anything else the free window
  BoolDefault hotkeyEnabled;
  OptionalBoolDefault hoverButtons;            // unset: shown
  OptionalBoolDefault dropboxViewOnWebOk;      // unset: ask
  OptionalBoolDefault transferAcrossCloudsOK;  // unset: ask
  StringDefault lastVersion;
  OptionalBoolDefault moveToCloudDeletes;  // unset: to the Trash
  IntDefault concurrentTransfers;          // below 1 reads as 3
  OptionalBoolDefault focusSearch;         // each reader decides
  IntEnumDefault<DropPaneLocation, DropPaneLocation::Cursor> dropPaneLocation;
  IntDefault dropPaneModifier;
  OptionalBoolDefault dropPaneTitles;  // unset: false
  IntDefault dragShowsAppModifier;
  OptionalBoolDefault driveSearchesAll;         // unset: true
  IntDefault loadFavoriteDelay;                 // the account service takes below 1 as 5 seconds
  OptionalBoolDefault enterOpens;               // unset: false
  OptionalBoolDefault optionClickDownloadOpen;  // unset: false
  OptionalBoolDefault retryFailedDownloads;     // unset: false
  OptionalBoolDefault localImageGenericIcon;    // unset: false
  OptionalBoolDefault cascadeGetInfo;           // unset: false
  OptionalBoolDefault searchLocalFileContents;  // unset: false
  OptionalBoolDefault simpleLocalSearch;        // unset: false
  BoolDefault showLoggerAtLaunch;
  OptionalBoolDefault dragMenuUnsnap;  // unset: true
  BoolDefault sunsetGoogleDriveShown;
  OptionalBoolDefault showGoogleDrive;  // unset: false

  // The transfers of one direction that an account runs at once: "concurrentTransfers" within 1 to
  // mostConcurrentTransfers. Unset or 0 gives 3; any other number outside the range gives 3 below the
  // range and the most above it.
  int transferLimit() const;
  // What to log about a stored number outside that range: the text once for each such number, then none.
  std::optional<QString> transferLimitNotice();
  static constexpr qint64 mostConcurrentTransfers = 16;

 private:
  std::optional<qint64> reportedTransferLimit_;
};

}  // namespace pelmora
