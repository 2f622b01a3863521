/*
 * Sends account lists through the user defaults as JSON text and checks both ends: the raw string
 * under the key and the records that reading it returns. Saving writes one compact array. Reading
 * is all or nothing, so a list comes back whole or as none. A save over text that cannot be read
 * keeps that text under a second key and logs the key's name. The fixture's log is the context's
 * sink, which lets a test also assert silence.
 */
#include "elements/AccountStorage.h"

#include "elements/UninitializedAccount.h"
#include "platform/UserDefaults.h"
#include "support/ContextTest.h"
#include "support/RecordingLog.h"

#include <QByteArray>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

class AccountStorageTest : public test::ContextTest {
 protected:
  AccountStorageTest() { context().setLogSink(&log); }
  // This body runs before the members are destroyed, so the context lets go of log while it still
  // exists.
  ~AccountStorageTest() override { context().setLogSink(nullptr); }

  // Each call draws a new random uuid, so tests take the expected id from the account itself.
  static std::shared_ptr<Account> placeholder(Brand brand, Sort sort, bool open, std::optional<QString> altId) {
    return UninitializedAccount::make(AccountConfig{QUuid::createUuid(), brand, sort, open, std::move(altId)},
                                      AccountLoadingPhase::error);
  }

  AccountStorage storage;
  test::RecordingLog log;
};

TEST_F(AccountStorageTest, SavedListReadsBackInOrder) {
  const QList<std::shared_ptr<Account>> accounts = {
      placeholder(Brand::dropbox, Sort::zA, false, u"dbid:AAB"_s),
      placeholder(Brand::macOS, Sort::recent10, true, std::nullopt),
  };
  // Saved under the storage's own key constant but read back below by the literal, which also pins
  // the constant to "accounts".
  storage.save(accounts, storage.accountDefaultsKey);

  const QString text = userDefaults().string(u"accounts"_s).value_or(QString());
  // Only the first account has an altId, so a count of one shows that a missing altId is left out,
  // not written as null.
  EXPECT_EQ(text.count(u"altId"_s), 1);
  EXPECT_FALSE(text.contains(u' ') || text.contains(u'\n'));
  const auto records = storage.read(u"accounts"_s);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2);
  const AccountDefault& first = records->at(0);
  // QUuid prints lower case, hence toUpper: the stored form is upper case without braces.
  EXPECT_EQ(first.uuid, accounts[0]->uuid.toString(QUuid::WithoutBraces).toUpper());
  // Looks in the raw text, so the upper case must come from saving and not from reading.
  EXPECT_TRUE(text.contains(first.uuid));
  EXPECT_EQ(first.uuid, first.uuid.toUpper());
  // Records carry raw numbers, not enums: dropbox and zA are both 2, macOS and recent10 both 3.
  // Renumbering an enum would change what stored lists mean.
  EXPECT_EQ(first.type, 2);
  EXPECT_EQ(first.sort, 2);
  EXPECT_FALSE(first.open);
  EXPECT_EQ(first.altId, u"dbid:AAB"_s);
  const AccountDefault& second = records->at(1);
  EXPECT_EQ(second.type, 3);
  EXPECT_EQ(second.sort, 3);
  EXPECT_TRUE(second.open);
  EXPECT_FALSE(second.altId.has_value());
}

TEST_F(AccountStorageTest, EmptyListIsStoredAsAnEmptyArray) {
  storage.save({}, u"accounts"_s);
  // An empty list is stored as text, so it reads back as a list of no records, which differs from
  // a missing key that reads as none.
  EXPECT_EQ(userDefaults().string(u"accounts"_s), u"[]"_s);
  const auto records = storage.read(u"accounts"_s);
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->isEmpty());
}

