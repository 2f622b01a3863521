/*
 * Runs rename, create, duplicate, trash and exclusion on rows over a real temporary folder, then
 * compares the disk with what the rows, the alerts, the log and the recorded delegate calls say. A
 * test first writes its files and then calls open(), which loads the rows of one folder. A file
 * changed on disk after that leaves its row as it was, and several tests use this to make an
 * operation fail. Alerts, log lines and delegate calls pile up within a test, so a step that
 * counts them has to clear them first or add to the earlier count.
 */
#include "local/LocalFileElement.h"

#include "elements/Defaults.h"
#include "local/LocalAccountElement.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

class LocalFileOperationsTest : public test::LocalFolderFixture {
 protected:
  LocalFileOperationsTest() {
    context().setAlerts(&alerts);
    context().setLogSink(&log);
  }
  // Members are destroyed before the base class part, so the sink is taken away while the log
  // member still exists. A line logged later would otherwise go to a destroyed object.
  ~LocalFileOperationsTest() override { context().setLogSink(nullptr); }
  void TearDown() override {
    // TearDown() runs before the fixture's members are destroyed, so without this reset the root
    // row would still be held here while the base class takes its own parts down.
    accountRoot.reset();
    LocalFolderFixture::TearDown();
  }

  // The folder "box" of a listed account over the temporary folder.
  std::shared_ptr<LocalFileElement> open(const QString& name) {
    // The root is kept in a member because callers get only the row below it, and rows hold their
    // account weakly.
    accountRoot = openRoot(makeAccount(root));
    // Gives null when the row is of another type, so callers that may miss assert on the result
    // before using it. Children are loaded here for folders, so that child() finds them straight
    // away.
    auto row = std::dynamic_pointer_cast<LocalFileElement>(child(*accountRoot, name));
    if (row && row->isFolder) row->loadChildren(true);
    return row;
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The directory iterator gives names in no set order, so they are sorted by their bytes to
  // compare with a fixed list. Hidden names are included, and a missing folder throws.
  std::vector<std::string> entries(const std::string& relative) const {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(path(relative))) result.push_back(entry.path().filename());
    std::sort(result.begin(), result.end());
    return result;
  }

  test::RecordingAlerts alerts;
  test::RecordingLog log;
  std::shared_ptr<LocalAccountElement> accountRoot;
};

// One refused name and a phrase that each alert about it must contain.
struct BadName {
  QString name;
  QString reason;
};

