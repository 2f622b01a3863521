/*
 * Drives cloud rows through whole downloads and checks what becomes of them: destination, transfer
 * state, completion calls and the effect on parent folders. A scripted service stands in for the
 * network, so a test decides when a row starts, arrives, fails or is cancelled, and reads the
 * order of requests from the service's journal. The usual path is beginDownload, which picks a
 * destination or refuses, then enqueueDownload or downloadFolder, then an ending; download()
 * covers the first two steps for a single file. The fixture keeps HOME and the XDG configuration
 * under a temporary folder, because destinations are worked out from them. Later tests cover
 * opening files, file promises, drops, icons and web links.
 */
#include "cloud/CloudFileElement.h"

#include "elements/Defaults.h"
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "elements/LoadMoreElement.h"
#include "elements/TransferTracking.h"
#include "local/FileSystemMonitor.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingWorkspace.h"
#include "support/ScriptedCloudElement.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QImage>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Cloud rows played by a scripted service, downloading into a Downloads folder under a temporary HOME.
class CloudFileElementTest : public LocalFolderFixture {
 protected:
  // The old environment values must be saved before qputenv and useHome overwrite them; saving
  // afterwards would restore the test's own paths.
  CloudFileElementTest() {
    context().setWorkspace(&workspace);
    // Only variables that are set get saved, which lets the destructor tell an unset variable from
    // one that is set but empty.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (qEnvironmentVariableIsSet(name)) saved_.emplace_back(name, qgetenv(name));
    mkdir("config");
    qputenv("XDG_CONFIG_HOME", QByteArray(path("config").c_str()));
    useHome("home");
  }
  // Both variables are unset first and then restored from the saved list, so one that was absent
  // before the test is absent again afterwards instead of becoming an empty string.
  ~CloudFileElementTest() override {
    qunsetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : saved_) qputenv(name, value);
  }

  // HOME at `relative` below the test's folder, with its Downloads folder.
  void useHome(const std::string& relative) {
    // The field and the environment variable change together: downloads() reads the field while
    // the code under test looks at the environment, and expectations would miss the real
    // destination if they differed.
    home = path(relative);
    fs::create_directories(home / "Downloads");
    qputenv("HOME", QByteArray(home.c_str()));
  }
  fs::path downloads() const { return home / "Downloads"; }
  // Occupies a name in the Downloads folder, so that a download of the same name has to choose
  // another.
  void existing(const std::string& name) const { std::ofstream(downloads() / name) << "old"; }

  // Rows of one test share the service, so its journal and queue show the order of requests across
  // rows and not just within one.
  ScriptedCloudElement::Ptr row(const QString& name, bool isFolder = false) {
    return ScriptedCloudElement::make(service, name, isFolder);
  }
  // A folder whose listing holds files of these names, downloaded into the Downloads folder.
  ScriptedCloudElement::Ptr listedFolder(const QStringList& names, Heard* heard = nullptr) {
    // The listing has to be filled before downloadFolder runs, since the children's transfers
    // begin there. The root transfer is begun first, so the children have a parent transfer to
    // report to. EXPECT is used because gtest's ASSERT macros cannot stand in a function that
    // returns a value.
    auto folder = row(u"Docs"_s, true);
    for (const QString& name : names) folder->addListed(name);
    EXPECT_TRUE(folder->beginDownload(TransferStatus::rootOfTransfer, std::nullopt, std::nullopt,
                                      heard ? heard->callback() : CloudFileElement::Completion()));
    folder->downloadFolder(nullptr);
    return folder;
  }
  // A missing destination becomes a visible word, so a failed comparison prints a readable
  // difference and an empty optional is not dereferenced.
  static QString fileName(const std::optional<fs::path>& path) {
    return path ? QFile::decodeName(QByteArray(path->filename().c_str())) : u"(none)"_s;
  }
  // Passing nullopt leaves the setting without a value, a third condition beside on and off that
  // the retry test checks separately.
  void setRetry(std::optional<bool> retry) { context().defaults().retryFailedDownloads.setEnabled(retry); }

  RecordingWorkspace workspace;
  std::shared_ptr<ScriptedCloudService> service = std::make_shared<ScriptedCloudService>();
  fs::path home;

 private:
  // The names point at string literals, which live as long as the program, so keeping bare
  // pointers is enough.
  std::vector<std::pair<const char*, QByteArray>> saved_;
};

// ---- Destinations -----------------------------------------------------------------------------------

