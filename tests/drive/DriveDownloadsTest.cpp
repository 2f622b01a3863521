/*
 * Downloads Drive rows from a fake server and checks three things: the files that land in a
 * temporary Downloads folder, the requests the server saw and the state in which each row's
 * transferStatus ends. The rows come from real listings, so a test adds its items and makes the
 * account, lists a folder, picks a child and then downloads it. To look at a transfer while it
 * runs, a test holds back the server's answers, waits for the requests to appear, checks, and
 * releases them. Single files come first, then the queue and its limit, checksums, and last whole
 * folders, which list themselves, fetch their children and report one outcome for the tree.
 */
#include "drive/DriveFileElement.h"

#include "DriveFixture.h"
#include "drive/ExportFormats.h"
#include "elements/Defaults.h"
#include "elements/TransferTracking.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace fs = std::filesystem;

namespace {

constexpr QLatin1StringView kMap{"application/vnd.google-apps.map"};
constexpr QLatin1StringView kDrawing{"application/vnd.google-apps.drawing"};

// Drive rows downloading from the fake Drive into a Downloads folder under a temporary HOME.
class DriveDownloadsTest : public DriveFixture {
 protected:
  DriveDownloadsTest() {
    // savedHome_ stays empty when HOME is not set at all, so the destructor can tell that from an
    // empty value and unset the variable again.
    if (qEnvironmentVariableIsSet("HOME")) savedHome_ = qgetenv("HOME");
    home_ = fs::path(QFile::encodeName(dir_.path()).toStdString());
    // downloads() is built from home_, which therefore has to be set first.
    fs::create_directories(downloads());
    // Set in the constructor, ahead of SetUp() and the test body, so that an account made there
    // already finds the temporary HOME.
    qputenv("HOME", QByteArray(home_.c_str()));
  }
  ~DriveDownloadsTest() override {
    if (savedHome_)
      qputenv("HOME", *savedHome_);
    else
      qunsetenv("HOME");
  }
  // The rows are let go before the base class takes down what they were made from.
  void TearDown() override {
    rows_.clear();
    DriveFixture::TearDown();
  }

  // Settings the service reads when it is made: set them before makeAccount().
  void setLimit(int transfers) { context().defaults().concurrentTransfers.setValue(transfers); }
  // std::nullopt leaves the setting without a value, which is tested as a case of its own beside
  // on and off.
  void setRetry(std::optional<bool> retry) { context().defaults().retryFailedDownloads.setEnabled(retry); }

  fs::path downloads() const { return home_ / "Downloads"; }

  // The rows of a Drive folder, as a listing of it puts them in place.
  std::shared_ptr<DriveFileElement> listedFolder(const QString& id, const QString& name = u"Folder"_s) {
    auto folder = folderRow(id, name);
    folder->loadChildren(false);
    settle();
    // Callers often keep just a child, as in child(*myDrive(), name). Held here, its folder row
    // lives on until TearDown().
    rows_.push_back(folder);
    return folder;
  }
  // Finds the first loaded row with this name, so the folder must have been listed before. A
  // missing name is recorded as a failure and gives null; a row of another type also gives null,
  // but without a failure, so callers check the pointer where that matters.
  static std::shared_ptr<DriveFileElement> child(const FileElement& folder, const QString& name) {
    for (const FileElement::Ptr& row : folder.children)
      if (row->name() == name) return std::dynamic_pointer_cast<DriveFileElement>(row);
    ADD_FAILURE() << "no row " << name.toStdString();
    return nullptr;
  }
  // My Drive's rows after one listing.
  std::shared_ptr<DriveFileElement> myDrive() { return listedFolder(fake.rootId(), u"My Drive"_s); }

  // Bytes are fetched with alt=media on the file's own path, Google documents through the path
  // ending in /export. Plain metadata requests share the prefix and are left out. The count runs
  // from the last clearJournal().
  std::vector<FakeRequest> mediaRequests() const {
    std::vector<FakeRequest> found;
    for (const FakeRequest& request : fake.http().requests(u"/drive/v3/files/"_s, "GET"))
      if (request.queryValue(u"alt"_s) == u"media"_s || request.path.endsWith(u"/export"_s)) found.push_back(request);
    return found;
  }
  // Holds back the answers of the next `times` downloads until fake.http().releaseHeld().
  void holdDownloads(int times) {
    // The star stands for the file id, so listings, which go to the path without the closing
    // slash, are not held. A held request is in the journal already, and waitForMediaRequests()
    // relies on that.
    fake.http().scriptFailure(
        {"GET", u"/drive/v3/files/*"_s, FakeFailureKind::Slow, times, 1, 0, FakeFailure::untilReleased});
  }
  // Advancing by zero runs the work that is due without moving the clock on, so a test can stop in
  // the middle of a transfer. A failed assertion leaves just this helper, not the calling test.
  void waitForMediaRequests(size_t count) {
    ASSERT_TRUE(spinUntil([&] {
      scheduler().advance(std::chrono::milliseconds(0));
      return mediaRequests().size() >= count;
    })) << mediaRequests().size()
        << " of " << count;
  }
  // A file that cannot be opened gives empty bytes instead of a failure, so comparing with bytes
  // that are not empty also proves that the file exists.
  static QByteArray contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return QByteArray::fromStdString(bytes.str());
  }
  // The local tree below `folder`, as sorted "path" or "path=contents" lines.
  static QStringList tree(const fs::path& folder) {
    QStringList lines;
    // Folders get a line of their own, ending in a slash, so that an empty one shows up as well.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const QString path = QFile::decodeName(QByteArray(entry.path().lexically_relative(folder).c_str()));
      lines << (entry.is_directory() ? QString(path + u'/')
                                     : QString(path + u'=' + QString::fromUtf8(contents(entry.path()))));
    }
    // The iterator promises no order. The sort goes by character code, so capitals come first:
    // "a:b/Sub/" stands before "a:b/one.txt=1" in the expected lists.
    lines.sort();
    return lines;
  }
  // A row leaves the queue when its fetch starts, so these are the ones still waiting for a place,
  // in queue order.
  QStringList queuedNames() const {
    QStringList names;
    for (const auto& row : account->driveService->downloadQueue.list()) names << row->name();
    return names;
  }

 private:
  QTemporaryDir dir_;
  fs::path home_;
  std::optional<QByteArray> savedHome_;
  std::vector<std::shared_ptr<DriveFileElement>> rows_;
};

