// Rows dragged out of the outline to other programs: the drag's data, the downloads a receiver's request
// starts, and which rows may be dragged at all.

#include "browser/DragOutSession.h"
#include "browser/OutlineDragData.h"

#include "drive/DriveFixture.h"
#include "drive/DriveVirtualFolders.h"
#include "dropbox/DropboxFixture.h"
#include "elements/Defaults.h"
#include "local/LocalFileElement.h"
#include "platform/PrivateTempDir.h"
#include "platform/Workspace.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

const QString kUriList = QString::fromLatin1(OutlineDragData::uriListType);
const QString kOutlineType = QString::fromLatin1(OutlineDragData::outlineItemType);

// Points the user's temporary folder at a folder of the test's own, so that the promise folders made
// below it can be seen, and puts it back afterwards.
class TempFolderGuard {
 public:
  // The body runs after dir_ has been built, so path() already names an existing folder when it is
  // handed over twice.
  TempFolderGuard() { PlatformContext::current().setPrivateTemp(std::make_unique<PrivateTempDir>(path(), path())); }
  // Clears the setting before dir_ is destroyed and its folder removed, so the context is not left
  // with a path that is gone.
  ~TempFolderGuard() { PlatformContext::current().setPrivateTemp(nullptr); }
  // One guard stands for one change to the shared platform context; a copy going out of scope
  // would undo that change too early.
  TempFolderGuard(const TempFolderGuard&) = delete;
  TempFolderGuard& operator=(const TempFolderGuard&) = delete;

  // Goes through the file name's encoded bytes, so the path needs no second conversion from text.
  fs::path path() const { return QFile::encodeName(dir_.path()).toStdString(); }
  // The promise folders made so far.
  std::vector<fs::path> promiseFolders() const {
    std::vector<fs::path> found;
    std::error_code ec;
    // With an error code, a folder that does not exist yet gives an empty loop instead of an
    // exception. Tests rely on this to see that no promise folder was made.
    for (const auto& entry : fs::directory_iterator(path() / "com.tamberlow.Pelmora", ec))
      found.push_back(entry.path());
    return found;
  }

 private:
  QTemporaryDir dir_;
};

// Runs `steps` one after another from the event loop, the way the services answer while a request waits;
// a request that is still waiting after the real-wait limit is ended with a failure instead of hanging.
class DuringTheWait {
 public:
  // Only posts the first step. Nothing runs until an event loop turns, so this object must be made
  // before the blocking request and must outlive it.
  explicit DuringTheWait(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) { next(); }
  // Holds the session weakly so that the timer does not keep it alive, and ties the timer to
  // context_ so that it cannot fire once this object is gone.
  void guard(const std::shared_ptr<DragOutSession>& session) {
    QTimer::singleShot(kRealWaitLimit, &context_, [weak = std::weak_ptr<DragOutSession>(session)] {
      if (auto session = weak.lock(); session && session->isWaiting()) {
        ADD_FAILURE() << "the request was still waiting";
        // Ending the drag is what releases the blocked request, so the test goes on to its checks
        // and reports the failure added above.
        session->dragEnded(Qt::IgnoreAction);
      }
    });
  }

 private:
  // With three steps, the first timer takes index 0, raises index_ to 1, posts the timer for step
  // 1 and then runs step 0. If step 0 blocks in a request, that request's own event loop fires
  // step 1, and so on. At index 3 nothing more is posted.
  void next() {
    if (index_ >= steps_.size()) return;
    // The next step is posted before this one runs: a step may itself wait in a request.
    QTimer::singleShot(0, &context_, [this] {
      // Taken before next() and kept in a local, because index_ may have moved on several steps by
      // the time a nested wait returns.
      const size_t current = index_++;
      next();
      steps_[current]();
    });
  }
  // Owner of the pending timers: steps that have not run yet are dropped when it is destroyed.
  QObject context_;
  std::vector<std::function<void()>> steps_;
  size_t index_ = 0;
};

