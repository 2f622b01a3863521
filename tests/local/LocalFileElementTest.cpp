/*
 * Checks local file rows against a real temporary folder: each listing test puts items on disk,
 * opens an account on the root, lists folders with loadChildren, changes the disk and then lists
 * again or names the changes through applyChanges. What matters throughout is object identity: a
 * row kept across a change must be the same object, with its path, date, size and expansion
 * brought up to date. Redraws are read from the fixture's delegate.calls, which is cleared just
 * before the step under test. Log sinks and workspaces are set on the shared context. Thumbnail
 * answers arrive only once a test calls advance, so waiting for the loader alone is not enough.
 */
#include "local/LocalFileElement.h"

#include "elements/Defaults.h"
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "elements/LoadingElement.h"
#include "platform/FileOps.h"
#include "platform/ThumbnailLoader.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingLog.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <random>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Adds two helpers to the shared folder fixture, which supplies root, path, write, mkdir, child,
// names and the recording delegate used below.
class LocalFileElementTest : public test::LocalFolderFixture {
 protected:
  // Sets the modification time, as an editor saving the file would.
  void touch(const std::string& relative) const {
    // Goes back a whole day instead of setting the present time. A file written moments ago could
    // otherwise get a date too close to its old one to count as changed.
    fs::last_write_time(path(relative), fs::last_write_time(path(relative)) - std::chrono::hours(24));
  }
  // Gives null when the row is missing or is not a local one, so a test that looks a row up by a
  // wrong name gets null here rather than a row of another kind.
  std::shared_ptr<LocalFileElement> local(const FileElement::Ptr& row) const {
    return std::dynamic_pointer_cast<LocalFileElement>(row);
  }
};

TEST_F(LocalFileElementTest, ListsVisibleItemsOnlyAndAVanishedFolderAsEmpty) {
  write("box/a.txt");
  write("box/.hidden");
  mkdir("box/.git");
  mkdir("box/sub");
  write("box/bad\xff.txt");  // not valid UTF-8
  mkdir("empty");
  mkdir("gone");
  auto account = makeAccount(root, false);
  auto top = test::LocalFolderFixture::openRoot(account);
  auto box = local(child(*top, u"box"_s));
  auto empty = local(child(*top, u"empty"_s));
  auto gone = local(child(*top, u"gone"_s));
  // Stops here if a lookup failed, since the three pointers are dereferenced from now on.
  ASSERT_TRUE(box && empty && gone);
  EXPECT_EQ(gone->children.count(), 1) << "a folder starts with its Loading row";
  // The folder goes after its row was made and before it is listed, so the listing meets a row
  // whose directory no longer exists.
  fs::remove(path("gone"));

  test::RecordingLog log;
  context().setLogSink(&log);
  for (const auto& folder : {box, empty, gone}) folder->loadChildren(true);
  // The folder comes before the files, both dot names are left out, and the byte that is not UTF-8
  // is shown as the replacement character.
  EXPECT_EQ(names(*box), (QStringList{u"sub"_s, u"a.txt"_s, u"bad\uFFFD.txt"_s}));
  EXPECT_TRUE(empty->children.isEmpty());
  EXPECT_TRUE(gone->children.isEmpty()) << "no Loading row is left behind";
  // Three folders were listed and one line was logged, so an empty folder is not reported as an
  // error.
  ASSERT_EQ(log.lines.size(), 1) << "the folder that cannot be read says why, once per listing";
  EXPECT_TRUE(log.lines.first().startsWith(u"Local list error:\n"_s));
  EXPECT_TRUE(log.contains(displayPath(path("gone"))));
  EXPECT_TRUE(log.contains(u"No such file"_s));
  // A second failed listing adds a second line: the error is reported per listing and not
  // remembered as already told.
  gone->loadChildren(false);
  EXPECT_EQ(log.lines.size(), 2);
  // The sink is a local object, so it is taken out of the context before the test ends and the
  // pointer goes stale.
  context().setLogSink(nullptr);
  // The row is taken by position because its shown name has lost the original byte; url must still
  // hold it, or the file could not be opened.
  EXPECT_EQ(local(box->children.at(2))->url(), path("box/bad\xff.txt")) << "the path keeps its bytes";
  fs::remove(path("box/bad\xff.txt"));  // QTemporaryDir cannot remove it
}

