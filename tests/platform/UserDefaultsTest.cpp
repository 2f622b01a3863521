#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

struct ReadCase {
  const char* name;
  QVariant stored;
  std::optional<QString> asString;
  qint64 asInteger;
  bool asBool;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class UserDefaultsReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(UserDefaultsReadTest, ReadsLikeTheTypedAccessorsExpect) {
  const ReadCase& c = GetParam();
  QTemporaryDir dir;
  MemoryUserDefaults memory;
  SettingsUserDefaults ini(dir.filePath(u"p.conf"_s));
  for (UserDefaults* store : {static_cast<UserDefaults*>(&memory), static_cast<UserDefaults*>(&ini)}) {
    if (c.stored.isValid()) store->setValue(u"k"_s, c.stored);
    EXPECT_EQ(store->string(u"k"_s), c.asString);
    EXPECT_EQ(store->integer(u"k"_s), c.asInteger);
    EXPECT_EQ(store->boolean(u"k"_s), c.asBool);
  }
  // An INI file is read back as text: a fresh store over the same file must read the same.
  SettingsUserDefaults reread(dir.filePath(u"p.conf"_s));
  EXPECT_EQ(reread.integer(u"k"_s), c.asInteger);
  EXPECT_EQ(reread.boolean(u"k"_s), c.asBool);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UserDefaultsReadTest,
    ::testing::Values(ReadCase{"absent", QVariant(), std::nullopt, 0, false},
                      ReadCase{"integer", QVariant(qint64(5)), u"5"_s, 5, true},
                      ReadCase{"zero", QVariant(0), u"0"_s, 0, false},
                      ReadCase{"negative", QVariant(-1), u"-1"_s, -1, true},
                      ReadCase{"numberText", QVariant(u"34"_s), u"34"_s, 34, true},
                      ReadCase{"text", QVariant(u"abc"_s), u"abc"_s, 0, false},
                      ReadCase{"boolTrue", QVariant(true), std::nullopt, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsUserDefaultsTest, WritesThroughToTheXdgConfigFolderAndRemoves) {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  ASSERT_TRUE(config.startsWith(qEnvironmentVariable("PELMORA_TEST_ROOT"))) << config.toStdString();
  {
    SettingsUserDefaults store;
    EXPECT_TRUE(store.fileName().startsWith(config));
    store.setString(u"lastVersion"_s, u"1"_s);
    store.setData(u"blob"_s, QByteArray("\x00\x01", 2));
    store.setString(u"gone"_s, u"x"_s);
    store.remove(u"gone"_s);
  }
  SettingsUserDefaults again;
  EXPECT_EQ(again.string(u"lastVersion"_s), u"1"_s);
  EXPECT_EQ(again.data(u"blob"_s), QByteArray("\x00\x01", 2));
  EXPECT_FALSE(again.contains(u"gone"_s));
  again.remove(u"lastVersion"_s);
  again.remove(u"blob"_s);
}

}  // namespace
