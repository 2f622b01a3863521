// Uploads of local items into cloud folders, the removal of a moved source, and moves of items between
// cloud accounts through a temporary copy, on scripted cloud rows.
#include "cloud/CloudFileElement.h"

#include "elements/Defaults.h"
#include "elements/TransferTracking.h"
#include "platform/PrivateTempDir.h"
#include "platform/UserDefaults.h"
#include "support/LocalFolderFixture.h"
#include "support/ReadOnlyFolder.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingLog.h"
#include "support/RecordingTransferDelegate.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <vector>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// File names are bytes on disk; decodeName turns them into a QString, so one path can be used both
// in a QUrl and in comparisons with row names and messages.
QString text(const fs::path& path) { return QFile::decodeName(QByteArray(path.c_str())); }

// How a scripted transfer ends. endUploads applies it to uploads, and the failed-download test
// further down applies the same three values to downloads.
enum class Ending { arrive, fail, cancel };

// Cloud rows of two scripted services, local items under "local", the temporary folder at "tmp" and the
// Trash in the test run's own data folder.
class CloudUploadTest : public LocalFolderFixture {
 protected:
  // The context receives plain pointers to members of this fixture, so the destructor has to take
  // them back. The "tmp" folder must exist before PrivateTempDir is built on it.
  CloudUploadTest() {
    context().setAlerts(&alerts);
    context().setLogSink(&log);
    mkdir("tmp");
    mkdir("local");
    // Replacing the mode, rather than adding to it, gives exactly 0700 whatever the umask left, so
    // group and others have no access when the folder is handed over.
    std::filesystem::permissions(path("tmp"), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    context().setPrivateTemp(std::make_unique<PrivateTempDir>(path("tmp"), path("tmp")));
  }
  // This body runs before the members are destroyed and before the base fixture is torn down.
  // Clearing the pointers here means that later teardown cannot reach a recorder that no longer
  // exists.
  ~CloudUploadTest() override {
    context().setAlerts(nullptr);
    context().setLogSink(nullptr);
  }

  // Each call makes a new row, so a loop over cases starts with an empty folder every time. The
  // service behind the rows is shared, so its queue and journal carry over from case to case.
  ScriptedCloudElement::Ptr cloudFolder(const QString& name = u"Inbox"_s) {
    return ScriptedCloudElement::make(service, name, true);
  }
  // Drops the local item at `relative` (below "local") on `target` with `mode`.
  void drop(const ScriptedCloudElement::Ptr& target, quint8 mode, const std::string& relative) {
    target->receiveUrls(mode, {QUrl::fromLocalFile(text(local(relative)))});
  }
  fs::path local(const std::string& relative) const { return path("local") / relative; }
  // Ends every upload the service has queued, in the order of their names, the way `ending` says.
  void endUploads(const std::function<Ending(const ScriptedCloudElement&)>& ending) {
    // A local copy of the queue: sorting it leaves the service's own order alone, and the rows
    // stay held here while their endings take them off the queue or out of their folder.
    auto rows = service->queuedUploads();
    // Fixed order for cases that depend on it: a.txt ends before b.txt and c.txt, so "one
    // cancelled, two complete" really has its cancellation first.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a->name() < b->name(); });
    for (const auto& row : rows) {
      switch (ending(*row)) {
        case Ending::arrive: row->arriveUpload(); break;
        case Ending::fail: row->failUpload(u"refused"_s); break;
        case Ending::cancel: row->cancelUpload(); break;
      }
    }
  }
  void arriveAllUploads() {
    endUploads([](const ScriptedCloudElement&) { return Ending::arrive; });
  }
  // An empty optional leaves the setting unset, which the cases keep apart from an explicit false.
  // Both are expected to send a moved source to the Trash; true deletes it outright.
  void setDeletes(std::optional<bool> deletes) { context().defaults().moveToCloudDeletes.setEnabled(deletes); }

  // Where the Trash says the items in it came from.
  static std::set<fs::path> trashedOrigins() {
    // Each trashed item has a .trashinfo file whose Path= line holds its original place,
    // percent-encoded: "Path=/x/a%20b.txt" yields "/x/a b.txt". Nothing here empties the Trash
    // between the cases of a test, so origins pile up and a case can only be judged by paths that
    // earlier ones did not trash.
    std::set<fs::path> origins;
    const QString info = qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash/info"_s;
    QDirIterator files(info, {u"*.trashinfo"_s}, QDir::Files | QDir::Hidden);
    while (files.hasNext()) {
      QFile file(files.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Path=")) origins.insert(QByteArray::fromPercentEncoding(line.mid(5)).toStdString());
    }
    return origins;
  }
  // What is below `folder`, hidden items too, as sorted relative paths; links are not followed.
  static QStringList tree(const fs::path& folder) {
    // A folder that is missing or cannot be read gives an empty list instead of an exception, so
    // an empty result alone does not prove that the folder exists. Sorting goes by character code:
    // "Docs/.hidden" comes before "Docs/sub", and "Folder" before "folder-link". Expected lists
    // must be written in that order.
    QStringList names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.append(text(it->path().lexically_relative(folder)));
    names.sort();
    return names;
  }

  RecordingAlerts alerts;
  RecordingLog log;
  // The account that uploads go to. In the moves between accounts, otherService owns the source
  // rows, and separate journals show which account was asked for what.
  std::shared_ptr<ScriptedCloudService> service = std::make_shared<ScriptedCloudService>();
  std::shared_ptr<ScriptedCloudService> otherService = std::make_shared<ScriptedCloudService>();

 private:
};

// ---- Local items into a cloud folder ---------------------------------------------------------------

TEST_F(CloudUploadTest, ALocalSourceLeavesOnlyWhenAMoveCompletes) {
  // Two checks tell these apart: whether the source still exists, and whether the Trash names it.
  // Deleted means gone from its place and absent from the Trash.
  enum class Left { stays, trashed, deleted };
  struct Case {
    const char* what;
    // 1 moves, 0 copies and 2 is neither; a source may leave only with 1.
    quint8 mode;
    Ending ending;
    std::optional<bool> deletes;
    bool readOnlyFolder;
    bool changedWhileUploading;
    Left expected;
    // Null means that neither a log line nor an alert may appear. Otherwise the log must contain
    // this text and one alert must name the file.
    const char* logged;
  };
  const Case cases[] = {
      {"move, complete, setting unset", 1, Ending::arrive, std::nullopt, false, false, Left::trashed, nullptr},
      {"move, complete, setting false", 1, Ending::arrive, false, false, false, Left::trashed, nullptr},
      {"move, complete, setting true", 1, Ending::arrive, true, false, false, Left::deleted, nullptr},
      {"copy", 0, Ending::arrive, true, false, false, Left::stays, nullptr},
      {"neither", 2, Ending::arrive, true, false, false, Left::stays, nullptr},
      {"move that failed", 1, Ending::fail, true, false, false, Left::stays, nullptr},
      {"move cancelled", 1, Ending::cancel, true, false, false, Left::stays, nullptr},
      {"move whose delete fails", 1, Ending::arrive, true, true, false, Left::stays, "Remove after upload error:\n"},
      {"move whose trash fails", 1, Ending::arrive, false, true, false, Left::stays, "Remove after upload error:\n"},
      {"move of a file changed while it was uploaded", 1, Ending::arrive, true, false, true, Left::stays,
       "stays: it changed while it was uploaded"},
  };
  // A new file and folder name for every case, because the Trash still lists the sources of
  // earlier cases.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setDeletes(c.deletes);
    log.lines.clear();
    const std::string name = "case" + std::to_string(++n) + ".txt";
    const std::string folder = "case" + std::to_string(n);
    write("local/" + folder + "/" + name, "contents");
    const fs::path source = local(folder + "/" + name);
    auto inbox = cloudFolder();
    drop(inbox, c.mode, folder + "/" + name);
    // The queue holds this one name, which also shows that the previous case's upload left the
    // queue however it ended.
    ASSERT_EQ(service->queuedUploadNames(), QStringList{text(source.filename())});
    EXPECT_EQ(inbox->expansions, 1) << "the destination opens";
    // The text grows from 8 to 17 bytes after the drop and before the ending, so the change shows
    // in the size as well as in the modification time. The temporary stream closes at the end of
    // the statement, so the bytes are on disk before the upload ends.
    if (c.changedWhileUploading) std::ofstream(source, std::ios::app) << " and more";
    {
      // Removing a file needs write permission on its folder, not on the file, so the parent is
      // what gets locked. The lock covers just the endings: the drop happens before it, and the
      // folder is writable again before the checks.
      std::optional<ReadOnlyFolder> readOnly;
      if (c.readOnlyFolder) readOnly.emplace(text(source.parent_path()));
      endUploads([&](const ScriptedCloudElement&) { return c.ending; });
    }
    EXPECT_EQ(fs::exists(source), c.expected == Left::stays);
    EXPECT_EQ(trashedOrigins().contains(source), c.expected == Left::trashed);
    if (c.logged) {
      EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.lines.join(u'\n').toStdString();
    } else {
      EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
    }
    // A move that copied its source and could not remove it says so; nothing else does.
    alerts.shown.clear();
    // The alert is not shown during the ending itself but from the scheduler, so even a step of 0
    // ms is needed to see it. Emptying the list first leaves only what this step brings.
    scheduler().advance(std::chrono::milliseconds(0));
    if (c.logged) {
      ASSERT_EQ(alerts.shown.size(), 1);
      EXPECT_TRUE(alerts.shown[0].startsWith(u"A moved item stayed where it was|\u201C"_s + text(source.filename()) +
                                             u"\u201D was uploaded but stays on this computer: "_s))
          << alerts.shown[0].toStdString();
    } else {
      EXPECT_TRUE(alerts.shown.isEmpty()) << alerts.shown.join(u'\n').toStdString();
    }
    // A cancelled upload row leaves its folder; the others stay with their ending.
    EXPECT_EQ(inbox->uploadRowNames().size(), c.ending == Ending::cancel ? 0 : 1);
    // Holds for failed and cancelled uploads as well: an ending that did not give up its tracking
    // would leave a count behind for the next case.
    EXPECT_EQ(context().transferTracking().activeCount(), 0);
  }
}

// One drop of several items whose sources cannot be removed tells of them all in one alert, once the last
// upload has ended; the items that went are not named.
TEST_F(CloudUploadTest, AMoveTellsInOneAlertWhichSourcesStayed) {
  // With deleting switched on, five dropped items cover the outcomes: two files in a locked folder
  // stay, free.txt goes, Docs loses c.txt but keeps its hidden file, and gone.txt does not exist
  // at all.
  setDeletes(true);
  write("local/locked/a.txt");
  write("local/locked/b.txt");
  write("local/free.txt");
  write("local/Docs/c.txt");
  write("local/Docs/.hidden");
  auto inbox = cloudFolder();
  inbox->receiveUrls(1, {QUrl::fromLocalFile(text(local("locked/a.txt"))),
                         QUrl::fromLocalFile(text(local("locked/b.txt"))), QUrl::fromLocalFile(text(local("free.txt"))),
                         QUrl::fromLocalFile(text(local("Docs"))), QUrl::fromLocalFile(text(local("gone.txt")))});
  {
    // Locks only the folder of a.txt and b.txt, so their removal fails while free.txt and
    // Docs/c.txt can still be deleted.
    ReadOnlyFolder readOnly(text(local("locked")));
    for (const auto& row : service->queuedUploads()) {
      row->arriveUpload();
      // Turning the scheduler after every arrival gives an early alert the chance to appear. One
      // alert at the end therefore proves that the message waited for the last upload; one alert
      // per item would make three.
      scheduler().advance(std::chrono::milliseconds(0));
    }
  }
  EXPECT_FALSE(fs::exists(local("free.txt")));
  EXPECT_FALSE(fs::exists(local("Docs/c.txt")));
  ASSERT_EQ(alerts.shown.size(), 1) << alerts.shown.join(u'\n').toStdString();
  const QString shown = alerts.shown[0];
  EXPECT_TRUE(shown.startsWith(u"Some moved items stayed where they were|"_s)) << shown.toStdString();
  EXPECT_TRUE(shown.contains(u"\u201Ca.txt\u201D was uploaded but stays on this computer"_s)) << shown.toStdString();
  EXPECT_TRUE(shown.contains(u"\u201Cb.txt\u201D was uploaded but stays on this computer"_s));
  // Docs is named for another reason than the two files: c.txt was uploaded and removed, but
  // .hidden was not uploaded, so the folder has to stay with it.
  EXPECT_TRUE(shown.contains(u"\u201CDocs\u201D was uploaded but stays on this computer: it keeps "_s));
  EXPECT_TRUE(shown.contains(u".hidden"_s));
  EXPECT_FALSE(shown.contains(u"free.txt"_s));
  EXPECT_FALSE(shown.contains(u"gone.txt"_s));
}

// The items are dropped as moves with deleting switched on, the setting under which a wrongly
// accepted item would be lost. The tree check at the end covers all four cases together.
TEST_F(CloudUploadTest, AnItemThatCannotBeUploadedIsLeftAloneAndOnlyAGoneOneSaysNothing) {
  mkdir("local/Folder");
  write("local/Folder/inside.txt");
  fs::create_directory_symlink(local("Folder"), local("folder-link"));
  // Opening a pipe that has no writer blocks a reader, so such an item has to be recognised by its
  // type and not by trying to read it.
  ASSERT_EQ(::mkfifo(local("pipe").c_str(), 0600), 0);
  struct Case {
    const char* what;
    QUrl url;
    const char* logged;
  };
  const Case cases[] = {
      {"gone", QUrl::fromLocalFile(text(local("gone.txt"))), nullptr},
      {"a link to a folder", QUrl::fromLocalFile(text(local("folder-link"))), "is a link to a folder"},
      {"a pipe", QUrl::fromLocalFile(text(local("pipe"))), "is neither a file nor a folder"},
      {"not a local file", QUrl(u"https://example.com/a.txt"_s), "is not a local file"},
  };
  setDeletes(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    auto inbox = cloudFolder();
    inbox->receiveUrls(1, {c.url});
    EXPECT_TRUE(service->journal.isEmpty()) << service->journal.join(u", "_s).toStdString();
    EXPECT_TRUE(inbox->uploadRowNames().isEmpty());
    // A folder that receives nothing does not open, whereas an accepted drop expands it.
    EXPECT_EQ(inbox->expansions, 0);
    if (c.logged) {
      ASSERT_EQ(log.lines.size(), 1);
      EXPECT_TRUE(log.lines[0].startsWith(u"Upload error:\n"_s)) << log.lines[0].toStdString();
      EXPECT_TRUE(log.lines[0].contains(QString::fromUtf8(c.logged))) << log.lines[0].toStdString();
    } else {
      EXPECT_TRUE(log.lines.isEmpty());
    }
  }
  EXPECT_EQ(tree(path("local")), (QStringList{u"Folder"_s, u"Folder/inside.txt"_s, u"folder-link"_s, u"pipe"_s}));
}

// A file row cannot hold children, so the drop is handed to the folder above it. Without such a
// folder nothing is queued.
TEST_F(CloudUploadTest, FilesDroppedOnACloudFileRowGoIntoItsFolder) {
  write("local/a.txt");
  write("local/b.txt");
  auto docs = cloudFolder(u"Docs"_s);
  auto report = ScriptedCloudElement::make(service, u"report.pdf"_s);
  docs->setChildren({report});
  report->receiveUrls(0, {QUrl::fromLocalFile(text(local("a.txt"))), QUrl::fromLocalFile(text(local("b.txt")))});
  EXPECT_EQ(service->queuedUploadNames(), (QStringList{u"a.txt"_s, u"b.txt"_s}));
  // Every new row goes in at index 0: a.txt first, then b.txt above it, which gives b.txt, a.txt,
  // report.pdf from top to bottom.
  EXPECT_EQ(docs->uploadRowNames(), (QStringList{u"b.txt"_s, u"a.txt"_s})) << "each at the top of the folder";
  EXPECT_EQ(docs->children.last(), report);
  // The folder is asked to open once per file, not once per drop.
  EXPECT_EQ(docs->expansions, 2);

  // A file row with no cloud folder above it has nowhere to put them.
  auto loose = ScriptedCloudElement::make(service, u"loose.pdf"_s);
  loose->receiveUrls(0, {QUrl::fromLocalFile(text(local("a.txt")))});
  // Still the two uploads queued above, a.txt and b.txt; the drop on the loose row added no third.
  EXPECT_EQ(service->queuedUploadNames().size(), 2);
}

// The chosen file takes the same upload path as a drop, but no completion is passed along, so
// nothing acts on the source when the upload ends.
TEST_F(CloudUploadTest, TheUploadPanelIsTheServicesStepWithoutACompletion) {
  write("local/chosen.txt");
  RecordingTransferDelegate browser;
  service->transferDelegate = &browser;
  auto inbox = cloudFolder();
  inbox->showUploadPanel();
  EXPECT_EQ(inbox->panelsAsked, 1);
  EXPECT_EQ(inbox->panelsWithCompletion, 0);
  EXPECT_EQ(browser.uploadPanelsShown, 1);

  browser.chooseUpload(QUrl::fromLocalFile(text(local("chosen.txt"))));
  EXPECT_EQ(inbox->uploadRowNames(), QStringList{u"chosen.txt"_s});
  arriveAllUploads();
  EXPECT_TRUE(fs::exists(local("chosen.txt"))) << "an upload from the panel is a copy";
}

// ---- Folder uploads ---------------------------------------------------------------------------------

TEST_F(CloudUploadTest, CancellingAFolderUploadCancelsEveryRowBelowThenEndsItOnce) {
  write("local/Docs/a.txt");
  write("local/Docs/sub/b.txt");
  auto inbox = cloudFolder();
  std::vector<TransferState> endings;
  std::vector<TransferState> rowsAtTheEnding;
  std::vector<ScriptedCloudElement::Ptr> files;
  // Calling upload directly lets the test supply the completion. It captures `files` by reference,
  // and the list is filled further down, before any ending can run the completion.
  ASSERT_TRUE(inbox->upload(local("Docs"), [&](const TransferInfo& info) {
    endings.push_back(info.state);
    for (const auto& row : files) rowsAtTheEnding.push_back(row->transferStatus->transferState);
  }));
  // Docs, a.txt, sub and sub/b.txt: the names are gathered from every depth, folders included.
  ASSERT_EQ(inbox->uploadRowNames().size(), 4);
  auto docs = std::dynamic_pointer_cast<ScriptedCloudElement>(inbox->children.at(0));
  ASSERT_TRUE(docs);
  files = service->queuedUploads();
  ASSERT_EQ(files.size(), 2u);
  // Starting one file is enough to mark the folder above it as begun; b.txt is still waiting.
  files.front()->startUpload();
  EXPECT_EQ(docs->transferStatus->transferState, TransferState::began);
  // Drops the entries made by queueing and starting, so that the journal then holds just what the
  // cancellation asks for.
  service->journal.clear();

  docs->cancelUpload();
  EXPECT_EQ(endings, std::vector<TransferState>{TransferState::cancelled});
  EXPECT_EQ(rowsAtTheEnding, (std::vector<TransferState>{TransferState::cancelled, TransferState::cancelled}))
      << "the rows below are cancelled first, so nothing is still being sent when the folder's completion runs";
  // Compared as sets, because the order in which the four rows are stopped is not part of what is
  // promised here.
  EXPECT_EQ(
      QSet<QString>(service->journal.begin(), service->journal.end()),
      (QSet<QString>{u"stop upload a.txt"_s, u"stop upload b.txt"_s, u"stop upload sub"_s, u"stop upload Docs"_s}));
  EXPECT_TRUE(service->uploadQueue.empty());
  EXPECT_EQ(docs->uploadRowNames(), QStringList{u"sub"_s}) << "the file rows left their folders";
  EXPECT_EQ(context().transferTracking().activeCount(), 0);

  // A second cancel on a row that has already ended must not run the completion again, or the
  // caller would handle one upload twice.
  docs->cancelUpload();
  EXPECT_EQ(endings.size(), 1u);
}

// A single row that did not arrive is enough to keep every local file, including those that were
// uploaded. The order matters too: a cancellation before, between or after the arrivals must give
// the same result.
TEST_F(CloudUploadTest, AMovedFolderStaysWholeUnlessEveryRowArrived) {
  struct Case {
    const char* what;
    std::vector<Ending> endings;     // of a.txt, b.txt, c.txt
    // Cancelled rows count as errors alongside failed ones, so three cancellations give 3 of 3.
    std::optional<int> childErrors;  // none: the upload completes
  };
  const Case cases[] = {
      {"one cancelled, two complete", {Ending::cancel, Ending::arrive, Ending::arrive}, 1},
      {"two complete, then one cancelled", {Ending::arrive, Ending::arrive, Ending::cancel}, 1},
      {"all three cancelled", {Ending::cancel, Ending::cancel, Ending::cancel}, 3},
      {"one failed", {Ending::arrive, Ending::fail, Ending::arrive}, 1},
      {"all complete", {Ending::arrive, Ending::arrive, Ending::arrive}, std::nullopt},
  };
  setDeletes(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write(std::string("local/Docs/") + name, name);
    auto inbox = cloudFolder();
    Heard heard;
    drop(inbox, 1, "Docs");
    auto docs = std::dynamic_pointer_cast<ScriptedCloudElement>(inbox->children.at(0));
    // The drop has already installed its own completion, so this one records the ending and then
    // passes it on. Leaving out the chained call would cut off what the move does at its end, and
    // the last case could not see its folder removed.
    docs->transferStatus->completion = [&heard, chained = docs->transferStatus->completion](const TransferInfo& info) {
      heard.endings.push_back(info);
      chained(info);
    };
    // The first letter picks the ending: "b.txt" gives 'b' - 'a' = 1, the second entry. The file
    // names and the order of the list must therefore stay in step.
    endUploads([&](const ScriptedCloudElement& row) { return c.endings[size_t(row.name().at(0).unicode() - u'a')]; });
    ASSERT_EQ(heard.endings.size(), 1u);
    if (c.childErrors) {
      // Cancelling the rows one by one ends the folder with an error, even when all three were
      // cancelled. Cancelling the folder row itself, as in the test before, ends it as cancelled.
      EXPECT_EQ(heard.endings[0].state, TransferState::error);
      ASSERT_TRUE(docs->transferStatus->error && docs->transferStatus->error->folder());
      EXPECT_EQ(docs->transferStatus->error->folder()->childErrors, *c.childErrors);
      EXPECT_EQ(docs->transferStatus->error->folder()->totalChildren, 3);
      EXPECT_EQ(tree(local("Docs")), (QStringList{u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}))
          << "the local folder stays whole";
    } else {
      EXPECT_EQ(heard.endings[0].state, TransferState::complete);
      EXPECT_FALSE(fs::exists(local("Docs")));
    }
    // The next case needs three fresh files. After the completed case the folder is already gone
    // and this does nothing.
    fs::remove_all(local("Docs"));
  }
}

// Removal goes by what was really sent, not by what the folder holds at the end. If anything is
// left, the uploaded files go one by one and the folders around the rest stay; if nothing is left,
// the folder goes as a whole.
TEST_F(CloudUploadTest, AMoveRemovesOnlyWhatWasUploadedAndKeepsTheFolderWhileAnythingIsLeft) {
  struct Case {
    const char* what;
    std::vector<std::string> files;   // below local/Docs
    std::function<void()> meanwhile;  // while the upload runs
    std::optional<bool> deletes;
    QStringList left;                  // below local, afterwards
    std::vector<std::string> trashed;  // below local
    const char* logged;
  };
  // Three of these five are uploaded: a.txt, sub/b.txt and sub/c.txt. What remains is .hidden and
  // sub/.cache/x, which also keeps Docs, sub and .cache in place.
  const auto hidden = std::vector<std::string>{"a.txt", ".hidden", "sub/b.txt", "sub/.cache/x", "sub/c.txt"};
  const QStringList hiddenLeft{u"Docs"_s, u"Docs/.hidden"_s, u"Docs/sub"_s, u"Docs/sub/.cache"_s,
                               u"Docs/sub/.cache/x"_s};
  const Case cases[] = {
      {"hidden items, deleted", hidden, nullptr, true, hiddenLeft, {}, ".hidden"},
      {"hidden items, to the Trash",
       hidden,
       nullptr,
       std::nullopt,
       hiddenLeft,
       {"Docs/a.txt", "Docs/sub/b.txt", "Docs/sub/c.txt"},
       "sub/.cache"},
      {"changed and added while uploading",
       {"a.txt", "b.txt"},
       [this] {
         // a.txt grows from 5 to 14 bytes after it was queued, so the cloud copy may not match it
         // and it stays. new.txt was added after the folder had been read and has no row. Only
         // b.txt is removed.
         std::ofstream(local("Docs/a.txt"), std::ios::app) << " and more";
         write("local/Docs/new.txt");
       },
       true,
       {u"Docs"_s, u"Docs/a.txt"_s, u"Docs/new.txt"_s},
       {},
       "new.txt"},
      {"uploaded whole, deleted", {"a.txt", "sub/b.txt"}, nullptr, true, {}, {}, nullptr},
      {"uploaded whole, to the Trash as one", {"a.txt", "sub/b.txt"}, nullptr, false, {}, {"Docs"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    setDeletes(c.deletes);
    for (const std::string& file : c.files) write("local/Docs/" + file, file);
    auto inbox = cloudFolder();
    drop(inbox, 1, "Docs");
    const QStringList rows = inbox->uploadRowNames();
    for (const QString& row : rows) EXPECT_FALSE(row.startsWith(u'.')) << "hidden items are not uploaded";
    // Runs between the drop and the first arrival, when the rows exist but no source has been
    // removed yet.
    if (c.meanwhile) c.meanwhile();
    arriveAllUploads();
    EXPECT_EQ(tree(path("local")), c.left);
    const std::set<fs::path> origins = trashedOrigins();
    // A folder kept for its hidden items puts its files in the Trash under their own paths, while
    // a folder uploaded whole appears there as the single entry Docs.
    for (const std::string& item : c.trashed) EXPECT_TRUE(origins.contains(local(item))) << item;
    if (c.logged) {
      // One line for the whole folder, however many items are left in it.
      ASSERT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
      EXPECT_TRUE(log.lines[0].startsWith(u"Remove after upload:\n\""_s + text(local("Docs")) + u"\" stays"_s))
          << log.lines[0].toStdString();
      EXPECT_TRUE(log.lines[0].contains(QString::fromUtf8(c.logged))) << log.lines[0].toStdString();
    } else {
      EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
    }
    fs::remove_all(local("Docs"));
  }
}

TEST_F(CloudUploadTest, LinksToFoldersAreNotFollowedAndAMoveNeverRemovesWhatALinkPointsTo) {
  write("local/Outside/keep.txt", "keep");
  write("local/Docs/a.txt");
  // Relative targets are resolved from the link's own folder, so "up" leads back to "local", which
  // contains Docs. Following it would walk the same folders again and again.
  fs::create_directory_symlink("..", local("Docs/up"));
  fs::create_directory_symlink("../Outside", local("Docs/out"));
  // A link to a file is uploaded under the link's name with the other files. The move then removes
  // the link itself and leaves the file it points to.
  fs::create_symlink("../Outside/keep.txt", local("Docs/keep-link.txt"));
  setDeletes(true);
  auto inbox = cloudFolder();
  drop(inbox, 1, "Docs");
  const QStringList rows = inbox->uploadRowNames();
  EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()), (QSet<QString>{u"Docs"_s, u"a.txt"_s, u"keep-link.txt"_s}));
  EXPECT_EQ(log.lines.filter(u"Upload left out:\n"_s).size(), 2);
  EXPECT_TRUE(log.contains(u"Docs/up\" is a link to a folder"_s)) << log.lines.join(u'\n').toStdString();
  EXPECT_TRUE(log.contains(u"Docs/out\" is a link to a folder"_s));

  arriveAllUploads();
  EXPECT_EQ(tree(path("local")),
            (QStringList{u"Docs"_s, u"Docs/out"_s, u"Docs/up"_s, u"Outside"_s, u"Outside/keep.txt"_s}))
      << "the link to a file went, its target stayed";
  EXPECT_TRUE(log.contains(u"stays with what was not uploaded"_s));
}

// ---- Moves between accounts -------------------------------------------------------------------------

class CloudMoveTest : public CloudUploadTest {
 protected:
  // Rows made here are the sources of a move and belong to the second service; the destination
  // still comes from cloudFolder.
  ScriptedCloudElement::Ptr otherRow(const QString& name, bool isFolder = false) {
    return ScriptedCloudElement::make(otherService, name, isFolder);
  }
  fs::path movesFolder() const { return path("tmp") / "com.tamberlow.Pelmora"; }
  static const inline QString notice =
      u"Moving files across cloud accounts|Files moved from one cloud account to another will be downloaded to "
      u"temporary storage on your device, then uploaded to the destination."_s;
  static const inline QString prompt =
      u"A download error occurred|Some of the files being transferred were not able to be downloaded. Upload the "
      u"files that were successfully downloaded?"_s;
};

// Follows two files through the whole path: queued for download into one new folder, uploaded from
// there on arrival, and each copy removed at the end of its upload. The notice is shown before the
// first move, and the stored setting then suppresses it.
TEST_F(CloudMoveTest, AFirstMoveShowsTheNoticeOnceAndEachCopyGoesWhenItsUploadEnds) {
  auto a = otherRow(u"a.txt"_s);
  auto b = otherRow(u"b.txt"_s);
  auto inbox = cloudFolder();
  inbox->moveFromOtherAccount({a, b});
  EXPECT_EQ(alerts.shown, QStringList{notice});
  EXPECT_EQ(userDefaults().integer(u"transferAcrossCloudsOK"_s), 1);
  EXPECT_EQ(otherService->queuedNames(), (QStringList{u"a.txt"_s, u"b.txt"_s}));
  // The place of the copy is set as soon as the download is queued, so it can be read before
  // anything has arrived.
  ASSERT_TRUE(a->transferStatus->destURL && b->transferStatus->destURL);
  const fs::path folder = a->transferStatus->destURL->parent_path();
  EXPECT_EQ(b->transferStatus->destURL->parent_path(), folder) << "one folder for the move";
  EXPECT_EQ(folder.parent_path(), movesFolder());
  // fromString returns a null id for text that is not a UUID, so this checks the form of the
  // folder's name without knowing its value.
  EXPECT_FALSE(QUuid::fromString(text(folder.filename())).isNull()) << folder;

  a->arrive("A");
  b->arrive("B");
  for (const auto& source : {a, b}) EXPECT_EQ(source->transferStatus->transferState, TransferState::none);
  const auto uploads = service->queuedUploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]->uploadSource, folder / "a.txt");
  EXPECT_EQ(uploads[1]->uploadSource, folder / "b.txt");

  uploads[0]->arriveUpload();
  EXPECT_EQ(tree(folder), QStringList{u"b.txt"_s}) << "a copy goes when its upload ends";
  // A refused upload must give up its copy as well. The source row was not touched, so the item
  // still exists in the first account.
  uploads[1]->failUpload(u"quota"_s);
  EXPECT_TRUE(tree(folder).isEmpty()) << "whatever the ending";
  EXPECT_FALSE(fs::exists(folder)) << "the move's folder goes once its last copy has";
  EXPECT_EQ(otherService->journal, (QStringList{u"enqueue a.txt"_s, u"enqueue b.txt"_s}))
      << "nothing is asked of the source account beyond the downloads";
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();

  auto c = otherRow(u"c.txt"_s);
  inbox->moveFromOtherAccount({c});
  EXPECT_EQ(alerts.shown.size(), 1) << "no second notice";
  ASSERT_TRUE(c->transferStatus->destURL);
  EXPECT_NE(c->transferStatus->destURL->parent_path(), folder) << "a new folder for each move";
  // Ends the download that is still pending, so the test does not finish with a transfer under
  // way.
  c->cancelDownload();
}

