// Items arriving in a local folder: dropped file URLs, dragged rows, cloud rows, and the answers to the
// name-conflict prompt.
#include "local/LocalFileElement.h"

#include "elements/TransferTracking.h"
#include "local/LocalAccountElement.h"
#include "platform/FileOps.h"
#include "platform/OwnChanges.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"
#include "support/RecordingReplacePrompt.h"
#include "support/ScriptedCloudElement.h"
#include "support/SmallDisk.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Connects recorders for the prompt, the log and the alerts to the context, so a test sees what
// the user would be asked or told. A name conflict stays open in prompt.presented until the test
// calls prompt.answer().
class LocalFileElementMovesTest : public test::LocalFolderFixture {
 protected:
  LocalFileElementMovesTest() {
    context().setReplacePrompt(&prompt);
    context().setLogSink(&log);
    context().setAlerts(&alerts);
  }
  // The context holds pointers to members of this object. They are cleared here because the
  // members are destroyed right after this body.
  ~LocalFileElementMovesTest() override {
    context().setAlerts(nullptr);
    context().setLogSink(nullptr);
    context().setReplacePrompt(nullptr);
  }
  // The test's own hold on the account's root ends before the base class tears down.
  void TearDown() override {
    top.reset();
    LocalFolderFixture::TearDown();
  }

  // The account over the temporary folder, listed, and its folder `name` listed too.
  std::shared_ptr<LocalFileElement> folder(const QString& name) {
    // The root is opened on the first call and then reused, so files that a test needs as rows are
    // written before it. The result is null when the root has no such row.
    if (!top) top = openRoot(makeAccount(root));
    auto row = std::dynamic_pointer_cast<LocalFileElement>(child(*top, name));
    if (row) row->loadChildren(true);
    return row;
  }
  // Starts a case of a table afresh: no accounts, an empty temporary folder.
  void fresh() {
    // Elements and accounts are dropped before their files are deleted. The alerts are not cleared
    // here; tests that read them clear them themselves.
    top.reset();
    accounts.clear();
    // The paths are collected first, because deleting entries while a directory is being iterated
    // leaves it open whether the iterator sees the rest.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(root)) entries.push_back(entry.path());
    for (const fs::path& entry : entries) fs::remove_all(entry);
    prompt.presented.clear();
    log.lines.clear();
  }
  // A file URL as a drop carries it: every byte of the path percent-encoded where needed.
  QUrl url(const std::string& relative) const {
    // Built from bytes and not with QUrl::fromLocalFile(), whose QString cannot carry a name that
    // is not UTF-8. "caf\xe9.txt" becomes "caf%E9.txt", and slashes stay as they are.
    QUrl result;
    result.setScheme(u"file"_s);
    result.setPath(QString::fromLatin1(QByteArray::fromStdString(path(relative).native()).toPercentEncoding("/")),
                   QUrl::TolerantMode);
    return result;
  }
  static QStringList sorted(QStringList names) {
    names.sort();
    return names;
  }
  // A missing file reads as an empty string, so comparing with text that is not empty also proves
  // that the file exists.
  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Looks at the entry itself, so a link whose target is gone still counts as existing.
  bool exists(const std::string& relative) const { return fs::exists(fs::symlink_status(path(relative))); }
  int refreshes() const { return static_cast<int>(delegate.calls.count(u"refreshFiles"_s)); }

  test::RecordingReplacePrompt prompt;
  test::RecordingLog log;
  test::RecordingAlerts alerts;
  std::shared_ptr<LocalAccountElement> top;
};