// ---- Names and requests --------------------------------------------------------------------------------

TEST_F(DriveDownloadsTest, EachKindOfItemIsFetchedByItsRequestUnderItsLocalName) {
  struct Case {
    const char* what;
    QString name;
    QString mimeType;
    // When set, the row is fetched with exportAs(); when empty, with download(), which chooses the
    // format itself.
    std::optional<ExportType> exportAs;
    bool exported;
    QString format;  // the export's mimeType
    QString local;
  };
  // The local name follows from name and format: "Doc" gains ".docx", "summary.pdf" exported as
  // pdf gets no second extension, and the slash in "q1/q2.txt" becomes a colon because it would
  // otherwise split the path.
  const Case cases[] = {
      {"a file of bytes", u"report.pdf"_s, u"application/pdf"_s, std::nullopt, false, {}, u"report.pdf"_s},
      {"a Document in its default format", u"Doc"_s, QString(FakeDrive::kDocument), std::nullopt, true,
       u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s, u"Doc.docx"_s},
      {"a Document named like a pdf, exported as pdf", u"summary.pdf"_s, QString(FakeDrive::kDocument), ExportType::pdf,
       true, u"application/pdf"_s, u"summary.pdf"_s},
      {"a drawing", u"Sketch"_s, QString(kDrawing), std::nullopt, true, u"image/jpeg"_s, u"Sketch.jpeg"_s},
      {"a name with a slash", u"q1/q2.txt"_s, u"text/plain"_s, std::nullopt, false, {}, u"q1:q2.txt"_s},
  };
  makeAccount();
  // The contents carry the item's name, so bytes saved under the wrong name would be noticed.
  for (const Case& c : cases) fake.addFile(c.name, "bytes of " + c.name.toUtf8(), u"root"_s, c.mimeType);
  const auto drive = myDrive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lets the check for exactly one request below count this case alone.
    fake.http().clearJournal();
    const auto row = child(*drive, c.name);
    ASSERT_TRUE(row);
    if (c.exportAs)
      row->exportAs(*c.exportAs);
    else
      row->download();
    settle();
    ASSERT_EQ(row->transferStatus->transferState, TransferState::complete)
        << (row->transferStatus->error ? row->transferStatus->error->description().toStdString() : "");
    EXPECT_EQ(row->transferStatus->destURL, downloads() / c.local.toStdString());
    const std::vector<FakeRequest> requests = mediaRequests();
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest& request = requests.front();
    if (c.exported) {
      EXPECT_EQ(request.path, u"/drive/v3/files/"_s + row->id() + u"/export"_s);
      EXPECT_EQ(request.queryValue(u"mimeType"_s), c.format);
    } else {
      EXPECT_EQ(request.path, u"/drive/v3/files/"_s + row->id());
      EXPECT_EQ(request.queryValue(u"alt"_s), u"media"_s);
      EXPECT_TRUE(request.queryFlag(u"supportsAllDrives"_s));
      EXPECT_EQ(contents(downloads() / c.local.toStdString()), "bytes of " + c.name.toUtf8());
    }
  }
  // A second download of a name that is taken now gets the next free one.
  const auto report = child(*drive, u"report.pdf"_s);
  report->download();
  settle();
  // The first case left report.pdf in the folder, so the number goes in before the extension.
  EXPECT_EQ(report->transferStatus->destURL, downloads() / "report (1).pdf");
  EXPECT_EQ(contents(downloads() / "report (1).pdf"), "bytes of report.pdf");
}