TEST_F(LocalFileElementTest, RelistingKeepsTheRowOfEveryItemThatStillExists) {
  write("f/keep.txt");
  write("f/change.txt");
  write("f/old-name.txt");
  write("f/replaced");
  write("f/sub/inner.txt");
  ::symlink("nowhere", path("f/link").c_str());
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto folder = child(*top, u"f"_s);
  // Expanded before listing, as in the outline. The state set on sub below has to survive the
  // later rename of its directory.
  folder->setExpanded(true);
  folder->loadChildren(true);
  auto sub = local(child(*folder, u"sub"_s));
  sub->setExpanded(true);
  sub->loadChildren(true);
  auto inner = local(child(*sub, u"inner.txt"_s));
  // Without a reference, auto copies the list, so the later comparison is with the rows as they
  // were and not with the list itself.
  const auto before = folder->children.elements();
  const auto keep = child(*folder, u"keep.txt"_s);
  const auto change = local(child(*folder, u"change.txt"_s));
  const auto renamed = local(child(*folder, u"old-name.txt"_s));
  const auto replaced = child(*folder, u"replaced"_s);
  const auto link = child(*folder, u"link"_s);
  EXPECT_FALSE(link->lastModifiedDate) << "a broken link has no date";

  // Read before the second listing: equal elements alone would not show whether the list had been
  // needlessly marked as changed.
  const auto generation = folder->children.generation();
  folder->loadChildren(false);
  EXPECT_EQ(folder->children.elements(), before) << "nothing changed: the same objects";
  EXPECT_EQ(folder->children.generation(), generation) << "and nothing for the outline to reconcile";

  // Changed in every way an item can change and still be the same item.
  touch("f/change.txt");
  // The image is set by hand, so no thumbnail read is needed to have something for the listing to
  // drop.
  change->setCachedImage(QImage(4, 4, QImage::Format_RGB32));
  write("f/sub/more.txt");  // the folder's own date changes
  // A rename leaves device and inode as they are, and it is by these that the listing knows the
  // row again under its new name.
  fs::rename(path("f/old-name.txt"), path("f/new-name.txt"));
  fs::rename(path("f/sub"), path("f/sub-renamed"));
  write("f/nowhere");  // the link now has a date
  fs::remove(path("f/replaced"));
  mkdir("f/replaced");  // another item under the same name
  // Drops the calls made by the earlier listings, so the checks below see just the redraws caused
  // by this one.
  delegate.calls.clear();
  // One listing takes in all the changes above at once, which also checks that they do not disturb
  // one another.
  folder->loadChildren(false);

  EXPECT_EQ(child(*folder, u"keep.txt"_s), keep);
  EXPECT_EQ(child(*folder, u"change.txt"_s), change);
  // Compared with a fresh reading of the disk: the row is the old object, its date is not.
  EXPECT_EQ(change->lastModifiedDate, FileOps::info(path("f/change.txt"))->modified);
  EXPECT_FALSE(change->cachedImage()) << "a changed image gets a new thumbnail";
  EXPECT_EQ(child(*folder, u"new-name.txt"_s), renamed);
  EXPECT_EQ(renamed->url(), path("f/new-name.txt"));
  EXPECT_EQ(child(*folder, u"sub-renamed"_s), sub);
  EXPECT_TRUE(sub->isExpanded()) << "a folder whose contents changed stays expanded";
  // The disk now has two files in this folder, inner.txt and more.txt. Listing the parent does not
  // list the child again, so the one row loaded earlier is what remains.
  EXPECT_EQ(sub->children.count(), 1) << "with its loaded rows";
  // This row was not listed again either. Its path follows because the rename of the folder is
  // carried down to the loaded rows below it.
  EXPECT_EQ(inner->url(), path("f/sub-renamed/inner.txt"));
  EXPECT_EQ(child(*folder, u"link"_s), link);
  EXPECT_TRUE(link->lastModifiedDate);
  EXPECT_NE(child(*folder, u"replaced"_s), replaced) << "another item, another row";
  EXPECT_TRUE(child(*folder, u"replaced"_s)->isFolder);
  for (const auto& redrawn : {change, renamed, sub})
    EXPECT_TRUE(delegate.calls.contains(u"refreshCell:"_s + redrawn->id())) << redrawn->name().toStdString();
  // An unchanged row must not be redrawn, or each listing would repaint the whole folder.
  EXPECT_FALSE(delegate.calls.contains(u"refreshCell:"_s + keep->id()));
}

// Two names of one file share its identity: each name keeps a row of its own through every listing.
TEST_F(LocalFileElementTest, EachNameOfAFileWithTwoNamesHasItsOwnRow) {
  write("f/one.txt");
  // A hard link gives both names the same device and inode, so identity alone cannot tell these
  // two rows apart.
  fs::create_hard_link(path("f/one.txt"), path("f/two.txt"));
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto folder = child(*top, u"f"_s);
  // The first round makes the rows; the next two merge a listing into rows that exist, where one
  // row could be matched to both names.
  for (bool expanding : {true, false, false}) {
    folder->loadChildren(expanding);
    ASSERT_EQ(names(*folder), (QStringList{u"one.txt"_s, u"two.txt"_s}));
    EXPECT_NE(folder->children.at(0), folder->children.at(1)) << "one row object shown twice";
    EXPECT_EQ(local(folder->children.at(1))->url(), path("f/two.txt"));
    // Two rows with one identity are the hard case for the index by key, so its agreement with the
    // rows is checked after each round.
    EXPECT_TRUE(folder->children.isConsistent());
  }
}

