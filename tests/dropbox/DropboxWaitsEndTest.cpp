// Uploads, downloads and listings of a Dropbox account that wait to go again when the account is removed or
// the program quits: nothing of them runs afterwards, nothing more reaches the service, and what they held
// goes with the account.
#include "DropboxFixture.h"
#include "dropbox/DropboxChunkedUploadRequest.h"
#include "dropbox/DropboxUploadElement.h"
#include "elements/AccountService.h"
#include "support/MemorySecretStore.h"
#include "support/ScriptedCloudElement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

enum class Ending { AccountRemoved, Quit };

const char* describe(Ending ending) { return ending == Ending::Quit ? "quit" : "account removed"; }

class DropboxWaitsEndTest : public DropboxFixture {
 protected:
  void SetUp() override {
    DropboxFixture::SetUp();
    ASSERT_TRUE(temp.isValid());
  }

  // The program's own context, whose account service holds an account as after a sign-in; it goes as the
  // program's does when it quits.
  void open() {
    app = std::make_unique<CoreContext>(memoryDefaults(), Scheduler::Clock::Manual);
    app->setSecretStore(std::make_unique<MemorySecretStore>());
    auto client = std::make_shared<DropboxClient>(app->scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    client->setApiBase(QUrl(fake.origin()));
    client->setContentBase(QUrl(fake.origin()));
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::dropbox;
    config.sort = Sort::aZ;
    user = DropboxAccount::make(config, u"Dropbox"_s, std::move(client));
    app->accountService().addAccount(user);
  }
  Scheduler& clock() { return app->scheduler(); }
  CloudTransport& transport() { return user->dropboxClient->transport(); }
  // The fake's folder at `path` as a listed row of the account.
  DropboxFileElement::Ptr listed(const QString& path) {
    auto folder = DropboxFileElement::fromMetadata(DropboxMetadata::parse({{".tag"_L1, u"folder"_s},
                                                                           {"name"_L1, path.mid(1)},
                                                                           {"id"_L1, QString(u"id:"_s + path)},
                                                                           {"path_lower"_L1, path.toLower()}},
                                                                          DropboxMetadata::Kind::File),
                                                   user->dropboxRoot());
    bool ended = false;
    user->dropboxService->listFolder(
        folder, [](const IndexedArray&) {}, [&](const std::optional<CloudError>&) { ended = true; });
    EXPECT_TRUE(spinUntil([&] {
      clock().advance(0ms);
      return ended;
    }));
    return folder;
  }
  fs::path write(const QString& name, qint64 size) const {
    QFile file(temp.path() + u'/' + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sparse beyond this");
    EXPECT_TRUE(file.resize(size));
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
    const QUuid uuid = user->uuid;
    user.reset();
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
  std::shared_ptr<DropboxAccount> user;
};

// A file going up in one request turned away busy for 30 s, and one going up in a session whose append a
// failing service refused, each waiting to go again.
TEST_F(DropboxWaitsEndTest, AnUploadWaitingToGoAgainEndsWithItsAccountOrTheProgram) {
  struct Case {
    const char* what;
    qint64 size;
    FakeFailure failure;
  };
  const Case cases[] = {
      {"one request", 300000, {"POST", u"/2/files/upload"_s, FakeFailureKind::RateLimited, 1, 30}},
      {"session",
       DropboxClient::kSessionUploadThreshold,
       {"POST", u"/2/files/upload_session/append_v2"_s, FakeFailureKind::ServerError, 1}},
  };
  for (const Case& c : cases) {
    for (const Ending ending : {Ending::AccountRemoved, Ending::Quit}) {
      SCOPED_TRACE(describe(ending));
      SCOPED_TRACE(c.what);
      fake.http().clearJournal();
      const QString path = u"/Up "_s + QString::fromLatin1(c.what) + u' ' + QString::fromLatin1(describe(ending));
      fake.addFolder(path);
      open();
      auto folder = listed(path);
      fake.http().scriptFailure(c.failure);
      Heard heard;
      folder->uploadFile(write(u"up.bin"_s, c.size), heard.callback());
      untilWaiting();
      folder.reset();
      end(ending);
      EXPECT_TRUE(heard.endings.empty());
      EXPECT_FALSE(fake.entry(path + u"/up.bin"_s)) << "no file was made";
      fake.http().clearFailures();
    }
  }
}

// A download whose answer came back empty waits to ask for it again; a listing answered 503 waits to go
// again.
TEST_F(DropboxWaitsEndTest, ADownloadOrAListingWaitingToBeAskedAgainEndsWithItsAccountOrTheProgram) {
  for (const Ending ending : {Ending::AccountRemoved, Ending::Quit}) {
    SCOPED_TRACE(describe(ending));
    fake.http().clearJournal();
    const QString path = u"/Down "_s + QString::fromLatin1(describe(ending));
    fake.addFolder(path);
    fake.addFolder(path + u"/Later"_s);
    fake.addFile(path + u"/big.bin"_s, QByteArray(200 * 1024, 'd'));
    open();
    auto folder = listed(path);
    DropboxFileElement::Ptr big;
    DropboxFileElement::Ptr later;
    for (const auto& row : folder->children) {
      if (row->name() == u"big.bin"_s) big = std::dynamic_pointer_cast<DropboxFileElement>(row);
      if (row->name() == u"Later"_s) later = std::dynamic_pointer_cast<DropboxFileElement>(row);
    }
    ASSERT_TRUE(big && later);
    fake.http().scriptFailure({"GET", u"/2/files/download"_s, FakeFailureKind::EmptyBody, 1});
    Heard downloaded;
    ASSERT_TRUE(
        big->beginDownload(0, QFile::encodeName(temp.path()).toStdString(), std::nullopt, downloaded.callback()));
    big->enqueueDownload();
    untilWaiting();

    fake.http().scriptFailure({"POST", u"/2/files/list_folder"_s, FakeFailureKind::ServerError, 1});
    user->dropboxService->listFolder(later, [](const IndexedArray&) {});
    ASSERT_TRUE(spinUntil([&] {
      clock().advance(0ms);
      return transport().retriesWaiting() == 2;
    }));
    big.reset();
    later.reset();
    folder.reset();
    end(ending);
    EXPECT_TRUE(downloaded.endings.empty());
    EXPECT_FALSE(fs::exists(QFile::encodeName(temp.path() + u"/big.bin"_s).toStdString()));
    fake.http().clearFailures();
  }
}

// The same below any account: a session whose append waits to go again ends with the client it was made
// with, and nothing of it is sent afterwards.
TEST_F(DropboxWaitsEndTest, ASessionWaitingToGoAgainEndsWithItsClient) {
  auto client = std::make_shared<DropboxClient>(scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
  client->setApiBase(QUrl(fake.origin()));
  client->setContentBase(QUrl(fake.origin()));
  const qint64 size = 2 * DropboxClient::kChunkSize + 10;
  fake.http().scriptFailure({"POST", u"/2/files/upload_session/append_v2"_s, FakeFailureKind::ServerError, 1});
  auto request = DropboxChunkedUploadRequest::make(*client, write(u"session.bin"_s, size), u"/session.bin"_s, size);
  bool heard = false;
  request->progressHandler = [&heard](std::optional<TransferProgress>, std::optional<CloudError> error) {
    heard = heard || error.has_value();
  };
  request->completionHandler = [&heard](CloudResult<DropboxMetadata>) { heard = true; };
  const std::weak_ptr<DropboxChunkedUploadRequest> session = request;
  request.reset();
  ASSERT_TRUE(spinUntil([&] { return client->transport().retriesWaiting() == 1; }));
  const size_t sent = fake.http().journal().size();
  client.reset();
  EXPECT_TRUE(session.expired()) << "nothing holds the session once its client has gone";
  advance(3600);
  spinUntil([] { return false; }, 50ms);
  EXPECT_EQ(fake.http().journal().size(), sent);
  EXPECT_FALSE(heard);
  EXPECT_FALSE(fake.entry(u"/session.bin"_s));
}

}  // namespace