TEST_F(CloudFileElementTest, DestinationsAreFreeOnDiskAndAmongQueuedDownloads) {
  // A case lists the names already on disk, the downloads in order and the destinations expected
  // for them. With arriveEach false the downloads stay queued together, so they compete for names
  // that are not on disk yet.
  struct Case {
    const char* what;
    std::vector<std::string> onDisk;
    QStringList rows;  // one row per entry; an empty entry downloads the previous row again
    bool arriveEach;
    QStringList expected;
  };
  const Case cases[] = {
      {"one row downloaded three times",
       {},
       {u"report.pdf"_s, u""_s, u""_s},
       true,
       {u"report.pdf"_s, u"report (1).pdf"_s, u"report (2).pdf"_s}},
      {"a name taken on disk", {"report.pdf"}, {u"report.pdf"_s}, true, {u"report (1).pdf"_s}},
      {"two queued rows of one name", {}, {u"a.txt"_s, u"a.txt"_s}, false, {u"a.txt"_s, u"a (1).txt"_s}},
      {"three queued rows, one name on disk",
       {"a.txt"},
       {u"a.txt"_s, u"a.txt"_s, u"a.txt"_s},
       false,
       {u"a (1).txt"_s, u"a (2).txt"_s, u"a (3).txt"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder; a leftover report.pdf from the first case would shift
    // the numbers of the next one.
    fs::remove_all(downloads());
    fs::create_directories(downloads());
    for (const auto& name : c.onDisk) existing(name);
    std::vector<ScriptedCloudElement::Ptr> rows;
    QStringList chosen;
    for (const QString& name : c.rows) {
      // An empty entry reuses the last row, so the first entry of a case has to be a real name or
      // back() would be called on an empty vector.
      if (!name.isEmpty()) rows.push_back(row(name));
      const auto& current = rows.back();
      current->download();
      // The destination is read before the row arrives, because the name is chosen when the
      // download is queued. With a.txt on disk and three rows of that name queued, the first gets
      // a (1).txt, the second sees that name reserved and gets a (2).txt, and the third gets a
      // (3).txt.
      chosen.append(fileName(current->transferStatus->destURL));
      if (c.arriveEach) current->arrive();
    }
    EXPECT_EQ(chosen, c.expected);
    // Rows that are still queued must give up their reserved names, or the next case would find
    // them taken. The count of zero afterwards shows that tracking holds no transfer back.
    for (const auto& r : rows) r->cancelDownload();
    EXPECT_EQ(context().transferTracking().activeCount(), 0);
  }
}

TEST_F(CloudFileElementTest, NamesThatCannotBeLocalNamesEndTheDownloadBeforeAnythingIsWritten) {
  // The last name holds a NUL in its middle. The string literal operator receives the length, so
  // the character survives and the name is not cut short at "nul".
  for (const QString& name : {u""_s, u"."_s, u".."_s, u"a/b"_s, u"nul\0l"_s}) {
    SCOPED_TRACE(name.toStdString());
    auto bad = row(name);
    Heard heard;
    // A refusal is reported twice: by the false return value and by the completion, which has
    // already run when beginDownload returns and carries the error but no destination.
    EXPECT_FALSE(bad->beginDownload(0, std::nullopt, std::nullopt, heard.callback()));
    EXPECT_EQ(bad->transferStatus->transferState, TransferState::error);
    ASSERT_EQ(heard.endings.size(), 1u);
    ASSERT_TRUE(heard.endings[0].error.has_value());
    EXPECT_TRUE(heard.endings[0].error->description().contains(u"is not a valid file name"_s));
    EXPECT_FALSE(heard.endings[0].destUrl.has_value());
  }
  // Checked once after the loop, so a request or a file left by any of the names would show up
  // here.
  EXPECT_TRUE(service->journal.isEmpty());
  EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST_F(CloudFileElementTest, DownloadingARunningRowAgainCancelsItAndFreesItsName) {
  auto report = row(u"report.pdf"_s);
  Heard first;
  ASSERT_TRUE(report->beginDownload(0, std::nullopt, std::nullopt, first.callback()));
  report->enqueueDownload();
  report->start();

  Heard second;
  // Beginning again cancels the running transfer before a new destination is chosen. In the other
  // order the old transfer would still hold report.pdf and the new one would become report
  // (1).pdf. The journal has no second enqueue entry, because beginDownload prepares the transfer
  // without handing it to the service.
  ASSERT_TRUE(report->beginDownload(0, std::nullopt, std::nullopt, second.callback()));
  EXPECT_EQ(service->journal, (QStringList{u"enqueue report.pdf"_s, u"cancel running report.pdf"_s}));
  ASSERT_EQ(first.endings.size(), 1u);
  EXPECT_EQ(first.endings[0].state, TransferState::cancelled);
  EXPECT_EQ(report->transferStatus->transferState, TransferState::queued);
  EXPECT_EQ(fileName(report->transferStatus->destURL), u"report.pdf"_s);
  EXPECT_TRUE(fs::is_empty(downloads())) << "the cancelled download wrote nothing";
  EXPECT_TRUE(second.endings.empty());
}

TEST_F(CloudFileElementTest, WithoutADownloadsFolderOnlyTheNewCompletionHearsTheError) {
  auto report = row(u"report.pdf"_s);
  Heard earlier;
  ASSERT_TRUE(report->beginDownload(0, std::nullopt, std::nullopt, earlier.callback()));
  report->enqueueDownload();
  report->arrive();
  ASSERT_EQ(earlier.endings.size(), 1u);
  // Emptied so that the later check speaks only of the second attempt and not of the download that
  // succeeded.
  service->journal.clear();

  fs::remove_all(downloads());
  // A plain file at this path keeps the folder from being created, so the failure does not depend
  // on permissions, which a root user would bypass.
  std::ofstream(downloads()) << "a file where the folder should be";
  Heard later;
  EXPECT_FALSE(report->beginDownload(0, std::nullopt, std::nullopt, later.callback()));
  EXPECT_EQ(report->transferStatus->transferState, TransferState::error);
  EXPECT_EQ(report->transferStatus->error->description(), u"Unable to access download directory \""_s +
                                                              QFile::decodeName(downloads().c_str()) +
                                                              u"\": it is not a folder"_s);
  EXPECT_TRUE(service->journal.isEmpty()) << "nothing queued";
  EXPECT_EQ(earlier.endings.size(), 1u) << "the earlier transfer's completion never runs again";
  ASSERT_EQ(later.endings.size(), 1u);
  EXPECT_EQ(later.endings[0].state, TransferState::error);
  EXPECT_FALSE(later.endings[0].destUrl.has_value()) << "not the earlier transfer's destination";

  // The shorter entry point meets the same refusal and must stop there without queuing anything.
  report->download();
  EXPECT_EQ(report->transferStatus->transferState, TransferState::error);
  EXPECT_TRUE(service->journal.isEmpty());
}

// The user's download folder (from their XDG settings, else ~/Downloads) is made when it is missing, as
// a file manager makes it; one that cannot be used is named with the reason, and nothing is made above it.
TEST_F(CloudFileElementTest, AMissingDownloadsFolderIsMadeAndOneThatCannotBeUsedIsNamed) {
  // An empty reason marks a case that should succeed. For the missing disk the expected reason
  // comes from strerror, so it follows the wording of the C library on the machine that runs the
  // test.
  struct Case {
    const char* what;
    const char* xdgSetting;  // XDG_DOWNLOAD_DIR, none for the default
    std::string folder;      // below HOME
    QString reason;          // empty: the download goes there
  };
  const Case cases[] = {
      {"the default, missing", nullptr, "Downloads", {}},
      {"the XDG folder, missing", "\"$HOME/Fetched\"", "Fetched", {}},
      {"the XDG folder on a disk that is not there", "\"$HOME/gone/Fetched\"", "gone/Fetched",
       QString::fromLocal8Bit(std::strerror(ENOENT))},
      {"a file in the way", "\"$HOME/taken\"", "taken", u"it is not a folder"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home);
    // HOME is rebuilt without a Downloads folder, unlike in useHome, so a folder found later was
    // made by the download.
    fs::create_directories(home);
    // The settings file lies in the temporary XDG configuration folder. It is removed for the
    // default case so that another case's folder cannot apply; $HOME is written literally and has
    // to be expanded by the reader of the file.
    if (c.xdgSetting)
      std::ofstream(path("config/user-dirs.dirs")) << "XDG_DOWNLOAD_DIR=" << c.xdgSetting << "\n";
    else
      fs::remove(path("config/user-dirs.dirs"));
    // The expected reason also decides the setup: only this case puts a file where the folder
    // should go.
    if (c.reason == u"it is not a folder"_s) std::ofstream(home / c.folder) << "x";
    const fs::path folder = home / c.folder;

    auto report = row(u"report.pdf"_s);
    const bool queued = report->beginDownload(0, std::nullopt, std::nullopt, {});
    if (c.reason.isEmpty()) {
      ASSERT_TRUE(queued) << report->transferStatus->error->description().toStdString();
      EXPECT_TRUE(fs::is_directory(folder));
      EXPECT_EQ(report->transferStatus->destURL, folder / "report.pdf");
      report->cancelDownload();
    } else {
      EXPECT_FALSE(queued);
      EXPECT_EQ(report->transferStatus->error->description(),
                u"Unable to access download directory \""_s + QFile::decodeName(folder.c_str()) + u"\": "_s + c.reason);
      // Only the last folder of the path may be created. For gone/Fetched the parent is missing
      // too, and making it would hide an absent disk behind a new local folder.
      EXPECT_FALSE(fs::exists(home / "gone"));
    }
  }
}

// ---- Folder aggregate -------------------------------------------------------------------------------

enum class Ending { arrive, fail, failWithoutError, cancel, cancelledByTheService };

TEST_F(CloudFileElementTest, AFolderEndsByWhatBecameOfItsChildren) {
  // childErrors counts cancelled children as well as failed ones, while the text names only
  // children that have an error value. A cancel, a failure and an arrival therefore give a count
  // of 2 but the single line for b.txt; with no error value at all, a fixed sentence is used.
  struct Case {
    const char* what;
    std::vector<Ending> endings;  // of a.txt, b.txt, c.txt in turn
    int childErrors;
    QString text;
  };
  const Case cases[] = {
      {"one failed", {Ending::arrive, Ending::fail, Ending::arrive}, 1, u"b.txt : no b.txt"_s},
      {"two failed, in child order",
       {Ending::fail, Ending::arrive, Ending::fail},
       2,
       u"a.txt : no a.txt\nc.txt : no c.txt"_s},
      {"failures without an error value",
       {Ending::failWithoutError, Ending::arrive, Ending::failWithoutError},
       2,
       u"An error occurred during one or more transfers in this directory"_s},
      {"one cancelled",
       {Ending::arrive, Ending::cancel, Ending::arrive},
       1,
       u"An error occurred during one or more transfers in this directory"_s},
      {"a failure and a cancel", {Ending::cancel, Ending::fail, Ending::arrive}, 2, u"b.txt : no b.txt"_s},
      {"one cancelled by the service, its request failing afterwards",
       {Ending::arrive, Ending::arrive, Ending::cancelledByTheService},
       1,
       u"An error occurred during one or more transfers in this directory"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Heard heard;
    auto folder = listedFolder({u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}, &heard);
    for (size_t i = 0; i < c.endings.size(); ++i) {
      auto& child = folder->listing[i];
      // Checked before each child ends, so an early failure of a.txt must not end the folder while
      // b.txt and c.txt are still open.
      EXPECT_TRUE(heard.endings.empty()) << "the folder waits for its last child";
      switch (c.endings[i]) {
        case Ending::arrive: child->arrive(); break;
        case Ending::fail: child->fail(u"no "_s + child->name()); break;
        case Ending::failWithoutError:
          // The error state is set by hand without an error value. Tracking and the parent then
          // have to be told explicitly, since no service answer does it here.
          child->transferStatus->transferState = TransferState::error;
          context().transferTracking().update(*child->transferStatus);
          child->updateParentTransfer(false);
          break;
        case Ending::cancel: child->cancelDownload(); break;
        case Ending::cancelledByTheService:
          // The transfer is cancelled first and the request fails afterwards. The late error must
          // neither count the child a second time nor bring its text into the folder's
          // description.
          child->transferStatus->cancel();
          child->fail(u"aborted"_s);
          break;
      }
    }
    const TransferStatus& status = *folder->transferStatus;
    EXPECT_EQ(status.transferState, TransferState::error);
    // Stops the test here when there is no folder error, because the next lines dereference it.
    ASSERT_TRUE(status.error && status.error->folder());
    EXPECT_EQ(status.error->folder()->childErrors, c.childErrors);
    EXPECT_EQ(status.error->folder()->totalChildren, 3);
    EXPECT_EQ(status.error->description(), c.text);
    ASSERT_EQ(heard.endings.size(), 1u);
    EXPECT_EQ(heard.endings[0].state, TransferState::error);
  }
}

TEST_F(CloudFileElementTest, AFolderWhoseChildrenAllArriveEndsCompleteAndMovesItsParentOn) {
  // Top holds Sub and loose.txt, and Sub holds x.txt and y.txt. Progress counts direct children:
  // x.txt moves Sub to 1 of 2, or 0.5, and the completed Sub then moves Top to 1 of 2, although
  // two of the three files have arrived.
  auto top = row(u"Top"_s, true);
  auto sub = top->addListed(u"Sub"_s, true);
  auto loose = top->addListed(u"loose.txt"_s);
  auto x = sub->addListed(u"x.txt"_s);
  auto y = sub->addListed(u"y.txt"_s);
  Heard heard;
  ASSERT_TRUE(top->beginDownload(TransferStatus::rootOfTransfer, std::nullopt, std::nullopt, heard.callback()));
  top->downloadFolder(nullptr);
  Heard subHeard;
  // Sub's transfer is begun by downloadFolder and not by the test, so its completion can only be
  // attached afterwards, before the first file arrives.
  sub->transferStatus->completion = subHeard.callback();
  EXPECT_TRUE(fs::is_directory(downloads() / "Top" / "Sub"));

  x->arrive();
  EXPECT_EQ(sub->transferStatus->transferState, TransferState::inProgress);
  EXPECT_DOUBLE_EQ(*sub->transferStatus->fractionCompleted, 0.5);
  // The id is kept to show that Sub completes the transfer it began with and does not get a new
  // one.
  const qint64 subId = sub->transferStatus->id();
  y->arrive();
  ASSERT_EQ(subHeard.endings.size(), 1u);
  EXPECT_EQ(subHeard.endings[0].state, TransferState::complete);
  EXPECT_EQ(sub->transferStatus->transferState, TransferState::complete);
  EXPECT_EQ(sub->transferStatus->id(), subId);
  EXPECT_EQ(top->transferStatus->transferState, TransferState::inProgress);
  EXPECT_DOUBLE_EQ(*top->transferStatus->fractionCompleted, 0.5) << "one child further";
  EXPECT_TRUE(heard.endings.empty());

  loose->arrive();
  ASSERT_EQ(heard.endings.size(), 1u);
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);
  EXPECT_EQ(top->transferStatus->transferState, TransferState::complete);
  EXPECT_EQ(context().transferTracking().activeCount(), 0);
}

TEST_F(CloudFileElementTest, OnlyAQueuedDirectParentIsMarkedStarted) {
  for (const TransferState parentState : {TransferState::queued, TransferState::began, TransferState::inProgress}) {
    SCOPED_TRACE(int(parentState));
    auto top = row(u"Top"_s, true);
    auto sub = top->addListed(u"Sub"_s, true);
    auto file = sub->addListed(u"f.txt"_s);
    ASSERT_TRUE(top->beginDownload(TransferStatus::rootOfTransfer, std::nullopt, std::nullopt, nullptr));
    top->downloadFolder(nullptr);
    // The parent's state is forced after downloadFolder has set up the transfers. The fraction of
    // 0.25 is a marker: start() resets it to 0 for a queued parent and must leave it alone for one
    // already under way.
    sub->transferStatus->transferState = parentState;
    sub->transferStatus->fractionCompleted = 0.25;
    file->start();
    const bool wasQueued = parentState == TransferState::queued;
    EXPECT_EQ(sub->transferStatus->transferState, wasQueued ? TransferState::began : parentState);
    EXPECT_DOUBLE_EQ(*sub->transferStatus->fractionCompleted, wasQueued ? 0.0 : 0.25);
    EXPECT_EQ(sub->transferStatus->startDate.has_value(), wasQueued);
    EXPECT_EQ(top->transferStatus->transferState, TransferState::queued) << "only the direct parent";
    // Ends the transfers of this round, so the next one can use the same names without meeting
    // reserved destinations.
    top->cancelDownload();
  }
}

TEST_F(CloudFileElementTest, AFolderEndsByTheChildrenItsTransferBeganAlsoWhenAListingTookThemAway) {
  const QString fixed = u"An error occurred during one or more transfers in this directory"_s;
  {
    SCOPED_TRACE("a browsing listing left a Show More row");
    auto folder = listedFolder({u"a.txt"_s, u"b.txt"_s});
    const auto a = folder->listing[0];
    // setChildren replaces the visible rows only; the test still reaches b.txt through the
    // listing. The folder now shows a.txt and a row that is not a transfer.
    folder->setChildren({a, LoadMoreElement::make(u"next"_s, folder, std::nullopt)});
    folder->listing[1]->cancelDownload();
    // The cancel of b.txt was recorded although its row is gone, and the folder still waits for
    // a.txt. The total stays 2: b.txt is counted and the Show More row is not.
    EXPECT_EQ(folder->transferStatus->transferState, TransferState::inProgress);
    a->arrive();
    EXPECT_EQ(folder->transferStatus->transferState, TransferState::error);
    EXPECT_EQ(folder->transferStatus->error->description(), fixed);
    EXPECT_EQ(folder->transferStatus->error->folder()->totalChildren, 2);
  }
  {
    SCOPED_TRACE("the rows went away, the files arrived");
    auto folder = listedFolder({u"a.txt"_s, u"b.txt"_s});
    // With no rows left, a folder that looked only at its current children would have nothing to
    // wait for and could end too early.
    folder->setChildren({});
    folder->listing[0]->arrive();
    EXPECT_EQ(folder->transferStatus->transferState, TransferState::inProgress) << "b.txt is still on its way";
    folder->listing[1]->arrive();
    EXPECT_EQ(folder->transferStatus->transferState, TransferState::complete);
  }
}

// ---- Retry ------------------------------------------------------------------------------------------

TEST_F(CloudFileElementTest, AFailedDownloadIsTriedOnceMoreWhenTheSettingSaysSo) {
  struct Case {
    std::optional<bool> retry;
    int enqueued;
    int failCount;
  };
  // With the setting on, the first failure queues the file again and the second ends it, giving
  // two enqueues and a fail count of 2. Unset behaves like off: one enqueue, one failure.
  for (const Case& c : {Case{true, 2, 2}, Case{std::nullopt, 1, 1}, Case{false, 1, 1}}) {
    SCOPED_TRACE(c.retry ? (*c.retry ? "on" : "off") : "unset");
    setRetry(c.retry);
    auto file = row(u"f.txt"_s);
    Heard heard;
    ASSERT_TRUE(file->beginDownload(0, std::nullopt, std::nullopt, heard.callback()));
    file->enqueueDownload();
    file->fail(u"first"_s);
    if (c.retry == true) {
      EXPECT_EQ(file->transferStatus->transferState, TransferState::queued);
      // The transfer stays active between the attempts, so its destination remains reserved and
      // its completion has not been used up.
      EXPECT_TRUE(context().transferTracking().isActive(file->transferStatus->id()));
      EXPECT_TRUE(heard.endings.empty()) << "a failure that is tried again is no ending";
      file->fail(u"second"_s);
    }
    EXPECT_EQ(file->enqueued, c.enqueued);
    EXPECT_EQ(file->transferStatus->transferState, TransferState::error);
    EXPECT_EQ(file->transferStatus->failCount, c.failCount);
    ASSERT_EQ(heard.endings.size(), 1u);
    // The completion reports the error of the last attempt, not of the one that was retried.
    EXPECT_EQ(heard.endings[0].error->description(), c.retry == true ? u"second"_s : u"first"_s);
  }
}

TEST_F(CloudFileElementTest, ARetryThatSucceedsEndsCompleteAndAnErrorAfterACancelOnlyResets) {
  setRetry(true);
  auto file = row(u"f.txt"_s);
  Heard heard;
  ASSERT_TRUE(file->beginDownload(0, std::nullopt, std::nullopt, heard.callback()));
  file->enqueueDownload();
  file->fail(u"first"_s);
  file->arrive();
  ASSERT_EQ(heard.endings.size(), 1u);
  EXPECT_EQ(heard.endings[0].state, TransferState::complete);

  Heard again;
  ASSERT_TRUE(file->beginDownload(0, std::nullopt, std::nullopt, again.callback()));
  // The retry setting is still on, but a failure that follows a cancel must not queue the file
  // again. The row goes back to none, and the completion has heard one cancelled ending.
  file->transferStatus->cancel();  // a service that ended the request itself
  file->fail(u"aborted"_s);
  EXPECT_EQ(file->transferStatus->transferState, TransferState::none);
  ASSERT_EQ(again.endings.size(), 1u);
  EXPECT_EQ(again.endings[0].state, TransferState::cancelled);
  file->arrive();  // a late answer after the reset
  EXPECT_EQ(file->transferStatus->transferState, TransferState::none);
  EXPECT_EQ(again.endings.size(), 1u);
}

// ---- Endings ----------------------------------------------------------------------------------------

TEST_F(CloudFileElementTest, AFinishedDownloadIsHandedToTheDownloadsAccountWithoutTheContainerFolder) {
  // This HOME has the layout of a macOS app container. The path handed on drops everything from
  // Library to Data, so the container's Downloads/report.pdf becomes sandbox/Downloads/report.pdf.
  useHome("sandbox/Library/Containers/com.tamberlow.Pelmora/Data");
  const auto account = makeAccount(downloads());
  // A precondition of the test: the monitor must already know this account as the one for the
  // downloads folder, or the finished file would have nowhere to go.
  ASSERT_EQ(FileSystemMonitor::of(context()).downloadsFolder.lock(), account);
  auto report = row(u"report.pdf"_s);
  report->download();
  report->arrive();
  EXPECT_EQ(account->pendingCompletedDownloads, std::set<fs::path>{path("sandbox/Downloads/report.pdf")});
}

TEST_F(CloudFileElementTest, OpenShowsTheDownloadedFileUntilItsTransferIsCleared) {
  auto report = row(u"report.pdf"_s);
  // With no finished transfer, open() falls back to the web view. It does so again once the
  // transfer is cleared, even though the file was downloaded before.
  report->open();
  EXPECT_EQ(report->webViews, 1);
  report->download();
  report->arrive();
  report->open();
  EXPECT_EQ(workspace.opened, std::vector<fs::path>{downloads() / "report.pdf"});
  report->clearTransfer();
  report->open();
  EXPECT_EQ(report->webViews, 2);
  EXPECT_EQ(workspace.opened.size(), 1u);
}

TEST_F(CloudFileElementTest, DownloadAndOpenOpensOnlyAFileThatArrived) {
  auto report = row(u"report.pdf"_s);
  report->downloadAndOpen();
  report->fail(u"gone"_s);
  EXPECT_TRUE(workspace.opened.empty());
  // Each attempt has an ending of its own. The single opened path at the end shows that neither
  // the failed nor the cancelled attempt left an open waiting for the next arrival.
  report->downloadAndOpen();
  report->cancelDownload();
  EXPECT_TRUE(workspace.opened.empty());
  report->downloadAndOpen();
  report->arrive();
  EXPECT_EQ(workspace.opened, std::vector<fs::path>{downloads() / "report.pdf"});
}

TEST_F(CloudFileElementTest, AFilePromiseIsAnsweredOnceByTheDownloadsEnding) {
  // An answer of nullopt means the promise is fulfilled without an error; otherwise it is the
  // description of the error handed back.
  struct Case {
    const char* what;
    bool folder;
    std::function<void(ScriptedCloudElement&)> end;
    std::optional<QString> answer;
  };
  const Case cases[] = {
      {"complete", false, [](ScriptedCloudElement& r) { r.arrive(); }, std::nullopt},
      {"failed", false, [](ScriptedCloudElement& r) { r.fail(u"refused"_s); }, u"refused"_s},
      {"failed after a retry", false,
       [this](ScriptedCloudElement& r) {
         // Retry is turned on only for this case, and the loop unsets it again. The first failure
         // must not answer the promise, so the expected text is the second one.
         setRetry(true);
         r.fail(u"first"_s);
         r.fail(u"second"_s);
       },
       u"second"_s},
      {"file cancelled", false, [](ScriptedCloudElement& r) { r.cancelDownload(); }, u"Download cancelled"_s},
      {"folder cancelled", true, [](ScriptedCloudElement& r) { r.cancelDownload(); }, u"Download cancelled"_s},
  };
  const fs::path promised = path("promised");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setRetry(std::nullopt);
    // The target folder is emptied for each case; a drag.txt left by the completed case would turn
    // the next destination into a numbered name.
    fs::remove_all(promised);
    fs::create_directories(promised);
    auto dragged = row(u"drag.txt"_s, c.folder);
    if (c.folder) dragged->addListed(u"inner.txt"_s);
    std::vector<std::optional<Error>> answers;
    dragged->writePromise(QUrl::fromLocalFile(QFile::decodeName(promised.c_str())),
                          [&answers](std::optional<Error> error) { answers.push_back(std::move(error)); });
    EXPECT_EQ(dragged->transferStatus->destURL, promised / "drag.txt");
    c.end(*dragged);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].has_value(), c.answer.has_value());
    if (answers[0] && c.answer) {
      EXPECT_EQ(answers[0]->description, *c.answer);
    }
    // Clearing a finished transfer must not run its completion again, so the count of answers
    // stays at one.
    dragged->clearTransfer();
    EXPECT_EQ(answers.size(), 1u);
  }
}