TEST_F(LocalFileElementTest, ListedRowsHoldWhatTheDiskSaysInTheAccountsOrder) {
  // Names of every kind the orders meet: case, accents composed and not, bytes that are not UTF-8, folders.
  const std::vector<std::string> files = {"b.txt",
                                          "A.txt",
                                          "Report",
                                          "report",
                                          "\xc3\x89t\xc3\xa9.pdf",
                                          "ete.pdf",
                                          "zebra",
                                          "bad\xff.txt",
                                          "a\xcc\x81-decomposed",
                                          "\xc3\xa1-composed",
                                          "\xc3\x9f",
                                          "10.txt",
                                          "9.txt"};
  const std::vector<std::string> folders = {"c", "B",
                                            "\xc3\x89"
                                            "cole"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    // File number i gets i bytes, so the sizes all differ and a size put on the wrong row shows up
    // below.
    write("box/" + files[i], std::string(i, 'x'));
    // Dates to the nanosecond, two of them equal.
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {1700000000 + static_cast<time_t>(i % 7), static_cast<long>(i * 7919)}};
    // The access time is left alone. Files 0 and 7 share the second 1700000000 and differ by
    // nanoseconds, 0 against 55433, so a date cut to whole seconds would not match what the disk
    // says.
    ASSERT_EQ(::utimensat(AT_FDCWD, path("box/" + files[i]).c_str(), times, 0), 0);
  }
  for (const std::string& folder : folders) mkdir("box/" + folder);
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  const auto box = local(child(*top, u"box"_s));
  ASSERT_TRUE(box);
  struct Case {
    Sort sort;
    IndexedArray::Before before;
  } cases[] = {
      {Sort::aZ, &FileElement::aToZ}, {Sort::zA, &FileElement::zToA}, {Sort::recent, &FileElement::newestFirst}};
  // The rows are made anew for each order. The comparison used for the check is the one that
  // belongs to the account's sort, set before the listing.
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.sort));
    account->sort = c.sort;
    box->children.clear();  // listed afresh, every row made new
    box->loadChildren(true);
    ASSERT_EQ(box->children.count(), static_cast<qsizetype>(files.size() + folders.size()));
    const auto& rows = box->children.elements();
    // Checks neighbours: it fails as soon as a row belongs before the one above it. Rows that
    // compare equal may stand either way round.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      return c.before(*a, *b);
    })) << names(*box).join(u" | "_s).toStdString();
    for (const auto& row : rows) {
      const auto item = local(row);
      // The disk is read again for each row, so the values are compared with the file itself and
      // not with what the listing kept.
      const auto info = FileOps::info(item->url());
      ASSERT_TRUE(info);
      SCOPED_TRACE(item->url().native());
      EXPECT_EQ(item->url().parent_path(), path("box"));
      // The id is built from the identity and not from the path, which is what lets it stay the
      // same through a rename.
      EXPECT_EQ(item->id(), u"file-id:%1:%2"_s.arg(info->id.device).arg(info->id.inode));
      EXPECT_EQ(item->name(), LocalFileElement::displayName(item->url()));
      EXPECT_EQ(item->isFolder, info->isDirectory());
      EXPECT_EQ(item->lastModifiedDate, info->modified);
      EXPECT_EQ(item->createdDate, info->created);
      // A folder's size is left unset, although the file system reports a number for directories
      // too.
      EXPECT_EQ(item->size, item->isFolder ? std::nullopt : std::optional<qint64>(info->size));
      EXPECT_EQ(box->children.lookup(item->id()), row);
    }
  }
  fs::remove(path("box/bad\xff.txt"));  // QTemporaryDir cannot remove it
}

