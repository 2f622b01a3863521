/*
 * Runs settings through a store in memory and a store over an INI file, and checks what reaches
 * the disk. A second store opened on the same path shows what was really saved, as opposed to what
 * the first still holds in memory. Failures and rescued files come back through a trouble handler,
 * which the file fixture collects into a list. The later tests put the file at risk with broken
 * text, a blocked folder, other writers and delayed writes, and check that neither the old content
 * nor the new values are lost.
 */
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// What each accessor must return for one stored value. An absent or unusable value gives nullopt
// as a string, but 0 and false as a number and a boolean, so those two cannot tell "missing" from
// "zero".
struct ReadCase {
  const char* name;
  QVariant stored;
  std::optional<QString> asString;
  qint64 asInteger;
  bool asBool;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class UserDefaultsReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(UserDefaultsReadTest, ReadsLikeTheTypedAccessorsExpect) {
  const ReadCase& c = GetParam();
  QTemporaryDir dir;
  MemoryUserDefaults memory;
  SettingsUserDefaults ini(dir.filePath(u"p.conf"_s));
  for (UserDefaults* store : {static_cast<UserDefaults*>(&memory), static_cast<UserDefaults*>(&ini)}) {
    // The "absent" case holds an invalid QVariant and is never stored, so both stores are asked
    // for a key they do not have.
    if (c.stored.isValid()) store->setValue(u"k"_s, c.stored);
    EXPECT_EQ(store->string(u"k"_s), c.asString);
    EXPECT_EQ(store->integer(u"k"_s), c.asInteger);
    EXPECT_EQ(store->boolean(u"k"_s), c.asBool);
  }
  // An INI file is read back as text: a fresh store over the same file must read the same.
  SettingsUserDefaults reread(dir.filePath(u"p.conf"_s));
  // The first INI store is still alive here, so the value must have reached the disk when it was
  // set, not when the store was destroyed. The string is not compared, because INI text does not
  // record that true was once a boolean.
  EXPECT_EQ(reread.integer(u"k"_s), c.asInteger);
  EXPECT_EQ(reread.boolean(u"k"_s), c.asBool);
}

// The boolean follows the number: -1 and the text "34" are true, while 0 and "abc", which is no
// number, are false. A stored boolean counts as 1 but is not handed out as a string.
INSTANTIATE_TEST_SUITE_P(Values, UserDefaultsReadTest,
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
  // Comes before the first write, because the store below is given no path and chooses its folder
  // itself. A mismatch ends the test before anything is stored there.
  ASSERT_TRUE(config.startsWith(qEnvironmentVariable("PELMORA_TEST_ROOT"))) << config.toStdString();
  {
    SettingsUserDefaults store;
    EXPECT_TRUE(store.fileName().startsWith(config));
    store.setString(u"lastVersion"_s, u"1"_s);
    // The length is passed explicitly because the data begins with a zero byte, at which a plain C
    // string would end.
    store.setData(u"blob"_s, QByteArray("\x00\x01", 2));
    store.setString(u"gone"_s, u"x"_s);
    store.remove(u"gone"_s);
  }
  SettingsUserDefaults again;
  EXPECT_EQ(again.string(u"lastVersion"_s), u"1"_s);
  EXPECT_EQ(again.data(u"blob"_s), QByteArray("\x00\x01", 2));
  EXPECT_FALSE(again.contains(u"gone"_s));
  // This file is not in a temporary folder of the test's own, so the keys are taken out again for
  // whoever uses it next.
  again.remove(u"lastVersion"_s);
  again.remove(u"blob"_s);
}

// A settings file in a folder of its own, and what its store reports.
class SettingsFileTest : public ::testing::Test {
 protected:
  QString path() const { return dir.filePath(u"cfg/Pelmora.ini"_s); }
  QString folder() const { return dir.filePath(u"cfg"_s); }

