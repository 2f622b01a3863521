// Uploads, downloads and listings of a Drive account that wait to go again when the account is removed or
// the program quits: nothing of them runs afterwards, nothing more reaches the service, and what they held
// goes with the account.
#include "DriveFixture.h"
#include "drive/DriveUploadElement.h"
#include "elements/AccountService.h"
#include "platform/UserDefaults.h"
#include "support/MemorySecretStore.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

enum class Ending { AccountRemoved, Quit };

const char* describe(Ending ending) { return ending == Ending::Quit ? "quit" : "account removed"; }

class DriveWaitsEndTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    ASSERT_TRUE(temp.isValid());
  }

  // The program's own context, whose account service holds the account as after a sign-in; it goes as
  // the program's does when it quits.
  void open() {
    app = std::make_unique<CoreContext>(memoryDefaults(), Scheduler::Clock::Manual);
    app->setSecretStore(std::make_unique<MemorySecretStore>());
    makeAccount();
    app->accountService().addAccount(account);
  }
  Scheduler& clock() { return app->scheduler(); }
  CloudTransport& transport() { return account->driveClient().transport(); }
  // A listed folder row of the fake's folder `name`.
  std::shared_ptr<DriveFileElement> listed(const QString& name) {
    auto folder = folderRow(fake.addFolder(name), name);
    folder->loadChildren(false);
    EXPECT_TRUE(spinUntil([&] {
      clock().advance(0ms);
      return transport().callsInFlight() == 0;
    }));
    return folder;
  }
  fs::path write(const QString& name, const QByteArray& bytes) const {
    QFile file(temp.path() + u'/' + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QFile::encodeName(file.fileName()).toStdString();
  }
  void untilWaiting() {
    ASSERT_TRUE(spinUntil([&] {
      clock().advance(0ms);
      return transport().retriesWaiting() == 1;
    }));
  }

  // Removes the account and lets every wait pass, or quits with the waits pending. The test lets go of
  // its own rows first, as a window that goes lets go of the rows it shows.
  void end(Ending ending) {
    const QUuid uuid = account->uuid;
    account.reset();
    const size_t sent = fake.http().journal().size();
    if (ending == Ending::AccountRemoved) {
      app->accountService().unregisterAccount(uuid);
      EXPECT_EQ(app->liveElements().value(), 0) << "nothing waiting holds the account's rows";
      EXPECT_EQ(app->liveAccounts().value(), 0);
      clock().advanceSecs(3600);
      spinUntil([] { return false; }, 50ms);
      EXPECT_EQ(fake.http().journal().size(), sent) << "nothing reaches the service after the account went";
    }
    app.reset();
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(fake.http().journal().size(), sent);
  }

  QTemporaryDir temp;
  std::unique_ptr<CoreContext> app;
};

// A file going up in one request, or in chunks, whose request is answered "busy, come back in 30 s".
TEST_F(DriveWaitsEndTest, AnUploadWaitingToGoAgainEndsWithItsAccountOrTheProgram) {
  const QByteArray bytes(600 * 1024, 'u');
  for (const qint64 chunk : {qint64(0), qint64(256 * 1024)}) {
    for (const Ending ending : {Ending::AccountRemoved, Ending::Quit}) {
      SCOPED_TRACE(describe(ending));
      SCOPED_TRACE(chunk);
      fake.http().clearJournal();
      open();
      account->driveClient().setUploadChunkSize(chunk);
      auto docs = listed(u"Docs"_s);
      const QString folder = docs->id();
      fake.http().scriptFailure({"PUT", u"/upload/drive/v3/files"_s, FakeFailureKind::RateLimited, 1, 30});
      Heard heard;
      docs->uploadFile(write(u"up.bin"_s, bytes), heard.callback());
      untilWaiting();
      ASSERT_EQ(fake.http().requests(u"/upload/drive/v3/files"_s, "PUT").size(), 1u);
      docs.reset();
      end(ending);
      EXPECT_TRUE(heard.endings.empty());
      EXPECT_TRUE(fake.children(folder).isEmpty()) << "no file was made";
      fake.http().clearFailures();
    }
  }
}

// A download whose answer came back empty waits to ask for it again; a listing answered 503 waits to go
// again.
TEST_F(DriveWaitsEndTest, ADownloadOrAListingWaitingToBeAskedAgainEndsWithItsAccountOrTheProgram) {
  for (const Ending ending : {Ending::AccountRemoved, Ending::Quit}) {
    SCOPED_TRACE(describe(ending));
    fake.http().clearJournal();
    open();
    const QString name = QString::fromLatin1(describe(ending));
    const QString id = fake.addFile(name + u".bin"_s, QByteArray(200 * 1024, 'd'));
    auto other = folderRow(fake.addFolder(name), name);
    auto root = folderRow(fake.rootId(), u"My Drive"_s);
    root->loadChildren(false);
    ASSERT_TRUE(spinUntil([&] {
      clock().advance(0ms);
      return transport().callsInFlight() == 0;
    }));
    std::shared_ptr<DriveFileElement> file;
    for (const FileElement::Ptr& row : root->children)
      if (row->id() == id) file = std::dynamic_pointer_cast<DriveFileElement>(row);
    ASSERT_TRUE(file);
    fake.http().scriptFailure({"GET", u"/drive/v3/files/"_s + id, FakeFailureKind::EmptyBody, 1});
    Heard downloaded;
    ASSERT_TRUE(
        file->beginDownload(0, QFile::encodeName(temp.path()).toStdString(), std::nullopt, downloaded.callback()));
    file->enqueueDownload();
    untilWaiting();

    fake.http().scriptFailure({"GET", u"/drive/v3/files"_s, FakeFailureKind::ServerError, 1});
    other->loadChildren(false);
    ASSERT_TRUE(spinUntil([&] {
      clock().advance(0ms);
      return transport().retriesWaiting() == 2;
    }));
    file.reset();
    root.reset();
    other.reset();
    end(ending);
    EXPECT_TRUE(downloaded.endings.empty());
    EXPECT_FALSE(fs::exists(QFile::encodeName(temp.path() + u'/' + name + u".bin"_s).toStdString()));
    fake.http().clearFailures();
  }
}

}  // namespace
