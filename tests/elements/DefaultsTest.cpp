/*
 * Checks the typed accessors over the user defaults: what each kind reads when its key is missing
 * or holds an odd value, and what form it writes. Defaults reads the store when it is built and
 * answers from its own copy afterwards, so a test that changes the store directly builds a new
 * Defaults to see the change. Tables of member pointers run the same checks over many accessors.
 * The context's transfer limit and the string sets kept as JSON text are tested here too.
 */
#include "elements/Defaults.h"

#include "platform/UserDefaults.h"
#include "support/ContextTest.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// A pointer to a member of Defaults, so one table serves any instance through the .* operator,
// const or not.
template <typename Accessor>
using Member = Accessor Defaults::*;

// One list for each kind, because the accessor's class is part of the member pointer's type and a
// vector holds a single type.
struct Keys {
  std::vector<std::pair<Member<BoolDefault>, QString>> bools;
  std::vector<std::pair<Member<OptionalBoolDefault>, QString>> optionalBools;
  std::vector<std::pair<Member<IntDefault>, QString>> ints;
};

// Keys are written out in full, so renaming one, which would orphan the values users have stored,
// fails a test. The three accessors with rules of their own are left out and checked by name. A
// new accessor needs a row here and a higher total in the two tests that expect 29.
Keys allKeys() {
  return {
      {{&Defaults::launchOnLogin, u"launchOnLogin"_s},
       {&Defaults::pinnedWindow, u"pinnedWindow"_s},
       {&Defaults::rightClickService, u"rightClickService"_s},
       {&Defaults::hotkeyEnabled, u"hotkeyEnabled"_s},
       {&Defaults::showLoggerAtLaunch, u"showLoggerAtLaunch"_s},
       {&Defaults::sunsetGoogleDriveShown, u"sunsetGoogleDriveShown"_s}},
      {{&Defaults::hoverButtons, u"hoverButtons"_s},
       {&Defaults::dropboxViewOnWebOk, u"dropboxViewOnWebOk"_s},
       {&Defaults::transferAcrossCloudsOK, u"transferAcrossCloudsOK"_s},
       {&Defaults::moveToCloudDeletes, u"moveToCloudDeletes"_s},
       {&Defaults::focusSearch, u"focusSearch"_s},
       {&Defaults::dropPaneTitles, u"dropPaneTitles"_s},
       {&Defaults::driveSearchesAll, u"driveSearchesAll"_s},
       {&Defaults::enterOpens, u"enterOpens"_s},
       {&Defaults::optionClickDownloadOpen, u"optionClickDownloadOpen"_s},
       {&Defaults::retryFailedDownloads, u"retryFailedDownloads"_s},
       {&Defaults::localImageGenericIcon, u"localImageGenericIcon"_s},
       {&Defaults::cascadeGetInfo, u"cascadeGetInfo"_s},
       {&Defaults::searchLocalFileContents, u"searchLocalFileContents"_s},
       {&Defaults::simpleLocalSearch, u"simpleLocalSearch"_s},
       {&Defaults::dragMenuUnsnap, u"dragMenuUnsnap"_s},
       {&Defaults::showGoogleDrive, u"showGoogleDrive"_s}},
      {{&Defaults::appType, u"appType"_s},
       {&Defaults::dropPaneModifier, u"dropPaneModifier"_s},
       {&Defaults::dragShowsAppModifier, u"dragShowsAppModifier"_s},
       {&Defaults::loadFavoriteDelay, u"loadFavoriteDelay"_s}},
  };
}

class DefaultsTest : public test::ContextTest {};