TEST_F(DriveDownloadsTest, AChosenExportFormatHoldsForOneDownloadOnly) {
  makeAccount();
  fake.addFile(u"Plan"_s, "plan", u"root"_s, QString(FakeDrive::kDocument));
  const auto plan = child(*myDrive(), u"Plan"_s);
  // Held so that the chosen format can be seen on the row while the transfer runs.
  holdDownloads(1);
  plan->exportAs(ExportType::pdf);
  waitForMediaRequests(1);
  EXPECT_EQ(plan->transferStatus->exportType, ExportType::pdf);
  fake.http().releaseHeld();
  settle();
  EXPECT_EQ(plan->transferStatus->transferState, TransferState::complete);
  EXPECT_EQ(plan->transferStatus->destURL, downloads() / "Plan.pdf");
  // The end of the transfer takes the choice back. If it stayed, the plain download below would
  // ask for pdf again.
  EXPECT_EQ(plan->transferStatus->exportType, std::nullopt);

  plan->download();
  settle();
  // The journal was not cleared: the first request is the pdf export, the last one the default
  // format.
  ASSERT_EQ(mediaRequests().size(), 2u);
  EXPECT_EQ(mediaRequests().back().queryValue(u"mimeType"_s), exportMimeType(ExportType::msWord));
  EXPECT_EQ(plan->transferStatus->destURL, downloads() / "Plan.docx");
}

TEST_F(DriveDownloadsTest, OpenOrDownloadOpensAFileOfBytesOnceItHasArrivedAndADocumentOnTheWeb) {
  makeAccount();
  fake.addFile(u"report.pdf"_s, "pdf bytes", u"root"_s, u"application/pdf"_s);
  fake.addFile(u"Plan"_s, "plan", u"root"_s, QString(FakeDrive::kDocument));
  const auto drive = myDrive();
  const auto report = child(*drive, u"report.pdf"_s);
  const auto plan = child(*drive, u"Plan"_s);
  // The link is checked here because it is dereferenced further down.
  ASSERT_TRUE(report && plan && plan->webViewLink);

  report->openOrDownload();
  EXPECT_TRUE(workspace.opened.empty()) << "not before it has arrived";
  settle();
  EXPECT_EQ(report->transferStatus->transferState, TransferState::complete);
  EXPECT_EQ(contents(downloads() / "report.pdf"), "pdf bytes");
  EXPECT_EQ(workspace.opened, std::vector<fs::path>{downloads() / "report.pdf"});

  plan->openOrDownload();
  settle();
  EXPECT_EQ(workspace.openedUrls, std::vector<QUrl>{QUrl(*plan->webViewLink)});
  // The document adds no local file, no transfer state and no media request; the one of each
  // counted here is the report's.
  EXPECT_EQ(workspace.opened.size(), 1u);
  EXPECT_EQ(plan->transferStatus->transferState, TransferState::none);
  EXPECT_EQ(mediaRequests().size(), 1u);
}

TEST_F(DriveDownloadsTest, ItemsOfASharedDriveDownloadAndExport) {
  makeAccount();
  const QString team = fake.addSharedDrive(u"Team"_s);
  fake.addFile(u"budget.csv"_s, "1,2,3", team, u"text/csv"_s);
  fake.addFile(u"Minutes"_s, "minutes", team, QString(FakeDrive::kDocument));
  // A shared drive's id also serves as the id of its top folder, so it can be listed like a
  // folder.
  const auto drive = listedFolder(team, u"Team"_s);
  for (const QString& name : {u"budget.csv"_s, u"Minutes"_s}) {
    SCOPED_TRACE(name.toStdString());
    const auto row = child(*drive, name);
    ASSERT_TRUE(row);
    row->download();
    settle();
    EXPECT_EQ(row->transferStatus->transferState, TransferState::complete)
        << (row->transferStatus->error ? row->transferStatus->error->description().toStdString() : "");
  }
  EXPECT_EQ(contents(downloads() / "budget.csv"), "1,2,3");
  EXPECT_TRUE(fs::exists(downloads() / "Minutes.docx"));
}

// ---- The queue ------------------------------------------------------------------------------------------

TEST_F(DriveDownloadsTest, DownloadsBeyondTheLimitWaitAndStartAsOthersEnd) {
  // Has to come before makeAccount(), since the service reads the limit when it is made.
  setLimit(2);
  makeAccount();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) fake.addFile(QString::fromLatin1(name), name, u"root"_s);
  const auto drive = myDrive();
  // Uploads have places of their own.
  service().inProgressUploads = {u"upload-1"_s, u"upload-2"_s};
  holdDownloads(2);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) child(*drive, QString::fromLatin1(name))->download();
  waitForMediaRequests(2);
  // Two uploads are marked as running above. If they counted towards the limit of 2, no place
  // would be left and neither a.txt nor b.txt would have started.
  EXPECT_EQ(service().inProgressDownloads.size(), 2);
  EXPECT_EQ(queuedNames(), QStringList{u"c.txt"_s});
  EXPECT_EQ(child(*drive, u"c.txt"_s)->transferStatus->transferState, TransferState::queued);

  fake.http().releaseHeld();
  settle();
  // The two held requests, and c.txt's, which started once a place was free.
  EXPECT_EQ(mediaRequests().size(), 3u);
  EXPECT_TRUE(queuedNames().isEmpty());
  EXPECT_TRUE(service().inProgressDownloads.isEmpty());
  EXPECT_EQ(tree(downloads()), (QStringList{u"a.txt=a.txt"_s, u"b.txt=b.txt"_s, u"c.txt=c.txt"_s}));
}