// A copy leaves both the file and its row in the source folder, and a move takes both. The source
// is not listed again by the test, so its row can only have gone through receiveUrls().
TEST_F(LocalFileElementMovesTest, ModeZeroCopiesAndEveryOtherModeMoves) {
  struct Case {
    quint8 mode;
    bool moves;
  } cases[] = {{0, false}, {1, true}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    const std::string from = "from" + std::to_string(c.mode);
    const std::string to = "to" + std::to_string(c.mode);
    fresh();
    write(from + "/a.txt", "a");
    mkdir(to);
    auto source = folder(QString::fromStdString(from));
    auto target = folder(QString::fromStdString(to));
    ASSERT_TRUE(source && target);
    ASSERT_TRUE(child(*source, u"a.txt"_s));
    // Opening and listing the folders may already have recorded refreshes; from here on they
    // belong to the drop.
    delegate.calls.clear();

    target->receiveUrls(c.mode, {url(from + "/a.txt")});

    EXPECT_EQ(read(to + "/a.txt"), "a");
    EXPECT_EQ(exists(from + "/a.txt"), !c.moves);
    EXPECT_EQ(names(*target), QStringList{u"a.txt"_s}) << "the target lists again either way";
    EXPECT_EQ(child(*source, u"a.txt"_s) != nullptr, !c.moves) << "the source folder's row follows the disk";
    EXPECT_GE(refreshes(), 1);
    EXPECT_TRUE(prompt.presented.isEmpty());
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
  }
}

TEST_F(LocalFileElementMovesTest, TakenNamesWaitForOnePromptWhileTheRestIsDoneAndShown) {
  write("in/one.txt", "1");
  write("in/two.txt", "2 dropped");
  write("in/three.txt", "3");
  write("box/two.txt", "2 kept");
  auto box = folder(u"box"_s);
  delegate.calls.clear();

  // Of the three names only two.txt is taken. The files before and after it move at once, and it
  // alone goes into the prompt.
  box->receiveUrls(1, {url("in/one.txt"), url("in/two.txt"), url("in/three.txt")});

  EXPECT_EQ(names(*box), (QStringList{u"one.txt"_s, u"three.txt"_s, u"two.txt"_s}));
  EXPECT_EQ(read("box/two.txt"), "2 kept");
  EXPECT_EQ(read("in/two.txt"), "2 dropped");
  EXPECT_GE(refreshes(), 1);
  ASSERT_EQ(prompt.presented.size(), 1);
  EXPECT_EQ(prompt.presented.first(), QList<QUrl>{url("in/two.txt")});
  EXPECT_TRUE(prompt.moves.first()) << "the question names a move";

  // Every name taken: nothing listed again, one prompt for all of them; stop drops them all.
  const auto before = box->children.elements();
  delegate.calls.clear();
  write("again/one.txt", "other 1");
  write("again/three.txt", "other 3");
  box->receiveUrls(2, {url("again/one.txt"), url("again/three.txt")});
  EXPECT_EQ(refreshes(), 0);
  // The first prompt was never answered and stays in the record, so the second makes two.
  ASSERT_EQ(prompt.presented.size(), 2);
  EXPECT_EQ(prompt.presented.last(), (QList<QUrl>{url("again/one.txt"), url("again/three.txt")}));
  prompt.answer(ReplaceResponse::stop, {});
  EXPECT_EQ(read("again/one.txt"), "other 1");
  EXPECT_EQ(read("again/three.txt"), "other 3");
  EXPECT_EQ(read("box/one.txt"), "1");
  EXPECT_EQ(box->children.elements(), before);
  EXPECT_EQ(refreshes(), 0);
  EXPECT_TRUE(log.lines.isEmpty());
}