// Keeps the order of the URLs, so comparisons check the order of the rows as well as their names.
QStringList fileNames(const QList<QUrl>& urls) {
  QStringList names;
  for (const QUrl& url : urls) names << url.fileName();
  return names;
}

// The bytes of the file a URL names, found by the bytes of its path (which need not be UTF-8).
QByteArray bytesAt(const QUrl& url) {
  // Encoding the path fully and then decoding it to bytes turns %FF back into the single byte
  // 0xFF. Going through a QString would replace such a byte and the file would not be found.
  std::ifstream in(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString(),
                   std::ios::binary);
  // A marker that differs from the empty result of a file without content, so a missing file shows
  // as such in a failed comparison.
  if (!in) return "(missing)";
  return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// ---- The session, with rows whose downloads the test plays ---------------------------------------------

class DragOutSessionTest : public ContextTest {
 protected:
  DragOutSessionTest() { context().setLogSink(&log); }
  // The log member is destroyed before the base class, so the context must stop pointing to it
  // here.
  ~DragOutSessionTest() override { context().setLogSink(nullptr); }

  // The rows share one service, so its journal shows the requests of several rows in a single
  // order.
  ScriptedCloudElement::Ptr row(const QString& name, bool isFolder = false) {
    return ScriptedCloudElement::make(service, name, isFolder);
  }
  // Taking base pointers lets a braced list of scripted rows convert element by element, which a
  // list of the derived pointer type would not do.
  static QList<FileElement::Ptr> rows(std::initializer_list<FileElement::Ptr> list) {
    return QList<FileElement::Ptr>(list);
  }

  TempFolderGuard temp;
  RecordingLog log;
  std::shared_ptr<ScriptedCloudService> service = std::make_shared<ScriptedCloudService>();
};

// Each case drags "x", whose ending is scripted, beside "fine.txt", which arrives in each case.
// This shows both what happens to "x" and that its failure does not hold back the other row.
TEST_F(DragOutSessionTest, OnlyCompleteDownloadsAreHandedOutAndEveryOtherEndingIsLeftOutAndLogged) {
  struct Case {
    const char* what;
    bool retry;
    bool folder;
    // The steps the service and the user take while the request waits; `dragged` may be reset by one.
    std::function<void(ScriptedCloudElement::Ptr& dragged)> play;
    bool handedOut;
    // Text the single log line must contain; null means that nothing may be logged.
    const char* logged;
  };
  const Case cases[] = {
      {"retry on, one failure then success", true, false,
       [](ScriptedCloudElement::Ptr& d) {
         // The first failure does not settle the row while retry is on: the download is started
         // again within the same wait, and the bytes of the second attempt are what the receiver
         // gets.
         d->start();
         d->fail(u"first try"_s);
         d->start();
         d->arrive("late");
       },
       true, nullptr},
      {"retry on, two failures", true, false,
       [](ScriptedCloudElement::Ptr& d) {
         // The retry is used up by the first failure, so the second one is final and its reason is
         // the one logged.
         d->start();
         d->fail(u"first try"_s);
         d->start();
         d->fail(u"second try"_s);
       },
       false, "second try"},
      {"cancelled with its status button", false, false, [](ScriptedCloudElement::Ptr& d) { d->cancelDownload(); },
       false, "Download cancelled"},
      {"a folder with one failed child of three", false, true,
       [](ScriptedCloudElement::Ptr& d) {
         // Two of three children arrive and one fails. The folder is then left out as a whole, so
         // a receiver does not get a partial copy that looks complete.
         auto* folder = d.get();
         for (int i = 0; i < 3; ++i) folder->listing[i]->start();
         folder->listing[0]->arrive();
         folder->listing[1]->fail(u"child failed"_s);
         folder->listing[2]->arrive();
       },
       false, "\"x\" was left out"},
      {"its element went during the wait", false, false, [](ScriptedCloudElement::Ptr& d) { d.reset(); }, false,
       "no longer there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log belongs to the fixture and is shared by the cases; lines of the previous case would
    // spoil the count below.
    log.lines.clear();
    context().defaults().retryFailedDownloads.setEnabled(c.retry);
    ScriptedCloudElement::Ptr dragged = row(u"x"_s, c.folder);
    if (c.folder)
      for (const QString& name : {u"a"_s, u"b"_s, u"c"_s}) dragged->addListed(name);
    const ScriptedCloudElement::Ptr fine = row(u"fine.txt"_s);
    // The case that resets `dragged` during the wait works only because the session does not keep
    // the row alive itself.
    auto session = DragOutSession::make(rows({dragged, fine}));
    // Two steps in order: the scripted ending of "x", then the arrival of "fine.txt". They run
    // while urls() below blocks, which returns once both rows have ended.
    DuringTheWait steps({[&] { c.play(dragged); }, [&] { fine->arrive("fine"); }});
    steps.guard(session);
    OutlineDragData data(session);
    const QList<QUrl> urls = data.urls();

    const QStringList expected = c.handedOut ? QStringList{u"x"_s, u"fine.txt"_s} : QStringList{u"fine.txt"_s};
    EXPECT_EQ(fileNames(urls), expected);
    // "fine.txt" was dragged second, so it is the last URL whether or not "x" was handed out.
    EXPECT_EQ(bytesAt(urls.last()), "fine");
    if (c.handedOut) {
      EXPECT_EQ(bytesAt(urls.first()), "late");
    }
    if (c.logged) {
      // Stops the test when the count is wrong, since the next lines read the first entry.
      ASSERT_EQ(log.lines.size(), 1);
      EXPECT_TRUE(log.lines[0].startsWith(u"Drag out error:\n\"x\""_s)) << log.lines[0].toStdString();
      EXPECT_TRUE(log.lines[0].contains(QString::fromUtf8(c.logged))) << log.lines[0].toStdString();
    } else {
      EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'|').toStdString();
    }
    // The steps are used up by now, so a second answer cannot come from a new download.
    EXPECT_EQ(data.urls(), urls) << "the answer is kept";
  }
}

TEST_F(DragOutSessionTest, ARequestDuringTheWaitJoinsItAndADeletedDataObjectIsNotTouched) {
  const auto slow = row(u"slow.bin"_s);
  // A plain pointer, because a step deletes the object while its own data() call is still running.
  // It must not be used after that call.
  auto* data = new OutlineDragData(DragOutSession::make(rows({slow})));
  // A second owner, so that the session outlives the deleted data object and can be asked again
  // below.
  const std::shared_ptr<DragOutSession> session = data->session();
  QList<QUrl> joined;
  // The first request waits and runs this step, which starts a second wait inside it. The deletion
  // and the arrival then run from that inner wait, so two calls on the data object are still
  // unfinished when it is deleted.
  DuringTheWait steps({[&] { joined = data->urls(); },  // waits in turn, inside the first request's wait
                       [&] { delete data; },            // the receiver gave up: Qt deletes the drag's data
                       [&] { slow->arrive("slow"); }});
  // The joined request runs its own wait; the arrival ends both.
  steps.guard(session);
  const QByteArray answer = data->data(kUriList);

  EXPECT_EQ(service->journal, QStringList{u"enqueue slow.bin"_s}) << "one download for both requests";
  ASSERT_EQ(joined.size(), 1);
  // Each URL in a URI list is followed by a carriage return and a line feed, the last one
  // included.
  EXPECT_EQ(answer, joined[0].toEncoded() + "\r\n");
  EXPECT_EQ(bytesAt(joined[0]), "slow");
  EXPECT_EQ(session->fileUrls(), joined) << "the session keeps its answer";
  EXPECT_EQ(service->journal.size(), 1);
}

TEST_F(DragOutSessionTest, ADragThatEndsWithoutADropCancelsItsDownloadsAndLeavesNoFolder) {
  for (const bool whileWaiting : {false, true}) {
    SCOPED_TRACE(whileWaiting ? "ended during the request's wait" : "ended after a request while hovering");
    service->journal.clear();
    const auto a = row(u"a.bin"_s);
    const auto b = row(u"b.bin"_s);
    auto session = DragOutSession::make(rows({a, b}));
    OutlineDragData data(session);
    std::vector<std::function<void()>> play;
    if (whileWaiting) {
      // "a.bin" has started and "b.bin" is still queued when the drag ends, so both kinds of
      // cancelling are covered.
      play = {[&] { a->start(); }, [&] { session->dragEnded(Qt::IgnoreAction); }};
    } else {
      play = {[&] { a->arrive("a"); }, [&] { b->arrive("b"); }};
    }
    DuringTheWait steps(play);
    steps.guard(session);
    const QList<QUrl> hovering = data.urls();
    // Two finished files share one promise folder. When the drag ended during the wait, no folder
    // is left by the time the request returns.
    EXPECT_EQ(temp.promiseFolders().size(), whileWaiting ? 0U : 1U);
    // In the waiting case this is the second end of the same drag. The exact journal below shows
    // that it cancels nothing a second time.
    session->dragEnded(Qt::IgnoreAction);

    EXPECT_TRUE(temp.promiseFolders().empty());
    if (whileWaiting) {
      EXPECT_TRUE(hovering.isEmpty());
      EXPECT_EQ(service->journal, (QStringList{u"enqueue a.bin"_s, u"enqueue b.bin"_s, u"cancel running a.bin"_s,
                                               u"cancel queued b.bin"_s}));
      EXPECT_EQ(a->transferStatus->transferState, TransferState::none);
    }
    EXPECT_TRUE(data.urls().isEmpty()) << "nothing is handed out after the drag";
    // Downloads stopped by the end of the drag are not logged, unlike one cancelled with its
    // status button.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'|').toStdString();
    EXPECT_TRUE(temp.promiseFolders().empty());
  }
}

TEST_F(DragOutSessionTest, RowsThatAreNoFileAreNeitherDraggedNorPromised) {
  // A generic row moves within the outline but is no file for another program: promising it would leave
  // the receiver waiting for an answer that never comes.
  auto generic = FileElement::make(QUuid(), u"g"_s, u"g"_s, QString(), false);
  auto session = DragOutSession::make(rows({generic}));
  OutlineDragData data(session);
  // The URI list is not offered, so a receiver has no file format to ask for; asking for URLs
  // anyway returns an empty list at once.
  EXPECT_EQ(data.formats(), QStringList{kOutlineType});
  EXPECT_TRUE(data.urls().isEmpty());
  EXPECT_TRUE(temp.promiseFolders().empty());
}

// ---- Against the fake Dropbox ---------------------------------------------------------------------------

class DragOutDropboxTest : public DropboxFixture {
 protected:
  DropboxFileElement::Ptr listed(const QString& path) {
    auto folder = folderRow(path.toLower());
    list(folder);
    return folder;
  }
  // A name that is not found adds a failure without stopping the test, and returns null.
  static FileElement::Ptr child(const FileElement::Ptr& folder, const QString& name) {
    for (const auto& row : folder->children)
      if (row->name() == name) return row;
    ADD_FAILURE() << "no row " << name.toStdString();
    return nullptr;
  }
  size_t downloads() const { return requests(u"files/download"_s).size(); }
  void TearDown() override {
    // Qt cannot remove a name that is not UTF-8.
    std::error_code ec;
    // Runs before localDir's own clean-up, on the raw bytes of the path. The error code keeps a
    // failed removal from throwing.
    fs::remove_all(QFile::encodeName(localDir.path()).toStdString(), ec);
    DropboxFixture::TearDown();
  }

  TempFolderGuard temp;
  QTemporaryDir localDir;
};

TEST_F(DragOutDropboxTest, LocalRowsAreTheirFileUrlsAndCloudRowsDownloadOnceWhenAsked) {
  fake.addFolder(u"/Docs"_s);
  fake.addFile(u"/Docs/b.pdf"_s, "pdf bytes");
  const auto docs = listed(u"/Docs"_s);
  // A local name that is not UTF-8 keeps its bytes in the URL.
  const fs::path aPath = fs::path(QFile::encodeName(localDir.path()).toStdString()) / "a\xff.txt";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // row is made.
  std::ofstream(aPath) << "local";
  const auto holder = FileElement::make(QUuid(), u"local"_s, u"local"_s, QString(), true);
  const auto a = LocalFileElement::make(aPath, holder);
  auto session = DragOutSession::make({a, child(docs, u"b.pdf"_s)});
  OutlineDragData data(session);

  EXPECT_EQ(data.formats(), (QStringList{kOutlineType, kUriList}));
  EXPECT_TRUE(data.hasFormat(kOutlineType));
  // The outline's own type carries no bytes: it is offered as a format, but its data is empty.
  EXPECT_EQ(data.data(kOutlineType).size(), 0);
  EXPECT_EQ(downloads(), 0U) << "nothing downloads before a receiver asks";
  EXPECT_TRUE(temp.promiseFolders().empty());

  const QList<QUrl> urls = data.urls();
  ASSERT_EQ(urls.size(), 2);
  EXPECT_TRUE(urls[0].toEncoded().endsWith("/a%FF.txt")) << urls[0].toEncoded().toStdString();
  EXPECT_EQ(bytesAt(urls[0]), "local");
  ASSERT_EQ(temp.promiseFolders().size(), 1U);
  const fs::path folder = temp.promiseFolders()[0];
  // The promise folder's name parses as a UUID; text that is not one would give a null value here.
  EXPECT_FALSE(QUuid::fromString(QFile::decodeName(folder.filename().c_str())).isNull());
  EXPECT_EQ(urls[1], DesktopWorkspace::fileUrl(folder / "b.pdf"));
  EXPECT_EQ(bytesAt(urls[1]), "pdf bytes");
  EXPECT_EQ(downloads(), 1U);

  EXPECT_EQ(data.data(kUriList), urls[0].toEncoded() + "\r\n" + urls[1].toEncoded() + "\r\n");
  EXPECT_EQ(downloads(), 1U) << "a second request downloads nothing";
  // A copy means the receiver took the files, so they are kept; a drag that ends with an ignored
  // action has its folder removed.
  session->dragEnded(Qt::CopyAction);
  EXPECT_EQ(temp.promiseFolders().size(), 1U) << "files handed to a drop stay";
}

TEST_F(DragOutDropboxTest, SameNamesAreMadeUniqueAndAFolderArrivesWithItsChildren) {
  fake.addFolder(u"/One"_s);
  fake.addFolder(u"/Two"_s);
  fake.addFolder(u"/One/Sub"_s);
  fake.addFile(u"/One/report.pdf"_s, "first");
  fake.addFile(u"/Two/report.pdf"_s, "second");
  fake.addFile(u"/One/Sub/x.txt"_s, "x");
  fake.addFile(u"/One/Sub/y.txt"_s, "y");
  const auto one = listed(u"/One"_s);
  const auto two = listed(u"/Two"_s);
  auto session = DragOutSession::make({child(one, u"report.pdf"_s), child(two, u"report.pdf"_s), child(one, u"Sub"_s)});
  OutlineDragData data(session);
  const QList<QUrl> urls = data.urls();

  // The second "report.pdf" gets its number before the extension, in the order the rows were
  // dragged.
  EXPECT_EQ(fileNames(urls), (QStringList{u"report.pdf"_s, u"report (1).pdf"_s, u"Sub"_s}));
  ASSERT_EQ(urls.size(), 3);
  EXPECT_EQ(bytesAt(urls[0]), "first");
  EXPECT_EQ(bytesAt(urls[1]), "second");
  // Sorted by name, so the check does not depend on the order in which the children arrived.
  EXPECT_EQ(QDir(urls[2].toLocalFile()).entryList(QDir::Files, QDir::Name), (QStringList{u"x.txt"_s, u"y.txt"_s}));
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'|').toStdString();
}