TEST_F(LocalFileElementTest, NamedChangesTouchOnlyTheirRows) {
  write("f/keep.txt");
  write("f/quiet.txt");
  write("f/change.txt");
  write("f/old-name.txt");
  write("f/replaced");
  write("f/gone.txt");
  write("f/sub/inner.txt");
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto folder = local(child(*top, u"f"_s));
  folder->setExpanded(true);
  folder->loadChildren(true);
  auto sub = local(child(*folder, u"sub"_s));
  sub->setExpanded(true);
  sub->loadChildren(true);
  const auto keep = child(*folder, u"keep.txt"_s);
  const auto quiet = child(*folder, u"quiet.txt"_s);
  // A copy of the date, taken before the file is touched, to compare with the row afterwards.
  const auto quietDate = quiet->lastModifiedDate;
  const auto change = local(child(*folder, u"change.txt"_s));
  const auto renamed = local(child(*folder, u"old-name.txt"_s));
  const auto replaced = child(*folder, u"replaced"_s);

  touch("f/change.txt");
  touch("f/quiet.txt");  // changed, but not among the names: its row is not read again
  fs::rename(path("f/old-name.txt"), path("f/a-new-name.txt"));
  fs::rename(path("f/sub"), path("f/sub-renamed"));
  fs::remove(path("f/replaced"));
  mkdir("f/replaced");
  fs::remove(path("f/gone.txt"));
  write("f/new.txt", "new");
  write("f/.hidden");
  delegate.calls.clear();
  // A rename is reported as two names, the old and the new, and both are passed. The list also
  // holds a hidden item and a name that never existed; neither may make a row.
  folder->applyChanges({"change.txt", "old-name.txt", "a-new-name.txt", "sub", "sub-renamed", "replaced", "gone.txt",
                        "new.txt", ".hidden", "never-there.txt"});

  // The renamed file moves to the front of the files, so keeping a row does not mean keeping its
  // place. The file that replaced a folder's name, or here the folder that replaced a file, sorts
  // as what it is now.
  EXPECT_EQ(names(*folder), (QStringList{u"replaced"_s, u"sub-renamed"_s, u"a-new-name.txt"_s, u"change.txt"_s,
                                         u"keep.txt"_s, u"new.txt"_s, u"quiet.txt"_s}))
      << "in the account's order";
  EXPECT_TRUE(folder->children.isConsistent());
  EXPECT_EQ(child(*folder, u"keep.txt"_s), keep);
  EXPECT_EQ(child(*folder, u"quiet.txt"_s), quiet);
  // The disk has a different date by now. The old one still on the row shows that the file was not
  // read again.
  EXPECT_EQ(quiet->lastModifiedDate, quietDate);
  EXPECT_EQ(child(*folder, u"change.txt"_s), change);
  EXPECT_EQ(change->lastModifiedDate, FileOps::info(path("f/change.txt"))->modified);
  EXPECT_EQ(child(*folder, u"a-new-name.txt"_s), renamed) << "a rename keeps the row";
  EXPECT_EQ(renamed->url(), path("f/a-new-name.txt"));
  EXPECT_EQ(child(*folder, u"sub-renamed"_s), sub);
  EXPECT_TRUE(sub->isExpanded()) << "and its expansion";
  // The inner row was not named in the change, yet its path is right because it follows its
  // folder.
  EXPECT_EQ(local(child(*sub, u"inner.txt"_s))->url(), path("f/sub-renamed/inner.txt"));
  EXPECT_NE(child(*folder, u"replaced"_s), replaced) << "another item, another row";
  EXPECT_TRUE(child(*folder, u"replaced"_s)->isFolder);
  EXPECT_EQ(child(*folder, u"new.txt"_s)->size, 3);
  for (const auto& redrawn : {FileElement::Ptr(change), FileElement::Ptr(renamed), FileElement::Ptr(sub)})
    EXPECT_TRUE(delegate.calls.contains(u"refreshCell:"_s + redrawn->id())) << redrawn->name().toStdString();
  EXPECT_FALSE(delegate.calls.contains(u"refreshCell:"_s + keep->id()));

  // A folder never listed has only its Loading row to go by: it is listed whole.
  write("f/replaced/inside.txt");
  // This row came from the change above and has not been listed, so there are no loaded rows to
  // match a name against.
  const auto unlisted = local(child(*folder, u"replaced"_s));
  unlisted->applyChanges({"inside.txt"});
  EXPECT_EQ(names(*unlisted), QStringList{u"inside.txt"_s});
}