  // QFile does not create missing folders, hence the mkpath. A failed ASSERT in here leaves only
  // this helper: the test is marked as failed, but its caller carries on.
  void writeFile(const QByteArray& text) {
    QDir().mkpath(folder());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  // Gives empty bytes both for an empty file and for one that cannot be opened, so comparisons
  // should use a text that is not empty.
  QByteArray readFile(const QString& name) const {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The copies kept beside the settings file.
  QStringList keptCopies() const {
    QStringList found;
    for (const QString& name : QDir(folder()).entryList({u"Pelmora.ini.unreadable-*"_s}, QDir::Files))
      found << QDir(folder()).filePath(name);
    return found;
  }
  // The handler captures the fixture, so the store must not outlive it. It is attached before the
  // first change, so each trouble lands in the list as it occurs.
  std::unique_ptr<SettingsUserDefaults> open() {
    auto store = std::make_unique<SettingsUserDefaults>(path());
    store->setTroubleHandler([this](const SettingsTrouble& trouble) { troubles.append(trouble); });
    return store;
  }
  int count(SettingsTrouble::Kind kind) const {
    return static_cast<int>(
        std::count_if(troubles.cbegin(), troubles.cend(), [kind](const SettingsTrouble& t) { return t.kind == kind; }));
  }

  QTemporaryDir dir;
  QList<SettingsTrouble> troubles;
};

struct BrokenFileCase {
  const char* name;
  QByteArray text;
};

void PrintTo(const BrokenFileCase& c, std::ostream* os) { *os << c.name; }

class BrokenSettingsFileTest : public SettingsFileTest, public ::testing::WithParamInterface<BrokenFileCase> {};

TEST_P(BrokenSettingsFileTest, IsCopiedWholeBesideItselfBeforeTheFirstWriteAndReportedOnce) {
  const QByteArray text = GetParam().text;
  writeFile(text);
  auto store = open();
  // Reading alone changes nothing.
  EXPECT_TRUE(keptCopies().isEmpty());
  EXPECT_EQ(readFile(path()), text);

  store->setString(u"lastVersion"_s, u"7"_s);
  const QStringList kept = keptCopies();
  ASSERT_EQ(kept.size(), 1);
  // The copy must equal the original bytes. Saving what Qt made of the file would already have
  // lost the lines it misread.
  EXPECT_EQ(readFile(kept.first()), text);
  ASSERT_EQ(troubles.size(), 1);
  EXPECT_EQ(troubles.first().kind, SettingsTrouble::Kind::keptUnreadableFile);
  EXPECT_EQ(troubles.first().file, path());
  EXPECT_EQ(troubles.first().keptCopy, kept.first());

  // The file written now reads cleanly: later writes keep nothing more and report nothing.
  store->setString(u"other"_s, u"x"_s);
  EXPECT_EQ(keptCopies().size(), 1);
  EXPECT_EQ(troubles.size(), 1);
  EXPECT_EQ(SettingsUserDefaults(path()).string(u"lastVersion"_s), u"7"_s);
}

// Qt's own error status would miss some of these files, so the store has to judge the text as
// well. In each of them a bookmark could be lost by writing the file back as it was parsed.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenSettingsFileTest,
    ::testing::Values(
        // Qt 6.4 reads this without an error and takes every line after the quote into "note".
        BrokenFileCase{"unmatchedQuote", "[General]\nnote=\"half\nbookmark-A=folder a\nbookmark-B=folder b\n"},
        BrokenFileCase{"unmatchedQuoteOnTheLastLine", "[General]\nbookmark-A=folder a\nnote=\"half"},
        // Qt drops the byte that is not UTF-8 without an error.
        BrokenFileCase{"notUtf8", "[General]\nbookmark-A=caf\xe9\n"},
        // Qt's own error.
        BrokenFileCase{"formatError", "[General]\n\"b=1\nbookmark-A=folder a\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, WhatQtWritesItselfReadsCleanly) {
  {
    // The guard against broken files must not be too strict. These values contain quotes,
    // semicolons, line breaks and a zero byte, which Qt escapes correctly, and the block ends
    // before the file is read because QSettings writes out at the latest on destruction.
    QDir().mkpath(folder());
    QSettings qt(path(), QSettings::IniFormat);
    qt.setValue(u"accounts"_s, uR"([{"uuid":"A","open":true},{"x":"a;b"}])"_s);
    qt.setValue(u"text"_s, u"a \"quoted\" ; semi\nnew\\line\ttab \u00e9"_s);
    qt.setValue(u"list"_s, QStringList{u"a"_s, u"b,c"_s, u"\"d"_s});
    qt.setValue(u"bytes"_s, QByteArray("\0\"\n;", 4));
    qt.setValue(u"odd;key=x"_s, 1);
  }
  QByteArray text = readFile(path());
  // A lone quote inside a comment line opens no string, so counting the quotes of the whole file
  // would wrongly call it broken.
  text.prepend("; a comment with a \" quote\n");
  writeFile(text);
  auto store = open();
  EXPECT_EQ(store->string(u"list"_s), std::nullopt);  // a list, not a string, but there
  EXPECT_TRUE(store->contains(u"list"_s));
  store->setString(u"lastVersion"_s, u"7"_s);
  EXPECT_TRUE(keptCopies().isEmpty());
  EXPECT_TRUE(troubles.isEmpty());
  EXPECT_EQ(SettingsUserDefaults(path()).string(u"text"_s), u"a \"quoted\" ; semi\nnew\\line\ttab \u00e9"_s);
}

TEST_F(SettingsFileTest, KeptCopiesAreNeverWrittenOver) {
  QSet<QByteArray> texts;
  // Three rounds follow each other at once, each with a different text, so the copies need
  // distinct names even when made within the same moment. A copy written over would leave fewer
  // than three texts in the set.
  for (int round = 0; round < 3; ++round) {
    const QByteArray text = "[General]\nnote=\"round " + QByteArray::number(round) + "\nbookmark-A=a\n";
    texts.insert(text);
    writeFile(text);
    // The store is a temporary that is gone at the end of this statement, so each round meets the
    // broken file with a new store.
    open()->setString(u"lastVersion"_s, u"7"_s);
  }
  QSet<QByteArray> kept;
  for (const QString& copy : keptCopies()) kept.insert(readFile(copy));
  EXPECT_EQ(kept, texts);
}

TEST_F(SettingsFileTest, AFailedWriteIsReportedAndTheValuesStayInMemoryUntilAWriteSucceeds) {
  // Made without open(), so that no handler is attached while the writes fail.
  auto store = std::make_unique<SettingsUserDefaults>(path());
  store->setString(u"bookmark-A"_s, u"a"_s);
  ASSERT_TRUE(QFile::exists(path()));
  const QByteArray before = readFile(path());

  // The config folder becomes unusable: a file stands where it was.
  ASSERT_TRUE(QDir().rename(folder(), dir.filePath(u"aside"_s)));
  {
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // Both changes fail to reach the disk, and each counts as a failed write of its own, which gives
  // the two troubles expected below.
  store->setString(u"accounts"_s, u"[]"_s);
  store->remove(u"bookmark-A"_s);
  // Heard late: the trouble waited for a handler.
  store->setTroubleHandler([this](const SettingsTrouble& trouble) { troubles.append(trouble); });
  ASSERT_EQ(troubles.size(), 2);
  for (const SettingsTrouble& trouble : troubles) {
    EXPECT_EQ(trouble.kind, SettingsTrouble::Kind::notSaved);
    EXPECT_EQ(trouble.file, path());
    EXPECT_FALSE(trouble.reason.isEmpty());
  }
  EXPECT_EQ(store->string(u"accounts"_s), u"[]"_s);
  EXPECT_FALSE(store->contains(u"bookmark-A"_s));

  // The folder comes back: the next write carries every change since the last one that succeeded.
  ASSERT_TRUE(QFile::remove(folder()));
  ASSERT_TRUE(QDir().rename(dir.filePath(u"aside"_s), folder()));
  // The failed writes left the old file as it was, so it still contains bookmark-A, although the
  // store has already removed it in memory.
  EXPECT_EQ(readFile(path()), before);
  // This single write has to carry three changes: the new accounts, the removal of bookmark-A and
  // lastVersion. The removal has to be remembered as a change, or reading the file in again would
  // bring the bookmark back.
  store->setString(u"lastVersion"_s, u"7"_s);
  EXPECT_EQ(troubles.size(), 2);
  const SettingsUserDefaults reread(path());
  EXPECT_EQ(reread.string(u"accounts"_s), u"[]"_s);
  EXPECT_FALSE(reread.contains(u"bookmark-A"_s));
  EXPECT_EQ(reread.string(u"lastVersion"_s), u"7"_s);
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  // A folder where the file should be: it cannot be read, and nothing may replace it.
  ASSERT_TRUE(QDir().mkpath(path()));
  {
    // With a file inside, the folder cannot be removed by a plain rmdir either, so only a
    // recursive delete could clear the way.
    QFile inside(path() + u"/inside"_s);
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
  }
  auto store = open();
  store->setString(u"lastVersion"_s, u"7"_s);
  ASSERT_EQ(troubles.size(), 1);
  EXPECT_EQ(troubles.first().kind, SettingsTrouble::Kind::notSaved);
  EXPECT_TRUE(QFileInfo(path()).isDir());
  EXPECT_TRUE(QFile::exists(path() + u"/inside"_s));
  EXPECT_EQ(store->string(u"lastVersion"_s), u"7"_s);
}

TEST_F(SettingsFileTest, ChangesMadeByOthersMeanwhileAreReadInFirst) {
  auto store = open();
  // From here on the store holds "1" for mine in memory, which is out of date once the other store
  // has written.
  store->setString(u"mine"_s, u"1"_s);
  {
    SettingsUserDefaults other(path());
    other.setString(u"theirs"_s, u"2"_s);
    other.setString(u"mine"_s, u"changed by them"_s);
  }
  store->setString(u"later"_s, u"3"_s);
  EXPECT_EQ(store->string(u"theirs"_s), u"2"_s);
  const SettingsUserDefaults reread(path());
  EXPECT_EQ(reread.string(u"theirs"_s), u"2"_s);
  // Only the key set since the last write goes out. Writing everything from memory would put "1"
  // back over the other writer's value and drop theirs.
  EXPECT_EQ(reread.string(u"mine"_s), u"changed by them"_s);
  EXPECT_EQ(reread.string(u"later"_s), u"3"_s);

  // An outside edit that breaks the file is kept before it is written over.
  const QByteArray broken = "[General]\nmine=\"1\nbookmark-A=a\n";
  writeFile(broken);
  // The check for a broken file belongs to each write, not only to opening: this store has already
  // read and written the file cleanly.
  store->setString(u"later"_s, u"4"_s);
  ASSERT_EQ(keptCopies().size(), 1);
  EXPECT_EQ(readFile(keptCopies().first()), broken);
  EXPECT_EQ(count(SettingsTrouble::Kind::keptUnreadableFile), 1);
}

// Storing what is already stored does not rewrite the file; storing over a value that another process
// changed meanwhile still does.
TEST_F(SettingsFileTest, AValueSetAgainWritesNothingUnlessTheFileChanged) {
  {
    SettingsUserDefaults first(path());
    first.setString(u"lastVersion"_s, u"7"_s);
    first.setInteger(u"appType"_s, 2);
  }
  // The text and the size stay the same when equal values are rewritten, so the modification time
  // is what gives such a write away.
  const auto identity = [this] {
    const QFileInfo file(path());
    return std::pair(file.fileTime(QFileDevice::FileModificationTime), file.size());
  };
  auto store = open();
  // Taken after open(), so it covers only the two calls below. Removing a key that was never
  // stored must count as no change too.
  const auto before = identity();
  const QByteArray text = readFile(path());
  store->setString(u"lastVersion"_s, u"7"_s);
  store->remove(u"neverStored"_s);
  EXPECT_EQ(readFile(path()), text);
  EXPECT_EQ(identity(), before) << "rewritten with the same values";

  {
    SettingsUserDefaults other(path());
    other.setString(u"lastVersion"_s, u"8"_s);
  }
  // The store last knew "7", so by its memory alone this would be no change. The file says "8" by
  // now, so the comparison has to be made against the file.
  store->setString(u"lastVersion"_s, u"7"_s);
  EXPECT_EQ(SettingsUserDefaults(path()).string(u"lastVersion"_s), u"7"_s);
  store->setString(u"lastVersion"_s, u"9"_s);
  EXPECT_EQ(SettingsUserDefaults(path()).string(u"lastVersion"_s), u"9"_s);
  EXPECT_TRUE(troubles.isEmpty());
}

// A window being dragged sets its frame on every move: the store writes the changes of one turn once, and
// what is still unwritten when it goes.
TEST_F(SettingsFileTest, DeferredWritesGoOutOncePerTurnAndAtTheEnd) {
  // Stands in for an event loop: the store hands over its write, and the test decides when that
  // turn comes by calling it.
  std::vector<std::function<void()>> posted;
  auto store = open();
  store->deferWrites([&posted](std::function<void()> write) { posted.push_back(std::move(write)); });
  for (int x = 0; x < 50; ++x) store->setInteger(u"frameX"_s, x);
  store->setString(u"other"_s, u"kept"_s);
  // 51 changes were made, 50 to frameX and one to other, yet only the first may post a write. The
  // later ones join the write that is already waiting.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_FALSE(QFile::exists(path())) << "written before its turn";
  EXPECT_EQ(store->integer(u"frameX"_s), 49) << "read from memory meanwhile";

  posted.front()();
  {
    const SettingsUserDefaults reread(path());
    EXPECT_EQ(reread.integer(u"frameX"_s), 49);
    EXPECT_EQ(reread.string(u"other"_s), u"kept"_s);
  }

  store->setInteger(u"frameX"_s, 50);
  // Once the posted write has run, the next change must post a new one. If the store still
  // believed one was waiting, later changes would stay in memory until it was destroyed.
  ASSERT_EQ(posted.size(), 2u);
  // The value 50 has not been written yet, so the destructor has to save it. The posted function
  // is called afterwards and must be able to tell that its store is gone.
  store.reset();
  posted.back()();  // outlived the store: does nothing
  const SettingsUserDefaults reread(path());
  EXPECT_EQ(reread.integer(u"frameX"_s), 50);
  EXPECT_TRUE(troubles.isEmpty());
}

}  // namespace
