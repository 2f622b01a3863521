#pragma once

#include "drive/DriveAccountElement.h"
#include "drive/DriveService.h"
#include "drive/GoogleDriveAccount.h"
#include "elements/LoadMoreElement.h"
#include "elements/LoadingElement.h"
#include "elements/UploadElement.h"
#include "fakes/FakeDrive.h"
#include "platform/DriveClient.h"
#include "support/ContextTest.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingFileServiceDelegate.h"
#include "support/RecordingLog.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"

#include <QJsonObject>
#include <QUrl>

#include <chrono>
#include <vector>

namespace pelmora::test {

using namespace Qt::Literals::StringLiterals;

// An upload placeholder row as the transfers make them.
class TestUploadRow final : public DriveFileElement, public UploadElement {
 public:
  using DriveFileElement::DriveFileElement;
  static std::shared_ptr<TestUploadRow> make(const DriveFileElement& folder, const QString& name) {
    return std::make_shared<TestUploadRow>(MakeKey{}, folder.accountId, folder.driveService.lock(), u"upload-"_s + name,
                                           name, QString(), false, u"text/plain"_s);
  }
};

// A Google Drive account against the fake Drive, with the browser, alerts, log and workspace doubles.
class DriveFixture : public ContextTest {
 protected:
  DriveFixture() {
    context().setAlerts(&alerts);
    context().setLogSink(&log);
    context().setWorkspace(&workspace);
  }
  void SetUp() override { ASSERT_NE(fake.start(), 0u); }
  void TearDown() override {
    account.reset();
    ContextTest::TearDown();
  }

  std::shared_ptr<GoogleDriveAccount> makeAccount(Sort sort = Sort::aZ) {
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::googleDrive;
    config.sort = sort;
    account =
        GoogleDriveAccount::make(config, u"drive.user@example.com"_s, std::make_shared<FixedTokenAuthorizer>("G"));
    account->driveClient().setBase(QUrl(fake.origin()));
    account->setFileServiceDelegate(&browser);
    return account;
  }
  DriveService& service() { return *account->driveService; }
  std::shared_ptr<DriveAccountElement> root() { return account->driveRoot(); }
  // The root with its virtual rows and the answer about shared drives in place.
  std::shared_ptr<DriveAccountElement> loadedRoot() {
    root()->loadChildren(true);
    settle();
    return root();
  }
  // A plain folder row of the account, child of My Drive.
  std::shared_ptr<DriveFileElement> folderRow(const QString& id, const QString& name = u"Folder"_s) {
    auto folder = DriveFileElement::make(account->uuid, account->driveService, id, name, QString(), true,
                                         QString(DriveFileElement::folderMimeType));
    folder->account = account;
    return folder;
  }

  // Runs until every request of the account's client has been answered and handled.
  void settle() {
    ASSERT_TRUE(spinUntil([this] {
      scheduler().advance(std::chrono::milliseconds(0));
      return account->driveClient().transport().callsInFlight() == 0;
    }));
  }
  std::vector<FakeRequest> listings() const { return fake.http().requests(u"/drive/v3/files"_s, "GET"); }
  std::vector<FakeRequest> driveListings() const { return fake.http().requests(u"/drive/v3/drives"_s, "GET"); }

  // A file record as files.list gives it.
  static DriveFile record(const QString& id, const QString& name, QJsonObject more = {}) {
    more.insert(u"id"_s, id);
    more.insert(u"name"_s, name);
    if (!more.contains(u"mimeType"_s)) more.insert(u"mimeType"_s, u"text/plain"_s);
    return DriveFile::parse(more);
  }
  static DriveFileList page(const QList<DriveFile>& files, const QString& nextPageToken = {}) {
    DriveFileList list;
    list.files = files;
    list.filesPresent = true;
    list.nextPageToken = nextPageToken;
    return list;
  }
  // Whether the children index matches the rows, in `folder` and below it, the rows a root set aside
  // included.
  static bool consistentTree(const FileElement& folder) {
    if (!folder.children.isConsistent()) return false;
    if (const auto* root = dynamic_cast<const DriveAccountElement*>(&folder); root && root->cachedChildren) {
      if (!root->cachedChildren->isConsistent()) return false;
      for (const FileElement::Ptr& row : *root->cachedChildren)
        if (!consistentTree(*row)) return false;
    }
    for (const FileElement::Ptr& row : folder.children)
      if (!consistentTree(*row)) return false;
    return true;
  }
  // The rows' ids, Show More as "+token" and Loading as "…".
  static QStringList ids(const FileElement& folder) {
    QStringList out;
    for (const FileElement::Ptr& row : folder.children) {
      if (const auto* more = dynamic_cast<const LoadMoreElement*>(row.get()))
        out << u"+"_s + more->nextPageToken.value_or(QString());
      else if (dynamic_cast<const LoadingElement*>(row.get()))
        out << u"…"_s;
      else
        out << row->id();
    }
    return out;
  }

  FakeDrive fake;
  RecordingAlerts alerts;
  RecordingLog log;
  RecordingWorkspace workspace;
  RecordingFileServiceDelegate browser;
  std::shared_ptr<GoogleDriveAccount> account;
};

}  // namespace pelmora::test