// Many names in one change (an archive unpacked, a download of many files): the arrivals are merged into
// the rows in one pass, with the same outcome as one at a time.
TEST_F(LocalFileElementTest, ManyArrivalsInOneChangeLandInOrderBesideTheRowsKept) {
  for (const char* name : {"b.txt", "d.txt", "gone.txt", "old.txt", "z.txt"}) write(std::string("f/") + name);
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto folder = local(child(*top, u"f"_s));
  folder->loadChildren(true);
  const auto kept = child(*folder, u"d.txt"_s);
  const auto renamed = child(*folder, u"old.txt"_s);

  // Starts with one removal and both halves of a rename; the arrivals are appended, so one call
  // carries all three kinds of change.
  std::vector<std::string> changed{"gone.txt", "old.txt", "new.txt"};
  QStringList expected{u"b.txt"_s, u"d.txt"_s, u"new.txt"_s, u"z.txt"_s};
  // Thirty names from c100.TXT to c129.TXT. They all belong between b.txt and d.txt, so the merge
  // has to open a gap among rows that stay.
  for (int i = 0; i < 30; ++i) {
    const std::string name = "c" + std::to_string(100 + i) + ".TXT";
    write("f/" + name);
    changed.push_back(name);
    expected.append(QString::fromStdString(name));
  }
  mkdir("f/A folder");
  changed.push_back("A folder");
  expected.prepend(u"A folder"_s);
  fs::remove(path("f/gone.txt"));
  fs::rename(path("f/old.txt"), path("f/new.txt"));
  folder->applyChanges(changed);

  // Builds the expected order apart from the code under test: names without regard to case, then
  // the folder put ahead of the files.
  expected.sort(Qt::CaseInsensitive);
  expected.move(expected.indexOf(u"A folder"_s), 0);
  EXPECT_EQ(names(*folder), expected);
  EXPECT_TRUE(folder->children.isConsistent());
  EXPECT_EQ(child(*folder, u"d.txt"_s), kept);
  EXPECT_EQ(child(*folder, u"new.txt"_s), renamed) << "a rename keeps the row";

  // The next change to one of the new files finds its row, which stays the same object.
  const auto arrived = child(*folder, u"c105.TXT"_s);
  write("f/c105.TXT", "longer");
  // Finding the row by name here depends on the merge having entered the arrivals in the table of
  // names as well as in the list.
  folder->applyChanges({"c105.TXT"});
  EXPECT_EQ(child(*folder, u"c105.TXT"_s), arrived);
  // The word written has six letters, so the size proves that the row was read again.
  EXPECT_EQ(arrived->size, 6);
  EXPECT_EQ(folder->children.count(), expected.size());
}

// Thousands of changes one after another in a big folder, each of one kind a watched folder sees (an item
// made, removed, renamed or written; many made at once; a rename made by the program itself; the folder
// listed again in between): the rows, their index and the table of rows by name stay in step with the disk.
TEST_F(LocalFileElementTest, ABigFolderStaysInStepThroughThousandsOfChanges) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the address sanitizer every row costs several times more to make; a tenth keeps the test quick.
  constexpr int kFiles = 10000;
#else
  constexpr int kFiles = 100000;