TEST_F(DefaultsTest, EveryAccessorReadsItsDefaultWhenNothingIsStoredAndWritesNothing) {
  Defaults& defaults = context().defaults();
  // Repeated calls give the same object, so a change made through one reference is seen through
  // the other.
  EXPECT_EQ(&defaults, &context().defaults());
  const Keys keys = allKeys();
  for (const auto& [member, key] : keys.bools) {
    EXPECT_EQ((defaults.*member).key(), key);
    EXPECT_FALSE((defaults.*member).enabled()) << key.toStdString();
  }
  for (const auto& [member, key] : keys.optionalBools) {
    EXPECT_EQ((defaults.*member).key(), key);
    EXPECT_EQ((defaults.*member).enabled(), std::nullopt) << key.toStdString();
  }
  for (const auto& [member, key] : keys.ints) {
    EXPECT_EQ((defaults.*member).key(), key);
    EXPECT_EQ((defaults.*member).value(), 0) << key.toStdString();
  }
  EXPECT_EQ(defaults.concurrentTransfers.key(), u"concurrentTransfers"_s);
  EXPECT_EQ(defaults.concurrentTransfers.value(), 3);
  EXPECT_EQ(defaults.lastVersion.key(), u"lastVersion"_s);
  EXPECT_EQ(defaults.lastVersion.value(), std::nullopt);
  EXPECT_EQ(defaults.dropPaneLocation.key(), u"dropPaneLocation"_s);
  EXPECT_EQ(defaults.dropPaneLocation.value(), DropPaneLocation::None);
  // 6 plain booleans, 16 optional ones and 4 integers, plus the 3 checked by name, make 29.
  EXPECT_EQ(keys.bools.size() + keys.optionalBools.size() + keys.ints.size() + 3, 29U);
  // Defaults are supplied on reading and not stored, so an untouched setting stays distinguishable
  // from a chosen one.
  EXPECT_TRUE(userDefaults().keys().isEmpty());
}

TEST_F(DefaultsTest, ChangesWriteThroughAndAFreshReadSeesThem) {
  Defaults& defaults = context().defaults();
  const Keys keys = allKeys();
  for (const auto& entry : keys.bools) (defaults.*entry.first).setEnabled(true);
  // False rather than true, because for these accessors false must stay distinct from unset; the
  // other values also differ from their defaults.
  for (const auto& entry : keys.optionalBools) (defaults.*entry.first).setEnabled(false);
  for (const auto& entry : keys.ints) (defaults.*entry.first).setValue(7);
  defaults.concurrentTransfers.setValue(5);
  defaults.lastVersion.setValue(u"1234"_s);
  defaults.dropPaneLocation.setValue(DropPaneLocation::Cursor);
  // Two accessors sharing a key would bring this below 29.
  EXPECT_EQ(userDefaults().keys().size(), 29);

  // A second instance over the same store cannot see the first one's copies, so its readings prove
  // that the values were written.
  const Defaults fresh(userDefaults());
  for (const auto& entry : keys.bools) EXPECT_TRUE((fresh.*entry.first).enabled());
  for (const auto& entry : keys.optionalBools) EXPECT_EQ((fresh.*entry.first).enabled(), false);
  for (const auto& entry : keys.ints) EXPECT_EQ((fresh.*entry.first).value(), 7);
  EXPECT_EQ(fresh.concurrentTransfers.value(), 5);
  EXPECT_EQ(fresh.lastVersion.value(), u"1234"_s);
  EXPECT_EQ(fresh.dropPaneLocation.value(), DropPaneLocation::Cursor);
}

TEST_F(DefaultsTest, AnAccessorReadsItsKeyOnceOnly) {
  userDefaults().setInteger(u"appType"_s, 1);
  // The first call to defaults() builds the object and takes the 1; the 2 written next goes past
  // it and stays unseen.
  Defaults& defaults = context().defaults();
  userDefaults().setInteger(u"appType"_s, 2);
  EXPECT_EQ(defaults.appType.value(), 1);
  EXPECT_EQ(context().defaults().appType.value(), 1);
}

QString text(std::optional<bool> value) { return value ? (*value ? u"true"_s : u"false"_s) : u"none"_s; }

// The reading of the accessor of one of the keys the table below stores, as text.
QString reading(const Defaults& d, const QString& key) {
  if (key == u"concurrentTransfers") return QString::number(d.concurrentTransfers.value());
  if (key == u"cascadeGetInfo") return text(d.cascadeGetInfo.enabled());
  if (key == u"dropPaneLocation") return QString::number(static_cast<int>(d.dropPaneLocation.value()));
  if (key == u"pinnedWindow") return text(d.pinnedWindow.enabled());
  if (key == u"lastVersion") return d.lastVersion.value().value_or(u"none"_s);
  // A key without a branch gives an empty text, which matches no expected value in the table, so a
  // forgotten branch shows up as a failure.
  return {};
}