TEST_F(AccountStorageTest, ReadingStoredValues) {
  const QString good = uR"({"uuid":"A","type":0,"sort":1,"open":true})"_s;
  struct Case {
    const char* name;
    QVariant stored;  // invalid: nothing stored
    int records;      // -1: the list reads as none
  };
  // One bad record costs the whole list: a good record followed by one without open gives none,
  // not 1. Kinds are strict, so "0", 1.5 and a numeric open are refused, while type 7 and sort 9
  // pass because read does not check their range.
  const Case cases[] = {
      {"nothing stored", QVariant(), -1},
      {"one good record", QString(u"["_s + good + u"]"_s), 1},
      {"null altId", uR"([{"uuid":"A","type":0,"sort":1,"open":true,"altId":null}])"_s, 1},
      {"type out of range is kept for the loader", uR"([{"uuid":"A","type":7,"sort":9,"open":true}])"_s, 1},
      {"one record without open", QString(u"["_s + good + uR"(,{"uuid":"B","type":0,"sort":1}])"_s), -1},
      {"type as text", uR"([{"uuid":"A","type":"0","sort":1,"open":true}])"_s, -1},
      {"fractional sort", uR"([{"uuid":"A","type":0,"sort":1.5,"open":true}])"_s, -1},
      {"open as a number", uR"([{"uuid":"A","type":0,"sort":1,"open":1}])"_s, -1},
      {"altId of the wrong type", uR"([{"uuid":"A","type":0,"sort":1,"open":true,"altId":5}])"_s, -1},
      {"a record that is not an object", QString(u"["_s + good + u",3]"_s), -1},
      {"an object, not an array", good, -1},
      {"not JSON", u"accounts"_s, -1},
      {"bytes, not a string", QByteArray("[]"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each must overwrite or remove what the case before it left.
    if (c.stored.isValid())
      userDefaults().setValue(u"accounts"_s, c.stored);
    else
      userDefaults().remove(u"accounts"_s);
    const auto records = storage.read(u"accounts"_s);
    if (c.records < 0) {
      EXPECT_FALSE(records.has_value());
    } else {
      ASSERT_TRUE(records.has_value());
      EXPECT_EQ(records->size(), c.records);
    }
  }
  EXPECT_TRUE(log.lines.isEmpty());  // reading never logs
}

TEST_F(AccountStorageTest, SavingOverAnUnreadableListKeepsItsText) {
  // This record has no open field, which makes the whole list unreadable.
  const QString broken = uR"([{"uuid":"A","type":0,"sort":1}])"_s;
  userDefaults().setString(u"accounts"_s, broken);
  // The first name for a copy is already taken, so the save has to move on to the suffix 2 and
  // leave the older copy alone.
  userDefaults().setString(u"accounts-unreadable"_s, u"an earlier copy"_s);
  const auto account = placeholder(Brand::googleDrive, Sort::recent, true, std::nullopt);

  storage.save({account}, u"accounts"_s);
  EXPECT_EQ(userDefaults().string(u"accounts-unreadable"_s), u"an earlier copy"_s);
  EXPECT_EQ(userDefaults().string(u"accounts-unreadable-2"_s), broken);
  EXPECT_TRUE(log.contains(u"accounts-unreadable-2"_s));
  ASSERT_TRUE(storage.read(u"accounts"_s).has_value());

  // A readable list is simply replaced.
  const qsizetype keys = userDefaults().keys().size();
  storage.save({}, u"accounts"_s);
  EXPECT_EQ(userDefaults().keys().size(), keys);
  // Still the single line from the first save; replacing a readable list adds none.
  EXPECT_EQ(log.lines.size(), 1);
}

TEST_F(AccountStorageTest, SavingWithNothingStoredKeepsNoCopy) {
  storage.save({}, u"accounts"_s);
  // A missing value does not count as unreadable, so the list is the only key afterwards.
  EXPECT_EQ(userDefaults().keys(), QStringList({u"accounts"_s}));
  EXPECT_TRUE(log.lines.isEmpty());
}

}  // namespace
}  // namespace pelmora