// The question is asked only when there is a choice to make: something arrived and something did
// not. If every download failed there is nothing to upload, and the copy is removed without
// asking.
TEST_F(CloudMoveTest, AMovedFolderWithFailedDownloadsAsksBeforeUploadingWhatArrived) {
  struct Case {
    const char* what;
    std::vector<Ending> endings;  // of x, y, z
    int answer;
    bool asked;
    QStringList uploaded;
  };
  const Case cases[] = {
      {"one failed, OK",
       {Ending::arrive, Ending::fail, Ending::arrive},
       Alerts::firstButton,
       true,
       {u"Photos"_s, u"x.jpg"_s, u"z.jpg"_s}},
      {"one failed, Cancel", {Ending::arrive, Ending::fail, Ending::arrive}, Alerts::secondButton, true, {}},
      {"all failed", {Ending::fail, Ending::fail, Ending::fail}, Alerts::firstButton, false, {}},
      {"one cancelled, OK",
       {Ending::arrive, Ending::arrive, Ending::cancel},
       Alerts::firstButton,
       true,
       {u"Photos"_s, u"x.jpg"_s, u"y.jpg"_s}},
  };
  // Marks the notice as already accepted; otherwise it would be recorded ahead of the prompt and
  // the comparison of alerts would fail.
  context().defaults().transferAcrossCloudsOK.setEnabled(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.shown.clear();
    alerts.modalAnswer = c.answer;
    auto photos = otherRow(u"Photos"_s, true);
    for (const QString& name : {u"x.jpg"_s, u"y.jpg"_s, u"z.jpg"_s}) photos->addListed(name);
    auto inbox = cloudFolder();
    inbox->moveFromOtherAccount({photos});
    ASSERT_TRUE(photos->transferStatus->destURL);
    // Kept as a separate value, because the path is needed after the downloads have ended and the
    // row's status may have changed.
    const fs::path copy = *photos->transferStatus->destURL;
    for (size_t i = 0; i < 3; ++i) {
      switch (c.endings[i]) {
        case Ending::arrive: photos->listing[i]->arrive(); break;
        case Ending::fail: photos->listing[i]->fail(u"gone"_s); break;
        case Ending::cancel: photos->listing[i]->cancelDownload(); break;
      }
    }
    EXPECT_EQ(alerts.shown, c.asked ? QStringList{prompt} : QStringList{});
    EXPECT_EQ(photos->transferStatus->transferState, TransferState::error) << "the source keeps its error mark";
    for (size_t i = 0; i < 3; ++i) {
      // A cancelled file returns to no state at all, like one that arrived; only a failed file
      // keeps its mark. The folder above shows an error in both situations.
      EXPECT_EQ(photos->listing[i]->transferStatus->transferState,
                c.endings[i] == Ending::fail ? TransferState::error : TransferState::none);
    }
    const QStringList rows = inbox->uploadRowNames();
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()), QSet<QString>(c.uploaded.begin(), c.uploaded.end()));
    // Reached in two ways: the user declined, or nothing arrived. In both the partial copy has no
    // further use and must not stay in temporary storage.
    if (c.uploaded.isEmpty()) {
      EXPECT_FALSE(fs::exists(copy)) << "the copy is removed";
    } else {
      EXPECT_TRUE(fs::exists(copy)) << "the copy waits for its upload";
      arriveAllUploads();
      EXPECT_FALSE(fs::exists(copy));
    }
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
  }
}