// The answer carries no mode. Whether the source stays therefore shows that the mode of the drop
// was remembered while the prompt was open.
TEST_F(LocalFileElementMovesTest, KeepBothAndReplaceKeepACopyACopy) {
  struct Case {
    const char* name;
    quint8 mode;
    ReplaceResponse answer;
    // With keep both, the dropped item gets the name with " copy" before the extension, and the
    // existing one keeps its own.
    const char* landed;  // where the dropped item ends up
    bool sourceStays;
    bool existingStays;
  } cases[] = {
      {"keep both, copy", 0, ReplaceResponse::keepBoth, "box/a copy.txt", true, true},
      {"keep both, move", 1, ReplaceResponse::keepBoth, "box/a copy.txt", false, true},
      {"replace, copy", 0, ReplaceResponse::replace, "box/a.txt", true, false},
      {"replace, move", 2, ReplaceResponse::replace, "box/a.txt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    write("in/a.txt", "dropped");
    write("box/a.txt", "existing");
    auto source = folder(u"in"_s);
    auto box = folder(u"box"_s);
    box->receiveUrl(c.mode, url("in/a.txt"));
    ASSERT_EQ(prompt.presented.size(), 1);
    // What is refreshed from here on comes from the answer, not from the drop that led to the
    // prompt.
    delegate.calls.clear();

    prompt.answer(c.answer, {url("in/a.txt")});
    prompt.presented.clear();

    EXPECT_EQ(read(c.landed), "dropped");
    EXPECT_EQ(exists("in/a.txt"), c.sourceStays);
    EXPECT_EQ(child(*source, u"a.txt"_s) != nullptr, c.sourceStays);
    if (c.existingStays) {
      EXPECT_EQ(read("box/a.txt"), "existing");
    }
    EXPECT_EQ(names(*box).size(), c.existingStays ? 2 : 1) << names(*box).join(u", "_s).toStdString();
    // Counts entries on disk and not rows, so a temporary or hidden file left by the replacement
    // would show up.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("box")), {}), c.existingStays ? 2 : 1)
        << "nothing is left beside the items";
    EXPECT_GE(refreshes(), 1);
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
  }
}

// The source of "a" is gone when the answer comes, so its step fails. "b" could still be done but
// is not tried. For replace this also shows that the old "a" is not given up before the new one
// can take its place.
TEST_F(LocalFileElementMovesTest, AStepThatFailsLeavesTheRestOfItsAnswerAlone) {
  for (const ReplaceResponse answer : {ReplaceResponse::keepBoth, ReplaceResponse::replace}) {
    SCOPED_TRACE(int(answer));
    fresh();
    write("in/a.txt", "new a");
    write("in/b.txt", "new b");
    write("box/a.txt", "old a");
    write("box/b.txt", "old b");
    auto box = folder(u"box"_s);
    box->receiveUrls(1, {url("in/a.txt"), url("in/b.txt")});
    ASSERT_EQ(prompt.presented.size(), 1);
    prompt.presented.clear();
    // The disk changed while the prompt waited.
    fs::remove(path("in/a.txt"));
    delegate.calls.clear();
    log.lines.clear();
    alerts.shown.clear();

    // Both items are in one answer, with the failing one first; in the other order "b" would
    // already be done by the time "a" failed.
    prompt.answer(answer, {url("in/a.txt"), url("in/b.txt")});

    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.first().startsWith(u"Local move error:\n"_s)) << log.lines.first().toStdString();
    ASSERT_EQ(alerts.shown.size(), 1) << "the user sees why";
    // The recorder writes an alert as title, bar, text. This one has an empty title, and its text
    // is the log entry without its first line.
    EXPECT_EQ(alerts.shown.first(), u"|"_s + log.lines.first().mid(log.lines.first().indexOf(u'\n') + 1));
    EXPECT_EQ(read("box/a.txt"), "old a");
    EXPECT_EQ(read("box/b.txt"), "old b");
    EXPECT_EQ(read("in/b.txt"), "new b");
    EXPECT_EQ(std::distance(fs::directory_iterator(path("box")), {}), 2);
    EXPECT_EQ(refreshes(), 0);
  }
}