TEST_F(DriveDownloadsTest, AFailedDownloadIsTriedOnceMoreOnlyWhenRetryingIsOn) {
  struct Case {
    const char* what;
    std::optional<bool> retry;
    size_t requests;
    int failCount;
  };
  // Both counts follow the number of tries: with retrying on, the first try and its repeat both
  // fail, giving 2 and 2. A setting without a value behaves like off.
  const Case cases[] = {{"retrying on", true, 2, 2}, {"retrying off", false, 1, 1}, {"unset", std::nullopt, 1, 1}};
  const QString id = fake.addFile(u"gone.txt"_s, "x", u"root"_s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round makes its own account after this call, because the service would not notice a
    // later change; the reset at the end of the round makes room for the next.
    setRetry(c.retry);
    makeAccount();
    const auto row = child(*myDrive(), u"gone.txt"_s);
    fake.http().clearJournal();
    // A 404 is not repeated by the client itself: only the transfer's own tries reach the service.
    fake.http().scriptFailure({"GET", u"/drive/v3/files/"_s + id, FakeFailureKind::NotFound, 2});
    Heard heard;
    // These two steps stand in for download() so that a callback can be given.
    ASSERT_TRUE(row->beginDownload(0, downloads(), std::nullopt, heard.callback()));
    row->enqueueDownload();
    settle();
    EXPECT_EQ(mediaRequests().size(), c.requests);
    EXPECT_EQ(row->transferStatus->transferState, TransferState::error);
    EXPECT_EQ(row->transferStatus->failCount, c.failCount);
    // The callback hears the final outcome once; the first failed try is not reported to it.
    ASSERT_EQ(heard.endings.size(), 1u);
    EXPECT_EQ(heard.endings.front().state, TransferState::error);
    EXPECT_TRUE(service().inProgressDownloads.isEmpty());
    EXPECT_TRUE(tree(downloads()).isEmpty()) << tree(downloads()).join(u' ').toStdString();
    fake.http().clearFailures();
    account.reset();
  }
}

TEST_F(DriveDownloadsTest, CancellingFreesThePlaceAtOnceAndIsNeverRetried) {
  setLimit(1);
  // Retrying is on so that a cancel mistaken for a failure would show up as one more request.
  setRetry(true);
  makeAccount();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) fake.addFile(QString::fromLatin1(name), name, u"root"_s);
  const auto drive = myDrive();
  const auto a = child(*drive, u"a.txt"_s);
  const auto b = child(*drive, u"b.txt"_s);
  const auto c = child(*drive, u"c.txt"_s);
  // One hold is for a.txt and one for b.txt, which takes over the place. c.txt is cancelled before
  // it reaches the server.
  holdDownloads(2);
  Heard heard;
  ASSERT_TRUE(a->beginDownload(0, downloads(), std::nullopt, heard.callback()));
  a->enqueueDownload();
  b->download();
  c->download();
  waitForMediaRequests(1);
  EXPECT_EQ(queuedNames(), (QStringList{u"b.txt"_s, u"c.txt"_s}));

  a->cancelDownload();
  // The next one starts at once, without waiting for an answer that never comes.
  EXPECT_EQ(a->transferStatus->transferState, TransferState::none);
  EXPECT_EQ(a->transferStatus->fetcher, nullptr);
  ASSERT_EQ(heard.endings.size(), 1u);
  EXPECT_EQ(heard.endings.front().state, TransferState::cancelled);
  // Nothing has been settled since the cancel, so the place passed from a.txt to b.txt within
  // cancelDownload() itself.
  EXPECT_EQ(service().inProgressDownloads, QSet<QString>{b->id()});
  EXPECT_EQ(queuedNames(), QStringList{u"c.txt"_s});
  waitForMediaRequests(2);

  c->cancelDownload();
  EXPECT_TRUE(queuedNames().isEmpty());
  EXPECT_EQ(c->transferStatus->transferState, TransferState::none);
  fake.http().releaseHeld();
  settle();
  EXPECT_EQ(b->transferStatus->transferState, TransferState::complete);
  // One request each for a.txt and b.txt: the cancelled download was not repeated, and c.txt was
  // never fetched.
  EXPECT_EQ(mediaRequests().size(), 2u);
  // The held answer to a.txt was released after the cancel and must not bring a second ending.
  EXPECT_EQ(heard.endings.size(), 1u);
  EXPECT_EQ(tree(downloads()), QStringList{u"b.txt=b.txt"_s});
}