TEST_F(CloudFileElementTest, APromiseForAPlaceThatIsNoLocalFolderIsRefused) {
  auto dragged = row(u"drag.txt"_s);
  std::vector<std::optional<Error>> answers;
  // A web address has no local path, so the promise is answered at once with an error. The state
  // stays none because the refusal comes before any transfer is begun.
  dragged->writePromise(QUrl(u"https://example.com/x"_s),
                        [&answers](std::optional<Error> error) { answers.push_back(std::move(error)); });
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_EQ(dragged->transferStatus->transferState, TransferState::none);
  EXPECT_TRUE(service->journal.isEmpty());
}

// ---- Cancels ----------------------------------------------------------------------------------------

TEST_F(CloudFileElementTest, CancellingAFolderEndsItBeforeItsChildren) {
  auto folder = row(u"Docs"_s, true);
  folder->addListed(u"a.txt"_s);
  folder->addListed(u"b.txt"_s);
  std::vector<TransferState> childStatesAtTheEnd;
  std::vector<TransferState> folderEndings;
  // The completion records the children's states at the moment the folder ends. They are still
  // began and queued, which proves that the folder is cancelled first; a child cancelled earlier
  // would report back to a folder that is still running.
  ASSERT_TRUE(
      folder->beginDownload(TransferStatus::rootOfTransfer, std::nullopt, std::nullopt, [&](const TransferInfo& info) {
        folderEndings.push_back(info.state);
        for (const auto& child : folder->listing) childStatesAtTheEnd.push_back(child->transferStatus->transferState);
      }));
  folder->downloadFolder(nullptr);
  // Only a.txt is started, so that the cancel meets one running and one queued child and both
  // kinds of request appear in the journal.
  folder->listing[0]->start();

  folder->cancelDownload();
  EXPECT_EQ(folderEndings, std::vector<TransferState>{TransferState::cancelled});
  EXPECT_EQ(childStatesAtTheEnd, (std::vector<TransferState>{TransferState::began, TransferState::queued}));
  // Only the last two entries matter here, since the earlier ones come from queuing and starting.
  // They also show that the children are cancelled in listing order.
  EXPECT_EQ(service->journal.mid(service->journal.size() - 2),
            (QStringList{u"cancel running a.txt"_s, u"cancel queued b.txt"_s}));
  EXPECT_TRUE(service->queue.empty());
  for (const auto& child : folder->listing) EXPECT_EQ(child->transferStatus->transferState, TransferState::none);
  EXPECT_EQ(context().transferTracking().activeCount(), 0);
}