// ---- Against the fake Google Drive ------------------------------------------------------------------

class DragOutDriveTest : public DriveFixture {
 protected:
  // Drive's client runs its batches from the clock: keep it turning while a request waits.
  DragOutDriveTest() {
    // The timer also fires inside the event loop of a blocked request; without it the request
    // would wait for batches that are never run.
    QObject::connect(&clock_, &QTimer::timeout, &clock_, [this] { scheduler().advance(std::chrono::milliseconds(0)); });
    clock_.start(5);
  }
  std::shared_ptr<DriveFileElement> myDrive() {
    auto folder = folderRow(fake.rootId(), u"My Drive"_s);
    folder->loadChildren(false);
    settle();
    // Keeps the folder row, and with it the children the tests pick from it, until TearDown.
    kept_.push_back(folder);
    return folder;
  }
  static FileElement::Ptr child(const FileElement& folder, const QString& name) {
    for (const FileElement::Ptr& row : folder.children)
      if (row->name() == name) return row;
    ADD_FAILURE() << "no row " << name.toStdString();
    return nullptr;
  }
  void TearDown() override {
    // Releases the rows before the base fixture is taken down.
    kept_.clear();
    DriveFixture::TearDown();
  }

  TempFolderGuard temp;
  QTimer clock_;
  std::vector<FileElement::Ptr> kept_;
};