#endif
  constexpr int kChanges = 3000;
  mkdir("big");
  std::vector<std::string> onDisk;
  for (int i = 0; i < kFiles; ++i) {
    onDisk.push_back("file " + std::to_string(i) + ".txt");
    // Plain system calls make each file, empty and closed at once, which keeps the setup of so
    // many files short and holds no descriptors open.
    const int fd = ::open(path("big/" + onDisk.back()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto folder = local(child(*top, u"big"_s));
  folder->setExpanded(true);
  folder->loadChildren(true);
  ASSERT_EQ(folder->children.count(), kFiles);
  // The row of an item, found by its identity as the index holds it.
  const auto rowOf = [&](const std::string& name) -> FileElement::Ptr {
    // The identity is read from the disk at each call. A name that is not there gives null, so a
    // row must be looked up before its file is removed.
    const auto id = FileOps::identity(path("big/" + name));
    return id ? folder->children.lookup(IndexedArray::Key::ofFile(id->device, id->inode)) : nullptr;
  };
  // A fixed seed gives the same run of changes each time, so the change number in a failure
  // message can be reproduced.
  std::mt19937 random(5);
  int made = 0;
  // Picks a name and takes it out of the list. The last name moves into the hole, so no other
  // entries shift; the order of onDisk therefore means nothing and is not compared.
  const auto takeName = [&] {
    const size_t at = random() % onDisk.size();
    std::string name = std::move(onDisk[at]);
    onDisk[at] = std::move(onDisk.back());
    onDisk.pop_back();
    return name;
  };
  for (int change = 0; change < kChanges; ++change) {
    SCOPED_TRACE(change);
    // Mostly single items, as a watch reports them; now and then many at once, or a rename of our own.
    constexpr int kinds[] = {0, 0, 1, 2, 3, 3, 5, 0};
    // Every hundredth change, starting with 0, is kind 4, which makes 30 of the 3000. Otherwise
    // one of eight slots is drawn: kind 0 has three of them and kind 3 has two.
    switch (change % 100 == 0 ? 4 : kinds[random() % std::size(kinds)]) {
      case 0: {
        const std::string name = "new " + std::to_string(made++) + ".txt";
        write("big/" + name);
        folder->applyChanges({name});
        onDisk.push_back(name);
        const auto row = rowOf(name);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->name(), QString::fromStdString(name));
        break;
      }
      case 1: {
        const std::string name = takeName();
        // Held from before the removal: afterwards there is no identity on disk to find it by, and
        // the check below needs the object to prove it has left the list.
        const auto row = rowOf(name);
        ASSERT_NE(row, nullptr);
        fs::remove(path("big/" + name));
        folder->applyChanges({name});
        ASSERT_EQ(folder->children.indexOf(row.get()), -1);
        break;
      }
      case 2: {
        const std::string from = takeName();
        const std::string to = "renamed " + std::to_string(made++) + ".txt";
        const auto row = rowOf(from);
        fs::rename(path("big/" + from), path("big/" + to));
        folder->applyChanges({from, to});
        onDisk.push_back(to);
        ASSERT_EQ(rowOf(to), row) << "a rename keeps the row";
        ASSERT_EQ(row->name(), QString::fromStdString(to));
        break;
      }
      case 3: {
        const std::string& name = onDisk[random() % onDisk.size()];
        const auto row = rowOf(name);
        // Between 2 and 51 bytes: change 120, for example, writes 22. The size is never that of
        // the empty files made at the start.
        write("big/" + name, std::string(static_cast<size_t>(change % 50 + 2), 'x'));
        folder->applyChanges({name});
        ASSERT_EQ(rowOf(name), row);
        ASSERT_EQ(row->size, change % 50 + 2);
        break;
      }
      case 4: {
        // Renamed by the program itself, which sets the row's place and name before the watch reports it;
        // then, before the report, the item goes and its old name comes back as another item.
        const std::string from = takeName();
        const std::string to = "moved " + std::to_string(made++) + ".txt";
        const auto row = local(rowOf(from));
        fs::rename(path("big/" + from), path("big/" + to));
        // The row now bears the new name before applyChanges has seen either one, so the table of
        // rows by name must have been updated here too.
        folder->repointRowsBelow(path("big/" + from), path("big/" + to));
        ASSERT_EQ(row->name(), QString::fromStdString(to));
        write("big/" + from);  // before the removal, so that it cannot take the removed item's identity
        fs::remove(path("big/" + to));
        folder->applyChanges({from, to});
        // The old name goes back on the list, and the new one never enters it, since that item is
        // gone again.
        onDisk.push_back(from);
        ASSERT_EQ(folder->children.indexOf(row.get()), -1) << "the item under its new name is gone";
        const auto again = rowOf(from);
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->name(), QString::fromStdString(from));
        break;
      }
      case 5: {
        std::vector<std::string> names;
        for (int i = 0; i < 20; ++i) {
          names.push_back("batch " + std::to_string(made++) + ".txt");
          write("big/" + names.back());
          onDisk.push_back(names.back());
        }
        // Twenty arrivals in one call, in contrast to kind 0, so the many-at-once path also runs
        // against the big folder.
        folder->applyChanges(names);
        for (const std::string& name : names) ASSERT_NE(rowOf(name), nullptr) << name;
        break;
      }
    }
    // Checked after each change, so a lost or doubled row is caught at the change that caused it.
    ASSERT_EQ(folder->children.count(), static_cast<qsizetype>(onDisk.size()));
    // A full listing after changes 999, 1999 and 2999. The first two are followed by more named
    // changes, which must work on the state a listing leaves behind.
    if (change % 1000 == 999) folder->listAgain();
    if (change % 300 == 0) {
      ASSERT_TRUE(folder->children.isConsistent());
    }
  }
  EXPECT_TRUE(folder->children.isConsistent());
  QStringList expected;
  for (const std::string& name : onDisk) expected.append(QString::fromStdString(name));
  expected.sort();
  QStringList shown = names(*folder);
  // Copied before the sort below, which works in place and would lose the order the rows were
  // shown in.
  const QStringList inOrder = shown;
  shown.sort();
  // Both lists are sorted, so this compares contents with repeats counted: a missing name and a
  // doubled one cannot cancel out as they could in the count.
  EXPECT_EQ(shown, expected) << "every item, once";
  folder->listAgain();
  EXPECT_EQ(names(*folder), inOrder) << "in the order a fresh listing gives";
}

TEST_F(LocalFileElementTest, MovingARowRebasesEveryLoadedDescendant) {
  write("a/b/c/d.txt");
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto a = local(child(*top, u"a"_s));
  a->loadChildren(true);
  auto b = local(child(*a, u"b"_s));
  b->loadChildren(true);
  auto c = local(child(*b, u"c"_s));
  c->loadChildren(true);
  auto d = local(child(*c, u"d.txt"_s));

  fs::rename(path("a"), path("z"));
  // The disk is renamed first and the row told afterwards. Setting the path on the top row alone
  // must reach rows three levels down.
  a->setUrl(path("z"));
  EXPECT_EQ(b->url(), path("z/b"));
  EXPECT_EQ(d->url(), path("z/b/c/d.txt"));

  // A merge keeps the rows and their locations stay true.
  a->loadChildren(false);
  b->loadChildren(false);
  EXPECT_EQ(child(*a, u"b"_s), b);
  EXPECT_EQ(child(*c, u"d.txt"_s), d);
  EXPECT_EQ(d->url(), path("z/b/c/d.txt"));
}