struct StoredCase {
  QString key;
  QVariant stored;
  QString expected;
};

// A transfer count of 0 or below reads as 3. An optional boolean is 1 for true and 2 for false,
// and other numbers read as unset. A location from 0 to 7 is kept, while 8 and -1 fall back to 0.
// The text "true" also counts as a true boolean.
const StoredCase kStoredCases[] = {
    {u"concurrentTransfers"_s, 0, u"3"_s},     {u"concurrentTransfers"_s, -2, u"3"_s},
    {u"concurrentTransfers"_s, 5, u"5"_s},     {u"cascadeGetInfo"_s, 1, u"true"_s},
    {u"cascadeGetInfo"_s, 2, u"false"_s},      {u"cascadeGetInfo"_s, 0, u"none"_s},
    {u"cascadeGetInfo"_s, 7, u"none"_s},       {u"cascadeGetInfo"_s, -1, u"none"_s},
    {u"dropPaneLocation"_s, 7, u"7"_s},        {u"dropPaneLocation"_s, 3, u"3"_s},
    {u"dropPaneLocation"_s, 8, u"0"_s},        {u"dropPaneLocation"_s, -1, u"0"_s},
    {u"pinnedWindow"_s, u"true"_s, u"true"_s}, {u"lastVersion"_s, u"812"_s, u"812"_s},
};

TEST_F(DefaultsTest, StoredValuesReadAsTheKindOfTheirAccessorSays) {
  for (const StoredCase& c : kStoredCases) {
    SCOPED_TRACE(QString(c.key + u" stored as "_s + c.stored.toString()).toStdString());
    userDefaults().setValue(c.key, c.stored);
    // Built after the value is stored, since a Defaults made earlier would still answer from its
    // old copy.
    EXPECT_EQ(reading(Defaults(userDefaults()), c.key), c.expected);
    userDefaults().remove(c.key);
  }
}

TEST_F(DefaultsTest, WritesStoreTheDocumentedForms) {
  Defaults& defaults = context().defaults();
  // Unset is written as 0 and the key stays, unlike lastVersion below, whose key is removed when
  // it is set to nullopt.
  const std::pair<std::optional<bool>, int> triStates[] = {{true, 1}, {false, 2}, {std::nullopt, 0}};
  for (const auto& [value, stored] : triStates) {
    defaults.hoverButtons.setEnabled(value);
    EXPECT_EQ(defaults.hoverButtons.enabled(), value);
    EXPECT_TRUE(userDefaults().contains(u"hoverButtons"_s));
    EXPECT_EQ(userDefaults().integer(u"hoverButtons"_s), stored);
  }

  // The 0 is stored as given and turned into 3 only on reading, so the stored value still says
  // that no count was chosen.
  defaults.concurrentTransfers.setValue(0);
  EXPECT_EQ(defaults.concurrentTransfers.value(), 3);
  EXPECT_EQ(userDefaults().integer(u"concurrentTransfers"_s), 0);

  defaults.dropPaneLocation.setValue(DropPaneLocation::CenterRight);
  EXPECT_EQ(userDefaults().integer(u"dropPaneLocation"_s), 5);

  defaults.lastVersion.setValue(u"900"_s);
  EXPECT_EQ(userDefaults().string(u"lastVersion"_s), u"900"_s);
  defaults.lastVersion.setValue(std::nullopt);
  EXPECT_EQ(defaults.lastVersion.value(), std::nullopt);
  EXPECT_FALSE(userDefaults().contains(u"lastVersion"_s));
}