// ---- Drops and icons --------------------------------------------------------------------------------

TEST_F(CloudFileElementTest, LocalFilesDroppedOnACloudFolderAreCopiedWhenMoveIsOffered) {
  struct Case {
    Qt::DropActions offered;
    quint8 mode;
  };
  auto folder = row(u"Docs"_s, true);
  // Move decides as soon as it is offered, so move with copy gives the same mode as move alone.
  // Copy counts only without move, and an offer with neither gives 2.
  for (const Case& c : {Case{Qt::MoveAction | Qt::CopyAction, 0}, Case{Qt::MoveAction, 0}, Case{Qt::CopyAction, 1},
                        Case{Qt::LinkAction, 2}, Case{Qt::IgnoreAction, 2}}) {
    SCOPED_TRACE(c.offered.toInt());
    EXPECT_EQ(folder->dropMode(c.offered), c.mode);
  }
}

TEST_F(CloudFileElementTest, AnUncachedIconIsFetchedBehindThePlaceholder) {
  // The icon is served from this process, and the counter shows how often it was really requested.
  QHttpServer server;
  int gets = 0;
  server.route(u"/icon.png"_s, [&gets](const QHttpServerRequest&) {
    ++gets;
    QImage image(6, 6, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QHttpServerResponse("image/png", bytes);
  });
  // Port 0 lets the system pick a free port, which avoids clashes between parallel runs. A
  // returned 0 means that listening failed.
  const quint16 port = server.listen(QHostAddress(QHostAddress::LocalHost), 0);
  ASSERT_NE(port, 0);

  auto cached = row(u"glyph"_s);
  cached->setIconLink(iconKey(GeneralIcon::dropboxGlyph));
  bool cachedCalled = false;
  // An icon already in the cache is the return value itself, so the callback must not run as well.
  const QImage glyph = cached->icon([&](QImage, FileElement::Ptr) { cachedCalled = true; });
  EXPECT_EQ(glyph, *context().iconService().cachedIcon(cached->iconLink()));
  EXPECT_FALSE(cachedCalled);

  auto fetched = row(u"photo"_s);
  fetched->setIconLink(u"http://127.0.0.1:%1/icon.png"_s.arg(port));
  std::vector<std::pair<QImage, FileElement::Ptr>> arrived;
  // For an uncached icon the return value is only the placeholder; the real image reaches the
  // callback later, together with the row it belongs to.
  const QImage placeholder = fetched->icon(
      [&](QImage image, FileElement::Ptr element) { arrived.emplace_back(std::move(image), std::move(element)); });
  EXPECT_EQ(placeholder, QImage(u":/icons/threeHorizontalDotsTemplate"_s));
  // Without this check the comparison above would also pass if the resource were missing, because
  // two null images are equal.
  EXPECT_FALSE(placeholder.isNull());
  // The server and the fetch both run on the event loop, so the test has to keep it turning until
  // the callback has been called.
  ASSERT_TRUE(spinUntil([&] {
    advance(0);
    return !arrived.empty();
  }));
  EXPECT_EQ(arrived[0].first.size(), QSize(6, 6));
  EXPECT_EQ(arrived[0].second, fetched);
  // The second call returns the fetched image directly and needs no callback. The request count of
  // 1 confirms that it came from the cache.
  EXPECT_EQ(fetched->icon(nullptr).size(), QSize(6, 6)) << "cached from now on";
  EXPECT_EQ(gets, 1);
}

// The browser is handed https pages, and plain http only to an address of this machine (as QUrl writes
// it); any other address opens nothing.
TEST_F(CloudFileElementTest, OpensHttpsPagesAndPlainHttpOnlyToThisMachine) {
  const struct {
    const char* link;
    bool opens;
  } cases[] = {
      {"https://example.com/f", true},
      {"http://127.0.0.1:8080/f", true},
      {"http://127.255.0.9/f", true},
      {"http://127.1/f", true},
      {"http://[::1]:9/f", true},
      {"http://[0:0:0:0:0:0:0:1]/f", true},
      {"http://[::ffff:127.0.0.1]/f", true},
      {"http://[::ffff:7f00:2]/f", true},
      {"http://localhost/f", false},
      {"http://example.com/f", false},
      {"http://128.0.0.1/f", false},
      {"http://126.255.255.255/f", false},
      {"http://0.0.0.0/f", false},
      {"http://[::2]/f", false},
      {"http://[::127.0.0.1]/f", false},
      {"http://[::ffff:128.0.0.1]/f", false},
      {"http://[fe80::1]/f", false},
      {"smb://127.0.0.1/share", false},
      {"file:///etc/hosts", false},
  };
  for (const auto& [link, opens] : cases) {
    SCOPED_TRACE(link);
    // Cleared for each link, so the count belongs to this one alone and the return value can be
    // compared with what was really handed to the workspace.
    workspace.openedUrls.clear();
    EXPECT_EQ(CloudFileElement::openWebPage(QString::fromLatin1(link)), opens);
    EXPECT_EQ(workspace.openedUrls.size(), opens ? 1U : 0U);
  }
}

}  // namespace