TEST_F(LocalFileElementTest, DisplayPathIsBuiltFromThePath) {
  auto account = makeAccount(root, false);
  const auto top = account->rootElement;
  struct Case {
    const char* path;
    QString expected;
  } cases[] = {
      {"/home/ann/Notes/list.txt", u"home \u25B8 ann \u25B8 Notes \u25B8 list.txt"_s},
      {"/Users", u"Users"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The row is made straight from a path that need not exist, so the text comes from the path
    // alone. The leading slash leaves no separator in front.
    EXPECT_EQ(LocalFileElement::make(fs::path(c.path), top)->displayPath(), c.expected);
  }
}

// A desktop theme without an icon for the type (no icon theme set, as on a bare X session): our own generic
// file and folder icons, never the placeholder of a row whose icon is still on its way. A theme icon wins.
TEST_F(LocalFileElementTest, WithoutAThemeIconRowsShowOurGenericFileAndFolderIcons) {
  test::RecordingWorkspace workspace;
  // The recording workspace has no icon set yet, which stands for a theme that knows neither type.
  context().setWorkspace(&workspace);
  write("notes.txt");
  mkdir("folder");
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  const IconService& icons = context().iconService();
  const QImage placeholder = *icons.cachedIcon(iconKey(GeneralIcon::threeDots));
  const QImage file = *icons.cachedIcon(iconKey(DropboxIcon::file));
  const QImage folder = *icons.cachedIcon(iconKey(DropboxIcon::folder));
  // The three pictures must differ, or the comparisons below would pass whichever one a row
  // returned.
  ASSERT_NE(file, placeholder);
  ASSERT_NE(folder, file);
  // No callback is passed: the generic icon has to be the immediate answer, not something
  // delivered later.
  EXPECT_EQ(child(*top, u"notes.txt"_s)->icon(nullptr), file);
  EXPECT_EQ(child(*top, u"folder"_s)->icon(nullptr), folder);

  QPixmap themed(16, 16);
  themed.fill(Qt::red);
  // The same row is asked again after the theme gains an icon, so the generic one must not have
  // been kept as its final answer.
  workspace.icon = QIcon(themed);
  EXPECT_EQ(child(*top, u"notes.txt"_s)->icon(nullptr).pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(LocalFileElementTest, ThumbnailsAreSmallLoadedInTheBackgroundAndReleasedAfterCollapse) {
  test::RecordingWorkspace workspace;
  context().setWorkspace(&workspace);
  mkdir("pics");
  QImage big(2000, 1000, QImage::Format_RGB32);
  big.fill(Qt::blue);
  ASSERT_TRUE(big.save(QFile::decodeName(path("pics/wide.png").c_str())));
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto pics = local(child(*top, u"pics"_s));
  pics->setExpanded(true);
  pics->loadChildren(true);
  auto wide = local(child(*pics, u"wide.png"_s));

  context().defaults().localImageGenericIcon.setEnabled(true);
  wide->icon(nullptr);
  // Waiting for the loader finishes any read that was started, and advance then delivers its
  // answer. Without both, the check below could pass merely by being too early.
  ASSERT_TRUE(account->thumbnails().waitForIdle(std::chrono::seconds(5)));
  advance(0);
  EXPECT_FALSE(wide->cachedImage()) << "no thumbnail while the generic icon is asked for";
  EXPECT_EQ(workspace.iconRequests, std::vector<fs::path>{path("pics/wide.png")});
  wide->open();
  EXPECT_EQ(workspace.opened, std::vector<fs::path>{path("pics/wide.png")});

  // Takes the setting away instead of turning it off, so the default applies, and by default
  // images get thumbnails.
  context().defaults().localImageGenericIcon.setEnabled(std::nullopt);
  QSize delivered;
  wide->icon([&](QImage image, FileElement::Ptr) { delivered = image.size(); });
  ASSERT_TRUE(test::spinUntil([&] {
    advance(0);
    return wide->cachedImage().has_value();
  }));
  // The longer side is brought to 32 and the shape kept: 2000 × 1000 becomes 32 × 16.
  EXPECT_EQ(wide->cachedImage()->size(), QSize(32, 16));
  EXPECT_EQ(delivered, QSize(32, 16));

  pics->setExpanded(false);
  advance(10);
  pics->setExpanded(true);  // back within the delay: kept
  // The second collapse starts the delay again. After 14.9 more, 24.9 have passed since the first
  // collapse and the image is still there; a further 0.2 makes 15.1 since the second, and it goes.
  pics->setExpanded(false);
  advance(14.9);
  EXPECT_TRUE(wide->cachedImage());
  delegate.calls.clear();
  advance(0.2);
  EXPECT_FALSE(wide->cachedImage());
  // The outline holds the icon it was given: it is told to let go of it too.
  EXPECT_EQ(delegate.calls, QStringList{u"refreshCell:"_s + wide->id()});
  context().setWorkspace(nullptr);
}

TEST_F(LocalFileElementTest, ThumbnailsAreReadFromSmallRegularFilesOnly) {
  mkdir("pics");
  QImage big(2000, 1000, QImage::Format_RGB32);
  big.fill(Qt::blue);
  ASSERT_TRUE(big.save(QFile::decodeName(path("pics/wide.jpg").c_str())));
  // Opening a named pipe for reading waits until someone opens it for writing, so a loader that
  // opened it plainly would hang.
  ASSERT_EQ(::mkfifo(path("pics/pipe.png").c_str(), 0600), 0);
  mkdir("pics/folder.png");
  write("pics/text.png", "not an image");
  ::symlink("wide.jpg", path("pics/link.png").c_str());
  ::symlink("/dev/zero", path("pics/zero.png").c_str());
  { std::ofstream huge(path("pics/huge.png")); }
  // One byte over the limit. Resizing sets the length without writing the contents, so the test
  // does not have to produce a file of that size.
  fs::resize_file(path("pics/huge.png"), static_cast<std::uintmax_t>(ThumbnailLoader::maxFileSize) + 1);
  struct Case {
    const char* name;
    QSize size;  // 0 × 0: no image
  } cases[] = {
      {"wide.jpg", {32, 16}}, {"link.png", {32, 16}}, {"pipe.png", {0, 0}}, {"folder.png", {0, 0}},
      {"text.png", {0, 0}},   {"zero.png", {0, 0}},   {"huge.png", {0, 0}},
  };
  ThumbnailLoader loader(scheduler());
  std::map<std::string, QImage> read;
  for (const Case& c : cases)
    loader.load(path(std::string("pics/") + c.name), LocalFileElement::thumbnailSide,
                [&read, name = std::string(c.name)](QImage image) { read[name] = std::move(image); });
  // The result is kept and asserted later, because a failed assertion would leave the test while a
  // reader might still be blocked on the pipe.
  const bool finished = loader.waitForIdle(std::chrono::seconds(10));
  // A reader stuck on the pipe is let go before anything can fail.
  if (const int writer = ::open(path("pics/pipe.png").c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
  ASSERT_TRUE(finished) << "a read waited on the named pipe or the device";
  // Each of the seven files must get an answer, the unreadable ones too; a missing callback would
  // leave a row waiting for its image.
  ASSERT_TRUE(test::spinUntil([&] {
    advance(0);
    return read.size() == std::size(cases);
  }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read[c.name].size(), c.size);
  }
  // The preview of the Space key is read the same way, on the main thread.
  auto account = makeAccount(root, false);
  auto pics = local(LocalFileElement::make(path("pics"), openRoot(account)));
  std::optional<QSize> preview;
  // The answer is expected before the call returns, so there is nothing to wait for. For the pipe
  // the callback is not called and preview stays empty.
  LocalFileElement::make(path("pics/pipe.png"), pics)->loadThumbnail(false, [&](auto image) {
    preview = image->size();
  });
  EXPECT_FALSE(preview);
  LocalFileElement::make(path("pics/wide.jpg"), pics)->loadThumbnail(false, [&](auto image) {
    preview = image->size();
  });
  // The preview is larger than the row's thumbnail: here the longer side is 300, so 2000 × 1000
  // becomes 300 × 150.
  EXPECT_EQ(preview, QSize(300, 150));
}

TEST_F(LocalFileElementTest, AThumbnailReadThatHangsHoldsUpNeitherTheAccountNorItsRemoval) {
  auto account = makeAccount(root);
  // A read that never ends by itself, as on a stalled network disk.
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  bool answered = false;
  account->thumbnails().run(
      [release = release->get_future().share(), started, ended] {
        started->set_value();
        release.wait();
        ended->set_value();
        return QImage(1, 1, QImage::Format_RGB32);
      },
      [&answered](QImage) { answered = true; });
  // Waits until the read is really running. A job still in the queue could simply be dropped, and
  // the removal would prove nothing.
  ASSERT_EQ(started->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

  const auto before = std::chrono::steady_clock::now();
  // The fixture's list and the local pointer both hold the account, so both are let go while the
  // read is still blocked.
  accounts.clear();
  account.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "the removal did not wait";

  // Lets the read finish after the account is gone, so that it does return an image and there is
  // an answer to drop.
  release->set_value();
  ASSERT_EQ(ended->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The condition is never true, so this runs for the full 50 ms and gives a stray answer time to
  // arrive before the check that none did.
  test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
  advance(0);
  EXPECT_FALSE(answered) << "the answer of a read for an account that is gone is dropped";
}

}  // namespace