TEST_F(DriveDownloadsTest, CancellingAQueuedRowTakesOutItsOwnEntryOnly) {
  setLimit(1);
  makeAccount();
  fake.addFile(u"first.txt"_s, "1", u"root"_s);
  fake.addFile(u"twice.txt"_s, "2", u"root"_s);
  const auto drive = myDrive();
  // The same item as a row of My Drive and of another folder: two rows, one id.
  const auto inDrive = child(*drive, u"twice.txt"_s);
  const auto elsewhere = DriveFileElement::makeWithFile(*inDrive->file, folderRow(u"elsewhere"_s));
  holdDownloads(1);
  child(*drive, u"first.txt"_s)->download();
  inDrive->download();
  // A folder of its own keeps the two downloads of the same name apart.
  fs::create_directories(downloads() / "copy");
  ASSERT_TRUE(elsewhere->beginDownload(0, downloads() / "copy", std::nullopt, nullptr));
  elsewhere->enqueueDownload();
  waitForMediaRequests(1);
  ASSERT_EQ(queuedNames(), (QStringList{u"twice.txt"_s, u"twice.txt"_s}));

  elsewhere->cancelDownload();
  ASSERT_EQ(service().downloadQueue.list().count(), 1);
  // The rows are compared by address because their ids and names are equal. Taking entries out by
  // id could remove the wrong one, or both.
  EXPECT_EQ(service().downloadQueue.peek()->get(), inDrive.get());
  fake.http().releaseHeld();
  settle();
  EXPECT_EQ(inDrive->transferStatus->transferState, TransferState::complete);
  EXPECT_EQ(elsewhere->transferStatus->transferState, TransferState::none);
}

TEST_F(DriveDownloadsTest, AnItemWithNothingToFetchEndsAndDoesNotHoldUpTheQueue) {
  setLimit(1);
  makeAccount();
  fake.addFile(u"a.txt"_s, "a", u"root"_s);
  fake.addFile(u"Places"_s, {}, u"root"_s, QString(kMap));
  fake.addFile(u"b.txt"_s, "b", u"root"_s);
  const auto drive = myDrive();
  const auto map = child(*drive, u"Places"_s);
  // Keeps a.txt in the only place, so that the map and b.txt are both seen waiting behind it.
  holdDownloads(1);
  child(*drive, u"a.txt"_s)->download();
  map->download();
  child(*drive, u"b.txt"_s)->download();
  waitForMediaRequests(1);
  EXPECT_EQ(queuedNames(), (QStringList{u"Places"_s, u"b.txt"_s}));
  fake.http().releaseHeld();
  settle();
  // The map has no export format and fails when its turn comes. It has to give its place back at
  // that point: with a limit of 1, b.txt could not start otherwise.
  EXPECT_EQ(map->transferStatus->transferState, TransferState::error);
  ASSERT_TRUE(map->transferStatus->error);
  EXPECT_EQ(map->transferStatus->error->description(), DriveFileElement::noDownloadFormatText());
  EXPECT_EQ(child(*drive, u"b.txt"_s)->transferStatus->transferState, TransferState::complete);
  EXPECT_EQ(tree(downloads()), (QStringList{u"a.txt=a"_s, u"b.txt=b"_s}));
}

// ---- Checksums ------------------------------------------------------------------------------------------