TEST_F(DragOutDriveTest, AGoogleSheetArrivesExportedAndAMapIsLeftOutAsFailed) {
  makeAccount();
  fake.addFile(u"Budget"_s, "sheet", u"root"_s, QString(FakeDrive::kSpreadsheet));
  fake.addFile(u"Places"_s, {}, u"root"_s, u"application/vnd.google-apps.map"_s);
  const auto drive = myDrive();
  auto session = DragOutSession::make({child(*drive, u"Budget"_s), child(*drive, u"Places"_s)});
  OutlineDragData data(session);
  const QList<QUrl> urls = data.urls();

  // The sheet's name gains the extension of the exported format, and the map, dragged second, adds
  // no URL.
  EXPECT_EQ(fileNames(urls), QStringList{u"Budget.xlsx"_s});
  bool exported = false;
  for (const FakeRequest& request : fake.http().requests(u"/drive/v3/files/"_s, "GET"))
    exported = exported || request.path.endsWith(u"/export"_s);
  EXPECT_TRUE(exported) << "the sheet came through an export";
  EXPECT_TRUE(log.contains(u"\"Places\" was left out"_s)) << log.lines.join(u'|').toStdString();
}

TEST_F(DragOutDriveTest, FilesAndFoldersMayBeDraggedButFixedRowsPlaceholdersAndUploadRowsMayNot) {
  makeAccount();
  fake.addSharedDrive(u"Team"_s);
  fake.addFolder(u"Folder"_s);
  fake.addFile(u"file.txt"_s, "f", u"root"_s, u"text/plain"_s);
  fake.addFile(u"Places"_s, {}, u"root"_s, u"application/vnd.google-apps.map"_s);
  const auto root = loadedRoot();
  const auto drive = myDrive();
  // Found by its type instead of its position; the table below takes the other fixed rows by
  // index.
  FileElement::Ptr drivesRow;
  for (const FileElement::Ptr& row : root->children)
    if (dynamic_cast<DrivesDriveElement*>(row.get())) drivesRow = row;
  ASSERT_TRUE(drivesRow);
  // The table below reads the first shared drive, which needs at least one child here.
  ASSERT_FALSE(drivesRow->children.isEmpty());

  // Dropbox rows of an account whose client is never asked anything.
  AccountConfig config;
  config.uuid = QUuid::createUuid();
  config.brand = Brand::dropbox;
  auto dropbox = DropboxAccount::make(
      config, u"Dropbox"_s,
      std::make_shared<DropboxClient>(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T")));
  // Builds a row from metadata as the service would send it: for "d.txt" the id is "id:d.txt" and
  // the lower-case path "/d.txt". The tag chooses between file and folder.
  auto dropboxRow = [&](const char* tag, const QString& name) -> FileElement::Ptr {
    return DropboxFileElement::fromMetadata(
        DropboxMetadata::parse(
            {{".tag"_L1, QString::fromLatin1(tag)},
             {"name"_L1, name},
             {"id"_L1, QString(u"id:"_s + name)},
             {"path_lower"_L1, QString(u'/' + name)}},
            QString::fromLatin1(tag) == u"file"_s ? DropboxMetadata::Kind::File : DropboxMetadata::Kind::Folder),
        dropbox->dropboxRoot());
  };
  QTemporaryDir local;
  const auto holder = FileElement::make(QUuid(), u"local"_s, u"local"_s, QString(), true);
  const fs::path localRoot = QFile::encodeName(local.path()).toStdString();
  fs::create_directories(localRoot / "dir");
  std::ofstream(localRoot / "f.txt") << "f";

  // The first two entries must stay the local file and the local folder, because the mixed drag at
  // the end takes them by index. The Drive map counts as draggable although its download fails:
  // the check does not foresee whether a download will succeed.
  const struct {
    const char* what;
    FileElement::Ptr row;
    bool mayBeDragged;
  } cases[] = {
      {"a local file", LocalFileElement::make(localRoot / "f.txt", holder), true},
      {"a local folder", LocalFileElement::make(localRoot / "dir", holder), true},
      {"a Dropbox file", dropboxRow("file", u"d.txt"_s), true},
      {"a Dropbox folder", dropboxRow("folder", u"dir"_s), true},
      {"a Drive file", child(*drive, u"file.txt"_s), true},
      {"a Drive folder", child(*drive, u"Folder"_s), true},
      {"a Drive map", child(*drive, u"Places"_s), true},
      {"the Drive account root", root, false},
      {"My Drive", root->children.at(0), false},
      {"Shared With Me", root->children.at(1), false},
      {"Starred", root->children.at(2), false},
      {"Trash", root->children.at(3), false},
      {"Shared Drives", drivesRow, false},
      {"a shared drive", drivesRow->children.at(0), false},
      {"an upload row", TestUploadRow::make(*drive, u"up.txt"_s), false},
      {"a Loading row", LoadingElement::make(QUuid()), false},
  };
  QList<FileElement::Ptr> refused;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.row);
    EXPECT_EQ(mayBeDragged(*c.row), c.mayBeDragged);
    if (!c.mayBeDragged) refused << c.row;
  }
  // In a drag of several rows, those that may not be dragged are left out: nothing of them is promised.
  fake.http().clearJournal();
  // The nine refused rows stand between the two local ones, so the answer must skip them and still
  // keep the order.
  auto session =
      DragOutSession::make(QList<FileElement::Ptr>{cases[0].row} + refused + QList<FileElement::Ptr>{cases[1].row});
  OutlineDragData data(session);
  EXPECT_EQ(fileNames(data.urls()), (QStringList{u"f.txt"_s, u"dir"_s}));
  // Local rows are handed out where they lie, so a promise folder or a request could only come
  // from a refused row.
  EXPECT_TRUE(temp.promiseFolders().empty());
  EXPECT_TRUE(fake.http().journal().empty());
}

}  // namespace