// Both services run this many transfers of a kind at once; a limit of 0 (4294967296 narrowed to 32 bits)
// would let none start.
TEST_F(DefaultsTest, TheTransferLimitStaysWithinOneToSixteenAndABadNumberIsLoggedOnce) {
  test::RecordingLog log;
  context().setLogSink(&log);
  // The limit is 1 to 16. Zero counts as unset and gives 3 without a message; a negative number
  // also gives 3 but is logged, and 17 is cut to 16 and logged. 4294967299 would narrow to 3 in 32
  // bits and pass for a valid limit, so the comparison has to use all 64 bits.
  const struct {
    std::optional<qint64> stored;
    int limit;
    bool logged;
  } cases[] = {
      {std::nullopt, 3, false},
      {0, 3, false},
      {1, 1, false},
      {5, 5, false},
      {16, 16, false},
      {17, 16, true},
      {4294967296, 16, true},
      {4294967299, 16, true},
      {-2, 3, true},
      {std::numeric_limits<qint64>::max(), 16, true},
      {std::numeric_limits<qint64>::min(), 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "unset");
    // One log serves the whole loop, so it is emptied to count only this case's lines.
    log.lines.clear();
    if (c.stored)
      userDefaults().setInteger(u"concurrentTransfers"_s, *c.stored);
    else
      userDefaults().remove(u"concurrentTransfers"_s);
    // The context's Defaults was built in an earlier round and does not notice direct writes, so
    // the number goes through the accessor as well. For the unset case this writes a 0, which the
    // next line removes again.
    context().defaults().concurrentTransfers.setValue(c.stored.value_or(0));
    if (!c.stored) userDefaults().remove(u"concurrentTransfers"_s);
    EXPECT_EQ(context().transferLimit(), c.limit);
    // The second reading is there for the log: it must give the same limit without adding another
    // line. A later case with a different bad number is logged anew.
    EXPECT_EQ(context().transferLimit(), c.limit);
    if (!c.logged) {
      EXPECT_TRUE(log.lines.isEmpty());
      continue;
    }
    ASSERT_EQ(log.lines.size(), 1) << "once, however often it is read";
    EXPECT_EQ(log.lines[0],
              u"The setting \"concurrentTransfers\" is %1, outside 1 to 16; %2 transfers of each "
              u"direction run at once"_s.arg(*c.stored)
                  .arg(c.limit));
  }
  context().setLogSink(nullptr);
}

// Text that is not an array of strings gives an empty set, just like a missing key, and repeated
// entries collapse: three paths with one duplicate become two.
TEST_F(DefaultsTest, ExcludedSetsDecodeOnlyJsonArraysOfStrings) {
  const QString key = u"excluded-0F3A5C2E-5B1D-4C7E-9A8B-1234567890AB"_s;
  const std::pair<QString, QSet<QString>> cases[] = {
      {u"not json"_s, {}},
      {u"{\"a\": 1}"_s, {}},
      {u"[1, 2]"_s, {}},
      {u"[]"_s, {}},
      {u"[\"/tmp/a\", \"/tmp/b\", \"/tmp/a\"]"_s, {u"/tmp/a"_s, u"/tmp/b"_s}},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored.toStdString());
    userDefaults().setString(key, stored);
    EXPECT_EQ(SetDefault(userDefaults(), key).set(), expected);
  }
  userDefaults().remove(key);
  SetDefault excluded(userDefaults(), key);
  EXPECT_TRUE(excluded.set().isEmpty());
  // Saving writes even an empty set that was never changed, so the key exists afterwards and holds
  // an empty array.
  excluded.save();
  EXPECT_EQ(userDefaults().string(key), u"[]"_s);
}

// Uses a settings file in a temporary directory instead of the fixture's store, because the
// escaping in the file is what is tested.
TEST(SetDefaultTest, ASetSurvivesTheIniFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(u"Pelmora.conf"_s);
  // A comma, quotation marks and a non-ASCII letter have to be escaped or encoded in an INI value,
  // or the text would be split or altered on the way back.
  const QSet<QString> paths{u"/home/a, b"_s, u"/home/\"quoted\""_s, u"/home/ü"_s};
  {
    // The inner scope destroys this store before the second one opens the same path, so the paths
    // found there must come from the file.
    SettingsUserDefaults store(path);
    SetDefault(store, u"excluded-1"_s).setSet(paths);
  }
  SettingsUserDefaults store(path);
  EXPECT_EQ(SetDefault(store, u"excluded-1"_s).set(), paths);
}

}  // namespace