// A move or copy that the target's disk cannot hold is shown with its reason in one alert, as a failed
// rename is; the original stays whole and nothing of it stays in the target.
TEST_F(LocalFileElementMovesTest, AMoveOrCopyOntoAFullDiskIsShownAndKeepsTheOriginal) {
  // One mebibyte, four times the 256 KiB that the target can take.
  const std::string big(1 << 20, 'b');
  write("in/big.bin", big);
  mkdir("box");
  const test::SmallDisk disk(path("box"), 256 << 10);
  auto box = folder(u"box"_s);
  auto in = folder(u"in"_s);
  // With a disk of its own the target runs out of space. Otherwise a limit on file size stands in
  // for it, and the system gives a different error.
  const QString reason = QString::fromLocal8Bit(std::strerror(disk.mounted() ? ENOSPC : EFBIG));
  const struct {
    const char* what;
    quint8 mode;
    bool row;
  } cases[] = {{"a dropped file copied", 0, false}, {"a dropped file moved", 1, false}, {"a row moved", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a disk of its own the target shares the original's, where a move only renames.
    if (!disk.mounted() && c.mode != 0) continue;
    alerts.shown.clear();
    // Returns the alerts as one string, so the same steps can run directly or through
    // inChildWithFileSizeLimit(), whose result is read in the same way.
    const auto drop = [&] {
      if (c.row)
        box->moveElements(c.mode, {child(*in, u"big.bin"_s)});
      else
        box->receiveUrls(c.mode, {url("in/big.bin")});
      return alerts.shown.join(u'\n').toStdString();
    };
    const QString shown =
        QString::fromStdString(disk.mounted() ? drop() : test::inChildWithFileSizeLimit(256 << 10, drop));

    EXPECT_TRUE(shown.startsWith(u"|Unable to "_s) && shown.contains(u"big.bin"_s) && shown.endsWith(reason))
        << shown.toStdString();
    // Each alert is recorded with one bar between title and text, so counting bars counts alerts.
    EXPECT_EQ(shown.count(u'|'), 1) << "one alert";
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both megabyte strings on a
    // failure.
    EXPECT_TRUE(read("in/big.bin") == big);
    EXPECT_TRUE(fs::is_empty(path("box"))) << "nothing left in the target, hidden or not";
    EXPECT_TRUE(child(*in, u"big.bin"_s));
    EXPECT_TRUE(names(*box).isEmpty());
  }
}

// Replacing normally gives up the existing item. For box/a.txt that item is the source itself, and
// for box/x/x it is box/x, the folder that holds the source, so going on would destroy what was to
// be moved.
TEST_F(LocalFileElementMovesTest, ReplacingAnItemWithItselfOrWithWhatItHoldsChangesNothing) {
  write("box/a.txt", "only copy");
  write("box/x/x/inner.txt", "inside");
  write("in/b.txt", "new b");
  write("box/b.txt", "old b");
  auto box = folder(u"box"_s);

  // A file dropped on its own folder, a folder's namesake inside it, and an ordinary conflict.
  box->receiveUrls(1, {url("box/a.txt"), url("box/x/x"), url("in/b.txt")});
  ASSERT_EQ(prompt.presented.size(), 1);
  ASSERT_EQ(prompt.presented.first().size(), 3);
  prompt.answer(ReplaceResponse::replace, prompt.presented.first());

  EXPECT_EQ(read("box/a.txt"), "only copy");
  EXPECT_EQ(read("box/x/x/inner.txt"), "inside");
  EXPECT_EQ(read("box/b.txt"), "new b") << "the other items of the answer go on";
  EXPECT_FALSE(exists("in/b.txt"));
  // One line for each refused item. Unlike a step that fails on disk, these refusals do not stop
  // the rest of the answer, and b.txt is still replaced.
  ASSERT_EQ(log.lines.size(), 2);
  for (const QString& line : std::as_const(log.lines)) EXPECT_TRUE(line.startsWith(u"Local move error:\n"_s));
  EXPECT_EQ(sorted(names(*box)), (QStringList{u"a.txt"_s, u"b.txt"_s, u"x"_s}));
}

TEST_F(LocalFileElementMovesTest, KeepBothOfAFileOnItsOwnFolderMovesOrCopiesItToTheCopyName) {
  // Bytes that are not UTF-8 keep their value in the copy's name.
  const std::string name = "caf\xe9.txt";
  // The byte E9 alone is not valid UTF-8. Turning the name into text and back would change it, and
  // the file would not be found under this name.
  const std::string copy = "caf\xe9 copy.txt";
  for (const quint8 mode : {quint8(0), quint8(1)}) {
    SCOPED_TRACE(int(mode));
    fresh();
    write("box/" + name, "latin");
    auto box = folder(u"box"_s);
    box->receiveUrl(mode, url("box/" + name));
    ASSERT_EQ(prompt.presented.size(), 1);
    prompt.answer(ReplaceResponse::keepBoth, prompt.presented.first());
    prompt.presented.clear();

    EXPECT_EQ(read("box/" + copy), "latin");
    // A copy leaves two files. A move leaves one, so it amounts to renaming the file to the copy
    // name.
    EXPECT_EQ(exists("box/" + name), mode == 0);
    EXPECT_EQ(names(*box).size(), mode == 0 ? 2 : 1);
    EXPECT_TRUE(log.lines.isEmpty());
  }
  fresh();  // the temporary folder cannot remove names that are not UTF-8 itself
}

// Refused for a copy as well as for a move, since either would put the folder inside itself. No
// prompt appears, because no answer could make it possible.
TEST_F(LocalFileElementMovesTest, AFolderDroppedIntoItselfIsLoggedAndNotOffered) {
  write("box/sub/keep.txt", "k");
  auto box = folder(u"box"_s);
  auto sub = std::dynamic_pointer_cast<LocalFileElement>(child(*box, u"sub"_s));
  sub->loadChildren(true);
  for (const quint8 mode : {quint8(0), quint8(1)}) {
    SCOPED_TRACE(int(mode));
    log.lines.clear();
    delegate.calls.clear();
    sub->receiveUrl(mode, url("box"));
    sub->moveElements(mode, {box});
    // One line for the URL and one for the row. The heading is "Local move/copy error", whereas
    // failures after a prompt's answer are logged as "Local move error".
    EXPECT_EQ(log.lines.size(), 2);
    for (const QString& line : std::as_const(log.lines)) EXPECT_TRUE(line.startsWith(u"Local move/copy error:\n"_s));
    EXPECT_TRUE(prompt.presented.isEmpty());
    EXPECT_EQ(refreshes(), 0);
    EXPECT_EQ(read("box/sub/keep.txt"), "k");
    EXPECT_FALSE(exists("box/sub/box"));
    EXPECT_EQ(names(*sub), QStringList{u"keep.txt"_s});
    // The refused row is still attached to its old parent, so the tree of rows was not changed
    // ahead of the disk.
    EXPECT_EQ(box->parent.lock(), top);
  }
}

TEST_F(LocalFileElementMovesTest, RowsDroppedOnAnotherAccountMoveWithTheirFiles) {
  write("a/docs/inner/deep.txt", "deep");
  write("a/note.txt", "n");
  mkdir("b/target");
  // Two accounts over neighbouring folders, so the move changes the account of the rows as well as
  // their path.
  auto from = makeAccount(path("a"));
  auto to = makeAccount(path("b"));
  auto fromRoot = openRoot(from);
  auto toRoot = openRoot(to);
  auto target = std::dynamic_pointer_cast<LocalFileElement>(child(*toRoot, u"target"_s));
  target->loadChildren(true);
  auto docs = std::dynamic_pointer_cast<LocalFileElement>(child(*fromRoot, u"docs"_s));
  // Everything down to deep.txt is loaded before the move, because only loaded rows hold paths
  // that have to follow the folder.
  docs->loadChildren(true);
  auto inner = std::dynamic_pointer_cast<LocalFileElement>(child(*docs, u"inner"_s));
  inner->loadChildren(true);
  auto deep = std::dynamic_pointer_cast<LocalFileElement>(child(*inner, u"deep.txt"_s));
  auto note = std::dynamic_pointer_cast<LocalFileElement>(child(*fromRoot, u"note.txt"_s));
  const QString docsId = docs->id();

  // This form takes no mode and moves. Nothing is listed again by the test afterwards, so the
  // checks see the rows as the move left them.
  to->moveElements({docs, note}, target);

  EXPECT_EQ(read("b/target/docs/inner/deep.txt"), "deep");
  EXPECT_EQ(read("b/target/note.txt"), "n");
  EXPECT_FALSE(exists("a/docs"));
  EXPECT_EQ(child(*target, u"docs"_s), docs) << "the same element object";
  EXPECT_EQ(child(*target, u"note.txt"_s), note);
  EXPECT_FALSE(child(*fromRoot, u"docs"_s));
  EXPECT_EQ(docs->parent.lock(), target);
  EXPECT_EQ(docs->account.lock(), to);
  EXPECT_EQ(note->account.lock(), to);
  EXPECT_EQ(docs->id(), docsId);
  EXPECT_EQ(child(*docs, u"inner"_s), inner);
  EXPECT_EQ(inner->url(), path("b/target/docs/inner"));
  EXPECT_EQ(deep->url(), path("b/target/docs/inner/deep.txt"));
  EXPECT_TRUE(prompt.presented.isEmpty());

  // The monitor reports none of it: every event of the moves is known as the program's own by the time a
  // change by another program, made afterwards, has been heard in the moved folder.
  shell(u"touch %1"_s.arg(quoted(path("b/target/docs/inner/theirs.txt"))));
  ASSERT_TRUE(test::spinUntil([&] { return child(*inner, u"theirs.txt"_s) != nullptr; }));
  EXPECT_TRUE(context().ownChanges().empty());
  // Still the same objects after the monitor's events, so the program's own moves did not cause
  // new rows to be made.
  EXPECT_EQ(child(*target, u"docs"_s), docs);
  EXPECT_EQ(child(*inner, u"deep.txt"_s), deep);
  EXPECT_TRUE(log.lines.isEmpty());
}

// An account's own row is the folder the account shows, not an item in it: dragged into another account's
// folder, alone or among files, the move is refused whole and nothing on disk moves.
TEST_F(LocalFileElementMovesTest, AnAccountsOwnRowIsNotMovedIntoAnotherAccount) {
  write("a/note.txt", "n");
  mkdir("b/target");
  auto from = makeAccount(path("a"));
  auto to = makeAccount(path("b"));
  auto fromRoot = openRoot(from);
  auto toRoot = openRoot(to);
  auto target = std::dynamic_pointer_cast<LocalFileElement>(child(*toRoot, u"target"_s));
  target->loadChildren(true);
  auto note = child(*fromRoot, u"note.txt"_s);
  ASSERT_TRUE(note);
  // In the second list the file comes before the account's row. Moving items one by one would have
  // taken note.txt before reaching the row that is refused, so all rows have to be checked first.
  for (const QList<FileElement::Ptr>& moved :
       {QList<FileElement::Ptr>{fromRoot}, QList<FileElement::Ptr>{note, fromRoot}}) {
    SCOPED_TRACE(moved.size());
    alerts.shown.clear();
    to->moveElements(moved, target);
    ASSERT_EQ(alerts.shown.size(), 1) << alerts.shown.join(u'\n').toStdString();
    // The bar separates the alert's title from its text, which names the refused row in curly
    // quotes.
    EXPECT_EQ(alerts.shown[0], u"Unable to move the files|\u201C"_s + fromRoot->name() +
                                   u"\u201D belongs to its account and cannot be moved. Nothing was moved."_s);
    EXPECT_EQ(read("a/note.txt"), "n");
    EXPECT_TRUE(fs::is_empty(path("b/target")));
    EXPECT_EQ(child(*fromRoot, u"note.txt"_s), note);
  }
}

// A folder moved to another file system while another program saves a file into it: the copy arrives,
// the file saved stays in the original folder with its row, and the user is told the folder could not be
// removed whole; dropped from another program or dragged as a row alike.
TEST_F(LocalFileElementMovesTest, AFolderMovedAcrossFileSystemsKeepsWhatArrivedInItMeanwhileAndSaysSo) {
  // Relies on /dev/shm being a different file system from the temporary folder, where a rename
  // cannot work and the folder has to be copied and then deleted. That leaves a span in which
  // another program can write into it.
  QTemporaryDir other(u"/dev/shm/pelmora-test-XXXXXX"_s);
  ASSERT_TRUE(other.isValid());
  const fs::path elsewhere = QFile::encodeName(other.path()).toStdString();
  for (const bool asRow : {false, true}) {
    SCOPED_TRACE(asRow ? "a row dragged" : "a URL dropped");
    fresh();
    // fresh() empties only the root, so the copy from the first round is removed here. Otherwise
    // the second round would meet a taken name.
    fs::remove_all(elsewhere / "docs");
    write("a/docs/inner/deep.txt", "deep");
    write("a/docs/note.txt", "n");
    auto from = makeAccount(path("a"));
    auto to = makeAccount(elsewhere);
    auto fromRoot = openRoot(from);
    auto toRoot = openRoot(to);
    alerts.shown.clear();
    bool saved = false;
    // The context's own file operations, as the drop uses them; only a watcher is added.
    FileOps& ops = const_cast<FileOps&>(std::as_const(context()).fileOps());
    // Runs as items are copied, which places the other program's save in the middle of the move
    // without relying on timing. std::exchange() returns false only the first time, so the file is
    // written once.
    ops.setItemCopied([&](const fs::path&) {
      if (!std::exchange(saved, true)) write("a/docs/saved-meanwhile.txt", "theirs");
    });

    if (asRow)
      to->moveElements({child(*fromRoot, u"docs"_s)}, toRoot);
    else
      toRoot->receiveUrls(1, {url("a/docs")});
    // The callback refers to local variables of this round, while the file operations belong to
    // the context and outlive it.
    ops.setItemCopied({});

    ASSERT_TRUE(saved);
    EXPECT_EQ(read("a/docs/saved-meanwhile.txt"), "theirs");
    EXPECT_FALSE(exists("a/docs/note.txt")) << "what was copied left the original";
    std::ifstream copy(elsewhere / "docs/inner/deep.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "deep");
    EXPECT_FALSE(fs::exists(elsewhere / "docs/saved-meanwhile.txt"));
    const QString shown = alerts.shown.join(u'\n');
    EXPECT_TRUE(shown.contains(u"could not be removed whole"_s)) << shown.toStdString();
    EXPECT_EQ(shown.count(u'|'), 1) << "one alert";
    EXPECT_EQ(log.lines.filter(u"Local move/copy error"_s).size(), 1);
    EXPECT_TRUE(child(*toRoot, u"docs"_s)) << "the copy has its row";
    ASSERT_TRUE(child(*fromRoot, u"docs"_s)) << "what stays of the original keeps its row";
    // The remaining row still names the original folder and not the copy, so later actions on it
    // reach the file that was left there.
    EXPECT_EQ(child(*fromRoot, u"docs"_s)->localFile(), std::optional(path("a/docs")));
    EXPECT_TRUE(prompt.presented.isEmpty());
  }
}

TEST_F(LocalFileElementMovesTest, CloudRowsDownloadUnderFreeNamesWithoutAPrompt) {
  write("box/a.txt", "local");
  auto box = folder(u"box"_s);
  auto service = std::make_shared<test::ScriptedCloudService>();
  const auto taken = test::ScriptedCloudElement::make(service, u"a.txt"_s);
  const auto twin = test::ScriptedCloudElement::make(service, u"a.txt"_s);
  // The twin has the same name, so an id of its own is what tells the two rows apart.
  twin->setId(u"id-twin"_s);
  // As a path ".." would lead out of the folder, so this row ends in the error state and gets no
  // destination.
  const auto escape = test::ScriptedCloudElement::make(service, u".."_s);
  const auto photos = test::ScriptedCloudElement::make(service, u"photos"_s, true);
  photos->addListed(u"p.jpg"_s);

  box->moveElements(2, {taken, twin, escape, photos});

  EXPECT_TRUE(prompt.presented.isEmpty());
  // "a.txt" is on disk, so the first row gets number 1. Nothing is on disk as "a (1).txt" yet, but
  // the waiting download holds that name, so the twin gets number 2.
  EXPECT_EQ(taken->transferStatus->destURL.value_or(fs::path()), path("box/a (1).txt"));
  EXPECT_EQ(twin->transferStatus->destURL.value_or(fs::path()), path("box/a (2).txt"))
      << "a name held by a download is not given twice";
  EXPECT_EQ(escape->transferStatus->transferState, TransferState::error);
  EXPECT_FALSE(escape->transferStatus->destURL);
  EXPECT_EQ(photos->transferStatus->destURL.value_or(fs::path()), path("box/photos"));
  // The folder itself is not queued, only the file listed in it, and ".." is missing altogether.
  EXPECT_EQ(service->queuedNames(), (QStringList{u"a.txt"_s, u"a.txt"_s, u"p.jpg"_s}));
  EXPECT_EQ(read("box/a.txt"), "local");

  taken->start();
  taken->arrive("cloud");
  EXPECT_EQ(read("box/a (1).txt"), "cloud");
  EXPECT_TRUE(child(*box, u"a (1).txt"_s)) << "the folder lists again as a download ends";
  // The twin has a destination but has not arrived, so it has no row yet.
  EXPECT_FALSE(child(*box, u"a (2).txt"_s));
  twin->start();
  twin->arrive("twin");
  EXPECT_TRUE(child(*box, u"a (2).txt"_s));
  const auto p = std::static_pointer_cast<test::ScriptedCloudElement>(photos->children.at(0));
  p->start();
  p->arrive("jpg");
  EXPECT_EQ(read("box/photos/p.jpg"), "jpg");
  EXPECT_TRUE(child(*box, u"photos"_s));
  // The local a.txt, its two numbered namesakes and the folder photos. The root is counted next,
  // because that is where ".." would have led.
  EXPECT_EQ(std::distance(fs::directory_iterator(path("box")), {}), 4) << "nothing written for \"..\"";
  EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 1);
  // The count returns to zero although one row was refused, so the refusal left no transfer open.
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

// Here no a.txt is on disk. The first row takes the plain name, and the second is numbered only
// because the first one's download already holds it.
TEST_F(LocalFileElementMovesTest, TwoCloudRowsOfOneNameBecomeTheNameAndTheFirstNumber) {
  mkdir("box");
  auto box = folder(u"box"_s);
  auto service = std::make_shared<test::ScriptedCloudService>();
  const auto first = test::ScriptedCloudElement::make(service, u"a.txt"_s);
  const auto second = test::ScriptedCloudElement::make(service, u"a.txt"_s);
  second->setId(u"id-second"_s);
  box->moveElements(2, {first, second});
  EXPECT_EQ(first->transferStatus->destURL.value_or(fs::path()), path("box/a.txt"));
  EXPECT_EQ(second->transferStatus->destURL.value_or(fs::path()), path("box/a (1).txt"));
  for (const auto& row : {first, second}) {
    row->start();
    row->arrive();
  }
  // "a (1).txt" is listed first because a space sorts before a dot.
  EXPECT_EQ(names(*box), (QStringList{u"a (1).txt"_s, u"a.txt"_s}));
}

TEST_F(LocalFileElementMovesTest, AFilePromiseMovesTheRowsItemToTheNamedFile) {
  write("box/a.txt", "a");
  write("box/b.txt", "b");
  write("elsewhere/b.txt", "taken");
  auto box = folder(u"box"_s);
  const auto a = child(*box, u"a.txt"_s);
  const auto b = child(*box, u"b.txt"_s);

  // Counted so that a promise answered twice, or not at all, is noticed. The checks follow
  // directly, so the answer has to come before writePromise() returns.
  int answers = 0;
  std::optional<Error> heard;
  const auto listen = [&answers, &heard](std::optional<Error> error) {
    ++answers;
    heard = std::move(error);
  };
  // The URL names the file to be made and not a folder, so the item changes its name as it moves.
  // An empty error means success.
  a->writePromise(url("elsewhere/promised.txt"), listen);
  ASSERT_EQ(answers, 1);
  EXPECT_FALSE(heard);
  EXPECT_EQ(read("elsewhere/promised.txt"), "a");
  EXPECT_FALSE(exists("box/a.txt"));
  EXPECT_FALSE(child(*box, u"a.txt"_s));

  // No prompt is offered for a taken name here. The caller gets EEXIST, and the file, its row and
  // the item already there stay as they were.
  b->writePromise(url("elsewhere/b.txt"), listen);
  ASSERT_EQ(answers, 2);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->code, EEXIST);
  EXPECT_EQ(read("elsewhere/b.txt"), "taken");
  EXPECT_EQ(read("box/b.txt"), "b");
  EXPECT_EQ(child(*box, u"b.txt"_s), b);
}

TEST_F(LocalFileElementMovesTest, WithoutAPromptATakenNameIsLoggedAndNothingIsReplaced) {
  // Takes back what the fixture's constructor set. With nobody to ask, the conflict ends in the
  // log and both files stay.
  context().setReplacePrompt(nullptr);
  write("in/a.txt", "new");
  write("box/a.txt", "old");
  auto box = folder(u"box"_s);
  box->receiveUrls(1, {url("in/a.txt")});
  EXPECT_EQ(read("box/a.txt"), "old");
  EXPECT_EQ(read("in/a.txt"), "new");
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines.first().contains(u"\"a.txt\" already exists"_s)) << log.lines.first().toStdString();
}

}  // namespace
