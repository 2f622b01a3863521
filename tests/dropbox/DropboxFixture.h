#pragma once

#include "dropbox/DropboxAccount.h"
#include "dropbox/DropboxAccountElement.h"
#include "dropbox/DropboxFileElement.h"
#include "dropbox/DropboxService.h"
#include "elements/AccountConfig.h"
#include "elements/CoreContext.h"
#include "elements/SearchField.h"
#include "fakes/FakeDropbox.h"
#include "platform/DropboxClient.h"
#include "platform/DropboxRecords.h"
#include "platform/UserDefaults.h"
#include "support/ContextTest.h"
#include "support/RecordingFileServiceDelegate.h"
#include "support/RecordingLog.h"
#include "support/Spin.h"
#include "support/TestSearchField.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace pelmora::test {

using namespace Qt::Literals::StringLiterals;

// One Dropbox account whose client talks to a fake Dropbox, with the log and the browser recorded.
class DropboxFixture : public ContextTest {
 protected:
  DropboxFixture() {
    auto field = std::make_unique<TestSearchField>();
    searchField = field.get();
    SearchField::install(context(), std::move(field));
    context().setLogSink(&log);
    port = fake.start();
  }
  ~DropboxFixture() override { context().setLogSink(nullptr); }

  void SetUp() override {
    ASSERT_NE(port, 0);
    auto client = std::make_shared<DropboxClient>(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"));
    client->setApiBase(QUrl(fake.origin()));
    client->setContentBase(QUrl(fake.origin()));
    AccountConfig config;
    config.uuid = QUuid::fromString(u"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"_s);
    config.brand = Brand::dropbox;
    config.sort = Sort::aZ;
    account = DropboxAccount::make(config, u"Dropbox"_s, std::move(client));
    account->setFileServiceDelegate(&browser);
  }
  void TearDown() override {
    if (account) {
      EXPECT_TRUE(rowsConsistent(*root())) << "the rows below the root";
    }
    account.reset();
    ContextTest::TearDown();
  }

  std::shared_ptr<DropboxAccountElement> root() const { return account->dropboxRoot(); }
  DropboxService& service() const { return *account->dropboxService; }

  // A row made from a metadata entry below `parent`, as a listing makes it.
  static DropboxFileElement::Ptr row(const QJsonObject& entry, const DropboxFileElement::Ptr& parent) {
    return DropboxFileElement::fromMetadata(DropboxMetadata::parse(entry, DropboxMetadata::Kind::File), parent);
  }
  // The row of the folder at `path` (lower case) below the root, not listed yet.
  DropboxFileElement::Ptr folderRow(const QString& path) {
    return row({{".tag"_L1, u"folder"_s},
                {"name"_L1, path.mid(path.lastIndexOf(u'/') + 1)},
                {"id"_L1, QString(u"id:"_s + path)},
                {"path_lower"_L1, path}},
               root());
  }

  // Lists `folder` and waits until the completion has run `calls` times; the children's names at each run.
  QList<QStringList> list(const DropboxFileElement::Ptr& folder, int calls = 1) {
    auto heard = std::make_shared<QList<QStringList>>();
    service().listFolder(folder, [heard](const IndexedArray& children) { heard->append(names(children)); });
    EXPECT_TRUE(spinUntil([&] { return heard->size() >= calls; }));
    EXPECT_TRUE(rowsConsistent(*folder)) << "after listing " << folder->name().toStdString();
    return *heard;
  }
  // True when the index of every row's children below `folder`, and of the rows a root keeps aside while
  // it shows search results, finds exactly the rows held.
  static bool rowsConsistent(const FileElement& folder) {
    if (!folder.children.isConsistent()) return false;
    if (const auto* top = dynamic_cast<const DropboxAccountElement*>(&folder); top && top->cachedChildren) {
      if (!top->cachedChildren->isConsistent()) return false;
      for (const auto& child : *top->cachedChildren)
        if (!rowsConsistent(*child)) return false;
    }
    for (const auto& child : folder.children)
      if (!rowsConsistent(*child)) return false;
    return true;
  }
  static QStringList names(const IndexedArray& children) {
    QStringList found;
    for (const auto& child : children) found << child->name();
    return found;
  }
  // Waits until every call of the account has been answered and its answer handled.
  void settle() {
    EXPECT_TRUE(spinUntil([&] { return account->dropboxClient->transport().callsInFlight() == 0; }));
  }
  // Moves the clock on by `seconds` in steps of `step`, letting the calls each step starts be answered:
  // batch jobs are checked on the clock.
  void runClock(double seconds, double step = 0.5) {
    for (double passed = 0; passed < seconds - 1e-9; passed += step) {
      advance(step);
      settle();
    }
  }
  // The JSON body of a request.
  static QJsonObject body(const FakeRequest& request) { return QJsonDocument::fromJson(request.body).object(); }
  // The requests of exactly this route.
  std::vector<FakeRequest> requests(const QString& route) const {
    std::vector<FakeRequest> found;
    for (const FakeRequest& request : fake.http().journal())
      if (request.path == u"/2/"_s + route) found.push_back(request);
    return found;
  }

  FakeDropbox fake;
  quint16 port = 0;
  TestSearchField* searchField = nullptr;
  RecordingLog log;
  RecordingFileServiceDelegate browser;
  std::shared_ptr<DropboxAccount> account;
};

}  // namespace pelmora::test