// Unlike a folder, a single file leaves nothing to ask about: it ended without a copy, so there is
// neither a prompt nor an upload.
TEST_F(CloudMoveTest, AFileThatFailedOrWasCancelledUploadsNothing) {
  const std::function<void(ScriptedCloudElement&)> endings[] = {
      [](ScriptedCloudElement& row) { row.fail(u"gone"_s); },
      [](ScriptedCloudElement& row) { row.cancelDownload(); },
  };
  context().defaults().transferAcrossCloudsOK.setEnabled(true);
  for (const auto& end : endings) {
    auto a = otherRow(u"a.txt"_s);
    auto inbox = cloudFolder();
    inbox->moveFromOtherAccount({a});
    end(*a);
    EXPECT_TRUE(service->journal.isEmpty());
    EXPECT_TRUE(inbox->uploadRowNames().isEmpty());
    EXPECT_TRUE(alerts.shown.isEmpty());
  }
}

TEST_F(CloudMoveTest, ADownloadThatIsTriedAgainAndArrivesIsStillUploadedOnce) {
  context().defaults().retryFailedDownloads.setEnabled(true);
  context().defaults().transferAcrossCloudsOK.setEnabled(true);
  auto a = otherRow(u"a.txt"_s);
  auto inbox = cloudFolder();
  inbox->moveFromOtherAccount({a});
  // With retrying switched on, this failure leads to another attempt, and the arrival below
  // belongs to that attempt. Treating the first failure as the end would lose the upload.
  a->fail(u"first"_s);
  EXPECT_TRUE(service->journal.isEmpty()) << "a failure that is tried again is no ending";
  a->arrive();
  EXPECT_EQ(service->journal, QStringList{u"upload a.txt"_s});
  arriveAllUploads();
  // Checked again after the upload has ended, to show that the earlier failure did not leave a
  // second upload waiting.
  EXPECT_EQ(service->journal, QStringList{u"upload a.txt"_s});
}