// Every row a listing makes carries the md5Checksum its download is checked against: one byte changed on
// the way fails the download as damaged and leaves nothing under its name, whichever listing made the row;
// the same download unaltered arrives whole.
TEST_F(DriveDownloadsTest, ADamagedDownloadFromAnyListedRowFailsAndLeavesNothingUnderItsName) {
  makeAccount();
  QByteArray bytes;
  // The numbers 0 to 4999, each with a space, make 20 + 270 + 3600 + 20000 = 23890 bytes. The
  // files share them, so one comparison serves all the cases.
  for (int i = 0; i < 5000; ++i) bytes += QByteArray::number(i) + ' ';
  const QString team = fake.addSharedDrive(u"Team"_s);
  const QString papers = fake.addFolder(u"Papers"_s);
  fake.addFile(u"mine.bin"_s, bytes);
  fake.addFile(u"needle.bin"_s, bytes, papers);
  fake.modify(fake.addFile(u"star.bin"_s, bytes), [](FakeDrive::File& file) { file.starred = true; });
  fake.modify(fake.addFile(u"given.bin"_s, bytes), [](FakeDrive::File& file) { file.sharedWithMe = true; });
  fake.addFile(u"team.bin"_s, bytes, team);
  const auto rootRow = loadedRoot();
  // Picks a row directly under the root by its id; null when there is none.
  const auto view = [&](const QString& id) {
    for (const FileElement::Ptr& row : rootRow->children)
      if (row->id() == id) return std::dynamic_pointer_cast<DriveFileElement>(row);
    return std::shared_ptr<DriveFileElement>();
  };
  struct Case {
    const char* what;
    // Called inside the loop, not while the table is built, so that each listing is made right
    // before its download.
    std::function<std::shared_ptr<DriveFileElement>()> listedRow;
    fs::path arrives;  // below Downloads
  };
  const Case cases[] = {
      {"a folder listing", [&] { return child(*myDrive(), u"mine.bin"_s); }, "mine.bin"},
      {"Starred",
       [&] {
         rootRow->starredElement->loadChildren(true);
         settle();
         return child(*rootRow->starredElement, u"star.bin"_s);
       },
       "star.bin"},
      {"Shared With Me",
       [&] {
         const auto shared = view(u"sharedWithMe"_s);
         shared->loadChildren(true);
         settle();
         return child(*shared, u"given.bin"_s);
       },
       "given.bin"},
      {"a shared drive", [&] { return child(*listedFolder(team, u"Team"_s), u"team.bin"_s); }, "team.bin"},
      {"a search",
       [&] {
         // Stands after the Shared With Me case because the results replace the root's children,
         // among which view() looks for its row.
         rootRow->search(u"needle"_s);
         settle();
         return child(*rootRow, u"needle.bin"_s);
       },
       "needle.bin"},
      {"a folder's download listing", [&] { return child(*myDrive(), u"Papers"_s); }, "Papers/needle.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = c.listedRow();
    ASSERT_TRUE(row);
    // Damages a single download, so the second try further down gets the true bytes without the
    // failure being cleared.
    fake.http().scriptFailure({"GET", u"*"_s, FakeFailureKind::AlteredDownload, 1});
    row->download();
    settle();
    ASSERT_EQ(row->transferStatus->transferState, TransferState::error);
    // Just the end is compared, because a folder's error puts the name of the failed child in
    // front of the text.
    EXPECT_TRUE(row->transferStatus->error->description().endsWith(u"The file arrived damaged"_s))
        << row->transferStatus->error->description().toStdString();
    EXPECT_FALSE(fs::exists(downloads() / c.arrives));
    // Folders are allowed, since the folder case may leave an empty Papers behind; a file of any
    // name is not.
    for (const auto& entry : fs::recursive_directory_iterator(downloads()))
      EXPECT_TRUE(entry.is_directory()) << "no file, no partial file: " << entry.path();
    // Starts the second try from an empty folder, so that nothing left by the failed one can
    // occupy the expected name.
    fs::remove_all(downloads());
    fs::create_directories(downloads());

    // Takes the failed transfer off the row before the same row is downloaded again.
    row->clearTransfer();
    row->download();
    settle();
    EXPECT_EQ(row->transferStatus->transferState, TransferState::complete);
    // Compared as a plain truth value, so a mismatch does not print two arrays of 23890 bytes.
    EXPECT_TRUE(contents(downloads() / c.arrives) == bytes);
    fs::remove_all(downloads());
    fs::create_directories(downloads());
  }
}

// ---- Folders --------------------------------------------------------------------------------------------

TEST_F(DriveDownloadsTest, AFolderArrivesAsTheSameLocalTree) {
  setLimit(2);
  makeAccount();
  // The slash may not split the local path, so the whole tree is expected below "a:b".
  const QString top = fake.addFolder(u"a/b"_s);
  fake.addFile(u"one.txt"_s, "1", top);
  fake.addFile(u"two.txt"_s, "22", top);
  const QString sub = fake.addFolder(u"Sub"_s, top);
  fake.addFile(u"three.txt"_s, "333", sub);
  const auto folder = child(*myDrive(), u"a/b"_s);
  Heard heard;
  // With no destination given, the tree goes to the Downloads folder under the temporary HOME.
  ASSERT_TRUE(folder->beginDownload(TransferStatus::rootOfTransfer, std::nullopt, std::nullopt, heard.callback()));
  folder->downloadFolder(nullptr);
  settle();
  EXPECT_EQ(tree(downloads()), (QStringList{u"a:b/"_s, u"a:b/Sub/"_s, u"a:b/Sub/three.txt=333"_s, u"a:b/one.txt=1"_s,
                                            u"a:b/two.txt=22"_s}));
  // The folder shows its finished download, which the row's menus open, reveal and clear.
  EXPECT_EQ(folder->transferStatus->transferState, TransferState::complete);
  EXPECT_EQ(folder->transferStatus->destURL, downloads() / "a:b");
  // The whole tree brings one ending, however many files and subfolders it holds.
  ASSERT_EQ(heard.endings.size(), 1u);
  EXPECT_EQ(heard.endings.front().state, TransferState::complete);
  // one.txt, two.txt and Sub: the download's own listing has filled the row, though the test never
  // listed this folder.
  EXPECT_EQ(DriveFixture::ids(*folder).size(), 3);
  EXPECT_TRUE(consistentTree(*folder));
  // Clearing the folder has to reach the rows below it as well, which the loop checks on a file
  // and on a subfolder.
  folder->clearTransfer();
  for (const auto& row : {folder, child(*folder, u"one.txt"_s), child(*folder, u"Sub"_s)})
    EXPECT_EQ(row->transferStatus->transferState, TransferState::none) << row->name().toStdString();
}

TEST_F(DriveDownloadsTest, AFolderListedAgainDuringItsDownloadEndsCompleteWhenEveryFileArrived) {
  setLimit(3);
  // With 25 files and 10 to a page, the download has to go through three pages, while a plain
  // listing stops after the first.
  fake.setDefaultPageSize(10);
  makeAccount();
  const QString top = fake.addFolder(u"Big"_s);
  QStringList expected{u"Big/"_s};
  for (int i = 0; i < 25; ++i) {
    const QString name = u"f"_s + QString::number(100 + i) + u".txt"_s;
    fake.addFile(name, name.toUtf8(), top);
    expected << u"Big/"_s + name + u'=' + name;
  }
  expected.sort();
  const auto folder = child(*myDrive(), u"Big"_s);
  // Equals the limit, so the three running downloads all stay open while the folder is listed
  // again.
  holdDownloads(3);
  folder->download();
  waitForMediaRequests(3);
  // A listing of the folder's first page puts a Show More row in place of most of its rows.
  folder->loadChildren(false);
  // The 10 rows of the first page and the Show More row. The other files have lost their place
  // among the children, yet they must still arrive and count towards the folder's end.
  ASSERT_TRUE(spinUntil([&] { return folder->children.count() == 11; }));
  fake.http().releaseHeld();
  settle();
  EXPECT_EQ(tree(downloads()), expected);
  EXPECT_EQ(folder->transferStatus->transferState, TransferState::complete);
  // The text after the check is evaluated just when the check fails, which is when there is an
  // error to describe.
  EXPECT_FALSE(folder->transferStatus->error.has_value()) << folder->transferStatus->error->description().toStdString();
  // Rows dropped by the second listing must not stay counted as running transfers.
  EXPECT_EQ(TransferTracking::shared().activeCount(), 0);
}

TEST_F(DriveDownloadsTest, AnEmptyFolderBecomesAnEmptyLocalFolderAtOnce) {
  makeAccount();
  fake.addFolder(u"Empty"_s);
  const auto folder = child(*myDrive(), u"Empty"_s);
  folder->download();
  settle();
  // There is no child whose end could complete the folder, so the empty listing itself has to do
  // it.
  EXPECT_EQ(folder->transferStatus->transferState, TransferState::complete);
  EXPECT_EQ(tree(downloads()), QStringList{u"Empty/"_s});
}

TEST_F(DriveDownloadsTest, AFolderWhoseListingFailsEndsWithTheListingsError) {
  makeAccount();
  const QString id = fake.addFolder(u"Locked"_s);
  fake.addFile(u"inside.txt"_s, "x", id);
  const auto folder = child(*myDrive(), u"Locked"_s);
  // Scripted after My Drive has been listed, so that the single failure meets the folder's own
  // listing.
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::Forbidden, 1});
  folder->download();
  settle();
  EXPECT_EQ(folder->transferStatus->transferState, TransferState::error);
  EXPECT_TRUE(log.contains(u"Google list files error:\n"_s));
  EXPECT_TRUE(mediaRequests().empty());
}