TEST_F(LocalFileOperationsTest, TypedNamesThatWouldLeaveTheFolderAreRefusedBeforeTheDiskIsTouched) {
  write("box/a.txt", "keep");
  auto box = open(u"box"_s);
  auto file = std::dynamic_pointer_cast<LocalFileElement>(child(*box, u"a.txt"_s));
  ASSERT_TRUE(file);
  // "../escape" would land beside "box" and "a/b" in a folder below it. In the last name a C path
  // would end at the null character, so "nul" would be made instead of what was typed.
  const BadName cases[] = {
      {QString(), u"A name cannot be empty."_s},
      {u"."_s, u"The name \".\" is reserved"_s},
      {u".."_s, u"The name \"..\" is reserved"_s},
      {u"../escape"_s, u"contains \"/\""_s},
      {u"a/b"_s, u"contains \"/\""_s},
      {u"nul"_s + QChar(0) + u"x"_s, u"null character"_s},
  };
  for (const BadName& bad : cases) {
    SCOPED_TRACE(bad.name.toStdString());
    // The parent folder is listed as well as "box", because an item made as "../escape" would show
    // up only there.
    const auto before = entries("");
    bool completed = false;
    file->rename(bad.name);
    box->createFolder(bad.name, [&completed](FileElement::Ptr) { completed = true; });
    box->createFile(bad.name, [&completed](FileElement::Ptr) { completed = true; });

    // One alert each from rename(), createFolder() and createFile(). The list is cleared at the
    // end of the round so that the next name starts from zero.
    ASSERT_EQ(alerts.shown.size(), 3);
    for (const QString& shown : std::as_const(alerts.shown)) {
      EXPECT_TRUE(shown.startsWith(u"|"_s)) << "an alert with an empty title";
      EXPECT_TRUE(shown.contains(bad.reason)) << shown.toStdString();
    }
    alerts.shown.clear();
    EXPECT_FALSE(completed);
    EXPECT_EQ(entries(""), before);
    EXPECT_EQ(entries("box"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(file->url(), path("box/a.txt"));
    // A refused name leaves no log line, unlike a create that fails on the disk.
    EXPECT_TRUE(log.lines.isEmpty());
  }
}

TEST_F(LocalFileOperationsTest, RenameOntoATakenNameShowsWhichNameIsTaken) {
  write("box/a.txt", "a");
  write("box/b.txt", "b");
  // A folder named "b" next to "b.txt" gives a taken name without an extension, for which the
  // alert has a shorter wording.
  mkdir("box/b");
  auto box = open(u"box"_s);
  auto file = std::dynamic_pointer_cast<LocalFileElement>(child(*box, u"a.txt"_s));
  file->rename(u"b.txt"_s);
  file->rename(u"b"_s);
  EXPECT_EQ(alerts.shown,
            (QStringList{u"|The name \"b\" with extension \"txt\" is already taken. Please choose another name."_s,
                         u"|The name \"b\" is already taken. Please choose another name."_s}));
  EXPECT_EQ(read("box/a.txt"), "a");
  EXPECT_EQ(read("box/b.txt"), "b");
  EXPECT_EQ(file->name(), u"a.txt"_s);
}

TEST_F(LocalFileOperationsTest, RenameKeepsTheIdAndMovesTheRowsBelow) {
  write("box/inner/deep.txt");
  auto box = open(u"box"_s);
  auto inner = std::dynamic_pointer_cast<LocalFileElement>(child(*box, u"inner"_s));
  // Loaded before the rename so that a row two levels below "box" exists and has to be moved
  // along.
  inner->loadChildren(true);
  auto deep = std::dynamic_pointer_cast<LocalFileElement>(child(*inner, u"deep.txt"_s));
  const QString id = box->id();

  box->rename(u"Renamed box"_s);

  EXPECT_TRUE(fs::exists(path("Renamed box/inner/deep.txt")));
  EXPECT_EQ(box->id(), id);
  EXPECT_EQ(box->name(), u"Renamed box"_s);
  EXPECT_EQ(box->url(), path("Renamed box"));
  // This row object was fetched before the rename, so its new path shows that loaded rows are
  // updated in place.
  EXPECT_EQ(deep->url(), path("Renamed box/inner/deep.txt"));
  EXPECT_TRUE(delegate.calls.contains(u"refreshCell:"_s + id));
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(LocalFileOperationsTest, NewItemsAreMadeOnlyWhereNothingExists) {
  write("box/notes.txt", "precious");
  mkdir("box/folder");
  auto box = open(u"box"_s);
  QStringList made;
  // Collects the name of each element handed back. One recorder serves the whole test, so a
  // callback after a failure would still show in the final list.
  const auto record = [&made](FileElement::Ptr element) { made << element->name(); };

  // Three collisions: a file on a file, a file on a folder, and a folder on a folder. Each must
  // leave one log line and one alert and never call back.
  box->createFile(u"notes.txt"_s, record);
  box->createFile(u"folder"_s, record);
  box->createFolder(u"folder"_s, record);
  EXPECT_TRUE(made.isEmpty()) << "no row for what was not made";
  EXPECT_EQ(read("box/notes.txt"), "precious");
  ASSERT_EQ(log.lines.size(), 3);
  EXPECT_TRUE(log.lines.at(0).startsWith(u"Local create file error:\n"_s));
  EXPECT_TRUE(log.lines.at(1).startsWith(u"Local create file error:\n"_s));
  EXPECT_TRUE(log.lines.at(2).startsWith(u"Local create dir error:\n"_s));
  // Shown as rename failures are, with the reason.
  EXPECT_EQ(alerts.shown,
            (QStringList{u"|The name \"notes\" with extension \"txt\" is already taken. Please choose another name."_s,
                         u"|The name \"folder\" is already taken. Please choose another name."_s,
                         u"|The name \"folder\" is already taken. Please choose another name."_s}));
  alerts.shown.clear();

  // In a folder that is gone: the reason says so.
  auto folder = std::dynamic_pointer_cast<LocalFileElement>(child(*box, u"folder"_s));
  // Removed behind the row's back: the row still points to the old path, so both creates get as
  // far as the disk and fail there.
  fs::remove(path("box/folder"));
  folder->createFolder(u"inside"_s, record);
  folder->createFile(u"inside.txt"_s, record);
  ASSERT_EQ(alerts.shown.size(), 2);
  for (const QString& shown : std::as_const(alerts.shown)) {
    EXPECT_TRUE(shown.startsWith(u"|Unable to create the "_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"No such file or directory"_s)) << shown.toStdString();
  }
  // The log was not cleared, so this is the three earlier lines plus one for each of the two new
  // failures.
  EXPECT_EQ(log.lines.size(), 5);
  alerts.shown.clear();
  EXPECT_TRUE(made.isEmpty());

  box->createFile(u"new.txt"_s, record);
  box->createFolder(u"New Folder"_s, record);
  EXPECT_EQ(made, (QStringList{u"new.txt"_s, u"New Folder"_s}));
  EXPECT_EQ(read("box/new.txt"), "");
  EXPECT_TRUE(fs::is_directory(path("box/New Folder")));
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(LocalFileOperationsTest, DuplicateCopiesUnderTheNextCopyNameAndSelectsTheCopy) {
  // The name already ends in "copy 3", so the number is counted up to 4 instead of a second "copy"
  // being added.
  write("box/x copy 3.txt", "x");
  auto box = open(u"box"_s);
  auto file = std::dynamic_pointer_cast<LocalFileElement>(child(*box, u"x copy 3.txt"_s));
  delegate.calls.clear();

  file->duplicate();

  EXPECT_EQ(read("box/x copy 4.txt"), "x");
  const auto copy = child(*box, u"x copy 4.txt"_s);
  ASSERT_TRUE(copy);
  EXPECT_EQ(names(*box), (QStringList{u"x copy 3.txt"_s, u"x copy 4.txt"_s}));
  // The whole list is compared, so the order counts: the original is deselected, the list reloads,
  // and only then is the copy selected, when its row exists.
  EXPECT_EQ(delegate.calls, (QStringList{u"deselect:"_s + file->id(), u"reload"_s, u"select:"_s + copy->id()}));

  // With the source gone the copy fails. The row count stays at 2 because the row of the removed
  // file is still there and no new one was added.
  fs::remove(path("box/x copy 3.txt"));
  file->duplicate();
  EXPECT_TRUE(log.lines.last().startsWith(u"Local duplicate error:\n"_s));
  EXPECT_EQ(names(*box).size(), 2);
}

TEST_F(LocalFileOperationsTest, NamesThatAreNotUtf8KeepTheirBytesThroughDuplicateAndRename) {
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each is shown as one replacement character. The
  // shown name cannot be turned back into these bytes, so a new path built from it would name a
  // different file.
  const std::string odd = "bad\xff\xfename";
  write("box/" + odd + ".txt", "odd");
  auto box = open(u"box"_s);
  auto file = std::dynamic_pointer_cast<LocalFileElement>(child(*box, u"bad\uFFFD\uFFFDname.txt"_s));
  ASSERT_TRUE(file);

  file->duplicate();
  // The second copy finds " copy" taken and becomes " copy 2".
  file->duplicate();
  EXPECT_EQ(read("box/" + odd + " copy.txt"), "odd");
  EXPECT_EQ(read("box/" + odd + " copy 2.txt"), "odd");

  // The rename field shows the name with replacement characters; the user changes only the extension.
  file->rename(u"bad\uFFFD\uFFFDname.md"_s);
  // The typed stem equals the shown one, so the stem keeps its bytes and just the extension
  // changes. A space sorts before a dot, which puts " copy 2.txt" ahead of " copy.txt" and both
  // ahead of ".md".
  EXPECT_EQ(entries("box"), (std::vector<std::string>{odd + " copy 2.txt", odd + " copy.txt", odd + ".md"}));
  EXPECT_EQ(file->url(), path("box/" + odd + ".md"));
  EXPECT_TRUE(alerts.shown.isEmpty());
  EXPECT_TRUE(log.lines.isEmpty());
  // QTemporaryDir cannot remove a name it cannot decode.
  fs::remove_all(path("box"));
}

TEST_F(LocalFileOperationsTest, TrashAndDeleteEndInRemovedAndFailuresAreLogged) {
  write("box/a.txt");
  write("box/sub/inner.txt");
  auto box = open(u"box"_s);
  auto file = std::dynamic_pointer_cast<LocalFileElement>(child(*box, u"a.txt"_s));
  auto sub = std::dynamic_pointer_cast<LocalFileElement>(child(*box, u"sub"_s));
  delegate.calls.clear();

  file->trash(true, false);
  // The second argument chooses a permanent delete, here of a folder that is not empty.
  sub->trash(true, true);
  EXPECT_FALSE(fs::exists(path("box/a.txt")));
  EXPECT_FALSE(fs::exists(path("box/sub")));
  EXPECT_EQ(delegate.calls, (QStringList{u"removed:"_s + file->id(), u"removed:"_s + sub->id()}));
  // The desktop Trash keeps its files under the user's data folder, so the test needs
  // XDG_DATA_HOME to be set.
  const fs::path trash = fs::path(qgetenv("XDG_DATA_HOME").toStdString()) / "Trash/files";
  EXPECT_TRUE(fs::exists(trash / "a.txt"));
  EXPECT_FALSE(fs::exists(trash / "sub")) << "a permanent delete skips the Trash";

  delegate.calls.clear();
  // The file is already in the Trash, so deleting it again at its old path fails. The failure must
  // be logged without the delegate being told of a removal.
  file->trash(true, true);
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines.first().startsWith(u"Local remove error:\n"_s));
  EXPECT_GT(log.lines.first().size(), QString(u"Local remove error:\n"_s).size()) << "with the reason";
  EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(LocalFileOperationsTest, TogglingAnExclusionTwiceLeavesTheStoredSetAsItWas) {
  mkdir("box");
  mkdir("other");
  auto box = open(u"box"_s);
  auto folder = std::dynamic_pointer_cast<LocalFolder>(box->account.lock());
  // Two other exclusions are there from the start, so a toggle that replaced or emptied the set
  // would be noticed.
  folder->excludedDirs.setSet({displayPath(path("other")), u"/elsewhere"_s});
  const QString key = folder->excludedDirs.key();
  // Reads the saved JSON array straight from the defaults instead of asking excludedDirs, so it
  // sees what was really stored. A missing key gives an empty set, and comparing sets ignores the
  // order of the entries.
  const auto stored = [&] {
    const auto array = QJsonDocument::fromJson(userDefaults().string(key).value_or(QString()).toUtf8()).array();
    QSet<QString> set;
    for (const auto& each : array) set.insert(each.toString());
    return set;
  };
  const QSet<QString> before = stored();

  box->toggleExclusion();
  EXPECT_TRUE(box->excludedDir);
  EXPECT_TRUE(stored().contains(displayPath(path("box"))));
  EXPECT_TRUE(folder->isExcluded(path("box")));
  box->toggleExclusion();
  EXPECT_FALSE(box->excludedDir);
  EXPECT_EQ(stored(), before);
}

}  // namespace