// The folder is made before the notice is shown and before any download is queued, so a failure
// leaves both accounts and the stored setting as they were.
TEST_F(CloudMoveTest, AMoveFolderThatCannotBeMadeStopsTheMoveBeforeTheNotice) {
  auto a = otherRow(u"a.txt"_s);
  auto inbox = cloudFolder();
  {
    // With "tmp" locked, the folder for moves cannot be created inside it.
    ReadOnlyFolder readOnly(text(path("tmp")));
    inbox->moveFromOtherAccount({a});
  }
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"Unable to create temp directory error:\n"_s)) << log.lines[0].toStdString();
  EXPECT_TRUE(log.lines[0].contains(u"com.tamberlow.Pelmora"_s));
  ASSERT_EQ(alerts.shown.size(), 1) << "the user hears why nothing moves";
  EXPECT_TRUE(alerts.shown[0].startsWith(u"Unable to move the files|"_s)) << alerts.shown[0].toStdString();
  EXPECT_TRUE(otherService->journal.isEmpty());
  EXPECT_EQ(a->transferStatus->transferState, TransferState::none);
  // The notice was not shown, so it must not count as seen; the next move that works still has to
  // show it.
  EXPECT_EQ(userDefaults().integer(u"transferAcrossCloudsOK"_s), 0);
}

TEST_F(CloudMoveTest, ACopyThatCannotBeRemovedIsLogged) {
  context().defaults().transferAcrossCloudsOK.setEnabled(true);
  auto a = otherRow(u"a.txt"_s);
  auto inbox = cloudFolder();
  inbox->moveFromOtherAccount({a});
  const fs::path copy = *a->transferStatus->destURL;
  a->arrive();
  {
    // Locks the move's own folder after the download has written the copy, so the removal of the
    // file is the step that fails and gets logged.
    ReadOnlyFolder readOnly(text(copy.parent_path()));
    arriveAllUploads();
  }
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"Clean up tmp file error:\n"_s)) << log.lines[0].toStdString();
  // The copy is Pelmora's own: it goes with its move's folder, read-only or not.
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