TEST_F(DriveDownloadsTest, AFolderCancelledWhileItListsBeginsNoChild) {
  makeAccount();
  const QString id = fake.addFolder(u"Slow"_s);
  fake.addFile(u"inside.txt"_s, "x", id);
  const auto folder = child(*myDrive(), u"Slow"_s);
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
  // Earlier listings are in the count already, so the wait below looks for one more than this.
  const size_t before = listings().size();
  folder->download();
  ASSERT_TRUE(spinUntil([&] { return listings().size() > before; }));
  folder->cancelDownload();
  // The cancel drops the listing call at once, although the server has not answered it yet.
  EXPECT_EQ(account->driveClient().transport().callsInFlight(), 0);
  // One answer was held. It now comes for a call that has been given up, and must not start the
  // download of inside.txt.
  EXPECT_EQ(fake.http().releaseHeld(), 1);
  settle();
  EXPECT_TRUE(mediaRequests().empty());
  EXPECT_EQ(folder->transferStatus->transferState, TransferState::none);
  for (const FileElement::Ptr& row : folder->children) {
    // Skips rows that are no cloud items and so have no transferStatus to check.
    if (const auto* cloud = dynamic_cast<const CloudFileElement*>(row.get())) {
      EXPECT_EQ(cloud->transferStatus->transferState, TransferState::none);
    }
  }
}

TEST_F(DriveDownloadsTest, ASearchTypedWhileAFolderListsLeavesItsDownloadRunning) {
  makeAccount();
  const QString id = fake.addFolder(u"Papers"_s);
  fake.addFile(u"paper one.txt"_s, "1", id);
  fake.addFile(u"paper two.txt"_s, "2", id);
  const auto rootRow = loadedRoot();
  const auto folder = child(*myDrive(), u"Papers"_s);
  fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::Slow, 1, 1, 0, FakeFailure::untilReleased});
  const size_t before = listings().size();
  folder->download();
  ASSERT_TRUE(spinUntil([&] { return listings().size() > before; }));

  // The search stops the account's own listings; the download's listing is not one of them.
  rootRow->search(u"paper"_s);
  // Checked before the held listing is released: had the search stopped that listing too, the
  // download would have ended here.
  EXPECT_TRUE(isActive(folder->transferStatus->transferState));
  EXPECT_EQ(fake.http().releaseHeld(), 1);
  settle();
  EXPECT_EQ(folder->transferStatus->transferState, TransferState::complete) << "a whole folder ends complete";
  EXPECT_EQ(tree(downloads()), (QStringList{u"Papers/"_s, u"Papers/paper one.txt=1"_s, u"Papers/paper two.txt=2"_s}));
  QStringList found;
  for (const FileElement::Ptr& row : rootRow->children) found << row->name();
  found.sort();
  EXPECT_EQ(found, (QStringList{u"paper one.txt"_s, u"paper two.txt"_s})) << "the search ran too";
  EXPECT_TRUE(consistentTree(*rootRow));
  EXPECT_TRUE(consistentTree(*folder));
}

TEST_F(DriveDownloadsTest, AFolderThatLeadsBackIntoItsDownloadIsNotEnteredAgain) {
  makeAccount();
  const QString top = fake.addFolder(u"Loop"_s);
  fake.addFile(u"kept.txt"_s, "k", top);
  // Lies inside Loop and points to Loop, so following it would nest folders without end.
  fake.addShortcut(u"back to Loop"_s, top, top);
  const auto folder = child(*myDrive(), u"Loop"_s);
  Heard heard;
  ASSERT_TRUE(folder->beginDownload(TransferStatus::rootOfTransfer, std::nullopt, std::nullopt, heard.callback()));
  folder->downloadFolder(nullptr);
  settle();
  ASSERT_EQ(heard.endings.size(), 1u);
  ASSERT_TRUE(heard.endings.front().error && heard.endings.front().error->folder());
  // One of two children failed: kept.txt arrived and the shortcut was turned down.
  EXPECT_EQ(heard.endings.front().error->folder()->childErrors, 1);
  EXPECT_EQ(heard.endings.front().error->folder()->totalChildren, 2);
  // The folder's error takes over the text of the child's error, with the child's name in front.
  EXPECT_TRUE(heard.endings.front().error->description().startsWith(u"back to Loop : "_s));
  EXPECT_TRUE(log.contains(u"\"back to Loop\" leads back"_s));
  EXPECT_EQ(tree(downloads()), (QStringList{u"Loop/"_s, u"Loop/kept.txt=k"_s}));
}

TEST_F(DriveDownloadsTest, AChildNameThatIsNoSafeFileNameFailsInsideItsFolder) {
  makeAccount();
  const QString top = fake.addFolder(u"Outer"_s);
  // As a local name this would lead out of Outer into the folder above it.
  fake.addFolder(u".."_s, top);
  fake.addFile(u"fine.txt"_s, "f", top);
  const auto folder = child(*myDrive(), u"Outer"_s);
  Heard heard;
  ASSERT_TRUE(folder->beginDownload(TransferStatus::rootOfTransfer, std::nullopt, std::nullopt, heard.callback()));
  folder->downloadFolder(nullptr);
  settle();
  ASSERT_EQ(heard.endings.size(), 1u);
  ASSERT_TRUE(heard.endings.front().error && heard.endings.front().error->folder());
  EXPECT_EQ(heard.endings.front().error->folder()->childErrors, 1);
  // The refused child costs the folder its clean ending but not the other file, and nothing is
  // written beside Outer.
  EXPECT_EQ(tree(downloads()), (QStringList{u"Outer/"_s, u"Outer/fine.txt=f"_s}));
}

TEST_F(DriveDownloadsTest, AFolderHoldingAMapEndsWithAnErrorNamingIt) {
  makeAccount();
  const QString top = fake.addFolder(u"Trip"_s);
  fake.addFile(u"Route"_s, {}, top, QString(kMap));
  fake.addFile(u"notes.txt"_s, "n", top);
  const auto folder = child(*myDrive(), u"Trip"_s);
  folder->download();
  settle();
  // One child that cannot be fetched is enough to end the folder in error, even though notes.txt
  // has no such problem.
  ASSERT_EQ(folder->transferStatus->transferState, TransferState::error);
  const std::optional<FolderError> error = folder->transferStatus->error->folder();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->childErrors, 1);
  // Counts the folder's direct children, the failed one included: the map and notes.txt.
  EXPECT_EQ(error->totalChildren, 2);
  EXPECT_EQ(folder->transferStatus->error->description(), u"Route : "_s + DriveFileElement::noDownloadFormatText());
}

TEST_F(DriveDownloadsTest, AFolderHoldingAMapMovedToAnotherAccountAsksWhetherToUploadTheRest) {
  makeAccount();
  const QString top = fake.addFolder(u"Trip"_s);
  fake.addFile(u"Route"_s, {}, top, QString(kMap));
  fake.addFile(u"notes.txt"_s, "n", top);
  const auto folder = child(*myDrive(), u"Trip"_s);
  auto elsewhere = std::make_shared<ScriptedCloudService>();
  auto target = ScriptedCloudElement::make(elsewhere, u"Target"_s, true);
  context().defaults().transferAcrossCloudsOK.setEnabled(true);
  // Answers the question about the incomplete download in advance, and with this answer the upload
  // goes ahead.
  alerts.modalAnswer = Alerts::firstButton;
  target->moveFromOtherAccount({folder});
  settle();
  // The question has to come up exactly once for the whole folder.
  EXPECT_TRUE(alerts.shown.filter(u"A download error occurred"_s).size() == 1)
      << alerts.shown.join(u'\n').toStdString();
  // The folder is uploaded once although the map is absent from the downloaded copy.
  EXPECT_EQ(elsewhere->journal.filter(u"upload folder Trip"_s).size(), 1);
  // The temporary copy goes with the upload's end.
  const IndexedArray::Elements uploads = target->children.elements();
  for (const FileElement::Ptr& row : uploads)
    if (auto* upload = dynamic_cast<CloudFileElement*>(row.get())) upload->cancelUpload();
}

}  // namespace
